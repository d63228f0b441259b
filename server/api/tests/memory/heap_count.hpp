#pragma once
// The heap the calling thread holds while a piece of code runs, for the tests that hold what a
// read keeps against what its answer admitted. This binary's operator new and delete count the
// usable size of each block (heap_count.cpp); other threads, and the time outside a count, are
// not counted.
#include <cstddef>

namespace kuv::api::testing {

class HeapCount {
  public:
    // Counting starts at zero: blocks freed meanwhile that were taken before lower the count.
    HeapCount();
    ~HeapCount();
    HeapCount(const HeapCount&) = delete;
    HeapCount& operator=(const HeapCount&) = delete;
    // The most the thread held beyond what it held at the start, so far.
    std::size_t peak() const;
};

}  // namespace kuv::api::testing
