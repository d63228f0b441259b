#pragma once
// Giving freed heap memory back to the system. The allocator keeps what is freed for later use,
// so after a burst of work a process can stay large while it holds little. Process-wide.
//
// The server links jemalloc (a few arenas, bounded thread caches, unused pages returned by a
// background thread after a second); other programs of the tree, and sanitized builds, run on
// glibc's allocator. Both calls serve either: each finds at run time which one allocates.
namespace kuv::platform {

// glibc: fixes the allocator's thresholds at their defaults, where glibc would raise them to the
// largest block freed so far: a large block (a request body, say) is then always mapped on its
// own and unmapped when freed, and the free top of every arena goes back once it passes
// 128 KiB. Without it one 2 MiB body lets each arena keep up to 4 MiB for good. jemalloc: nothing
// (its settings are built in). Call once, at start-up.
void keep_heap_thresholds() noexcept;

// Hands back every whole page that is free anywhere in the heap. It holds the allocator's locks
// while it walks the heap: call it from a thread that may block. Under jemalloc, whose own
// thread hands pages back after a second, it does nothing.
void release_free_heap() noexcept;

// jemalloc: the calling thread stops keeping freed blocks for its next allocations and hands back
// those it kept, and the cache itself, until resume_thread_cache(). For a thread that sits idle
// (a blocking-pool thread without work): a burst can start hundreds of them, and what each one
// keeps would count until it ends. Other allocators: nothing.
void suspend_thread_cache() noexcept;
void resume_thread_cache() noexcept;

}  // namespace kuv::platform
