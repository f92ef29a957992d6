#pragma once
// Memory for the engine's largest tables: a long listing's entries and the
// script variables it makes. A block of 2 MiB or more is mapped on its own
// and marked for huge pages, so that filling it costs a page fault every
// 2 MiB rather than every 4 KiB; a 200,000-line listing otherwise takes
// some 40,000 faults, which on a virtual machine is a third of its time.
// Smaller blocks come from the usual heap, so a short listing costs no more
// than before. Under the address sanitizer every block comes from the heap,
// so that the sanitizer still watches them.

#include <cstddef>
#include <utility>

namespace varno::platform {

// At least `bytes` of memory (throws std::bad_alloc); give it back with the
// same size.
void* allocateLarge(std::size_t bytes);
void releaseLarge(void* block, std::size_t bytes) noexcept;

// An allocator for std::vector and its kind over allocateLarge.
template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() noexcept = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocateLarge(n * sizeof(T))); }
    void deallocate(T* block, std::size_t n) noexcept { releaseLarge(block, n * sizeof(T)); }
    template <class U>
    bool operator==(const LargeAllocator<U>&) const noexcept { return true; }
};

// Bytes owned from allocateLarge, uninitialised.
class LargeBlock {
public:
    LargeBlock() = default;
    explicit LargeBlock(std::size_t bytes) : m_data(static_cast<char*>(allocateLarge(bytes))), m_size(bytes) {}
    ~LargeBlock() { if (m_data) releaseLarge(m_data, m_size); }
    LargeBlock(LargeBlock&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}
    LargeBlock& operator=(LargeBlock&& other) noexcept {
        if (this != &other) {
            if (m_data) releaseLarge(m_data, m_size);
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
        }
        return *this;
    }
    char* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace varno::platform
