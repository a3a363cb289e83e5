/*
 * Passes madvise just the whole huge pages inside a range.
 */
#include "base/pages.h"

#include <cstdint>

#include <sys/mman.h>

namespace tervix::base {

void advise_huge_pages(void* p, std::size_t size) {
    constexpr std::uintptr_t kPage = kHugePageBytes;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    // With p at 3 MiB and size 4 MiB, first is 4 MiB and last 6 MiB: one page.
    const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t last = (begin + size) & ~(kPage - 1);
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace tervix::base
