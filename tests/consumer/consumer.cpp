// A downstream program built against an installed libnuvrel, the way a host's own build would
// see it: only the installed headers and the shared library. It checks that the version macros
// match the version the build system reported for the package, then runs the three entry points
// on one calibration: set-up, one frame, tear-down.
//
//   consumer <calibration file> <expected version>
//
// Exit status 0 when all holds; otherwise a line on stderr says what did not.
#include <nuvrel.h>
#include <nuvrel_version.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kEyeWidth = 320;
constexpr int kEyeHeight = 240;
constexpr int kFrameWidth = 2 * kEyeWidth;
constexpr int kEyeBytes = kEyeWidth * kEyeHeight * 3 / 2;

int Fail(const char* what) {
    std::fprintf(stderr, "consumer: %s\n", what);
    return 1;
}

// A side-by-side NV21 frame, rows packed, chroma right after luma, from a per-byte pattern.
template <typename Pattern>
std::vector<unsigned char> Frame(Pattern pattern) {
    std::vector<unsigned char> frame(static_cast<std::size_t>(kFrameWidth) * kEyeHeight * 3 / 2);
    for (int row = 0; row < kEyeHeight * 3 / 2; ++row) {
        for (int column = 0; column < kFrameWidth; ++column) {
            frame[static_cast<std::size_t>(row) * kFrameWidth + column] = pattern(row, column);
        }
    }
    return frame;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return Fail("usage: consumer <calibration file> <expected version>");
    }
    const std::string version = std::to_string(NUVREL_VERSION_MAJOR) + "." + std::to_string(NUVREL_VERSION_MINOR) +
                                "." + std::to_string(NUVREL_VERSION_PATCH);
    if (version != NUVREL_VERSION_STRING || version != argv[2]) {
        std::fprintf(stderr, "consumer: header says %s (%s), package says %s\n", version.c_str(),
                     NUVREL_VERSION_STRING, argv[2]);
        return 1;
    }

    if (nuvrel_init_mapping(argv[1], kFrameWidth, kEyeHeight) != 0) {
        return Fail("nuvrel_init_mapping rejected the calibration");
    }
    if (width != kEyeWidth || height != kEyeHeight || lmap_yx == nullptr || rmap_yy == nullptr) {
        return Fail("set-up left no tables for the given geometry");
    }

    // A flat frame stays flat through the bilinear weights, and chroma moves in V/U pairs.
    std::vector<unsigned char> left(kEyeBytes), right(kEyeBytes);
    std::vector<unsigned char> flat = Frame([](int row, int column) -> unsigned char {
        return row < kEyeHeight ? 0x5a : (column % 2 == 0 ? 0x80 : 0x70);
    });
    if (nuvrel_main(flat.data(), kFrameWidth, kEyeHeight, kFrameWidth, kEyeHeight, left.data(), right.data()) != 0) {
        return Fail("nuvrel_main failed on a flat frame");
    }
    for (int i = 0; i < kEyeBytes; ++i) {
        const unsigned char expected = i < kEyeWidth * kEyeHeight ? 0x5a : (i % 2 == 0 ? 0x80 : 0x70);
        if (left[i] != expected || right[i] != expected) {
            std::fprintf(stderr, "consumer: flat frame not flat at byte %d\n", i);
            return 1;
        }
    }

    // A textured frame comes out resampled, not as the plain halves.
    std::vector<unsigned char> textured =
        Frame([](int row, int column) { return static_cast<unsigned char>((row * 7 + column * 3) & 0xff); });
    if (nuvrel_main(textured.data(), kFrameWidth, kEyeHeight, kFrameWidth, kEyeHeight, left.data(), right.data()) !=
        0) {
        return Fail("nuvrel_main failed on a textured frame");
    }
    std::vector<unsigned char> halfLeft(kEyeBytes);
    for (int row = 0; row < kEyeHeight * 3 / 2; ++row) {
        std::memcpy(&halfLeft[static_cast<std::size_t>(row) * kEyeWidth], &textured[static_cast<std::size_t>(row) * kFrameWidth],
                    kEyeWidth);
    }
    if (left == halfLeft) {
        return Fail("the left eye came out unchanged: no dewarping took place");
    }

    if (nuvrel_deinit() != 0 || lmap_yx != nullptr || img_l != nullptr) {
        return Fail("nuvrel_deinit did not release the tables and images");
    }
    std::printf("consumer: libnuvrel %s: set-up, frame and tear-down passed\n", NUVREL_VERSION_STRING);
    return 0;
}
