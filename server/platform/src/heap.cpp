#include "kuv/platform/heap.hpp"

#include <cstdlib>  // defines __GLIBC__ where it is glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kuv::platform {

void keep_heap_thresholds() noexcept {
#if defined(__GLIBC__)
    // Setting either one stops glibc from moving both.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
}

void release_free_heap() noexcept {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace kuv::platform
