#include "platform/LargeBlocks.h"

#include "platform/Sanitizer.h"

#include <cstdint>
#include <new>

#include <sys/mman.h>

namespace varno::platform {

namespace {

constexpr std::size_t kHugePage = 2u << 20;

// Under the address sanitizer every block comes from the heap.
constexpr bool kMapLargeBlocks = !VARNO_ADDRESS_SANITIZER;

bool mapped(std::size_t bytes) { return kMapLargeBlocks && bytes >= kHugePage; }

// Whole huge pages: the kernel then places the mapping on a huge page's
// boundary.
std::size_t mappedLength(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* allocateLarge(std::size_t bytes) {
    if (!mapped(bytes)) return ::operator new(bytes);
    if (bytes > SIZE_MAX - kHugePage) throw std::bad_alloc();
    const std::size_t length = mappedLength(bytes);
    void* block = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    // Only advice: without huge pages the block still works.
    ::madvise(block, length, MADV_HUGEPAGE);
    return block;
}

void releaseLarge(void* block, std::size_t bytes) noexcept {
    if (!block) return;
    if (!mapped(bytes)) {
        ::operator delete(block);
        return;
    }
    ::munmap(block, mappedLength(bytes));
}

}  // namespace varno::platform
