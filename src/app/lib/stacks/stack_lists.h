// Lists built from the members of stack and panorama documents and from the layer export's
// inputs. Every helper reads its input once, in order, changes nothing, never fails, and answers
// a new list in input order; member names are joined onto the document's folder by the platform's
// path rules (an absolute name stands for itself).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/graph/ui_graph.h"
#include "engine/buffers.h"
#include "io/image_decode.h"

namespace tervix::io {
struct LensDatabase;
}

namespace tervix::app {

// The members whose file the file system cannot look at (missing or unreachable), as written.
std::vector<std::string> collect_missing_member_names(const std::filesystem::path& folder,
                                                      std::span<const std::string> members);
// The members a merge can read: not ".exr" (any case), not camera data unless a DNG bake.
std::vector<std::string> collect_readable_stack_members(const std::filesystem::path& folder,
                                                        std::span<const std::string> members);
// The display name of each member's lens profile; members without one add nothing.
std::vector<std::string> collect_member_lens_texts(const io::LensDatabase& database,
                                                   const std::filesystem::path& folder,
                                                   std::span<const std::string> members);
// The file name of each path, its last normal component (a trailing "/" or "." passed over; none
// for a root or a path ending in ".."), invalid UTF-8 replaced.
std::vector<std::string> collect_file_names(std::span<const std::string> paths);
// The nodes of type exactly "tervix.export_layer" that are enabled.
std::vector<const UiNode*> collect_enabled_export_layer_nodes(std::span<const UiNode> nodes);
// ---- member decode costs ----
// These two may fail: the first failing member ends the walk and its error is the whole answer.

// What a decoded member keeps while the others decode, and what decoding it needs at its peak.
struct MemberCostPair {
    std::uint64_t kept_bytes = 0;
    std::uint64_t peak_bytes = 0;
    bool operator==(const MemberCostPair&) const = default;
};
// The decode estimate of each member joined onto `folder`, in member order; a member whose size
// cannot be read has an empty entry.
std::expected<std::vector<std::optional<io::DecodeEstimate>>, io::ImageIoError>
probe_member_decode_costs(const std::filesystem::path& folder,
                          std::span<const std::string> members);
// One pair per known estimate: (image, working) bytes of a full decode, or for a decode reduced
// to `edge` (reduced image, image + reduced image + 2 x file); a reduced size or sum that
// overflows is the TooLarge memory error.
std::expected<std::vector<MemberCostPair>, engine::MemoryError> collect_member_cost_pairs(
    std::span<const std::optional<io::DecodeEstimate>> costs, bool reduced, std::uint64_t edge);

// What a whole member decode reserves before its first decode, and what the members decoded so
// far are checked against after each one.
inline constexpr std::string_view kMemberDecodeLabel =
    "stack or panorama members and decode workspace";
inline constexpr std::string_view kDecodedMembersLabel = "decoded stack or panorama members";
// The bytes of that plan: every member's kept bytes plus the largest peak of one decode; the
// TooLarge "working buffers" error when the sum overflows.
std::expected<std::uint64_t, engine::MemoryError> member_decode_plan_bytes(
    std::span<const MemberCostPair> pairs);

// What decoded members hold, 4 bytes a float, plus `extra`; the TooLarge "working buffers" error
// when the total would pass 2^63 - 1.
std::expected<std::uint64_t, engine::MemoryError> sum_member_bytes(
    std::span<const engine::RgbaImage> members, std::optional<std::uint64_t> extra);

}  // namespace tervix::app
