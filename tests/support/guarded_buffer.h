// A byte buffer with guard zones on both sides, for tests that must show that nothing is written
// outside a destination. The data ends on a page boundary followed by an inaccessible page, so a
// read or write one byte past the end faults even without a sanitizer; the guard bytes before the
// data hold a known pattern that GuardsIntact() checks.
#ifndef NUVREL_TESTS_SUPPORT_GUARDED_BUFFER_H
#define NUVREL_TESTS_SUPPORT_GUARDED_BUFFER_H

#include <cstddef>
#include <cstdint>

namespace nuvrel::test {

class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t size, std::uint8_t fill = 0);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::uint8_t& operator[](std::size_t i) { return data_[i]; }

    // True when the guard bytes before the data still hold their pattern.
    bool GuardsIntact() const;

    static constexpr std::size_t kGuardBytes = 64;
    static constexpr std::uint8_t kGuardPattern = 0xA5;

private:
    std::uint8_t* mapping_ = nullptr;
    std::size_t mappingSize_ = 0;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace nuvrel::test

#endif
