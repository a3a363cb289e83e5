// The model noise reduction as a render input: the model's fingerprint and the look-up that plants
// a stored result at a model denoise node (session memo, then the result files of the sizes the
// session has seen). The model never runs here: the run over a whole picture, its stored raster
// and record, and the export's full-size step are app/lib/export/denoise_runs.h. The names of the
// results (denoise_cache_key, denoise_record_path, the record reader) are in denoise_map.h.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/library/session.h"
#include "app/lib/preview/preview_graph.h"
#include "app/lib/preview/source_identity.h"
#include "engine/buffers.h"

namespace tervix::app {

inline constexpr std::string_view kDenoiseFingerprintBase = "2026.06";
inline constexpr std::string_view kDenoiseCacheInputLabel = "noise reduction cache input";

// ---- the model's fingerprint ----

// "2026.06", then with a folder the model store's "installed.json" of the model and each of its
// files' size and modification time; its FNV-1a 64.
std::uint64_t denoise_model_fingerprint_of(const std::optional<std::filesystem::path>& vision);
// The session's memo of it, computed and kept (only with a folder) when absent.
std::uint64_t denoise_model_fingerprint(Session& session,
                                        const std::optional<std::filesystem::path>& vision);

// ---- the stored results of a render ----

// A size a result was found at, with its key.
struct DenoiseSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t key = 0;
    bool operator==(const DenoiseSize&) const = default;
};
// The sizes to try for a render of `wanted`: it first, then the listed sizes of other keys with
// an area at least the render's by increasing area, then the smaller ones by decreasing area.
std::vector<DenoiseSize> denoise_candidates(const DenoiseSize& wanted,
                                            std::span<const DenoiseSize> listed);
// Records a size found for the prefix in the session's size table (16 prefixes, 4 sizes each).
void remember_denoise_size(Session& session, const std::string& prefix, const DenoiseSize& size);
// The result file of the key read whole (its length reserved first under "noise reduction cache
// input") when it decodes to exactly width x height; none when missing, undecodable or of another
// size; a memory refusal's text.
std::expected<std::optional<std::shared_ptr<const engine::RgbaImage>>, std::string>
load_denoise_raster(const std::filesystem::path& vision, std::uint64_t key, std::uint64_t width,
                    std::uint64_t height);
// Plants the stored result of a model denoise node at the size of the image-source node's planted
// picture (else the nearest size found before), from the memo or the result files; stores a raster
// read from a file in the memo (at most 8 denoise entries holding 256 MiB together). Nothing is
// planted without an image source or a result.
void plant_model_denoise(const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
                         const UiNode& node, const std::optional<std::filesystem::path>& vision,
                         SourceValueMap& planted);

// ---- exports ----

// An enabled model denoise node in the graph.
bool has_model_denoise_node(const UiGraphWire& graph);

// "denoise|scunet_color_real_psnr|<fingerprint>|<identity>": the session index text and the
// record's name.
std::string denoise_index_text(std::uint64_t fingerprint, std::string_view identity);
}  // namespace tervix::app
