// The flare tool's light sources: the bright spots of the picture that arrives at a Flare node,
// rendered at the 2048-pixel preview's scale and detected by the engine's spot finder. The lists
// are kept for the life of the process under a key of that picture's render key, the port it
// comes from and the node's spot settings, so asking again with nothing changed neither renders
// nor detects. No model and no render gate; the cache's lock is held only to look up and to store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/task.h"
#include "app/lib/graph/ui_graph.h"
#include "engine/flare_spots.h"

namespace tervix::app {

inline constexpr std::string_view kFlareNodeType = "tervix.flare";
inline constexpr std::string_view kNoFlareNodeText = "no flare node";
inline constexpr std::string_view kFlareNotWiredText = "the flare node is not wired";
inline constexpr std::string_view kFlareInputNotPictureText = "the flare's input is not a picture";
inline constexpr std::string_view kFlareCachePoisonedText = "flare cache poisoned";
// The cache is emptied before a store once it holds this many lists.
inline constexpr std::size_t kFlareCacheLimit = 257;

// FNV-1a 64 of "flare_spots|<input key:016x>|<port>|<count>|<threshold:.3f>|<min size:.3f>".
std::uint64_t flare_spot_key(std::uint64_t input_key, std::string_view port,
                             const engine::SpotOptions& options);

// ---- the process-wide cache ----

// The list stored under the key; none when absent, kFlareCachePoisonedText when a holder of the
// cache's lock unwound.
std::expected<std::optional<std::vector<engine::BrightSpot>>, std::string> cached_flare_spots(
    std::uint64_t key);
// Stores the list under the key (replacing one there), emptying the cache first when it holds
// kFlareCacheLimit lists or more.
std::expected<void, std::string> store_flare_spots(std::uint64_t key,
                                                   std::vector<engine::BrightSpot> spots);
// How many lists the cache holds; empties it with `clear` (tests and benches start cold).
std::size_t flare_cache_size();
void clear_flare_cache();

// The spots as the command answers them: [{x, y, strength, color: [r, g, b], size}, ...].
std::string bright_spots_json(const std::vector<engine::BrightSpot>& spots);

// What one call found and whether it came from the cache.
struct FlareSpotsFound {
    std::vector<engine::BrightSpot> spots;
    bool cached = false;
};

// ---- the body (run on the blocking pool) ----

// The spots of the picture that feeds the Flare node `node_id`: kNoFlareNodeText,
// kFlareNotWiredText, kFlareInputNotPictureText, kFlareCachePoisonedText, or the preview's, the
// graph's or the render's text.
std::expected<FlareSpotsFound, std::string> flare_spots_blocking(const AppHooks& app,
                                                                 const UiGraphWire& graph,
                                                                 std::string_view image_id,
                                                                 std::string_view node_id);

// ---- the command task (a row of the Vision group) ----

CommandTask task_flare_spots(CallMessage message);

}  // namespace tervix::app
