// Fuzz target: the per-frame entry on arbitrary tables, frames and frame arguments.
//
// The input picks an eye geometry, the frame's layout (row stride, where the chroma rows start),
// all four tables and the frame's bytes, and one of three cases:
//   - remap: valid arguments with all four tables present; the four band workers must produce,
//     byte for byte, the scalar reference run over each whole eye image, with the vector kernel
//     pinned to one of the instruction sets this CPU has. The workers remap through the compact
//     tables: with entries anywhere most of their tiles do not fit; smooth tables (each entry a
//     small step from the last, now and then one anywhere) give tiles that fit and some that do
//     not, and a width that is not a multiple of the tile width a partial tile on the right edge.
//     Half of these cases then exchange the eyes' tables and replace one by a copy at a new
//     address, and the next frame must follow them;
//   - pass-through: one table missing; the destinations must hold the frame's two halves;
//   - rejected: one argument the entry refuses; the result is -1 and no buffer changes.
// The frame, both destinations, the staging images and the tables are heap blocks of exactly
// their size, so AddressSanitizer faults on any access outside them; the TSan build replays the
// corpus with the four workers running.
#include <hwy/targets.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "nuvrel.h"
#include "platform/cpu_features.h"
#include "remap/remap_kernel.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "frame_pipeline_fuzzer: %s\n", what);
    std::abort();
}

void Check(bool condition, const char* what) {
    if (!condition) Fail(what);
}

struct Layout {
    int eyeWidth;
    int eyeHeight;
    int frameWidth;
    int rowStride;
    int chromaRowOffset;

    // One past the last frame byte the split reads: the right half of the last chroma row.
    std::size_t FrameBytes() const {
        const std::size_t lastRow = static_cast<std::size_t>(chromaRowOffset) + eyeHeight / 2 - 1;
        return lastRow * rowStride + 2 * static_cast<std::size_t>(eyeWidth);
    }
    std::size_t EyeBytes() const { return static_cast<std::size_t>(eyeWidth) * eyeHeight * 3 / 2; }
};

// One eye's NV21 image as the split must produce it.
std::vector<std::uint8_t> EyeOf(const std::vector<std::uint8_t>& frame, const Layout& layout, int eye) {
    std::vector<std::uint8_t> image(layout.EyeBytes());
    for (int i = 0; i < layout.eyeHeight * 3 / 2; ++i) {
        const int row = i < layout.eyeHeight ? i : layout.chromaRowOffset + (i - layout.eyeHeight);
        std::memcpy(image.data() + static_cast<std::size_t>(i) * layout.eyeWidth,
                    frame.data() + static_cast<std::size_t>(row) * layout.rowStride +
                        static_cast<std::size_t>(eye) * layout.eyeWidth,
                    layout.eyeWidth);
    }
    return image;
}

std::vector<std::uint8_t> Reference(const std::vector<std::uint8_t>& eye, const Layout& layout, const int* xTable,
                                    const int* yTable) {
    const std::size_t luma = static_cast<std::size_t>(layout.eyeWidth) * layout.eyeHeight;
    std::vector<std::uint8_t> out(layout.EyeBytes());
    nuvrel::remap_NV21_c(eye.data(), eye.data() + luma, out.data(), out.data() + luma, xTable, yTable,
                         layout.eyeWidth, layout.eyeHeight, layout.eyeWidth, layout.eyeHeight);
    return out;
}

// A table along an axis of `size` pixels whose entries change by small steps: a start, a step per
// column and per row (up to about two pixels per pixel, so that wide steps leave a tile's span
// past what fits), a jitter per entry, and where the input says so an entry from anywhere.
void FillSmooth(nuvrel::fuzz::FuzzInput& input, int* table, const Layout& layout, int size) {
    const int start = input.Range(-2, 60) * 1024 + input.Byte() * 4;
    const int columnStep = static_cast<int>((input.Byte() | input.Byte() << 8) % 2100) - 50;
    const int rowStep = static_cast<int>((input.Byte() | input.Byte() << 8) % 2100) - 50;
    for (int r = 0; r < layout.eyeHeight; ++r) {
        for (int c = 0; c < layout.eyeWidth; ++c) {
            const int jitter = input.Byte();
            table[r * layout.eyeWidth + c] =
                jitter == 255 ? input.TableEntry(size) : start + c * columnStep + r * rowStep + jitter - 128;
        }
    }
}

// What set-up would leave for this geometry, with the input's tables instead of a lens's.
void InstallState(nuvrel::fuzz::FuzzInput& input, const Layout& layout, bool smooth) {
    width = layout.eyeWidth;
    height = layout.eyeHeight;
    const std::size_t count = static_cast<std::size_t>(layout.eyeWidth) * layout.eyeHeight;
    for (int** table : {&lmap_yx, &lmap_yy, &rmap_yx, &rmap_yy}) *table = new int[count];
    if (smooth) {
        FillSmooth(input, lmap_yx, layout, layout.eyeWidth);
        FillSmooth(input, lmap_yy, layout, layout.eyeHeight);
        FillSmooth(input, rmap_yx, layout, layout.eyeWidth);
        FillSmooth(input, rmap_yy, layout, layout.eyeHeight);
    }
    for (std::size_t i = 0; smooth == false && i < count; ++i) {
        lmap_yx[i] = input.TableEntry(layout.eyeWidth);
        lmap_yy[i] = input.TableEntry(layout.eyeHeight);
        rmap_yx[i] = input.TableEntry(layout.eyeWidth);
        rmap_yy[i] = input.TableEntry(layout.eyeHeight);
    }
    img_l = static_cast<unsigned char*>(std::calloc(layout.EyeBytes(), 1));
    img_r = static_cast<unsigned char*>(std::calloc(layout.EyeBytes(), 1));
    Check(img_l != nullptr && img_r != nullptr, "out of memory");
}

enum class Case { kRemap, kPassThrough, kRejected };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nuvrel::fuzz::FuzzInput input(data, size);
    const Case which = static_cast<Case>(input.Range(0, 2));
    const int choice = input.Byte();

    Layout layout;
    layout.eyeWidth = 2 * input.Range(1, 24);
    layout.eyeHeight = 2 * input.Range(1, 24);
    // Smooth tables come with eyes four times as tall: a compact tile fits when its clamped
    // positions lie within 64 source columns and rows, so only an image taller (or wider) than
    // that can have tiles that do not.
    const bool smooth = (choice & 0x80) != 0;
    if (smooth) layout.eyeHeight *= 4;
    layout.frameWidth = 2 * layout.eyeWidth + input.Range(0, 1);  // an odd last column is not read
    layout.rowStride = 2 * layout.eyeWidth + input.Range(0, 7);
    layout.chromaRowOffset = layout.eyeHeight + input.Range(0, 3);

    InstallState(input, layout, smooth);
    std::vector<std::uint8_t> frame(layout.FrameBytes());
    input.Fill(frame.data(), frame.size(), static_cast<std::uint32_t>(size));

    const std::size_t eyeBytes = layout.EyeBytes();
    std::vector<std::uint8_t> left(eyeBytes, 0x5A);
    std::vector<std::uint8_t> right(eyeBytes, 0xA5);

    int frameWidth = layout.frameWidth;
    int frameHeight = layout.eyeHeight;
    int rowStride = layout.rowStride;
    int chromaRowOffset = layout.chromaRowOffset;
    void* framePointer = frame.data();
    void* leftPointer = left.data();
    void* rightPointer = right.data();

    if (which == Case::kRemap) {
        const std::vector<std::uint8_t> expectedLeft = Reference(EyeOf(frame, layout, 0), layout, lmap_yx, lmap_yy);
        const std::vector<std::uint8_t> expectedRight = Reference(EyeOf(frame, layout, 1), layout, rmap_yx, rmap_yy);
        // Pin the vector kernel to one of this CPU's instruction sets (chosen by the input).
        long long targets = nuvrel::RunnableTargets();
        for (int skip = choice % __builtin_popcountll(targets); skip > 0; --skip) targets &= targets - 1;
        hwy::SetSupportedTargetsForTest(targets & -targets);
        const int result = nuvrel_main(framePointer, frameWidth, frameHeight, rowStride, chromaRowOffset, leftPointer,
                                       rightPointer);
        Check(result == 0, "a valid frame was refused");
        Check(left == expectedLeft, "left eye differs from the reference");
        Check(right == expectedRight, "right eye differs from the reference");
        if ((choice & 0x40) != 0) {
            // A host's replacement: the eyes' tables exchanged, one of them a copy at a new address.
            std::swap(lmap_yx, rmap_yx);
            std::swap(lmap_yy, rmap_yy);
            int** const replaced = (choice & 0x20) != 0 ? &lmap_yy : &rmap_yx;
            const std::size_t count = static_cast<std::size_t>(layout.eyeWidth) * layout.eyeHeight;
            int* const copy = new int[count];
            std::memcpy(copy, *replaced, count * sizeof(int));
            delete[] *replaced;
            *replaced = copy;
            Check(nuvrel_main(framePointer, frameWidth, frameHeight, rowStride, chromaRowOffset, leftPointer,
                              rightPointer) == 0,
                  "a valid frame was refused after the tables were replaced");
            Check(left == Reference(EyeOf(frame, layout, 0), layout, lmap_yx, lmap_yy),
                  "left eye differs from the reference after the tables were replaced");
            Check(right == Reference(EyeOf(frame, layout, 1), layout, rmap_yx, rmap_yy),
                  "right eye differs from the reference after the tables were replaced");
        }
        hwy::SetSupportedTargetsForTest(0);
    } else if (which == Case::kPassThrough) {
        int** const tables[] = {&lmap_yx, &lmap_yy, &rmap_yx, &rmap_yy};
        int** const missing = tables[choice % 4];
        int* const held = *missing;
        *missing = nullptr;
        const std::vector<std::uint8_t> stagingLeft(img_l, img_l + eyeBytes);
        const std::vector<std::uint8_t> stagingRight(img_r, img_r + eyeBytes);
        const int result = nuvrel_main(framePointer, frameWidth, frameHeight, rowStride, chromaRowOffset, leftPointer,
                                       rightPointer);
        *missing = held;
        Check(result == 0, "a pass-through frame was refused");
        Check(left == EyeOf(frame, layout, 0), "left half not passed through");
        Check(right == EyeOf(frame, layout, 1), "right half not passed through");
        Check(std::memcmp(img_l, stagingLeft.data(), eyeBytes) == 0 &&
                  std::memcmp(img_r, stagingRight.data(), eyeBytes) == 0,
              "pass-through touched the staging images");
    } else {
        switch (choice % 9) {
            case 0: framePointer = nullptr; break;
            case 1: leftPointer = nullptr; break;
            case 2: rightPointer = nullptr; break;
            case 3: frameWidth = -input.Range(0, 100); break;
            case 4: frameHeight = -input.Range(0, 100); break;
            case 5: rowStride = 2 * layout.eyeWidth - input.Range(1, 100); break;
            case 6: chromaRowOffset = layout.eyeHeight - input.Range(1, 100); break;
            // A geometry other than set-up's, with a stride and chroma offset that would hold it,
            // so that only the geometry check can refuse it.
            case 7:
                frameWidth = input.Byte() % 2 == 0 ? 2 * (layout.eyeWidth + input.Range(1, 4))
                                                   : 2 * (layout.eyeWidth - input.Range(1, layout.eyeWidth - 1));
                if (rowStride < frameWidth) rowStride = frameWidth;
                break;
            default:
                frameHeight = input.Byte() % 2 == 0 ? layout.eyeHeight + input.Range(1, 8)
                                                    : layout.eyeHeight - input.Range(1, layout.eyeHeight - 1);
                if (chromaRowOffset < frameHeight) chromaRowOffset = frameHeight;
                break;
        }
        const std::vector<std::uint8_t> stagingLeft(img_l, img_l + eyeBytes);
        const int result = nuvrel_main(framePointer, frameWidth, frameHeight, rowStride, chromaRowOffset, leftPointer,
                                       rightPointer);
        Check(result == -1, "a rejected argument was accepted");
        Check(left == std::vector<std::uint8_t>(eyeBytes, 0x5A) && right == std::vector<std::uint8_t>(eyeBytes, 0xA5),
              "a refused frame wrote a destination");
        Check(std::memcmp(img_l, stagingLeft.data(), eyeBytes) == 0, "a refused frame wrote the staging image");
    }

    nuvrel_deinit();
    return 0;
}
