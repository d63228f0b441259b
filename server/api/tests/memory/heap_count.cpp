/*
 * Replaces the global operator new and delete so that, while a HeapCount lives, the calling
 * thread's allocations and frees move a running total whose maximum peak() reports.
 */
#include "heap_count.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

thread_local bool counting = false;
thread_local long long held = 0, most = 0;

}  // namespace

void* operator new(std::size_t bytes) {
    // malloc(0) may return null, which would be taken here for exhausted memory; one byte keeps a
    // zero-size new valid.
    void* p = std::malloc(bytes > 0 ? bytes : 1);
    if (!p) throw std::bad_alloc();
    if (counting) {
        held += static_cast<long long>(malloc_usable_size(p));
        most = std::max(most, held);
    }
    return p;
}

void operator delete(void* p) noexcept {
    if (p && counting) held -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace kuv::api::testing {

HeapCount::HeapCount() {
    held = most = 0;
    counting = true;
}

HeapCount::~HeapCount() {
    counting = false;
}

std::size_t HeapCount::peak() const {
    return static_cast<std::size_t>(most);
}

}  // namespace kuv::api::testing
