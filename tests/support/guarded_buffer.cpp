/*
 * One anonymous mapping is laid out from the top down: an inaccessible last page, the data ending
 * right against it, and the guard bytes just below the data. GuardsIntact() reaches those by
 * negative index, and the destructor unmaps the whole block.
 */
#include "support/guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace nuvrel::test {

GuardedBuffer::GuardedBuffer(std::size_t size, std::uint8_t fill) : size_(size) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t used = size + kGuardBytes;
    // Rounds up so that data and guard bytes fit below the trap page: with 4096-byte pages, size
    // 4096 needs 4160 bytes, so two pages.
    const std::size_t dataPages = (used + page - 1) / page;
    mappingSize_ = (dataPages + 1) * page;
    void* mapping = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        throw std::bad_alloc();
    }
    mapping_ = static_cast<std::uint8_t*>(mapping);
    std::uint8_t* trap = mapping_ + dataPages * page;
    mprotect(trap, page, PROT_NONE);
    data_ = trap - size;
    std::memset(data_ - kGuardBytes, kGuardPattern, kGuardBytes);
    std::memset(data_, fill, size);
}

GuardedBuffer::~GuardedBuffer() { munmap(mapping_, mappingSize_); }

bool GuardedBuffer::GuardsIntact() const {
    for (std::size_t i = 1; i <= kGuardBytes; ++i) {
        if (data_[-static_cast<std::ptrdiff_t>(i)] != kGuardPattern) {
            return false;
        }
    }
    return true;
}

}  // namespace nuvrel::test
