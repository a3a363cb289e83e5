#pragma once
// This process's resident memory as Linux reports it (/proc/self), for the tools and benchmarks
// that show what a piece of work really held.

#include <cstdint>
#include <string_view>

namespace tervix::base {

// A byte field of /proc/self/status ("VmRSS" now, "VmHWM" the peak so far), or 0 where there is
// none.
std::uint64_t status_bytes(std::string_view field);

// Starts a new peak of resident memory (writing 5 to /proc/self/clear_refs resets VmHWM).
void reset_peak_resident();

}  // namespace tervix::base
