// Whole-frame input and output on file descriptors, for files and pipes alike.
//
// Frames move with one read or write loop per frame straight between the descriptor and the
// caller's frame buffer: no stdio buffering, no per-frame allocation. Reads and writes that are
// interrupted or short are continued; what is left is an end of input, a frame cut short, or an
// error with its errno. Writing to a closed pipe is an error like any other (the tool ignores
// SIGPIPE), so nothing is lost silently.
#ifndef NUVREL_TOOL_FRAME_STREAM_H
#define NUVREL_TOOL_FRAME_STREAM_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace nuvrel::tool {

// An input or output opened by name; "-" is standard input or output.
class FrameFile {
public:
    FrameFile() = default;
    ~FrameFile();
    FrameFile(const FrameFile&) = delete;
    FrameFile& operator=(const FrameFile&) = delete;

    // Open for reading, or create/truncate for writing. False with *error set on failure.
    bool OpenInput(const std::string& name, std::string* error);
    bool OpenOutput(const std::string& name, std::string* error);
    // Closes a file the tool opened (standard streams stay open). False with *error on failure,
    // which for an output means data may not have reached the file.
    bool Close(std::string* error);

    int Descriptor() const { return fd_; }
    const std::string& Name() const { return name_; }  // "standard input" / "standard output" for "-"

    // True when name is an existing regular file that is this open file (same device and inode):
    // opening it as an output would truncate this input.
    bool IsSameFile(const std::string& name) const;

private:
    int fd_ = -1;
    bool owned_ = false;
    std::string name_;
};

enum class ReadStatus { kFrame, kEnd, kShort, kError };

struct ReadResult {
    ReadStatus status;
    std::size_t bytes;  // bytes read into the buffer (for kShort: how much of the frame came)
    int error;          // errno for kError
};

// Reads exactly `size` bytes unless the input ends first.
ReadResult ReadFrame(int fd, std::uint8_t* buffer, std::size_t size);

// Writes all `size` bytes. Returns 0 or the errno of the failing write.
int WriteFrame(int fd, const std::uint8_t* buffer, std::size_t size);

// Asks for a pipe buffer of `bytes` when fd is a pipe, so that a frame crosses in few steps.
// Best effort: a pipe that cannot grow works as before.
void WidenPipe(int fd, std::size_t bytes);

}  // namespace nuvrel::tool

#endif
