#include "engine/frame_pool.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/memory.h"
#include "engine/parallel.h"

namespace tervix::engine {
namespace {

struct KeptFrame {
    void* block = nullptr;
    std::size_t bytes = 0;
    bool zeroed = false;
};

// The process's pool. Created on first use and never destroyed: the background thread may still
// wait on it while the process ends.
struct FramePool {
    std::mutex mutex;
    std::vector<KeptFrame> kept;  // oldest first
    std::size_t kept_bytes = 0;
    std::uint64_t reused = 0;
    std::uint64_t prepared = 0;

    // The background thread's request and state.
    std::condition_variable wake;
    std::condition_variable idle;
    std::size_t wanted_bytes = 0;
    std::size_t wanted_count = 0;
    bool busy = false;
    bool worker_started = false;
};

FramePool& pool() {
    static FramePool* p = new FramePool();
    return *p;
}

// Frees the oldest kept frames until `bytes` more fit beside them. Under the lock.
void make_room(FramePool& p, std::size_t bytes) {
    while (!p.kept.empty() &&
           (p.kept.size() >= kFramePoolMaxFrames || p.kept_bytes + bytes > kFramePoolMaxBytes)) {
        free_block(p.kept.front().block, p.kept.front().bytes);
        p.kept_bytes -= p.kept.front().bytes;
        p.kept.erase(p.kept.begin());
    }
}

void keep_locked(FramePool& p, KeptFrame frame) {
    make_room(p, frame.bytes);
    p.kept_bytes += frame.bytes;
    p.kept.push_back(frame);
}

std::size_t count_of_size(const FramePool& p, std::size_t bytes) {
    return static_cast<std::size_t>(
        std::ranges::count_if(p.kept, [&](const KeptFrame& f) { return f.bytes == bytes; }));
}

// Blocks faulted in by one task of fault_in_zeroed: one huge page.
constexpr std::size_t kFaultTaskBytes = std::size_t{2} << 20;
// The pages one task gives back to the kernel (free_block).
constexpr std::size_t kReturnTaskBytes = std::size_t{8} << 20;

// Writes a zero into every page of the zero bytes [begin, end) of a block. The whole pages are
// first asked to be mapped writable in one call (MADV_POPULATE_WRITE), which spares a fault for
// each (about a fifth of a small page's cost); the pages it leaves, the edges shared with the
// neighbours or all of them when the kernel refuses, are written to.
void touch_zeroed_pages(unsigned char* begin, unsigned char* end) {
    if (begin == end) return;
    const auto page = static_cast<std::size_t>(std::max(4096L, ::sysconf(_SC_PAGESIZE)));
    auto* bytes_of = reinterpret_cast<volatile unsigned char*>(begin);
    const auto size = static_cast<std::size_t>(end - begin);
    const auto first = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t whole_begin = (first + page - 1) & ~(page - 1);
    const std::uintptr_t whole_end = (first + size) & ~(page - 1);
    std::size_t at = 0;
    if (whole_end > whole_begin && ::madvise(reinterpret_cast<void*>(whole_begin),
                                             whole_end - whole_begin, MADV_POPULATE_WRITE) == 0) {
        bytes_of[0] = 0;
        at = whole_end - first;
    }
    for (; at < size; at += page) bytes_of[at] = 0;
    bytes_of[size - 1] = 0;
}

// A zeroed block of `bytes` with every page faulted in, or nullptr. calloc leaves the pages of a
// fresh mapping untouched (the kernel zeroes them on the first write below) and clears reused heap
// memory itself.
void* faulted_block(std::size_t bytes) {
    void* block = detail::fresh_raw_alloc(bytes, 1, true);
    if (block == nullptr) return nullptr;
    auto* first = static_cast<unsigned char*>(block);
    touch_zeroed_pages(first, first + bytes);
    return block;
}

void worker_loop(FramePool& p) {
    std::unique_lock lock(p.mutex);
    for (;;) {
        p.wake.wait(lock, [&] {
            return p.wanted_count > 0 && count_of_size(p, p.wanted_bytes) < p.wanted_count;
        });
        p.busy = true;
        const std::size_t bytes = p.wanted_bytes;
        lock.unlock();
        void* block = faulted_block(bytes);
        lock.lock();
        p.busy = false;
        if (block == nullptr || bytes != p.wanted_bytes) {
            // Refused, or no longer wanted: the request is given up.
            std::free(block);
            if (block == nullptr) p.wanted_count = 0;
        } else {
            keep_locked(p, KeptFrame{block, bytes, true});
            p.prepared += 1;
        }
        if (p.wanted_count == 0 || count_of_size(p, p.wanted_bytes) >= p.wanted_count)
            p.idle.notify_all();
    }
}

}  // namespace

void* take_pooled_frame(std::size_t bytes, bool zero) {
    if (bytes < kPooledFrameMinBytes) return nullptr;
    FramePool& p = pool();
    KeptFrame frame;
    {
        std::lock_guard lock(p.mutex);
        // The newest frame of the size; with `zero`, the newest zeroed one when there is one.
        auto found = p.kept.end();
        for (auto it = p.kept.begin(); it != p.kept.end(); ++it) {
            if (it->bytes != bytes) continue;
            if (found == p.kept.end() || !zero || it->zeroed || !found->zeroed) found = it;
        }
        if (found == p.kept.end()) return nullptr;
        frame = *found;
        p.kept_bytes -= frame.bytes;
        p.kept.erase(found);
        p.reused += 1;
    }
    if (zero && !frame.zeroed) std::memset(frame.block, 0, frame.bytes);
    return frame.block;
}

bool keep_pooled_frame(void* block, std::size_t bytes) {
    if (block == nullptr || bytes < kPooledFrameMinBytes || bytes > kFramePoolMaxBytes)
        return false;
    FramePool& p = pool();
    std::lock_guard lock(p.mutex);
    keep_locked(p, KeptFrame{block, bytes, false});
    return true;
}

void prepare_frames(std::size_t bytes, std::size_t count) {
    if (bytes < kPooledFrameMinBytes || bytes > kFramePoolMaxBytes) return;
    count = std::min({count, kFramePoolMaxFrames, kFramePoolMaxBytes / bytes});
    FramePool& p = pool();
    std::lock_guard lock(p.mutex);
    p.wanted_bytes = bytes;
    p.wanted_count = count;
    if (!p.worker_started) {
        p.worker_started = true;
        std::thread([&p] { worker_loop(p); }).detach();
    }
    p.wake.notify_one();
}

void wait_frame_pool_idle() {
    FramePool& p = pool();
    std::unique_lock lock(p.mutex);
    p.idle.wait(lock, [&] {
        return !p.busy &&
               (p.wanted_count == 0 || count_of_size(p, p.wanted_bytes) >= p.wanted_count);
    });
}

void release_frame_pool() {
    FramePool& p = pool();
    std::vector<KeptFrame> freed;
    {
        std::lock_guard lock(p.mutex);
        freed.swap(p.kept);
        p.kept_bytes = 0;
        p.wanted_count = 0;
        p.idle.notify_all();
    }
    for (const KeptFrame& frame : freed) free_block(frame.block, frame.bytes);
}

void release_retained_memory() {
    release_frame_pool();
    (void)::malloc_trim(0);
}

namespace {

// The whole pages [begin, end) of a block.
struct WholePages {
    std::uintptr_t begin = 0, end = 0;
};

WholePages whole_pages(const void* block, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(std::max(4096L, ::sysconf(_SC_PAGESIZE)));
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    return {(begin + page - 1) & ~(page - 1), (begin + bytes) & ~(page - 1)};
}

}  // namespace

void advise_small_pages(void* block, std::size_t bytes) {
    if (block == nullptr || bytes == 0) return;
    const WholePages pages = whole_pages(block, bytes);
    if (pages.end > pages.begin)
        (void)::madvise(reinterpret_cast<void*>(pages.begin), pages.end - pages.begin,
                        MADV_NOHUGEPAGE);
}

void fault_in_zeroed(void* block, std::size_t bytes) {
    if (block == nullptr || bytes == 0) return;
    auto* first = static_cast<unsigned char*>(block);
    advise_small_pages(block, bytes);
    const std::size_t tasks = bytes / kFaultTaskBytes + (bytes % kFaultTaskBytes != 0);
    parallel_rows(tasks, [&](std::uint64_t t0, std::uint64_t t1) {
        touch_zeroed_pages(first + t0 * kFaultTaskBytes,
                           first + std::min<std::size_t>(bytes, t1 * kFaultTaskBytes));
    });
}

void return_block_pages(void* block, std::size_t bytes) {
    if (block == nullptr || bytes == 0) return;
    const WholePages pages = whole_pages(block, bytes);
    if (pages.end <= pages.begin) return;
    const std::size_t whole = pages.end - pages.begin;
    const std::size_t tasks = whole / kReturnTaskBytes + (whole % kReturnTaskBytes != 0);
    // A refused advice leaves those pages to the allocator's free.
    parallel_rows(tasks, [&](std::uint64_t t0, std::uint64_t t1) {
        const std::uintptr_t from = pages.begin + t0 * kReturnTaskBytes;
        const std::uintptr_t to =
            std::min<std::uintptr_t>(pages.end, pages.begin + t1 * kReturnTaskBytes);
        (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    });
}

void free_block(void* block, std::size_t bytes) {
    if (bytes >= kOwnMappingMinBytes) return_block_pages(block, bytes);
    std::free(block);
}

bool keep_freed_heap_memory() {
    const bool mapping = ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingMinBytes)) == 1;
    const bool top = ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptHeapTopBytes)) == 1;
    return mapping && top;
}

FramePoolStats frame_pool_stats() {
    FramePool& p = pool();
    std::lock_guard lock(p.mutex);
    return {p.kept.size(), p.kept_bytes, p.reused, p.prepared};
}

}  // namespace tervix::engine
