/*
 * Measures a list's byte count against a single reading of the memory headroom, reserving nothing.
 */
#include "rawdec/list_budget.h"

#include "engine/memory.h"

namespace tervix::rawdec {

void check_list_budget(std::uint64_t bytes, std::string_view label) {
    if (bytes <= kUncheckedListBytes) return;
    const std::uint64_t headroom = engine::memory_headroom();
    // A list that exactly fills the headroom still passes.
    if (bytes > headroom) throw engine::MemoryError::not_enough(label, bytes, headroom);
}

}  // namespace tervix::rawdec
