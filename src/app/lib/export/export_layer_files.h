// The layers of an export on disk: one TIFF per layer beside a TIFF export ("photo.Sky.tif"), or
// named layers inside an OpenEXR export, each at the export's output size. Every file goes
// through a synced temporary sibling and a move that never replaces: a name already taken gets
// the next numbered one (an "info" note), so no file under a final name is ever partial.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/export/export_layers.h"
#include "app/lib/export/export_scopes.h"
#include "engine/buffers.h"

namespace tervix::app {

// ---- planes ----

enum class PlaneMode { Image, Mask };
// One W x H plane of a value: a mask's values; an image's alpha for part "alpha", else its
// Rec. 709 luminance; resampled to W x H. A value of no pixels gives zeros.
std::vector<float> layer_plane(PlaneMode mode, const engine::NodeValue& value,
                               std::string_view part, std::uint64_t width, std::uint64_t height);
// The layer's alpha at W x H: its own alpha value's plane, else an image's alpha channel; none
// for a mask layer without its own alpha.
std::optional<std::vector<float>> layer_alpha_plane(const ExportLayer& layer, std::uint64_t width,
                                                    std::uint64_t height);
// sRGB-encoded display values to linear light (clamped to 0..1 first), R, G and B of every pixel.
void linearize_display_rgb(engine::RgbaImage& image);

// ---- TIFF layer files ----

// "Tervix export layer: {name}", or the finishing layer's record for a style.
std::string export_layer_description(const ExportLayer& layer, bool float_samples);
// The layer's TIFF at W x H: grey for masks, depth and part "alpha" (16-bit sRGB or 32-bit
// float), else RGBA; "tiff32" selects float samples.
std::expected<std::vector<std::uint8_t>, std::string> encode_export_layer_tiff(
    const ExportLayer& layer, std::uint64_t width, std::uint64_t height,
    const ExportJobSettings& settings);
// The layer file's name beside the main file: "<stem>.<safe name>.<extension>" (the stem is the
// file name without its last extension, "export" when that is empty or not UTF-8; the safe name
// keeps letters, digits, space, - _ & ( ), "Preset" when nothing is left).
std::filesystem::path export_layer_file_path(const std::filesystem::path& main_file,
                                             std::string_view extension,
                                             std::string_view layer_name);
// Writes every layer of a "tif"/"tiff" export after the main file, in order; the first failure
// ends it (the files written stay) and names the layer. Answers the paths written.
std::expected<std::vector<std::filesystem::path>, std::string> write_export_layer_files(
    const std::filesystem::path& main_file, std::string_view extension, std::uint64_t width,
    std::uint64_t height, std::span<const ExportLayer> layers, const ExportJobSettings& settings,
    const WarningSink& sink);

// ---- OpenEXR ----

struct ExrChannelPlane {
    std::string name;  // "R", "G", "B", "A" or "Z"
    std::vector<float> values;
};
struct ExrLayerPlanes {
    std::string name;  // empty for the base layer
    std::vector<ExrChannelPlane> channels;
};
// A layer as OpenEXR channels at W x H: depth as "mist" Z, a mask or part "alpha" as A, an image
// as R, G, B (linearised for a finishing layer) and its alpha when it has one.
ExrLayerPlanes exr_layer_for(const ExportLayer& layer, std::uint64_t width, std::uint64_t height);
// "tervix.layer.{name}.mode", ".opacity" and (when not empty) ".group" of the styled layers.
std::vector<std::pair<std::string, std::string>> exr_layer_attributes(
    std::span<const ExportLayer> layers);
// The picture as the unnamed layer and every export layer (a taken name numbered, with an "info"
// note) written as one OpenEXR file through the export's guarded write (over an existing file
// only when `allow_overwrite`; `requested` as write_export_file takes it). The path written.
std::expected<std::filesystem::path, std::string> write_exr_export(
    const std::filesystem::path& path, const engine::RgbaImage& picture,
    std::span<const ExportLayer> layers, const WarningSink& sink, bool allow_overwrite,
    const std::filesystem::path& requested = {});

}  // namespace tervix::app
