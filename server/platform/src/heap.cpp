#include "kuv/platform/heap.hpp"

#include <cstddef>
#include <cstdlib>  // defines __GLIBC__ where it is glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

// jemalloc's control call, present only in a program linked with it.
extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp,
                       std::size_t newlen) __attribute__((weak));

// jemalloc's settings, read when it starts (ignored by any other allocator): four arenas rather
// than four per core, so that the blocking pool's threads share them; thread caches bounded to
// small sizes; freed pages returned after about a second by jemalloc's own thread, so that a
// server at rest gives back what a burst took.
extern "C" const char* malloc_conf;
const char* malloc_conf =
    "narenas:4,tcache_max:16384,dirty_decay_ms:1000,muzzy_decay_ms:0,background_thread:true";

namespace kuv::platform {
namespace {

bool jemalloc_allocates() noexcept {
    return mallctl != nullptr;
}

}  // namespace

void keep_heap_thresholds() noexcept {
    if (jemalloc_allocates()) return;
#if defined(__GLIBC__)
    // Setting either one stops glibc from moving both.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
}

void release_free_heap() noexcept {
    // jemalloc's background thread already returns freed pages within a second; purging every
    // arena each time the connections fall would cost a client that connects per request.
    if (jemalloc_allocates()) return;
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

namespace {

void set_thread_cache(bool enabled) noexcept {
    if (jemalloc_allocates())
        mallctl("thread.tcache.enabled", nullptr, nullptr, &enabled, sizeof enabled);
}

}  // namespace

void suspend_thread_cache() noexcept {
    set_thread_cache(false);
}

void resume_thread_cache() noexcept {
    set_thread_cache(true);
}

}  // namespace kuv::platform
