#pragma once
// The memory check of lists whose length the file decides (tag values, directory entries, copied
// tag bytes). Small lists are not checked; a larger one must fit the calling thread's memory
// headroom, else engine::MemoryError is thrown (memory refusals travel as exceptions up to the
// RAW front end, which returns them as its memory error).

#include <cstdint>
#include <string_view>

namespace tervix::rawdec {

// Lists of at most this many bytes skip the check (it takes the budget's lock).
inline constexpr std::uint64_t kUncheckedListBytes = 64 * 1024;
inline constexpr std::string_view kTagValuesLabel = "RAW tag values";

// Throws engine::MemoryError (NotEnough, with the label) when bytes exceed the thread's headroom.
void check_list_budget(std::uint64_t bytes, std::string_view label);

}  // namespace tervix::rawdec
