// Raw buffer files: the buffer's bytes exactly, no header, no conversion.
//
// Loading opens read-only, so a file the process may read but not write still loads. Both report
// an open failure on the log ("read error" / "open error") and return -1; otherwise they return the
// number of bytes actually moved, which is short of size for a short file or a full device
// (a write whose final flush fails counts as none).
#include <cstdio>

#include "nuvrel.h"
#include "platform/log.h"

int Load_from_file(char* path, unsigned char* buffer, int size) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        nuvrel::LogInfo("read error : %s\n", path);
        return -1;
    }
    std::size_t count = size > 0 ? std::fread(buffer, 1, static_cast<std::size_t>(size), file) : 0;
    std::fclose(file);
    return static_cast<int>(count);
}

int Dump_to_file(char* path, unsigned char* buffer, int size) {
    std::FILE* file = std::fopen(path, "wb+");
    if (file == nullptr) {
        nuvrel::LogInfo("open error : %s\n", path);
        return -1;
    }
    std::size_t count = size > 0 ? std::fwrite(buffer, 1, static_cast<std::size_t>(size), file) : 0;
    // Bytes still buffered when the flush fails never reach the file: report none as written rather
    // than a count the file does not hold.
    if (std::fflush(file) != 0) {
        count = 0;
    }
    std::fclose(file);
    return static_cast<int>(count);
}
