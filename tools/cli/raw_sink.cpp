// Raw NV21 frames to files or pipes; see raw_sink.h.
#include "raw_sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stereo/frame_convert.h"
#include "video.h"

namespace nuvrel::tool {

namespace {

// Where a regular file's first frame goes (its offset when opened: a file appended to keeps what
// it held), or -1 for a pipe or a device, which cannot be cut back.
off_t FirstFrameOffset(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    return ::lseek(fd, 0, SEEK_CUR);
}

}  // namespace

bool RawSink::Open(const std::vector<std::string>& names, const StereoGeometry& geometry, Layout layout,
                   std::string* error) {
    geometry_ = geometry;
    layout_ = layout;
    for (const std::string& name : names) {
        formats_.push_back(name == "-" ? stereo::PixelFormat::kNV21 : RawFramesFormat(name));
        outputs_.push_back(std::make_unique<FrameFile>());
        struct stat existing;
        if (name != "-" && ::stat(name.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
            // An existing file is truncated by the first frame, not before: a job that writes no
            // frame leaves it as it was.
            if (::access(name.c_str(), W_OK) != 0) {
                *error = "cannot create " + name + ": " + std::strerror(errno);
                return false;
            }
            pending_.push_back(name);
            starts_.push_back(-1);
            continue;
        }
        pending_.emplace_back();
        if (!outputs_.back()->OpenOutput(name, error)) {
            return false;
        }
        starts_.push_back(FirstFrameOffset(outputs_.back()->Descriptor()));
        WidenPipe(outputs_.back()->Descriptor(), OutputFrameBytes(geometry, layout));
    }
    if (layout != Layout::kSeparate) {
        joined_.resize(OutputFrameBytes(geometry, layout));
    } else if (formats_[0] != stereo::PixelFormat::kNV21 || formats_[1] != stereo::PixelFormat::kNV21) {
        eye_.resize(geometry.EyeBytes());
    }
    return true;
}

bool RawSink::Write(const std::uint8_t* left, const std::uint8_t* right, const FrameTime& /*time*/,
                    std::string* error) {
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        if (!pending_[i].empty()) {
            if (!outputs_[i]->OpenOutput(pending_[i], error)) {
                return false;
            }
            pending_[i].clear();
            starts_[i] = FirstFrameOffset(outputs_[i]->Descriptor());
        }
    }
    const std::size_t eyeBytes = geometry_.EyeBytes();
    std::size_t failed = 0;
    int writeError = 0;
    if (layout_ == Layout::kSeparate) {
        writeError = WriteFrame(outputs_[0]->Descriptor(), InFormat(left, formats_[0]), eyeBytes);
        if (writeError == 0) {
            failed = 1;
            writeError = WriteFrame(outputs_[1]->Descriptor(), InFormat(right, formats_[1]), eyeBytes);
        }
    } else {
        const stereo::FrameSize size =
            stereo::OutputSizeOfEyes(geometry_.OutputEyeWidth(), geometry_.OutputEyeHeight(), layout_);
        stereo::JoinEyes(left, right, geometry_.OutputEyeWidth(), geometry_.OutputEyeHeight(), layout_,
                         stereo::PackedFrame(joined_.data(), formats_[0], size.width, size.height));
        writeError = WriteFrame(outputs_[0]->Descriptor(), joined_.data(), joined_.size());
    }
    ++framesWritten_;
    if (writeError != 0) {
        *error = "cannot write frame " + std::to_string(framesWritten_) + " to " + outputs_[failed]->Name() + ": " +
                 std::strerror(writeError);
        KeepWholeFrames(framesWritten_ - 1);
        return false;
    }
    return true;
}

// An eye as the output takes it: the dewarped NV21 as it is, or converted into eye_.
const std::uint8_t* RawSink::InFormat(const std::uint8_t* eye, stereo::PixelFormat format) {
    if (format == stereo::PixelFormat::kNV21) {
        return eye;
    }
    stereo::PlaceEye(eye, geometry_.OutputEyeWidth(), geometry_.OutputEyeHeight(),
                     stereo::PackedFrame(eye_.data(), format, geometry_.OutputEyeWidth(), geometry_.OutputEyeHeight()),
                     0, 0);
    return eye_.data();
}

// A write that failed part way (a full disk, a file size limit) leaves part of a frame at the end
// of its file, and for separate eyes maybe the left eye of a frame whose right eye is missing:
// every file is cut back to the frames that reached all of them.
void RawSink::KeepWholeFrames(long long frames) {
    const std::size_t frameBytes = layout_ == Layout::kSeparate ? geometry_.EyeBytes() : joined_.size();
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        if (starts_[i] < 0 || !pending_[i].empty()) {
            continue;
        }
        const off_t end = starts_[i] + static_cast<off_t>(frames) * static_cast<off_t>(frameBytes);
        if (::ftruncate(outputs_[i]->Descriptor(), end) == 0) {
            ::lseek(outputs_[i]->Descriptor(), end, SEEK_SET);
        }
    }
}

bool RawSink::Finish(std::string* error) {
    bool finished = true;
    for (const std::unique_ptr<FrameFile>& output : outputs_) {
        std::string closeError;
        // Close comes first in the condition so that it runs for every output, even after a
        // failure; only the first error is kept. A job without frames gets here with its pending
        // outputs never opened.
        if (!output->Close(&closeError) && finished) {
            *error = closeError;
            finished = false;
        }
    }
    return finished;
}

}  // namespace nuvrel::tool
