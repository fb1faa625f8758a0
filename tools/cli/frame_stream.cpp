// Whole-frame reads and writes on descriptors; see frame_stream.h.
#include "frame_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nuvrel::tool {

// Opens inputs and outputs by name and moves whole frames through their descriptors, resuming
// after short transfers. The owned_ flag is set only after a successful open, so the destructor
// and Close leave standard streams alone. The destructor drops the result of close, so a caller
// that must know its output is complete has to call Close first.
FrameFile::~FrameFile() {
    if (owned_ && fd_ >= 0) {
        ::close(fd_);
    }
}

bool FrameFile::OpenInput(const std::string& name, std::string* error) {
    if (name == "-") {
        fd_ = STDIN_FILENO;
        name_ = "standard input";
        return true;
    }
    name_ = name;
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        *error = "cannot open " + name + ": " + std::strerror(errno);
        return false;
    }
    // Taken before the directory check, so that the destructor still closes the descriptor when
    // that check fails.
    owned_ = true;
    struct stat info;
    // Opening a directory read-only succeeds, and only the first read would fail, so it is refused
    // here.
    if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
        *error = "cannot read " + name + ": it is a directory";
        return false;
    }
    return true;
}

bool FrameFile::OpenOutput(const std::string& name, std::string* error) {
    if (name == "-") {
        fd_ = STDOUT_FILENO;
        name_ = "standard output";
        return true;
    }
    name_ = name;
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        *error = "cannot create " + name + ": " + std::strerror(errno);
        return false;
    }
    owned_ = true;
    return true;
}

bool FrameFile::Close(std::string* error) {
    if (!owned_ || fd_ < 0) {
        return true;
    }
    const int result = ::close(fd_);
    // Forgotten even when close failed: a second close could hit an unrelated file that has since
    // been given the same number.
    fd_ = -1;
    owned_ = false;
    if (result != 0) {
        *error = "cannot finish " + name_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool FrameFile::IsSameFile(const std::string& name) const {
    struct stat mine;
    struct stat other;
    if (fd_ < 0 || name == "-" || ::fstat(fd_, &mine) != 0 || ::stat(name.c_str(), &other) != 0) {
        return false;
    }
    // Truncation only harms regular files, so a terminal or device may be both input and output.
    return S_ISREG(mine.st_mode) && mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

ReadResult ReadFrame(int fd, std::uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer + done, size - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0) {
            // With 100-byte frames, 250 bytes of input give two kFrame results, then kShort with
            // 50 bytes.
            return ReadResult{done == 0 ? ReadStatus::kEnd : ReadStatus::kShort, done, 0};
        } else if (errno != EINTR) {
            return ReadResult{ReadStatus::kError, done, errno};
        }
    }
    return ReadResult{ReadStatus::kFrame, done, 0};
}

int WriteFrame(int fd, const std::uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, buffer + done, size - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
        } else if (put < 0 && errno != EINTR) {
            return errno;
        } else if (put == 0) {
            return EIO;  // a write that makes no progress would loop for ever
        }
    }
    return 0;
}

void WidenPipe(int fd, std::size_t bytes) {
#if defined(F_SETPIPE_SZ)
    struct stat info;
    // An unprivileged process may grow a pipe up to the system's limit, 1 MiB by default.
    constexpr std::size_t kLargestUsualPipe = std::size_t{1} << 20;
    // The request is capped because the kernel refuses an oversized one outright: a 3,110,400-byte
    // frame asks for 1,048,576 bytes.
    if (::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
        ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes < kLargestUsualPipe ? bytes : kLargestUsualPipe));
    }
#else
    (void)fd;
    (void)bytes;
#endif
}

}  // namespace nuvrel::tool
