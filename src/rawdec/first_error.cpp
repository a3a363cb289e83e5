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
    if (index >= slot.lowest_.load(std::memory_order_relaxed)) return;
    slot.error_ = std::move(result.error());
    slot.lowest_.store(index, std::memory_order_release);
}

}  // namespace tervix::rawdec
