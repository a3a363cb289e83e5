/*
 * Picks the depth file a new export writes, and reduces a depth node's parameters to the few that
 * key it. The folder scan ends at the first slot whose file is absent, so the times it gathers
 * reach the pure choice, which touches no disk, only when all the files exist.
 */
#include "app/lib/export/export_depth_slots.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace tervix::app {

namespace fs = std::filesystem;

graph::ParamMap depth_cache_params(const graph::ParamMap& params) {
    static constexpr std::string_view kKeys[] = {"roi_h", "roi_w", "smoothing"};
    graph::ParamMap kept;
    for (const auto& [key, value] : params) {
        if (std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys)) {
            kept.emplace(key, value);
        }
    }
    return kept;
}

fs::path export_depth_slot_path(const fs::path& folder, std::size_t slot) {
    return folder / ("exportdepth-" + std::to_string(slot) + ".f32");
}

std::size_t choose_depth_slot(const std::array<DepthSlotState, kExportDepthSlots>& slots) {
    for (std::size_t slot = 0; slot < slots.size(); ++slot)
        if (!slots[slot].exists) return slot;
    std::size_t chosen = 0;
    for (std::size_t slot = 1; slot < slots.size(); ++slot) {
        const auto& best = slots[chosen].written;
        if (!best) break;  // an unreadable slot is never replaced
        const auto& written = slots[slot].written;
        // Only a strictly older time moves the choice: written times 5, 3, 3, 7 move it from slot
        // 0 to slot 1, where it stays.
        if (!written || *written < *best) chosen = slot;
    }
    return chosen;
}

std::size_t choose_export_depth_slot(const fs::path& folder) {
    std::array<DepthSlotState, kExportDepthSlots> slots;
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        const fs::path path = export_depth_slot_path(folder, slot);
        std::error_code exists_ec, time_ec;
        // A failed existence test counts as an absent file, so that slot is taken at once and the
        // later ones are not looked at.
        slots[slot].exists = fs::exists(path, exists_ec) && !exists_ec;
        if (!slots[slot].exists) return slot;
        const auto written = fs::last_write_time(path, time_ec);
        if (!time_ec) slots[slot].written = written;
    }
    return choose_depth_slot(slots);
}

}  // namespace tervix::app
