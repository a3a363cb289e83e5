/*
 * Words the failure for tone points that do not parse, and gives a stack merge views of its chosen
 * members' samples.
 */
#include "app/lib/services/profile_stack_helpers.h"

namespace tervix::app {

std::string tone_points_error(json::JsonError error) {
    return std::string(kTonePointsErrorLead) + error.text();
}

std::vector<std::span<const float>> stack_member_samples(std::span<const std::size_t> indices,
                                                         const StackMemberTable& table) {
    std::vector<std::span<const float>> runs;
    runs.reserve(indices.size());
    for (std::size_t index : indices) {
        // at() throws std::out_of_range for an index past the table instead of reading beyond it.
        const auto& entry = table.at(index);
        runs.push_back(entry ? std::span<const float>(entry->samples) : std::span<const float>());
    }
    return runs;
}

}  // namespace tervix::app
