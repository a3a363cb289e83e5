/*
 * Keeps the failure that reaches a shared slot first and gives it up once, with both steps under
 * the slot's mutex.
 */
#include "rawdec/first_error.h"

namespace tervix::rawdec {

std::optional<RawdecError> FirstErrorSlot::take() {
    const std::lock_guard guard(lock_);
    return std::exchange(error_, std::nullopt);
}

void keep_first_error(FirstErrorSlot& slot, std::uint64_t index,
                      std::expected<void, RawdecError> result) {
    if (result) return;
    const std::lock_guard guard(slot.lock_);
    if (slot.error_) return;
    slot.error_ = std::move(result.error());
    // Set last, so should_skip turns true after error_ is filled.
    slot.failed_item_.store(index, std::memory_order_release);
}

}  // namespace tervix::rawdec
