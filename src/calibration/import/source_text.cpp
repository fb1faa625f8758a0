// A source file read whole into memory before either parser sees it, so that both see the same
// text and every refusal is said in this tool's words: a file too large for a calibration (both
// parsers hold a whole document in memory, many times its size), an empty one, a binary one (no
// byte of it is echoed, and a NUL does not cut it short), a directory. A UTF-8 byte order mark is
// dropped for both sources alike.
//
// Which source a text looks like is told by the keys only one of them writes: Kalibr's cameras are
// top-level "camN:" maps with camera_model / intrinsics / T_cn_cnm1; OpenCV's FileStorage starts
// with "%YAML:1.0", holds an "opencv-matrix" type or an <opencv_storage> element, or has the stereo keys
// K1 / D1 / M1 at the top level.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "stereo_import.h"

namespace nuvrel::import {
namespace {

std::string Megabytes(long long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

// The length of the UTF-8 sequence starting at text[at], or 0 when it is not one.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    if (length == 2 && lead < 0xC2) return 0;  // overlong
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
    }
    return length;
}

// Where the text stops being text: the offset of the first byte that is a control character other
// than tab, line feed and carriage return, or not UTF-8; npos when there is none.
std::size_t FirstBinaryByte(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F) return at;
        const std::size_t length = Utf8Length(text, at);
        if (length == 0) return at;
        at += length;
    }
    return std::string::npos;
}

// Whether a line of the text starts with `key` followed by a colon (at column 0 when `top`).
bool HasKey(const std::string& text, const std::string& key, bool top) {
    for (std::size_t at = text.find(key + ":"); at != std::string::npos; at = text.find(key + ":", at + 1)) {
        std::size_t begin = at;
        while (!top && begin > 0 && (text[begin - 1] == ' ' || text[begin - 1] == '\t')) --begin;
        if (begin == 0 || text[begin - 1] == '\n') return true;
    }
    return false;
}

}  // namespace

bool ReadSourceText(const std::string& path, std::string* text, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string("cannot open it: ") + std::strerror(errno);
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            ::close(fd);
            *error = "it is a directory, not a calibration file";
            return false;
        }
        if (S_ISREG(info.st_mode) && info.st_size > kMaxSourceBytes) {
            ::close(fd);
            *error = "the file is " + Megabytes(info.st_size) +
                     "; a calibration is a few kilobytes, and files over 1 MB are not read";
            return false;
        }
    }
    // Read at most one byte past the limit, so that a pipe or device says it is too large too.
    text->clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int saved = errno;
            ::close(fd);
            *error = std::string("cannot read it: ") + std::strerror(saved);
            return false;
        }
        if (n == 0) break;
        text->append(buffer, static_cast<std::size_t>(n));
        if (static_cast<long long>(text->size()) > kMaxSourceBytes) {
            ::close(fd);
            *error = "the file is over 1 MB; a calibration is a few kilobytes, and larger files are not read";
            return false;
        }
    }
    ::close(fd);
    if (text->compare(0, 3, "\xEF\xBB\xBF") == 0) text->erase(0, 3);
    if (text->find_first_not_of(" \t\r\n") == std::string::npos) {
        *error = "the file is empty";
        return false;
    }
    const std::size_t binary = FirstBinaryByte(*text);
    if (binary != std::string::npos) {
        char where[96];
        std::snprintf(where, sizeof where, "byte %zu is 0x%02X", binary, static_cast<unsigned char>((*text)[binary]));
        *error = std::string("a binary file, not a calibration (") + where +
                 "): OpenCV's FileStorage files and Kalibr's camchains are text";
        return false;
    }
    return true;
}

bool LooksLikeKalibr(const std::string& text) {
    bool camera = false;
    for (int n = 0; n < 10 && !camera; ++n) camera = HasKey(text, "cam" + std::to_string(n), true);
    return camera && (HasKey(text, "camera_model", false) || HasKey(text, "intrinsics", false) ||
                      HasKey(text, "T_cn_cnm1", false));
}

bool LooksLikeOpenCv(const std::string& text) {
    return text.compare(0, 9, "%YAML:1.0") == 0 || text.find("opencv-matrix") != std::string::npos ||
           text.find("<opencv_storage>") != std::string::npos || HasKey(text, "K1", true) ||
           HasKey(text, "M1", true) || HasKey(text, "D1", true);
}

}  // namespace nuvrel::import
