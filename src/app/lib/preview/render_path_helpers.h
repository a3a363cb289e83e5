// Small decisions shared by the render paths: whether a source key remembered during a render is
// still the photograph's, the stand-in picture of a Catalog node whose picture is not loaded, and
// the memo of the recolour node's neutral-guard histograms (keyed by the very picture object, so
// equal pixels rendered again are measured again). The GPU notice's once-only rule lives with the
// notice (preview_gpu.h).
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/preview/preview_graph.h"
#include "app/lib/preview/source_identity.h"
#include "engine/buffers.h"
#include "graph/node.h"

namespace tervix::app {

// The remembered key when it still equals the photograph's source identity key now; none for
// none (nothing is computed then) and for a key that changed.
std::optional<std::string> keep_if_current_source_key(std::optional<std::string> key,
                                                      const AppHooks& app,
                                                      std::string_view image_id,
                                                      const SourceDevelopOptions& options);

// A 1 x 1 (0, 0, 0, 0) picture, fingerprint 0, under the node id unless it has a picture.
void insert_placeholder_source(SourceValueMap& sources, const std::string& node_id);

// The memo of neutral-guard histograms: at most 8 entries, oldest first, dropped first in first
// out on a miss when full and whenever their picture is gone. The caller holds `mutex` around
// the whole call.
inline constexpr std::size_t kNeutralGuardMemoEntries = 8;
struct NeutralGuardMemo {
    struct Entry {
        std::weak_ptr<const engine::RgbaImage> picture;
        graph::ParamMap params;
        std::vector<float> histogram;
    };
    std::mutex mutex;
    std::deque<Entry> entries;
};
// The process's memo.
NeutralGuardMemo& neutral_guard_memo();
// The histogram of the picture for the node's parameters: a copy of a memo entry made for this
// very picture object with equal parameters, else computed and remembered; the memory refusal's
// text (nothing remembered) otherwise.
std::expected<std::vector<float>, std::string> cached_neutral_guard_histogram(
    NeutralGuardMemo& memo, const std::shared_ptr<const engine::RgbaImage>& picture,
    const graph::Node& node);

}  // namespace tervix::app
