/*
 * Turns the members of a stack or panorama into filtered name lists and into the byte counts their
 * decoding needs. The memory figures form a chain: probe_member_decode_costs gathers estimates,
 * collect_member_cost_pairs turns them into kept and peak bytes, and member_decode_plan_bytes
 * folds those into one total. sum_member_bytes stands beside that chain and counts what already
 * decoded pictures hold. The functions share no state, and a total that would overflow comes back
 * as an error instead of wrapping.
 */
#include "app/lib/stacks/stack_lists.h"

#include <algorithm>
#include <limits>

#include "app/lib/library/path_keys.h"
#include "app/lib/library/rendered_files.h"
#include "app/lib/preview/lens_profile.h"
#include "engine/numeric.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExportLayerNodeType = "tervix.export_layer";

}  // namespace

std::vector<std::string> collect_missing_member_names(const fs::path& folder,
                                                      std::span<const std::string> members) {
    std::vector<std::string> missing;
    for (const std::string& member : members) {
        // A name listed twice is tested and reported twice; duplicates are not merged.
        if (!member_file_exists(folder, member)) missing.push_back(member);
    }
    return missing;
}

std::vector<std::string> collect_readable_stack_members(const fs::path& folder,
                                                        std::span<const std::string> members) {
    std::vector<std::string> readable;
    for (const std::string& member : members) {
        if (frame_is_rendered(folder, member, false)) readable.push_back(member);
    }
    return readable;
}

std::vector<std::string> collect_member_lens_texts(const io::LensDatabase& database,
                                                   const fs::path& folder,
                                                   std::span<const std::string> members) {
    std::vector<std::string> texts;
    for (const std::string& member : members) {
        if (auto profile = lens_profile_for_file(database, folder / member)) {
            texts.push_back(std::move(profile->name));
        }
    }
    return texts;
}

std::expected<std::vector<std::optional<io::DecodeEstimate>>, io::ImageIoError>
probe_member_decode_costs(const fs::path& folder, std::span<const std::string> members) {
    std::vector<std::optional<io::DecodeEstimate>> costs;
    costs.reserve(members.size());
    for (const std::string& member : members) {
        auto cost = io::estimate_decode_cost(folder / member);
        if (!cost) return std::unexpected(std::move(cost.error()));
        // An unknown estimate is pushed as an empty entry too, so costs[i] still belongs to
        // members[i].
        costs.push_back(*cost);
    }
    return costs;
}

std::expected<std::vector<MemberCostPair>, engine::MemoryError> collect_member_cost_pairs(
    std::span<const std::optional<io::DecodeEstimate>> costs, bool reduced, std::uint64_t edge) {
    std::vector<MemberCostPair> pairs;
    for (const std::optional<io::DecodeEstimate>& cost : costs) {
        // Skipping unknown estimates can make the result shorter than `costs`, so a pair's index
        // is not a member index.
        if (!cost) continue;
        if (!reduced) {
            pairs.push_back({cost->image_bytes, cost->total_bytes});
            continue;
        }
        auto peak = io::estimate_reduced_decode_bytes(*cost, edge);
        if (!peak) return std::unexpected(std::move(peak.error()));
        // The peak is image + reduced + 2 x file, summed without overflow, so taking the other
        // three back out leaves the reduced image's bytes.
        const std::uint64_t reduced_image = *peak - cost->image_bytes - 2 * cost->file_size;
        // With image 160, file 10 and reduced image 40 the peak is 220; 220 - 160 - 20 gives back
        // 40, and the pair is {40, 220}.
        pairs.push_back({reduced_image, *peak});
    }
    return pairs;
}

// Assumes one decode at a time, since only the largest peak is added. Pairs {40, 220} and {50,
// 180} give 90 kept + 220 = 310; an empty list gives 0.
std::expected<std::uint64_t, engine::MemoryError> member_decode_plan_bytes(
    std::span<const MemberCostPair> pairs) {
    using engine::kWorkingBuffersLabel;
    std::uint64_t kept = 0;
    std::uint64_t peak = 0;
    for (const MemberCostPair& pair : pairs) {
        const auto sum = engine::checked_add(kept, pair.kept_bytes);
        if (!sum) return std::unexpected(engine::MemoryError::too_large(kWorkingBuffersLabel));
        kept = *sum;
        peak = std::max(peak, pair.peak_bytes);
    }
    const auto total = engine::checked_add(kept, peak);
    if (!total) return std::unexpected(engine::MemoryError::too_large(kWorkingBuffersLabel));
    return *total;
}

std::expected<std::uint64_t, engine::MemoryError> sum_member_bytes(
    std::span<const engine::RgbaImage> members, std::optional<std::uint64_t> extra) {
    constexpr std::uint64_t kTop = std::numeric_limits<std::int64_t>::max();
    const auto refused = [] {
        return std::unexpected(engine::MemoryError::too_large(engine::kWorkingBuffersLabel));
    };
    std::uint64_t total = 0;
    for (const engine::RgbaImage& member : members) {
        const std::uint64_t floats = member.data.size();
        // The division test runs first so that floats * 4 cannot wrap in the second test. `total`
        // never exceeds kTop, so kTop - total cannot go below zero.
        if (floats > kTop / 4 || floats * 4 > kTop - total) return refused();
        total += floats * 4;
    }
    if (extra) {
        if (*extra > kTop - total) return refused();
        total += *extra;
    }
    return total;
}

std::vector<std::string> collect_file_names(std::span<const std::string> paths) {
    std::vector<std::string> names;
    for (const std::string& text : paths) {
        // A path without a file name adds nothing, so names may not line up with `paths`.
        if (auto name = member_file_name(fs::path(text))) names.push_back(std::move(*name));
    }
    return names;
}

std::vector<const UiNode*> collect_enabled_export_layer_nodes(std::span<const UiNode> nodes) {
    std::vector<const UiNode*> taken;
    for (const UiNode& node : nodes) {
        // The pointers refer to the caller's own nodes and dangle once that storage is moved,
        // resized or destroyed.
        if (node.enabled && node.type == kExportLayerNodeType) taken.push_back(&node);
    }
    return taken;
}

}  // namespace tervix::app
