// A file the tool writes whole or not at all: photos, videos, imported calibrations and pictures.
//
// A name that is a regular file or does not exist yet is written under a temporary name in the
// same directory (so that the final rename stays on one file system): "OUT.<random>.part", created
// exclusively (O_CREAT | O_EXCL, which never follows a symbolic link planted at that name) with an
// unpredictable name, and renamed over OUT by Commit only once every byte reached it and it was
// closed without an error. A temporary that is not committed is removed: by Discard, by the
// destructor, and by RemoveTemporaryOutputs from a signal handler that ends the process.
//
// A FIFO or a character device (a pipe to another program, /dev/null) given as OUT is opened as it
// is and written as a stream, never replaced by a regular file; "-" is standard output, and so is
// FFmpeg's "pipe:NAME" ("pipe:N" is descriptor N). Anything else (a directory, a socket, a block
// device) is refused with the reason.
#ifndef NUVREL_TOOL_OUTPUT_FILE_H
#define NUVREL_TOOL_OUTPUT_FILE_H

#include <cstddef>
#include <string>

namespace nuvrel::tool {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // Discard, unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file for path (or opens the stream). False with *error set:
    // "cannot create PATH: reason".
    bool Open(const std::string& path, std::string* error);

    // Writes all of data, continuing short and interrupted writes. False with
    // "cannot write PATH: reason".
    bool Write(const void* data, std::size_t size, std::string* error);

    // Closes the file, then puts the temporary in place: over an existing file when replace is
    // true; when false, an OUT that appeared meanwhile is kept and the commit fails. A failing
    // close (data that never reached the disk) fails the commit and removes the temporary.
    bool Commit(std::string* error, bool replace = true);

    // Closes the file and removes the temporary; nothing of it stays.
    void Discard();

    bool IsOpen() const { return fd_ >= 0; }
    // A FIFO, a character device or standard output: no seeking, no temporary, no rename.
    bool IsStream() const { return stream_; }
    int Descriptor() const { return fd_; }
    const std::string& Path() const { return path_; }
    // The name the bytes are written under until Commit ("" for a stream): for a library that
    // reopens its output by name to read it back (FFmpeg's faststart pass).
    const std::string& TemporaryPath() const { return temporaryPath_; }

private:
    bool Close(std::string* error);

    std::string path_;
    std::string temporaryPath_;
    int fd_ = -1;
    bool stream_ = false;
    bool ownsDescriptor_ = false;
    int slot_ = -1;  // in the table RemoveTemporaryOutputs reads
};

// Whether writing path would replace a file the user has: an existing name that is not a FIFO, a
// character device or a directory (which are written to as streams, or refused). The commands
// replace one only with -y.
bool ReplacesAFile(const std::string& path);

// Whether OutputFile writes path as a stream: "-", FFmpeg's pipe: names, an existing FIFO or
// character device. For what must be known before the file is opened (what a finished file can
// still be given).
bool IsStreamOutput(const std::string& path);

// Removes every temporary file of an OutputFile not yet committed or discarded. Async-signal-safe
// (unlink only): for a signal handler that ends the process at once.
void RemoveTemporaryOutputs();

}  // namespace nuvrel::tool

#endif
