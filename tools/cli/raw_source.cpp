// Raw NV21 frames from a file or a pipe; see raw_source.h.
#include "raw_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace nuvrel::tool {

namespace {

// Bytes left to read in a regular file from its current position, or -1 when it is not one.
long long RegularFileBytesLeft(int fd) {
    struct stat info;
    // A pipe or terminal has no length to check, and -1 makes Open skip the test.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    // Standard input may be a file that was already read in part, so only the rest counts. A
    // failed lseek gives -1, taken as the start.
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    return static_cast<long long>(info.st_size) - (position > 0 ? position : 0);
}

}  // namespace

bool RawSource::Open(const std::string& name, const StereoGeometry& geometry, std::string* error) {
    geometry_ = geometry;
    if (!file_.OpenInput(name, error)) {
        return false;
    }
    const long long frameBytes = static_cast<long long>(geometry.InputFrameBytes());
    const long long bytes = RegularFileBytesLeft(file_.Descriptor());
    // With frames of 6000 bytes, 15000 bytes leave a remainder of 3000 and are refused. An empty
    // file passes. The frame size must not be zero, as it is the divisor.
    if (bytes >= 0 && bytes % frameBytes != 0) {
        *error = FrameSizeMismatch(file_.Name(), bytes, geometry);
        return false;
    }
    // Zero for a pipe as for an empty file, so a count of 0 does not mean that Read has nothing to
    // deliver.
    frameCount_ = bytes > 0 ? bytes / frameBytes : 0;
    WidenPipe(file_.Descriptor(), geometry.InputFrameBytes());
    return true;
}

ReadOutcome RawSource::Read(std::uint8_t* frame, FrameTime* time, std::string* error) {
    const std::size_t frameBytes = geometry_.InputFrameBytes();
    const ReadResult read = ReadFrame(file_.Descriptor(), frame, frameBytes);
    // Numbered from 1 for the messages, while the timestamps below start at 0.
    const std::string number = std::to_string(framesRead_ + 1);
    switch (read.status) {
        case ReadStatus::kFrame:
            // Raw frames carry no times, so time is counted in frames: 0, 1, 2 and so on, each
            // lasting 1. Only a whole frame advances the count.
            time->timestamp = framesRead_++;
            time->duration = 1;
            return ReadOutcome::kFrame;
        case ReadStatus::kEnd:
            return ReadOutcome::kEnd;
        case ReadStatus::kShort:
            *error = file_.Name() + " ends inside frame " + number + ": " + std::to_string(read.bytes) + " of its " +
                     std::to_string(frameBytes) + " bytes; that part frame is not written";
            // The start of frame has already been overwritten with the partial data, so the caller
            // must not use it.
            return ReadOutcome::kDamaged;
        case ReadStatus::kError:
            break;
    }
    *error = "cannot read frame " + number + " from " + file_.Name() + ": " + std::strerror(read.error);
    return ReadOutcome::kFailed;
}

}  // namespace nuvrel::tool
