// Small helpers of the tone-profile reader and the stack merge: the wording of a profile whose
// points are not a tone curve, and the sample runs of a stack's selected members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"

namespace tervix::app {

inline constexpr std::string_view kTonePointsErrorLead =
    "the points are not a list of [stops, display] pairs: ";

// "the points are not a list of [stops, display] pairs: " followed by the JSON error's own text.
std::string tone_points_error(json::JsonError error);

// One member frame of a stack merge as decoded: its size and samples.
struct DecodedStackMember {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<float> samples;
};
// The merge's table: one entry per member, none for a member that failed to decode.
using StackMemberTable = std::vector<std::optional<DecodedStackMember>>;

// One run per index, in index order: the entry's samples, or an empty run for an entry that holds
// none. No copy: the runs view the table, which must stay alive and unchanged while they are read.
// Every index refers to an entry of the table.
std::vector<std::span<const float>> stack_member_samples(std::span<const std::size_t> indices,
                                                         const StackMemberTable& table);

}  // namespace tervix::app
