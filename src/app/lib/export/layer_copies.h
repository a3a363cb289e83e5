// Layer copies: a picture cut out of a rendered layer and kept as a TIFF in the cache folder
// "layercopies" under a 64-bit content key ("<16 hex digits>.tif"), for the UI to place as a new
// raster layer. A file already under its key is the right content and is reused as it is; a new
// one is written to "<key>.tif.partial" and renamed in, so a reader never sees a half-written
// ".tif". Layer via Copy cuts the layer to what a selection covers (cut_out_layer_copy).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/export/bake_jobs.h"
#include "app/lib/graph/ui_graph.h"
#include "engine/buffers.h"
#include "engine/node_value.h"
#include "graph/param.h"

namespace tervix::app {

inline constexpr std::string_view kLayerCopiesFolder = "layercopies";
inline constexpr std::string_view kLayerViaCopyDescription =
    "Tervix Layer via Copy; display-referred, unassociated alpha";
inline constexpr std::string_view kBakeWarpDescription =
    "Tervix Bake Warp; display-referred, unassociated alpha";
// The steps a picture bake takes after its renders.
inline constexpr std::string_view kLayerCopyCutStep = "Cutting out what the layer shows";
inline constexpr std::string_view kLayerCopySaveStep = "Saving the picture";

// A box cut out of a frame of frame_width x frame_height.
struct CutPicture {
    engine::RgbaImage pixels;  // the box, alpha multiplied by the selection
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t frame_width = 0;
    std::uint64_t frame_height = 0;
};

// What the UI gets back: the file, the box in fractions of the frame, the frame's aspect, the
// stored size and the file's bytes.
struct LayerCopyFile {
    std::string path;
    std::array<double, 4> box{};
    double aspect = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bytes = 0;
};
// {"path","box","aspect","width","height","bytes"} in that order.
std::string layer_copy_file_json(const LayerCopyFile& file);

// "<base>/layercopies/<key as 16 lower-case hex digits>.tif"; touches no file.
std::filesystem::path layer_copy_path(const std::filesystem::path& base, std::uint64_t key);

// The smallest box holding every pixel whose alpha times the selection (clamped) reaches half a
// 16-bit step, its alpha multiplied by the selection. The selection is resampled to the
// picture's size first. None for a selection of the wrong length, an empty picture or selection,
// or a selection covering nothing.
std::optional<CutPicture> cut_layer_picture(std::span<const float> selection,
                                            std::uint64_t selection_width,
                                            std::uint64_t selection_height,
                                            engine::SharedImage picture);

// Writes (or reuses) the copy under the key with the caller's description; a cancelled
// operation `token` after encoding answers "Bake canceled" and writes nothing. Errors are the
// encoder's or the system's texts.
std::expected<LayerCopyFile, std::string> write_layer_copy_file(const std::filesystem::path& base,
                                                                std::uint64_t key,
                                                                const CutPicture& cut,
                                                                std::string_view description,
                                                                std::string_view token);
// The same without an operation (no cancel check), with the Layer via Copy description.
std::expected<LayerCopyFile, std::string> write_layer_copy_file_untracked(
    const std::filesystem::path& base, std::uint64_t key, const CutPicture& cut);

// ---- Layer via Copy ----

// A value as one plane: a mask's values, an image's red channel.
struct OwnedPlane {
    std::vector<float> values;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};
OwnedPlane mask_plane_of_value(engine::NodeValue value);

// A layer node's parameters as a key's text: "name=kind:value" joined by ";" in name order.
std::string layer_params_text(const graph::ParamMap& params);
// The FNV-1a 64 key of "layer copy|<selection key>|<source key>|<layer parameters>".
std::uint64_t layer_copy_key(std::uint64_t selection_key, std::uint64_t source_key,
                             std::string_view layer_params);

// Cuts `source` (placed first as the layer node `layer` places its picture, when named) by the
// selection and writes the copy under its key; `token` (when given) is checked before and after.
std::expected<LayerCopyFile, std::string> cut_out_layer_copy(
    const UiGraphWire& graph, engine::NodeValue selection, std::uint64_t selection_key,
    engine::NodeValue source, std::uint64_t source_key, const std::optional<std::string>& layer,
    const std::filesystem::path& base, const std::optional<std::string>& token);
// The same under a bake operation: "Cutting out what the layer shows", the cut, "Saving the
// picture", the write under the operation's token; "Bake canceled" at either step and in place of
// the answer once cancelled.
std::expected<LayerCopyFile, std::string> bake_layer_copy_picture(
    const UiGraphWire& graph, engine::NodeValue selection, std::uint64_t selection_key,
    engine::NodeValue source, std::uint64_t source_key, const std::optional<std::string>& layer,
    const std::filesystem::path& base, const BakeOperation& operation);

}  // namespace tervix::app
