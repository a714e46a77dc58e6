// Replaces the global allocation functions of this test program with ones
// that count while a test asks them to.

#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Relaxed atomics: only the final count matters, not its order relative to other memory.
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_allocations{0};

// Counts every allocation while counting is on. Size 0 asks malloc for 1 byte, so a null result
// always means real failure and becomes bad_alloc, as operator new requires.
void* Allocate(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

namespace ordwen::test {

// Resets before switching on, so the count covers only allocations since this call.
void StartCountingAllocations() {
    g_allocations = 0;
    g_counting = true;
}

std::size_t StopCountingAllocations() {
    g_counting = false;
    return g_allocations.load();
}

}  // namespace ordwen::test

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// The nothrow forms turn the bad_alloc thrown by Allocate into nullptr.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
// Every delete form frees with free, matching the malloc in Allocate.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
