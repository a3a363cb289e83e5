#include "app/lib/preview/render_path_helpers.h"

#include <algorithm>
#include <utility>

#include "app/lib/preview/file_layers.h"
#include "engine/memory.h"
#include "engine/recolor.h"

namespace tervix::app {

std::optional<std::string> keep_if_current_source_key(std::optional<std::string> key,
                                                      const AppHooks& app,
                                                      std::string_view image_id,
                                                      const SourceDevelopOptions& options) {
    if (!key) return std::nullopt;
    if (source_identity_key(app, image_id, options) != *key) return std::nullopt;
    return key;
}

void insert_placeholder_source(SourceValueMap& sources, const std::string& node_id) {
    if (sources.contains(node_id)) return;
    sources[node_id] = engine::RegisteredSource{transparent_placeholder(), 0, false};
}

NeutralGuardMemo& neutral_guard_memo() {
    // Never deleted, so no destructor at exit can run while a thread still uses the memo.
    static NeutralGuardMemo* memo = new NeutralGuardMemo();
    return *memo;
}

std::expected<std::vector<float>, std::string> cached_neutral_guard_histogram(
    NeutralGuardMemo& memo, const std::shared_ptr<const engine::RgbaImage>& picture,
    const graph::Node& node) {
    // Dead entries go first, so that they do not cost a live one its place below.
    std::erase_if(memo.entries,
                  [](const NeutralGuardMemo::Entry& entry) { return entry.picture.expired(); });
    for (const NeutralGuardMemo::Entry& entry : memo.entries) {
        if (entry.params == node.params && entry.picture.lock() == picture) return entry.histogram;
    }
    auto histogram = engine::neutral_guard_histogram(*picture, node);
    if (!histogram) return std::unexpected(histogram.error().message());
    // Runs after the measurement, so a refusal evicts no live entry.
    if (memo.entries.size() >= kNeutralGuardMemoEntries) memo.entries.pop_front();
    memo.entries.push_back({picture, node.params, *histogram});
    return std::move(*histogram);
}

}  // namespace tervix::app
