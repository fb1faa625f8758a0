// Temporary outputs renamed into place; see output_file.h.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace nuvrel::tool {

namespace {

// The temporaries a signal handler removes: plain pointers to each OutputFile's name, set while
// the file exists under it. A fixed table, since a handler may not allocate; a job has a few
// outputs at a time (a video and its preview picture, one photo).
constexpr int kTemporarySlots = 16;
std::atomic<const char*> temporaryOutputs[kTemporarySlots];

int RegisterTemporary(const char* path) {
    for (int slot = 0; slot < kTemporarySlots; ++slot) {
        const char* expected = nullptr;
        if (temporaryOutputs[slot].compare_exchange_strong(expected, path)) {
            return slot;
        }
    }
    return -1;  // removed by Discard and the destructor only
}

void UnregisterTemporary(int* slot) {
    if (*slot >= 0) {
        temporaryOutputs[*slot].store(nullptr);
        *slot = -1;
    }
}

// "/a/b/out.mp4" -> "/a/b/out.mp4.Xq3ZpL0aRt.part": beside the output, unpredictable, and named
// after it so that a user who finds one knows what it was.
std::string TemporaryName(const std::string& path, std::random_device& random) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = path + ".";
    for (int i = 0; i < 10; ++i) {
        name += kLetters[random() % (sizeof kLetters - 1)];
    }
    return name + ".part";
}

}  // namespace

void RemoveTemporaryOutputs() {
    for (std::atomic<const char*>& slot : temporaryOutputs) {
        const char* path = slot.exchange(nullptr);
        if (path != nullptr) {
            ::unlink(path);
        }
    }
}

bool ReplacesAFile(const std::string& path) {
    struct stat existing;
    if (path == "-" || path.rfind("pipe:", 0) == 0 || ::lstat(path.c_str(), &existing) != 0) {
        return false;
    }
    // A link is what it points to; a dangling one is a name that exists.
    if (S_ISLNK(existing.st_mode) && ::stat(path.c_str(), &existing) != 0) {
        return true;
    }
    return !S_ISFIFO(existing.st_mode) && !S_ISCHR(existing.st_mode) && !S_ISDIR(existing.st_mode);
}

bool IsStreamOutput(const std::string& path) {
    struct stat existing;
    return path == "-" || path.rfind("pipe:", 0) == 0 ||
           (::stat(path.c_str(), &existing) == 0 && (S_ISFIFO(existing.st_mode) || S_ISCHR(existing.st_mode)));
}

OutputFile::~OutputFile() {
    Discard();
}

bool OutputFile::Open(const std::string& path, std::string* error) {
    path_ = path;
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        stream_ = true;
        return true;
    }
    // FFmpeg's pipe: names: "pipe:N" is descriptor N, any other "pipe:..." standard output.
    if (path.rfind("pipe:", 0) == 0) {
        const std::string number = path.substr(5);
        const bool digits = !number.empty() && number.size() < 6 &&
                            number.find_first_not_of("0123456789") == std::string::npos;
        fd_ = digits ? std::stoi(number) : STDOUT_FILENO;
        stream_ = true;
        return true;
    }
    struct stat existing;
    if (::stat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            *error = "cannot create " + path + ": it is a directory";
            return false;
        }
        if (S_ISFIFO(existing.st_mode) || S_ISCHR(existing.st_mode)) {
            // Written as it is: a FIFO replaced by a regular file would leave its reader waiting.
            fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (fd_ < 0) {
                *error = "cannot open " + path + ": " + std::strerror(errno);
                return false;
            }
            stream_ = true;
            ownsDescriptor_ = true;
            return true;
        }
        if (!S_ISREG(existing.st_mode)) {
            *error = "cannot create " + path + ": it is neither a regular file, a FIFO nor a character device";
            return false;
        }
    }
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporaryPath_ = TemporaryName(path, random);
        // O_EXCL: a name that exists, a symbolic link included, is never opened.
        fd_ = ::open(temporaryPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0 || errno != EEXIST) {
            break;
        }
    }
    if (fd_ < 0) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        temporaryPath_.clear();
        return false;
    }
    ownsDescriptor_ = true;
    slot_ = RegisterTemporary(temporaryPath_.c_str());
    return true;
}

bool OutputFile::Write(const void* data, std::size_t size, std::string* error) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd_, bytes + done, size - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
        } else if (put == 0 || errno != EINTR) {
            *error = "cannot write " + path_ + ": " + std::strerror(put == 0 ? EIO : errno);
            return false;
        }
    }
    return true;
}

bool OutputFile::Close(std::string* error) {
    if (!ownsDescriptor_) {
        fd_ = -1;
        return true;
    }
    const int result = ::close(fd_);
    fd_ = -1;
    ownsDescriptor_ = false;
    if (result != 0) {
        *error = "cannot finish " + path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool OutputFile::Commit(std::string* error, bool replace) {
    if (!Close(error)) {
        Discard();
        return false;
    }
    if (temporaryPath_.empty()) {
        return true;
    }
    bool placed = false;
    if (replace) {
        placed = std::rename(temporaryPath_.c_str(), path_.c_str()) == 0;
    } else if (::link(temporaryPath_.c_str(), path_.c_str()) == 0) {
        // A link cannot replace a name that exists: a file that appeared meanwhile is kept.
        placed = true;
        ::unlink(temporaryPath_.c_str());
    } else if (errno != EEXIST) {
        // File systems without hard links: as close as they allow.
        struct stat existing;
        if (::lstat(path_.c_str(), &existing) == 0) {
            errno = EEXIST;
        } else {
            placed = std::rename(temporaryPath_.c_str(), path_.c_str()) == 0;
        }
    }
    if (!placed) {
        *error = "cannot put " + path_ + " in place: " + std::strerror(errno);
        Discard();
        return false;
    }
    UnregisterTemporary(&slot_);
    temporaryPath_.clear();
    return true;
}

void OutputFile::Discard() {
    UnregisterTemporary(&slot_);
    if (ownsDescriptor_) {
        ::close(fd_);
        ownsDescriptor_ = false;
    }
    fd_ = -1;
    if (!temporaryPath_.empty()) {
        ::unlink(temporaryPath_.c_str());
        temporaryPath_.clear();
    }
}

}  // namespace nuvrel::tool
