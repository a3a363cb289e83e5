// Large pixel buffers kept for reuse. Memory fresh from the kernel is faulted in and zeroed page by
// page on first touch, which costs about as much as the pixel work of a simple colour operation on
// the same frame. So a large block that is freed (a result evicted from a cache, a working picture
// of a finished render) is kept here instead, and the next allocation of exactly its size takes
// it. The pool also keeps frames faulted in ahead of time on a background thread
// (prepare_frames): an editor preview asks for them after each render, so that the next render's
// new result lands in memory that is already mapped.
//
// Kept frames belong to no memory budget. The pool holds at most kFramePoolMaxFrames frames and
// kFramePoolMaxBytes bytes (the oldest frame goes first), and gives everything back when an
// allocation is refused (release_frame_pool). Blocks come from and go back to
// std::malloc/std::free.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tervix::engine {

// Blocks below this size are never kept.
inline constexpr std::size_t kPooledFrameMinBytes = std::size_t{8} << 20;
// The most the pool keeps: four frames of a 2048-pixel preview.
inline constexpr std::size_t kFramePoolMaxBytes = std::size_t{192} << 20;
inline constexpr std::size_t kFramePoolMaxFrames = 4;

// ---- taking and keeping ----

// A kept block of exactly `bytes`, or nullptr. With `zero` the block is all zero bytes: one the
// background thread faulted in, else a recycled one cleared here.
void* take_pooled_frame(std::size_t bytes, bool zero);
// Keeps a block of `bytes` from std::malloc, making room by freeing the oldest kept ones; false
// (the caller frees it) for a block below kPooledFrameMinBytes or above kFramePoolMaxBytes.
bool keep_pooled_frame(void* block, std::size_t bytes);

// ---- ahead of time ----

// Asks the background thread to have `count` (at most kFramePoolMaxFrames) frames of `bytes`
// kept, faulting in the missing ones; returns at once. A later request replaces an unfinished one.
void prepare_frames(std::size_t bytes, std::size_t count);
// Returns when the background thread has nothing left to do.
void wait_frame_pool_idle();

// ---- faulting in ----

// Writes a zero into every page of `block`, a block of `bytes` that holds zero bytes and that no
// other thread uses yet (a fresh calloc, a zeroed kept frame), on the engine's pool: the kernel's
// mapping and zeroing of its pages is spread over the pool's threads, so that one thread filling
// it afterwards, row after row, finds them in place instead of faulting each in on its own. The
// block's pages not yet mapped are first advised to be small ones: a huge page allocated (and
// often compacted for) on a first touch holds the kernel's zone lock, on which the pool's
// threads would then wait for one another.
void fault_in_zeroed(void* block, std::size_t bytes);
// Advises the whole pages of `block` not yet mapped to be small ones, without faulting them in:
// for a block whose writers, spread over the pool's threads, fault its pages in between their own
// work (a demosaic's tiles), where faulting it in ahead, all its pages at once, left the threads
// waiting on the kernel's page lists. A refused advice changes nothing.
void advise_small_pages(void* block, std::size_t bytes);

// ---- the allocator ----

// Blocks below this size come from the allocator's heaps; larger ones are mappings of their own.
inline constexpr std::size_t kOwnMappingMinBytes = std::size_t{32} << 20;
// Free memory at the top of a heap is given back to the kernel only beyond this size. A band of a
// 24-megapixel render holds a few hundred megabytes of buffers below the own-mapping size; with a
// top of 64 MiB the heap gave them back after each band and took them again, cleared, in the next.
inline constexpr std::size_t kKeptHeapTopBytes = std::size_t{256} << 20;

// Sets the process's allocator to the two sizes above, once, at start-up. The buffers of a banded
// render, freed and taken again band after band, then stay mapped: with the allocator's adaptive
// defaults, which reach about these sizes only once a large block has been freed, the first render
// of a process gives a heap's top back and faults it in again, zeroed by the kernel, for every
// band. False when the allocator refused a setting (a sanitizer's allocator keeps its own).
bool keep_freed_heap_memory();

// Gives the whole pages of `block` (`bytes` long) back to the kernel, piece by piece on the
// engine's pool; the bytes of the pages it shares with its neighbours stay as they are, and the
// pages given back read as zero when touched again.
void return_block_pages(void* block, std::size_t bytes);
// Frees a block from std::malloc of `bytes`. A block of at least kOwnMappingMinBytes first has its
// pages given back on the pool (return_block_pages): the kernel's freeing of a large block's pages
// then spreads over the pool's threads instead of falling, all of it, on the freeing thread (a RAW
// export frees several frames' worth of develop at its end).
void free_block(void* block, std::size_t bytes);

// ---- state ----

// Frees every kept frame.
void release_frame_pool();
// Gives back to the kernel what the process keeps for reuse: every kept frame (free_block, its
// pages on the pool) and the allocator's free heap memory. For a process about to end, while the
// pool's threads are there to share the work: the kernel frees what is left at exit on one thread
// (a RAW export's kept develop frame and heap took it about 20 ms there).
void release_retained_memory();
struct FramePoolStats {
    std::size_t frames = 0;
    std::size_t bytes = 0;
    std::uint64_t reused = 0;    // blocks handed out by take_pooled_frame, ever
    std::uint64_t prepared = 0;  // blocks faulted in by the background thread, ever
};
FramePoolStats frame_pool_stats();

}  // namespace tervix::engine
