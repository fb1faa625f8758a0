// The raw frame stream's geometry checks; see frame_layout.h.
#include "frame_layout.h"

#include <climits>
#include <cstring>
#include <iterator>

namespace nuvrel::tool {

// The checks run in order and the first failure is returned. The size test comes last because
// InputFrameBytes casts the stride and chroma row to unsigned: with a non-negative width and
// height, the first two tests have already turned away negative values that would wrap there.
std::string InputLayoutProblem(const StereoGeometry& geometry) {
    if (geometry.rowStride < geometry.frameWidth) {
        return "row stride " + std::to_string(geometry.rowStride) + " is shorter than a row of " +
               std::to_string(geometry.frameWidth) + " bytes";
    }
    if (geometry.chromaRow < geometry.frameHeight) {
        return "chroma row " + std::to_string(geometry.chromaRow) + " lies inside the " +
               std::to_string(geometry.frameHeight) + " luma rows";
    }
    if (geometry.InputFrameBytes() > static_cast<std::size_t>(INT_MAX)) {
        return "an input frame of " + std::to_string(geometry.InputFrameBytes()) + " bytes is too large";
    }
    return "";
}

// The geometry must describe a non-empty frame, because its byte count is a divisor here. With
// packed 1280x480 frames of 921600 bytes, an input of 1000000 bytes is reported as 1 frame and
// 78400 bytes over.
std::string FrameSizeMismatch(const std::string& name, long long bytes, const StereoGeometry& geometry) {
    // Side-by-side sizes of stereo fisheye rigs and of the test clips people make: each eye square
    // or 4:3, from small test frames to 8K.
    static constexpr int kCommonSizes[][2] = {
        {256, 128},   {512, 256},   {640, 240},   {1280, 480},  {1280, 640},  {1920, 960},  {1920, 1080},
        {2560, 960},  {2560, 1280}, {2880, 1440}, {3040, 1520}, {3200, 1600}, {3840, 1080}, {3840, 1440},
        {3840, 1920}, {3840, 2160}, {4096, 2048}, {5120, 2560}, {5760, 2880}, {7680, 3840}, {8192, 4096},
    };
    const long long frameBytes = static_cast<long long>(geometry.InputFrameBytes());
    std::string message = name + " holds " + std::to_string(bytes) + " bytes, not a whole number of " +
                          std::to_string(geometry.frameWidth) + "x" + std::to_string(geometry.frameHeight) +
                          " frames of " + std::to_string(frameBytes) + " bytes (" + std::to_string(bytes / frameBytes) +
                          " frames and " + std::to_string(bytes % frameBytes) + " bytes over): is --size right?";
    std::string fitting;  // largest first: the fewest frames is the likeliest reading
    // The table ascends by width, then height, and is walked backwards to get the widest first, so
    // a new entry has to keep that order.
    for (auto it = std::rbegin(kCommonSizes); it != std::rend(kCommonSizes); ++it) {
        const auto& size = *it;
        const long long sizeBytes = static_cast<long long>(size[0]) * size[1] * 3 / 2;
        // Several sizes can fit. For 2764800 bytes the list reads 1920x960 (1 frame), 1280x480 (3
        // frames), 640x240 (12 frames).
        if (bytes % sizeBytes == 0) {
            const long long frames = bytes / sizeBytes;
            fitting += std::string(fitting.empty() ? "" : ", ") + std::to_string(size[0]) + "x" +
                       std::to_string(size[1]) + " (" + std::to_string(frames) + (frames == 1 ? " frame)" : " frames)");
        }
    }
    if (fitting.empty()) {
        return message + " No common stereo size divides it either.";
    }
    return message + " Sizes that fit: " + fitting + ".";
}

std::size_t OutputFrameBytes(const StereoGeometry& geometry, Layout layout) {
    // The accessors supply the input eye's width or height where no output size is set, so a
    // 2560x1280 input gives 1280x1280 eyes by default.
    const stereo::FrameSize size =
        stereo::OutputSizeOfEyes(geometry.OutputEyeWidth(), geometry.OutputEyeHeight(), layout);
    return stereo::PackedFrameBytes(size.width, size.height);
}

}  // namespace nuvrel::tool
