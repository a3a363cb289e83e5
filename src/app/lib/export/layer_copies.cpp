/*
 * Cuts a box out of a picture by what a selection covers and keeps it as a TIFF named by a hash of
 * its inputs. The two entry points at the end share one path: the selection becomes a plane, the
 * source is placed by a layer node when one is named, the visible box is cut, and the key is
 * hashed from both input keys and the node's parameters. One writer then answers from a stored
 * file if the key is already there, and otherwise encodes and writes. The entry points differ in
 * how they watch for cancellation.
 */
#include "app/lib/export/layer_copies.h"

#include <fmt/format.h>

#include <system_error>

#include "app/lib/frame/names.h"
#include "app/lib/frame/progress.h"
#include "app/lib/graph/engine_graph.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "base/json_write.h"
#include "engine/cut.h"
#include "engine/placement.h"
#include "io/encode/tiff_encode.h"
#include "io/io_error.h"
#include "vision/prepare.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// Follows the bare key in the name, so the partial lies in the same folder as the final file and
// the rename stays within it.
constexpr std::string_view kPartialExtension = ".tif.partial";

std::string error_code_text(const std::error_code& ec) {
    return ec.message();
}

// The record of the file now under `path`.
std::expected<LayerCopyFile, std::string> describe(const fs::path& path, const CutPicture& cut) {
    std::error_code ec;
    const auto bytes = fs::file_size(path, ec);
    if (ec) return std::unexpected(error_code_text(ec));
    // The divisions need doubles, since whole numbers would turn a box smaller than its frame into
    // 0. A 200 x 100 box at (100, 50) in a 400 x 200 frame gives the box {0.25, 0.25, 0.5, 0.5}
    // and the aspect 2. The frame's sides must not be zero; cut_layer_picture refuses an empty
    // picture, so its cuts meet this.
    const double fw = static_cast<double>(cut.frame_width);
    const double fh = static_cast<double>(cut.frame_height);
    LayerCopyFile file;
    file.path = io::path_display(path);
    file.box = {static_cast<double>(cut.x) / fw, static_cast<double>(cut.y) / fh,
                static_cast<double>(cut.pixels.width) / fw,
                static_cast<double>(cut.pixels.height) / fh};
    file.aspect = fw / fh;
    file.width = cut.pixels.width;
    file.height = cut.pixels.height;
    file.bytes = bytes;
    return file;
}

// The one writer behind both entries; `token` none skips the cancel check.
std::expected<LayerCopyFile, std::string> write_copy(const fs::path& base, std::uint64_t key,
                                                     const CutPicture& cut,
                                                     std::string_view description,
                                                     const std::optional<std::string_view>& token) {
    const fs::path path = layer_copy_path(base, key);
    std::error_code ec;
    // A stored file answers before the encoding and before the cancel check, so a cancelled token
    // still gets a record from here; the callers look at the token again afterwards.
    if (fs::exists(fs::symlink_status(path, ec))) return describe(path, cut);
    auto encoded = io::encode_tiff_layer(cut.pixels, description);
    if (!encoded) return std::unexpected(encoded.error().fmt());
    // The last look at the token in this function. A cancel that arrives during the write leaves a
    // finished file under the key, which a later call reuses.
    if (token && is_operation_canceled(*token)) {
        return std::unexpected(std::string(kBakeCanceledText));
    }
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(error_code_text(ec));
    // A partial file an earlier failure left is written again from the start.
    const fs::path partial = path.parent_path() / (hex16(key) + std::string(kPartialExtension));
    // The outcome is not read, as having no partial to remove is the usual case.
    fs::remove(partial, ec);
    // The view borrows the encoder's buffer, so `encoded` has to outlive the write.
    const std::string_view bytes(reinterpret_cast<const char*>(encoded->data()), encoded->size());
    if (auto written = base::write_file_atomic_via(path, partial, bytes); !written) {
        // Another bake of the same key finished first: its file is the same content.
        if (fs::exists(fs::symlink_status(path, ec))) return describe(path, cut);
        return std::unexpected(written.error().message);
    }
    return describe(path, cut);
}

}  // namespace

std::string layer_copy_file_json(const LayerCopyFile& file) {
    std::string out = "{\"path\":";
    json::append_json_string(out, file.path);
    out += ",\"box\":[";
    for (std::size_t i = 0; i < file.box.size(); ++i) {
        if (i > 0) out += ',';
        json::append_json_float(out, file.box[i]);
    }
    out += "],\"aspect\":";
    json::append_json_float(out, file.aspect);
    // The doubled brace at the end of the format is an escaped one and closes the object opened at
    // the top.
    out += fmt::format(",\"width\":{},\"height\":{},\"bytes\":{}}}", file.width, file.height,
                       file.bytes);
    return out;
}

fs::path layer_copy_path(const fs::path& base, std::uint64_t key) {
    return base / std::string(kLayerCopiesFolder) / (hex16(key) + ".tif");
}

std::optional<CutPicture> cut_layer_picture(std::span<const float> selection,
                                            std::uint64_t selection_width,
                                            std::uint64_t selection_height,
                                            engine::SharedImage picture) {
    // The pointer is tested before the picture's sides are read, so a null picture answers none
    // just as an empty one does.
    if (selection_width == 0 || selection_height == 0 ||
        selection.size() != selection_width * selection_height || !picture || picture->width == 0 ||
        picture->height == 0) {
        return std::nullopt;
    }
    const std::uint64_t width = picture->width;
    const std::uint64_t height = picture->height;
    std::vector<float> plane(selection.begin(), selection.end());
    // The cut needs one selection value per picture pixel. At equal sizes the values are used
    // untouched.
    if (selection_width != width || selection_height != height) {
        plane = vision::resize_plane(plane, selection_width, selection_height, width, height);
    }
    // The cut may take the picture's buffer over; it keeps the caller's picture intact by
    // working on a copy it owns.
    auto owned = std::make_shared<engine::RgbaImage>(picture->clone());
    // Drops this function's hold on the original. If it was the last one, that buffer is freed
    // before the cut and only the clone remains in memory.
    picture.reset();
    auto cut = engine::cut_visible(std::move(owned), std::span<const float>(plane), false,
                                   engine::kLayerCutThreshold);
    if (!cut) return std::nullopt;
    // The offsets count picture pixels, so the frame recorded with them is the picture's size and
    // not the selection's.
    return CutPicture{std::move(cut->image), cut->x0, cut->y0, width, height};
}

std::expected<LayerCopyFile, std::string> write_layer_copy_file(const fs::path& base,
                                                                std::uint64_t key,
                                                                const CutPicture& cut,
                                                                std::string_view description,
                                                                std::string_view token) {
    // The token becomes a set optional even when its text is empty, so the cancel check runs for
    // every call through this entry.
    return write_copy(base, key, cut, description, token);
}

std::expected<LayerCopyFile, std::string> write_layer_copy_file_untracked(const fs::path& base,
                                                                          std::uint64_t key,
                                                                          const CutPicture& cut) {
    return write_copy(base, key, cut, kLayerViaCopyDescription, std::nullopt);
}

// A value that is neither mask nor image leaves `values` empty, and cut_layer_picture then refuses
// the plane for its length or its zero size.
OwnedPlane mask_plane_of_value(engine::NodeValue value) {
    OwnedPlane plane;
    plane.width = engine::value_width(value);
    plane.height = engine::value_height(value);
    if (const auto* mask = engine::as_mask(value)) {
        plane.values.assign((*mask)->data.data(), (*mask)->data.data() + (*mask)->data.size());
    } else if (const auto* image = engine::as_image(value)) {
        plane.values.resize((*image)->pixel_count());
        const float* data = (*image)->data.data();
        // Pixels are four interleaved floats with red first, so pixel 2 is read from data[8].
        for (std::size_t i = 0; i < plane.values.size(); ++i) plane.values[i] = data[i * 4];
    }
    return plane;
}

std::string layer_params_text(const graph::ParamMap& params) {
    std::string out;
    for (const auto& [name, value] : params) {
        if (!out.empty()) out += ';';
        // The kind letter keeps equal spellings apart: a switch that is on gives "b:true", while
        // the text "true" gives "t:true". This text goes into the file key, so a change to its
        // form changes the keys of copies cut with a layer.
        if (const bool* b = value.as_bool()) {
            out += fmt::format("{}=b:{}", name, *b);
        } else if (const double* n = value.as_number()) {
            out += fmt::format("{}=n:{}", name, *n);
        } else {
            // Dereferenced without a test, so this relies on a value being a switch, a number or a
            // text. A further kind needs its own branch above.
            out += fmt::format("{}=t:{}", name, *value.as_text());
        }
    }
    return out;
}

std::uint64_t layer_copy_key(std::uint64_t selection_key, std::uint64_t source_key,
                             std::string_view layer_params) {
    // Any change to this text gives new keys, and files stored under the old ones are no longer
    // found. Without a layer the text ends right after the last bar.
    return base::fnv1a64(
        fmt::format("layer copy|{}|{}|{}", hex16(selection_key), hex16(source_key), layer_params));
}

namespace {

// The picture of a layer copy and its file key: the source placed by the layer (when named) and
// cut by the selection.
struct LayerCopyCut {
    CutPicture cut;
    std::uint64_t key = 0;
};

std::expected<LayerCopyCut, std::string> layer_copy_cut(
    const UiGraphWire& graph, engine::NodeValue selection, std::uint64_t selection_key,
    engine::NodeValue source, std::uint64_t source_key, const std::optional<std::string>& layer) {
    const OwnedPlane plane = mask_plane_of_value(std::move(selection));
    // The source has to be an image, while the selection may be a mask or an image.
    const auto* image = engine::as_image(source);
    if (image == nullptr) return std::unexpected(std::string("the copy's source is not a picture"));
    engine::SharedImage picture = *image;
    std::string layer_params;
    if (layer) {
        // The whole graph is built to reach one node, so a build error anywhere in it fails the
        // copy.
        auto built = build_engine_graph(graph, graph::engine_node_registry());
        if (!built) return std::unexpected(std::move(built.error()));
        const graph::Node* node = built->node(*layer);
        if (node == nullptr) return std::unexpected(fmt::format("no layer {}", *layer));
        // The selection's size serves as the frame the layer is placed in. The node belongs to
        // `built`, so its parameters are turned into text before this block ends.
        picture = engine::place_in_frame_whole(node->params, picture, plane.width, plane.height);
        layer_params = layer_params_text(node->params);
    }
    auto cut = cut_layer_picture(plane.values, plane.width, plane.height, std::move(picture));
    // Every refusal of cut_layer_picture, a selection of the wrong length included, comes back as
    // this one text.
    if (!cut) {
        return std::unexpected(std::string("Nothing to copy: the selection holds no pixels"));
    }
    return LayerCopyCut{std::move(*cut), layer_copy_key(selection_key, source_key, layer_params)};
}

}  // namespace

std::expected<LayerCopyFile, std::string> cut_out_layer_copy(
    const UiGraphWire& graph, engine::NodeValue selection, std::uint64_t selection_key,
    engine::NodeValue source, std::uint64_t source_key, const std::optional<std::string>& layer,
    const fs::path& base, const std::optional<std::string>& token) {
    if (token && is_operation_canceled(*token)) {
        return std::unexpected(std::string(kBakeCanceledText));
    }
    auto made = layer_copy_cut(graph, std::move(selection), selection_key, std::move(source),
                               source_key, layer);
    if (!made) return std::unexpected(std::move(made.error()));
    if (!token) return write_layer_copy_file_untracked(base, made->key, made->cut);
    auto written =
        write_layer_copy_file(base, made->key, made->cut, kLayerViaCopyDescription, *token);
    // Only a success is replaced by the cancel text; a failed write keeps its own error. The file
    // itself stays in the cache.
    if (written && is_operation_canceled(*token)) {
        return std::unexpected(std::string(kBakeCanceledText));
    }
    return written;
}

std::expected<LayerCopyFile, std::string> bake_layer_copy_picture(
    const UiGraphWire& graph, engine::NodeValue selection, std::uint64_t selection_key,
    engine::NodeValue source, std::uint64_t source_key, const std::optional<std::string>& layer,
    const fs::path& base, const BakeOperation& operation) {
    // Each step is announced before its work starts, and a refused step ends the bake there, so a
    // refusal at the save step costs the cut but writes nothing.
    if (auto stepped = operation.later_step(kLayerCopyCutStep); !stepped) {
        return std::unexpected(std::move(stepped.error()));
    }
    auto made = layer_copy_cut(graph, std::move(selection), selection_key, std::move(source),
                               source_key, layer);
    if (!made) return std::unexpected(std::move(made.error()));
    if (auto stepped = operation.later_step(kLayerCopySaveStep); !stepped) {
        return std::unexpected(std::move(stepped.error()));
    }
    return operation.checked(write_layer_copy_file(base, made->key, made->cut,
                                                   kLayerViaCopyDescription, operation.token()));
}

}  // namespace tervix::app
