// Reading a fuzzer's input bytes as typed values.
//
// Every target turns its bytes into sizes, table entries, doubles and image contents through this
// one reader, so an input means the same thing to libFuzzer and to the replay of the seed corpus.
// Past the end of the input every read yields zeros: a short input is still a complete case.
// (libFuzzer's own FuzzedDataProvider is clang-only; the replays are also built with gcc.)
#ifndef NUVREL_FUZZ_FUZZ_INPUT_H
#define NUVREL_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace nuvrel::fuzz {

// A heap block of exactly `count` elements (no slack for over-reads to hide in), zero-sized
// included, so that AddressSanitizer faults on any access past it.
template <typename T>
std::vector<T> ExactBlock(std::size_t count) {
    std::vector<T> block;
    block.reserve(count);
    block.resize(count);
    return block;
}

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }

    // A value in low .. high (inclusive), from one byte; the mapping is stable so that a seed
    // keeps its meaning.
    int Range(int low, int high) { return low + Byte() % (high - low + 1); }

    std::uint32_t Word() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
        return value;
    }

    std::int32_t Int() {
        const std::uint32_t bits = Word();
        std::int32_t value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // Any IEEE double, NaNs and infinities included: the bits come straight from the input.
    double RawDouble() {
        std::uint64_t bits = Word();
        bits |= static_cast<std::uint64_t>(Word()) << 32;
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // Fills `count` bytes from the input, continuing with a pattern derived from `seed` once the
    // input is used up, so images are never left uniform by a short input.
    void Fill(std::uint8_t* out, std::size_t count, std::uint32_t seed) {
        std::uint32_t state = seed * 2654435761u + 1u;
        for (std::size_t i = 0; i < count; ++i) {
            if (position_ < size_) {
                out[i] = data_[position_++];
            } else {
                state = state * 1103515245u + 12345u;
                out[i] = static_cast<std::uint8_t>(state >> 24);
            }
        }
    }

    std::size_t Remaining() const { return position_ < size_ ? size_ - position_ : 0; }

    // A remap table entry (source coordinate x 1024) along an axis of `size` pixels. Most entries
    // have an integer part near the image (-3 .. size + 2, so both clamps and the last column and
    // row are in reach) and any fraction; a first byte of 250 or more takes the entry raw from the
    // input instead (negative, huge, INT_MIN, INT_MAX).
    int TableEntry(int size) {
        const std::uint8_t selector = Byte();
        if (selector >= 250) {
            return Int();
        }
        const int integer = selector % (size + 6) - 3;
        const int fraction = static_cast<int>((Byte() | Byte() << 8) & 1023);
        return integer * 1024 + fraction;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

}  // namespace nuvrel::fuzz

#endif  // NUVREL_FUZZ_FUZZ_INPUT_H
