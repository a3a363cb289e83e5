#pragma once
// Hints to the kernel about fresh memory.

#include <cstddef>

namespace tervix::base {

// The size of a transparent huge page on x86-64.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Asks transparent huge pages for the 2 MiB-aligned part of [p, p + size). Meant for large fresh
// allocations whose pages are still to be faulted in (and zeroed by the kernel): a few hundred
// faults instead of tens of thousands. A refusal of the advice changes nothing.
void advise_huge_pages(void* p, std::size_t size);

}  // namespace tervix::base
