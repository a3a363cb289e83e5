// Large blocks kept from band to band. While a guard lives, large blocks (at least
// kKeptBlockMinBytes, the allocator's own mappings) freed on its thread are kept and handed back to
// the thread's allocations of exactly their size. A banded render allocates the same buffers band
// after band, and memory fresh from the kernel is faulted in and zeroed page by page on first
// touch; a kept block handed out for zeroed memory is cleared on the pool instead.
//
// The live allocations of the guard's budget and the kept blocks together stay within the guard's
// limit and a 16th below the most the live allocations alone have reached on the thread since the
// guard began, so that keeping blocks adds nothing to a render's resident peak: a block is kept
// only when that holds, and an allocation not served by a kept block first frees the oldest kept
// ones until it holds again. The guard frees the kept blocks when it ends; a guard on a thread
// that has one does nothing. Defined in memory.cpp beside the allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tervix::engine {

class MemoryBudget;

inline constexpr std::size_t kKeptBlockMinBytes = std::size_t{32} << 20;

class [[nodiscard]] KeptBlocksGuard {
public:
    KeptBlocksGuard(std::shared_ptr<MemoryBudget> budget, std::uint64_t limit);
    KeptBlocksGuard(const KeptBlocksGuard&) = delete;
    KeptBlocksGuard& operator=(const KeptBlocksGuard&) = delete;
    ~KeptBlocksGuard();

private:
    bool armed_ = false;
};

struct KeptBlocksStats {
    std::size_t blocks = 0;    // kept now on this thread
    std::uint64_t bytes = 0;   // their bytes
    std::uint64_t reused = 0;  // blocks handed out since this thread's guard began
};
// This thread's kept blocks (all zero without a guard).
KeptBlocksStats kept_blocks_stats();
// Frees this thread's kept blocks (the guard stays).
void release_kept_blocks();

}  // namespace tervix::engine
