/*
 * Turns the layers of an export into files in two ways: one TIFF per layer beside the main file,
 * or a single EXR that holds the picture and its layers together. On both roads a layer's value is
 * first reduced to float planes at the picture's final size, and those planes go to an encoder.
 * The bytes then pass through write_export_file, which may settle on another name than the one
 * asked for, so callers must use the returned paths. Layers with a style are linearized for float
 * TIFF and EXR, while layers without one keep their colour values.
 */
#include "app/lib/export/export_layer_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>

#include "app/lib/export/export_job.h"
#include "app/lib/export/export_naming.h"
#include "app/lib/frame/kill_points.h"
#include "app/lib/frame/names.h"
#include "app/lib/graph/planes.h"
#include "app/lib/stacks/stack_lists.h"
#include "base/text.h"
#include "engine/memory.h"
#include "io/encode/tiff_encode.h"
#include "io/exr/exr_write.h"
#include "io/io_error.h"
#include "vision/prepare.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExrLayersLabel = "EXR layers";

std::vector<float> resized(std::vector<float> plane, std::uint64_t from_width,
                           std::uint64_t from_height, std::uint64_t width, std::uint64_t height) {
    // The plane is taken by value, so at an unchanged size it is handed straight back without
    // resampling and its samples stay exact.
    if (from_width == width && from_height == height) return plane;
    return vision::resize_plane(plane, from_width, from_height, width, height);
}

// Channel c of an image at W x H.
std::vector<float> image_channel(const engine::RgbaImage& image, int channel, std::uint64_t width,
                                 std::uint64_t height) {
    std::vector<float> plane = take_channel(image.values(), 4, static_cast<std::size_t>(channel));
    // An empty image gives zeros of the target size, so callers can index width * height samples
    // without checking.
    if (image.width == 0 || image.height == 0) {
        return std::vector<float>(static_cast<std::size_t>(width * height), 0.0f);
    }
    return resized(std::move(plane), image.width, image.height, width, height);
}

// The sRGB decoding curve, for one sample. Input is clamped to 0..1 first, so a value of 1.3 comes
// out as 1.0. Up to 0.04045 the linear segment applies, above it the power curve: 0.5 gives about
// 0.214.
float srgb_to_linear(float v) {
    v = std::min(std::max(v, 0.0f), 1.0f);
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// True for layers stored as one channel. The channel count in write_exr_export and the branches of
// exr_layer_for make the same three-way choice, so a new kind of grey layer has to be added in all
// of them.
bool is_grey_layer(const ExportLayer& layer) {
    return engine::as_mask(layer.value) != nullptr || layer.depth || layer.part == "alpha";
}

// Saturates instead of wrapping: a side beyond 32 bits becomes UINT32_MAX rather than a small,
// plausible number.
std::uint32_t side(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, UINT32_MAX));
}

// The layer's RGBA picture at W x H (its alpha, else opaque).
engine::RgbaImage layer_rgba(const ExportLayer& layer, std::uint64_t width, std::uint64_t height) {
    // Requires an image value, because as_image gives null for a mask; callers send masks down the
    // grey road first.
    const engine::RgbaImage& image = **engine::as_image(layer.value);
    // The buffer starts uninitialized, so the two loops below must write all four floats of every
    // pixel between them.
    engine::RgbaImage out = engine::RgbaImage::create_uninit(width, height);
    float* data = out.data.data();
    const std::size_t count = static_cast<std::size_t>(width * height);
    for (int c = 0; c < 3; ++c) {
        const std::vector<float> plane = image_channel(image, c, width, height);
        for (std::size_t i = 0; i < count; ++i) data[i * 4 + c] = plane[i];
    }
    const auto alpha = layer_alpha_plane(layer, width, height);
    for (std::size_t i = 0; i < count; ++i) data[i * 4 + 3] = alpha ? (*alpha)[i] : 1.0f;
    return out;
}

}  // namespace

// One plane of the value at the target size. A mask gives its own samples; an image gives its
// alpha channel when part is "alpha" and its luma for any other part. An empty value gives zeros
// of the target size.
std::vector<float> layer_plane(PlaneMode mode, const engine::NodeValue& value,
                               std::string_view part, std::uint64_t width, std::uint64_t height) {
    const std::uint64_t vw = engine::value_width(value);
    const std::uint64_t vh = engine::value_height(value);
    if (vw == 0 || vh == 0) return std::vector<float>(static_cast<std::size_t>(width * height), 0);
    // The value's kind decides: a mask gives its values whatever the mode asked.
    (void)mode;
    std::vector<float> plane;
    if (const auto* mask = engine::as_mask(value)) {
        plane.assign((*mask)->data.data(), (*mask)->data.data() + (*mask)->data.size());
    } else {
        const engine::RgbaImage& image = **engine::as_image(value);
        plane = part == "alpha" ? take_alpha(image.values(), 4) : take_luma(image.values(), 4);
    }
    return resized(std::move(plane), vw, vh, width, height);
}

// An alpha attached to the layer wins over the one inside its picture, and is itself read as a
// mask or as an image's alpha channel. Nothing is returned only for a mask without an attached
// alpha; an image falls back to its own fourth channel.
std::optional<std::vector<float>> layer_alpha_plane(const ExportLayer& layer, std::uint64_t width,
                                                    std::uint64_t height) {
    if (layer.alpha) {
        const PlaneMode mode = engine::as_mask(*layer.alpha) ? PlaneMode::Mask : PlaneMode::Image;
        return layer_plane(mode, *layer.alpha, "alpha", width, height);
    }
    if (engine::as_mask(layer.value)) return std::nullopt;
    return image_channel(**engine::as_image(layer.value), 3, width, height);
}

// Works in place on the three colour channels and leaves alpha alone, since coverage is not
// encoded with the display curve.
void linearize_display_rgb(engine::RgbaImage& image) {
    float* data = image.data.data();
    for (std::uint64_t i = 0; i < image.pixel_count(); ++i) {
        for (int c = 0; c < 3; ++c) data[i * 4 + c] = srgb_to_linear(data[i * 4 + c]);
    }
}

// The wording depends on float_samples because encode_export_layer_tiff linearizes styled layers
// only for float output. Change one and the other must follow, or the file describes its pixels
// wrongly.
std::string export_layer_description(const ExportLayer& layer, bool float_samples) {
    if (!layer.style) return fmt::format("Tervix export layer: {}", layer.name);
    return fmt::format(
        "Tervix Finish layer '{}': mode={}, opacity={}, group={} - record only, no reader acts on "
        "it; {}, a linear merge will not reproduce the composite",
        layer.name, layer.style->mode, layer.style->opacity, layer.style->group,
        float_samples ? "painted display-referred, linearized into scene-linear here"
                      : "display-referred");
}

std::expected<std::vector<std::uint8_t>, std::string> encode_export_layer_tiff(
    const ExportLayer& layer, std::uint64_t width, std::uint64_t height,
    const ExportJobSettings& settings) {
    // Only the exact format "tiff32" selects float samples; any other format takes the non-float
    // encoders.
    const bool float_samples = settings.format == "tiff32";
    const std::optional<std::uint32_t> dpi = settings.dpi;
    io::EncodeResult encoded = std::unexpected(io::ImageIoError::unsupported());
    if (is_grey_layer(layer)) {
        std::vector<float> plane;
        // The mask test comes first, so a mask layer writes its own samples even when an alpha is
        // attached to it.
        if (engine::as_mask(layer.value)) {
            plane = layer_plane(PlaneMode::Mask, layer.value, layer.part, width, height);
        } else if (layer.part == "alpha" && layer.alpha) {
            plane = *layer_alpha_plane(layer, width, height);
        } else {
            plane = layer_plane(PlaneMode::Image, layer.value, layer.part, width, height);
        }
        encoded = float_samples ? io::encode_tiff32f_gray(plane, side(width), side(height), dpi)
                                : io::encode_tiff_gray(plane, side(width), side(height), dpi);
    } else {
        engine::RgbaImage picture = layer_rgba(layer, width, height);
        const std::string description = export_layer_description(layer, float_samples);
        // Without a style the pixels go to the encoder as they are, in float output too; only
        // styled layers are linearized.
        if (!layer.style) {
            encoded = float_samples ? io::encode_tiff32f_layer(picture, description, dpi)
                                    : io::encode_tiff_layer_rgba(picture, description, dpi);
        } else if (!float_samples) {
            encoded = io::encode_tiff_layer_tagged(picture, description, dpi);
        } else {
            // Changes the local copy made by layer_rgba, so the layer itself stays as it was for
            // later use.
            linearize_display_rgb(picture);
            encoded = io::encode_tiff32f_layer(picture, description, dpi);
        }
    }
    if (!encoded) return std::unexpected(encoded.error().fmt());
    return std::move(*encoded);
}

// Only the last extension is dropped from the main name: "shots/a.b.tif" with layer "Glow" and
// extension "tif" gives "shots/a.b.Glow.tif", provided sanitizing leaves the layer name unchanged.
// A stem that is empty or not valid UTF-8 is replaced by "export".
fs::path export_layer_file_path(const fs::path& main_file, std::string_view extension,
                                std::string_view layer_name) {
    const std::string stem_text = main_file.stem().string();
    const bool usable = !stem_text.empty() && base::is_valid_utf8(stem_text);
    const std::string stem = usable ? stem_text : std::string("export");
    const std::string name =
        fmt::format("{}.{}.{}", stem, sanitized_export_name(layer_name), extension);
    return main_file.has_parent_path() ? main_file.parent_path() / name : fs::path(name);
}

// Returns an empty list for extensions other than "tif" and "tiff", compared in lower case. The
// first failure ends the loop with its text; layers written before it stay on disk.
std::expected<std::vector<fs::path>, std::string> write_export_layer_files(
    const fs::path& main_file, std::string_view extension, std::uint64_t width,
    std::uint64_t height, std::span<const ExportLayer> layers, const ExportJobSettings& settings,
    const WarningSink& sink) {
    std::vector<fs::path> written;
    if ((extension != "tif" && extension != "tiff") || layers.empty()) return written;
    for (const ExportLayer& layer : layers) {
        auto bytes = encode_export_layer_tiff(layer, width, height, settings);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        const fs::path candidate = export_layer_file_path(main_file, extension, layer.name);
        fs::path target = candidate;
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link also counts as a taken name. If
        // the status can't be read the name is treated as free, and the write below still refuses
        // to replace anything.
        if (fs::exists(fs::symlink_status(candidate, ec))) {
            target = numbered_export_path(candidate);
            if (sink) {
                sink("info", fmt::format("{} already exists; writing {} instead",
                                         io::path_display(candidate), io::path_display(target)));
            }
        }
        // The un-numbered candidate goes along as the requested name, so if target is taken
        // meanwhile the next number is derived from the original name and not stacked on a
        // numbered one.
        auto path = write_export_file(target, *bytes, false, candidate);
        if (!path) return std::unexpected(std::move(path.error()));
        written.push_back(std::move(*path));
        kill_point(kKillExportLayerWritten);
    }
    return written;
}

ExrLayerPlanes exr_layer_for(const ExportLayer& layer, std::uint64_t width, std::uint64_t height) {
    const PlaneMode mode = engine::as_mask(layer.value) ? PlaneMode::Mask : PlaneMode::Image;
    // Tested before the mask case, so a depth layer becomes channel Z of "mist" whichever kind of
    // value it holds. Its own name is not used; a second one is renamed by write_exr_export.
    if (layer.depth) {
        return {"mist", {{"Z", layer_plane(mode, layer.value, "alpha", width, height)}}};
    }
    if (mode == PlaneMode::Mask) {
        return {layer.name, {{"A", layer_plane(mode, layer.value, layer.part, width, height)}}};
    }
    if (layer.part == "alpha") {
        auto alpha = layer_alpha_plane(layer, width, height);
        return {layer.name,
                {{"A", alpha ? std::move(*alpha)
                             : layer_plane(mode, layer.value, "alpha", width, height)}}};
    }
    const engine::RgbaImage& image = **engine::as_image(layer.value);
    ExrLayerPlanes out{layer.name, {}};
    for (int c = 0; c < 3; ++c) {
        std::vector<float> plane = image_channel(image, c, width, height);
        // Only colour is linearized here; the alpha added below keeps its values.
        if (layer.style) {
            for (float& v : plane) v = srgb_to_linear(v);
        }
        out.channels.push_back({std::string(1, "RGB"[c]), std::move(plane)});
    }
    if (auto alpha = layer_alpha_plane(layer, width, height)) {
        out.channels.push_back({"A", std::move(*alpha)});
    }
    return out;
}

// Layers without a style add nothing, and the group entry is left out when empty. A layer "Glow"
// gives keys such as "tervix.layer.Glow.mode".
std::vector<std::pair<std::string, std::string>> exr_layer_attributes(
    std::span<const ExportLayer> layers) {
    std::vector<std::pair<std::string, std::string>> attributes;
    for (const ExportLayer& layer : layers) {
        if (!layer.style) continue;
        const std::string prefix = fmt::format("tervix.layer.{}.", layer.name);
        attributes.emplace_back(prefix + "mode", layer.style->mode);
        attributes.emplace_back(prefix + "opacity", fmt::format("{}", layer.style->opacity));
        if (!layer.style->group.empty())
            attributes.emplace_back(prefix + "group", layer.style->group);
    }
    return attributes;
}

std::expected<fs::path, std::string> write_exr_export(const fs::path& path,
                                                      const engine::RgbaImage& picture,
                                                      std::span<const ExportLayer> layers,
                                                      const WarningSink& sink, bool allow_overwrite,
                                                      const fs::path& requested) {
    const std::uint64_t width = picture.width;
    const std::uint64_t height = picture.height;
    // Every layer's planes stay until the file is encoded: reserve them up front.
    std::uint64_t channels = 4;
    // Starts from the picture's 4 channels. With one mask and one colour layer that makes 4 + 1 +
    // 4 = 9, so at 6000 x 4000 the float planes take 864,000,000 bytes.
    for (const ExportLayer& layer : layers) {
        channels += (layer.depth || engine::as_mask(layer.value) || layer.part == "alpha") ? 1 : 4;
    }
    auto bytes = engine::buffer_byte_size(width, height, channels, sizeof(float));
    if (!bytes) return std::unexpected(bytes.error().message());
    auto scope = engine::reserve_memory_scoped(*bytes, kExrLayersLabel);
    if (!scope) return std::unexpected(scope.error().message());

    std::vector<io::ExrWriteLayer> stored;
    // The main picture is stored first under the empty layer name, which is why taken starts out
    // holding "".
    stored.push_back({"", {}});
    for (int c = 0; c < 4; ++c) {
        stored.back().channels.push_back({std::string(1, "RGBA"[c]),
                                          take_channel(picture.values(), 4,
                                                       static_cast<std::size_t>(c))});
    }
    std::set<std::string> taken = {""};
    for (const ExportLayer& record : layers) {
        ExrLayerPlanes planes = exr_layer_for(record, width, height);
        // Layer names must be unique in the file. Three layers called "Glow" become "Glow",
        // "Glow-2" and "Glow-3", and an unnamed layer becomes "-2" because the picture already
        // holds the empty name.
        if (!taken.insert(planes.name).second) {
            std::uint32_t n = 2;
            std::string candidate = fmt::format("{}-{}", planes.name, n);
            while (taken.contains(candidate)) candidate = fmt::format("{}-{}", planes.name, ++n);
            if (sink) {
                sink("info", fmt::format("export layer '{}' is written as '{}': the name was taken",
                                         planes.name, candidate));
            }
            planes.name = candidate;
            taken.insert(candidate);
        }
        io::ExrWriteLayer layer{std::move(planes.name), {}};
        for (ExrChannelPlane& channel : planes.channels) {
            layer.channels.push_back({std::move(channel.name), std::move(channel.values)});
        }
        stored.push_back(std::move(layer));
    }
    auto encoded = io::encode_exr_layers(path, width, height, stored, exr_layer_attributes(layers));
    // The encoded bytes no longer need the planes, so they are released before the write.
    stored.clear();
    if (!encoded) return std::unexpected(encoded.error().fmt());
    auto written = write_export_file(path, *encoded, allow_overwrite, requested);
    if (!written) return std::unexpected(std::move(written.error()));
    kill_point(kKillExrWritten);
    return written;
}

}  // namespace tervix::app
