// Raw NV21 frames to files or pipes; see raw_sink.h.
#include "raw_sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stereo/frame_convert.h"

namespace nuvrel::tool {

bool RawSink::Open(const std::vector<std::string>& names, const StereoGeometry& geometry, Layout layout,
                   std::string* error) {
    geometry_ = geometry;
    layout_ = layout;
    for (const std::string& name : names) {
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
            continue;
        }
        pending_.emplace_back();
        if (!outputs_.back()->OpenOutput(name, error)) {
            return false;
        }
        WidenPipe(outputs_.back()->Descriptor(), OutputFrameBytes(geometry, layout));
    }
    if (layout != Layout::kSeparate) {
        joined_.resize(OutputFrameBytes(geometry, layout));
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
        }
    }
    const std::size_t eyeBytes = geometry_.EyeBytes();
    std::size_t failed = 0;
    int writeError = 0;
    if (layout_ == Layout::kSeparate) {
        writeError = WriteFrame(outputs_[0]->Descriptor(), left, eyeBytes);
        if (writeError == 0) {
            failed = 1;
            writeError = WriteFrame(outputs_[1]->Descriptor(), right, eyeBytes);
        }
    } else {
        const stereo::FrameSize size =
            stereo::OutputSizeOfEyes(geometry_.OutputEyeWidth(), geometry_.OutputEyeHeight(), layout_);
        stereo::JoinEyes(left, right, geometry_.OutputEyeWidth(), geometry_.OutputEyeHeight(), layout_,
                         stereo::PackedFrame(joined_.data(), stereo::PixelFormat::kNV21, size.width, size.height));
        writeError = WriteFrame(outputs_[0]->Descriptor(), joined_.data(), joined_.size());
    }
    ++framesWritten_;
    if (writeError != 0) {
        *error = "cannot write frame " + std::to_string(framesWritten_) + " to " + outputs_[failed]->Name() + ": " +
                 std::strerror(writeError);
        return false;
    }
    return true;
}

bool RawSink::Finish(std::string* error) {
    bool finished = true;
    for (const std::unique_ptr<FrameFile>& output : outputs_) {
        std::string closeError;
        if (!output->Close(&closeError) && finished) {
            *error = closeError;
            finished = false;
        }
    }
    return finished;
}

}  // namespace nuvrel::tool
