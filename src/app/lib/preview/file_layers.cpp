/*
 * Loads the pictures that file nodes name, whether a main picture, a TIFF page or an OpenEXR
 * layer, and plants them in the source map that a graph render reads. A request passes from
 * load_file_node_image to load_file_layer, which picks a preview, a scaled or a full decode;
 * previews are cut from a larger master picture where one applies. Masters, previews and full
 * pictures are held in caches of the session, keyed by file state and layer, and without a session
 * everything is decoded afresh. Decodes for nodes run with the bytes already held counted in, so a
 * memory refusal ends the load, while other failures leave a transparent pixel. The rest probes a
 * file's size for display and turns single planes or transparency into grey pictures.
 */
#include "app/lib/preview/file_layers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "app/lib/frame/log_events.h"
#include "app/lib/graph/planes.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/preview_source.h"
#include "base/fnv.h"
#include "base/text.h"
#include "engine/downscale.h"
#include "engine/memory.h"
#include "io/color/input_color_key.h"
#include "io/decode.h"
#include "io/exr/exr_decode.h"
#include "io/exr/exr_passes.h"
#include "io/image_decode.h"
#include "io/tiff_pages.h"
#include "vision/prepare.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPagePrefix = "page ";

// Lowercases ASCII letters only, so the result does not depend on the locale: "scan.TIFF" gives
// "tiff", and a name without an extension gives an empty string that matches no format.
std::string layer_extension(const fs::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return extension;
}

bool is_tiff_path(const fs::path& path) {
    const std::string extension = layer_extension(path);
    return extension == "tif" || extension == "tiff";
}

bool is_exr_path(const fs::path& path) {
    return layer_extension(path) == "exr";
}

std::string no_page_text(std::string_view layer) {
    return fmt::format("the file has no page or channel named '{}'", layer);
}

// The whole file, refused over kLayerFileMaxBytes before it is read.
std::expected<std::vector<std::uint8_t>, std::string> read_layer_file(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    // The size must be known before anything is allocated, because both the limit and the buffer
    // below rest on it.
    if (error)
        return std::unexpected(fmt::format("{} (os error {})", error.message(), error.value()));
    if (size > kLayerFileMaxBytes) {
        // The shift by 20 cuts to whole units of 1048576 bytes, so a file of 3.9 such units reads
        // as 3 in the message.
        return std::unexpected(fmt::format("the file is {} MB; a layer file may be at most {} MB",
                                           size >> 20, kLayerFileMaxBytes >> 20));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::string("No such file or directory (os error 2)"));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The count is compared with the size taken earlier, so a file that shrank in between is
    // refused rather than decoded with zero bytes at its tail. One that grew is read only up to
    // the old size.
    if (static_cast<std::uint64_t>(in.gcount()) != size) {
        return std::unexpected(std::string("failed to fill whole buffer"));
    }
    return bytes;
}

// Pages count from 0 here: load_plane_file asks for page 0, and select_exr_page_channel has
// already subtracted one from the number the user sees. The whole file sits in memory while the
// page is decoded, which is why read_layer_file limits its size.
std::expected<engine::RgbaImage, std::string> decode_page(const fs::path& path,
                                                          std::uint64_t page) {
    auto bytes = read_layer_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto decoded = io::decode_tiff_page(*bytes, page);
    if (!decoded) return std::unexpected(decoded.error().fmt());
    return std::move(*decoded);
}

// The layer's picture: an OpenEXR layer, a TIFF page, else the main picture fitted to `edge`
// while decoding (0: decoded whole).
std::expected<engine::RgbaImage, std::string> decode_layer(const fs::path& path,
                                                           std::string_view layer,
                                                           std::uint64_t edge) {
    // Both selectors answer none for the main picture, and each looks only at its own file type. A
    // failed OpenEXR layer still counts as an answer and is returned as the error, with no fall
    // back to the main picture. A layer name on any other kind of file is ignored and the main
    // picture is decoded.
    if (auto exr = read_exr_rgb_layer(path, layer)) return std::move(*exr);
    auto page = select_exr_page_channel(path, layer);
    if (!page) return std::unexpected(std::move(page.error()));
    if (*page) return decode_page(path, **page);
    auto decoded = edge == 0 ? io::decode_image_default(path)
                             : io::decode_preview(path, decode_options_of({}), edge);
    if (!decoded) return std::unexpected(decoded.error().fmt());
    return std::move(*decoded);
}

SharedImage share(engine::RgbaImage image) {
    return std::make_shared<const engine::RgbaImage>(std::move(image));
}

// The picture fitted to `edge` on its longer side, with room for the fit.
SharedImage fitted_share(const engine::RgbaImage& image, std::uint64_t edge) {
    const auto [w, h] = engine::fit_dims(image.width, image.height, edge);
    // Room is asked for the fitted size only, since the input picture already exists; the fit
    // itself must run inside the callback.
    return with_picture_room(picture_bytes(w, h),
                             [&] { return share(engine::fit_to_long_side(image, edge)); });
}

// The cached picture of the key in one of the session's caches; none without a session.
std::expected<std::optional<SharedImage>, std::string> cached_layer(
    const AppHooks* app, const std::string& key, SourceCache (*cache)(Session&)) {
    // Three outcomes stay apart: an error when the session cannot be used, an empty optional on a
    // miss or without a session, and the picture on a hit, which also marks it as recently used.
    if (app == nullptr || !app->session) return std::optional<SharedImage>();
    return with_session(
        *app, [&](Session& session) { return cache_get_and_mark_used(cache(session), key); });
}

// Counterpart of cached_layer: without a session it succeeds and stores nothing, so callers need
// no separate path for that case.
std::expected<void, std::string> keep_layer(const AppHooks* app, const std::string& key,
                                            const SharedImage& image,
                                            SourceCache (*cache)(Session&), std::size_t capacity) {
    if (app == nullptr || !app->session) return {};
    return with_session(
        *app, [&](Session& session) { retain_source_image(cache(session), key, image, capacity); });
}

// Joins the master pictures with their order of use. load_layer_file_master reads the same order
// list to decide which recorded sizes are still wanted, so the two must stay paired.
SourceCache master_cache(Session& session) {
    return {session.image_cache_c, session.master_image_use_order};
}

std::string trimmed_path(const UiNode& node) {
    return std::string(base::trim_white_space(node_text_param(node, "path")));
}

// Tells load_file_nodes whether anything reads the node's mask port; a transparency picture costs
// as much memory as the image itself, so it is built only then.
bool mask_wired(const UiGraphWire& graph, std::string_view id) {
    return std::ranges::any_of(graph.connections, [&](const UiConnection& wire) {
        return wire.from_node() == id && wire.from_port() == kFileMaskPort;
    });
}

}  // namespace

// The main picture is decoded as RGBA, so "a" and "A" select it just as an empty name does. Both
// selectors below check this first, which keeps these names from being refused as unknown pages.
bool is_main_picture_selector(std::string_view layer) {
    return layer.empty() || layer == "a" || layer == "A";
}

// Turns a TIFF layer name into a page index counted from 0: "page 3" gives 2. None means that no
// page applies, either because the main picture is meant or because the file is not a TIFF; a TIFF
// with any other name is an error.
std::expected<std::optional<std::uint64_t>, std::string> select_exr_page_channel(
    const fs::path& path, std::string_view layer) {
    if (is_main_picture_selector(layer) || !is_tiff_path(path)) return std::nullopt;
    if (!layer.starts_with(kPagePrefix)) return std::unexpected(no_page_text(layer));
    std::string_view digits = layer.substr(kPagePrefix.size());
    // One leading plus is accepted, so "page +3" also gives 2. The check for emptiness comes after
    // it, so that "page +" is refused like "page ".
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(no_page_text(layer));
    std::uint64_t number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::unexpected(no_page_text(layer));
        // Overflow is caught at each digit; otherwise a very long number would wrap round and
        // select some unrelated page.
        if (__builtin_mul_overflow(number, std::uint64_t{10}, &number) ||
            __builtin_add_overflow(number, static_cast<std::uint64_t>(c - '0'), &number)) {
            return std::unexpected(no_page_text(layer));
        }
    }
    // The lowest number accepted is 2, so the index returned is at least 1 and the subtraction
    // cannot wrap below zero.
    if (number < 2) {
        return std::unexpected(
            fmt::format("the file's pages count from 1, '{}' is not one", layer));
    }
    return number - 1;
}

// The outer optional says whether the request concerns an OpenEXR layer at all, the inner expected
// whether decoding it worked. Callers must test the outer one first, as decode_layer does.
std::optional<std::expected<engine::RgbaImage, std::string>> read_exr_rgb_layer(
    const fs::path& path, std::string_view layer) {
    if (is_main_picture_selector(layer) || !is_exr_path(path)) return std::nullopt;
    auto decoded = io::decode_exr_rgb_layer(path, layer);
    if (!decoded) {
        // The layer refusals read as their own sentences, without the "unsupported: " lead.
        const auto* detail =
            std::get_if<io::ImageIoError::UnsupportedDetail>(&decoded.error().value);
        return std::expected<engine::RgbaImage, std::string>(
            std::unexpect, detail ? detail->detail : decoded.error().fmt());
    }
    return std::expected<engine::RgbaImage, std::string>(std::move(*decoded));
}

// The write time is part of the key, so saving the file again leads to new entries instead of
// stale pictures; the colour key does the same for a change in how the input's colours are read.
// When the write time cannot be read, 0 stands in and the load itself reports the trouble. Callers
// append "|master", "|full" or the preview edge, which keeps the kinds of picture apart.
std::string file_layer_cache_key(const fs::path& path, std::string_view layer) {
    std::error_code error;
    const auto written = fs::last_write_time(path, error);
    std::int64_t ms = 0;
    if (!error) {
        const auto since = std::chrono::file_clock::to_sys(written);
        ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(since.time_since_epoch()).count();
    }
    return fmt::format("file|{}|{}|{}|{}", path.string(), ms, io::input_color_cache_key(path),
                       layer);
}

// Gives the picture that previews of several sizes are cut from, at most kLayerMasterEdge on its
// longer side, so that a second preview size needs no new decode. `source` must be the
// file_layer_cache_key of the same path and layer, as it alone identifies the cached entry. The
// size returned is that of the decoded picture before any fitting here.
std::expected<LayerMaster, std::string> load_layer_file_master(const AppHooks* app,
                                                               const fs::path& path,
                                                               std::string_view source,
                                                               std::string_view layer) {
    const std::string key = fmt::format("{}|master", source);
    if (app != nullptr && app->session) {
        auto cached = with_session(*app, [&](Session& session) -> std::optional<LayerMaster> {
            // A hit needs both the recorded size and the picture; if either has gone, the file is
            // decoded again and both are written anew.
            const auto dims = session.master_dims_table.find(key);
            if (dims == session.master_dims_table.end()) return std::nullopt;
            auto image = cache_get_and_mark_used(master_cache(session), key);
            if (!image) return std::nullopt;
            return LayerMaster{std::move(*image), dims->second.first, dims->second.second};
        });
        if (!cached) return std::unexpected(std::move(cached.error()));
        if (*cached) return std::move(**cached);
    }
    auto decoded = decode_layer(path, layer, kLayerMasterEdge);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // The size is taken now because the next statement may move the decoded picture away. A page
    // or layer comes back whole from decode_layer and may still exceed the edge, which is why it
    // is fitted here.
    LayerMaster master{nullptr, decoded->width, decoded->height};
    master.image = std::max(decoded->width, decoded->height) > kLayerMasterEdge
                       ? fitted_share(*decoded, kLayerMasterEdge)
                       : share(std::move(*decoded));
    if (app != nullptr && app->session) {
        auto stored = with_session(*app, [&](Session& session) {
            retain_source_image(master_cache(session), key, master.image, kLayerMasterCapacity);
            session.master_dims_table.insert_or_assign(key, std::pair(master.width, master.height));
            // Retaining a picture can push older ones out of the cache, so sizes whose key has
            // left the order of use are dropped. This has to follow the retain call; run before
            // it, the sizes of pictures evicted by that call would linger.
            std::erase_if(session.master_dims_table, [&](const auto& entry) {
                return std::ranges::find(session.master_image_use_order, entry.first) ==
                       session.master_image_use_order.end();
            });
        });
        if (!stored) return std::unexpected(std::move(stored.error()));
    }
    return master;
}

// Returns the picture fitted to `edge` with a hash of its cache key. The hash changes with the
// file's write time, the layer or the edge, and load_file_nodes uses it as the source's stamp.
std::expected<std::pair<SharedImage, std::uint64_t>, std::string> load_file_layer_preview(
    const AppHooks* app, const fs::path& path, std::uint64_t edge, std::string_view layer) {
    const std::string source = file_layer_cache_key(path, layer);
    const std::string key = fmt::format("{}|preview{}", source, edge);
    const std::uint64_t hash = base::fnv1a64(key);
    auto cached = cached_layer(app, key, &preview_source_cache);
    if (!cached) return std::unexpected(std::move(cached.error()));
    if (*cached) return std::pair(std::move(**cached), hash);

    SharedImage picture;
    // The main picture of an OpenEXR file is decoded straight at the wanted edge and leaves no
    // master behind; everything else goes through the master.
    if (is_exr_path(path) && is_main_picture_selector(layer)) {
        auto decoded = io::decode_preview(path, decode_options_of({}), edge);
        if (!decoded) return std::unexpected(decoded.error().fmt());
        picture = share(std::move(*decoded));
    } else {
        auto master = load_layer_file_master(app, path, source, layer);
        if (!master) return std::unexpected(std::move(master.error()));
        const auto& image = *master->image;
        // Pictures are only ever made smaller: a 2000 x 1000 master asked for edge 500 is fitted,
        // while edge 0 or 3000 shares the master itself without a copy.
        picture = edge != 0 && edge < std::max(image.width, image.height)
                      ? fitted_share(image, edge)
                      : master->image;
    }
    if (auto kept = keep_layer(app, key, picture, &preview_source_cache, kLayerPreviewCapacity);
        !kept) {
        return std::unexpected(std::move(kept.error()));
    }
    return std::pair(std::move(picture), hash);
}

namespace {

// The work with the offset raised by `held`, its own failure and the offset's refusal as texts.
template <class Work>
auto with_held_bytes(std::uint64_t held, Work&& work) -> std::invoke_result_t<Work> {
    // Two layers of failure are unwrapped here: the first test concerns the raised offset being
    // refused, and what is returned afterwards is the work's own result, which may itself hold an
    // error.
    auto done = engine::with_memory_offset(held, std::forward<Work>(work));
    if (!done) return std::unexpected(done.error().message());
    return std::move(*done);
}

}  // namespace

// Runs load_file_layer while `held` bytes count as used already. load_file_nodes passes the
// buffers that earlier nodes planted, so that a decode is measured against what is really left.
std::expected<LoadedLayer, std::string> decode_file_node_with_held_bytes(std::uint64_t held,
                                                                         const AppHooks* app,
                                                                         const fs::path& path,
                                                                         const NodeSourceSize& size,
                                                                         std::string_view layer) {
    return with_held_bytes(held, [&] { return load_file_layer(app, path, size, layer); });
}

std::expected<engine::RgbaImage, std::string> decode_default_with_held_bytes(std::uint64_t held,
                                                                             const fs::path& path) {
    return with_held_bytes(held, [&]() -> std::expected<engine::RgbaImage, std::string> {
        auto decoded = io::decode_image_default(path);
        if (!decoded) return std::unexpected(decoded.error().fmt());
        return std::move(*decoded);
    });
}

std::expected<engine::RgbaImage, std::string> decode_bytes_with_held_bytes(
    std::uint64_t held, std::span<const std::uint8_t> bytes) {
    return with_held_bytes(held, [&]() -> std::expected<engine::RgbaImage, std::string> {
        auto decoded = io::decode_image_bytes(bytes);
        if (!decoded) return std::unexpected(decoded.error().fmt());
        return std::move(*decoded);
    });
}

// `decode` must hold a callable, since an empty std::function throws when called. Its error text
// is passed on unchanged.
std::expected<engine::RgbaImage, std::string> decode_path_with_held_bytes(
    std::uint64_t held, const fs::path& path,
    const std::function<std::expected<engine::RgbaImage, std::string>(const fs::path&)>& decode) {
    return with_held_bytes(held, [&] { return decode(path); });
}

std::expected<engine::RgbaImage, std::string> decode_member_with_held_bytes(
    std::uint64_t held, const fs::path& folder, std::string_view member,
    const std::function<std::expected<engine::RgbaImage, std::string>(const fs::path&)>& decode) {
    return decode_path_with_held_bytes(held, folder / fs::path(std::string(member)), decode);
}

// Turns a scale factor into a target for the longer side, kept between 1 and `longer`: with 4000,
// a factor of 0.25 gives 1000, 0.0001 rounds to 0 and gives 1, and 1.5 gives 4000. The negated
// comparison also sends NaN to 1. Both limits are tested before the cast because converting a
// double outside the integer's range is undefined.
std::uint64_t scaled_layer_edge(double factor, std::uint64_t longer) {
    const double wanted = std::round(factor * static_cast<double>(longer));
    if (!(wanted >= 1.0)) return 1;
    if (wanted >= static_cast<double>(longer)) return longer;
    return static_cast<std::uint64_t>(wanted);
}

// Answers one of three kinds of request: a fixed preview edge, a fraction of the file's size, or
// the full picture. The returned scale is empty for a preview edge, the fraction actually reached
// for a scale request, and 1.0 for the full picture.
std::expected<LoadedLayer, std::string> load_file_layer(const AppHooks* app, const fs::path& path,
                                                        const NodeSourceSize& size,
                                                        std::string_view layer) {
    if (const auto* preview = std::get_if<SourcePreviewEdge>(&size)) {
        auto loaded = load_file_layer_preview(app, path, preview->edge, layer);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        return LoadedLayer{std::move(loaded->first), loaded->second, std::nullopt};
    }
    if (const auto* scale = std::get_if<SourceScale>(&size)) {
        const auto estimate = io::estimate_decode_cost(path);
        // An estimate with a zero side counts as unknown, which keeps the division below from
        // dividing by zero. An unknown size falls back to a fixed edge and reports no scale.
        const io::DecodeEstimate* known =
            estimate && *estimate && (*estimate)->width > 0 && (*estimate)->height > 0 ? &**estimate
                                                                                       : nullptr;
        const std::uint64_t edge =
            known ? scaled_layer_edge(scale->factor, std::max(known->width, known->height))
                  : kUnknownSizeLayerEdge;
        auto loaded = load_file_layer_preview(app, path, edge, layer);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        LoadedLayer out{std::move(loaded->first), loaded->second, std::nullopt};
        if (known) {
            const double shorter = static_cast<double>(std::min(known->width, known->height));
            // The scale is measured from the picture received, because the master may be smaller
            // than the edge asked for. For a 4000 x 3000 file at 0.25 the edge is 1000, the
            // picture 1000 x 750, and the scale 750 / 3000 = 0.25. Comparing shorter sides gives
            // the same answer when the decoder has turned the picture on its side.
            out.scale = std::min(
                1.0, static_cast<double>(std::min(out.image->width, out.image->height)) / shorter);
        }
        return out;
    }
    const std::string key = file_layer_cache_key(path, layer) + "|full";
    const std::uint64_t hash = base::fnv1a64(key);
    auto cached = cached_layer(app, key, &full_source_cache);
    if (!cached) return std::unexpected(std::move(cached.error()));
    if (*cached) return LoadedLayer{std::move(**cached), hash, 1.0};
    // Edge 0 asks for a whole decode; the master is not used here because it may have been
    // reduced.
    auto decoded = decode_layer(path, layer, 0);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    SharedImage picture = share(std::move(*decoded));
    if (auto kept = keep_layer(app, key, picture, &full_source_cache, kLayerFullCapacity); !kept)
        return std::unexpected(std::move(kept.error()));
    return LoadedLayer{std::move(picture), hash, 1.0};
}

// Finds the size to show for a file without decoding it in full, opening only a small preview to
// prove that it can be read. Failures come back as a size of 0 x 0 with a sentence for the user.
LayerProbe probe_image_layer(const AppHooks* app, std::string_view path_text,
                             std::string_view layer) {
    const std::string trimmed(base::trim_white_space(path_text));
    if (trimmed.empty()) return {0, 0, std::string("No file chosen yet.")};
    const fs::path path(trimmed);
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return {0, 0, fmt::format("The file is missing. It was at {}", trimmed)};
    auto preview = load_file_layer_preview(app, path, kLayerProbeEdge, layer);
    if (!preview) {
        return {0, 0, fmt::format("The file at {} will not open: {}", trimmed, preview.error())};
    }
    // At least 1 on each side, since the height is used as a divisor below.
    const std::uint64_t width = std::max<std::uint64_t>(preview->first->width, 1);
    const std::uint64_t height = std::max<std::uint64_t>(preview->first->height, 1);
    const auto estimate = io::estimate_decode_cost(path);
    if (estimate && *estimate && (*estimate)->width > 0 && (*estimate)->height > 0) {
        const double full_w = static_cast<double>((*estimate)->width);
        const double full_h = static_cast<double>((*estimate)->height);
        const double shown = static_cast<double>(width) / static_cast<double>(height);
        // The estimated size is trusted only if its shape agrees with the preview within 2
        // percent. For an estimate of 6000 x 4000, a preview of 300 x 200 gives 6000 x 4000, and
        // one of 200 x 300 matches the swapped test and gives 4000 x 6000. A layer of another
        // shape matches neither, and the preview's own size is reported.
        if (std::abs(full_w / full_h / shown - 1.0) < 0.02)
            return {(*estimate)->width, (*estimate)->height, std::nullopt};
        if (std::abs(full_h / full_w / shown - 1.0) < 0.02)
            return {(*estimate)->height, (*estimate)->width, std::nullopt};
    }
    return {width, height, std::nullopt};
}

// Without a layer only the first name counts, as a plain channel; with a layer all the names go
// into one matte selection. No names means nothing is selected.
std::optional<io::ExrPlaneSelector> plane_selection(const UiNode& node) {
    std::vector<std::string> names = names_param(node);
    if (names.empty()) return std::nullopt;
    std::string layer = layer_param(node);
    if (layer.empty()) return io::ExrChannelSelector{std::move(names.front())};
    return io::ExrMatteSelector{std::move(layer), std::move(names)};
}

engine::RgbaImage plane_to_gray_image(std::span<const float> plane, std::uint64_t width,
                                      std::uint64_t height) {
    auto image = engine::RgbaImage::create(width, height);
    // The smaller of the two counts bounds the loop, so a plane shorter than the picture is never
    // read past its end and a longer one is cut off.
    const std::uint64_t count = std::min<std::uint64_t>(plane.size(), width * height);
    float* out = image.data.data();
    for (std::uint64_t i = 0; i < count; ++i) {
        out[i * 4] = plane[i];
        out[i * 4 + 1] = plane[i];
        out[i * 4 + 2] = plane[i];
        out[i * 4 + 3] = 1.0f;
    }
    return image;
}

// Reads the one plane a mask node selects and returns it as an opaque grey picture no larger than
// `max_edge`. Every failure gives none without a reason, so callers can only tell that there is no
// plane.
std::optional<engine::RgbaImage> load_plane_file(const fs::path& path, const UiNode& mask_node,
                                                 std::uint64_t max_edge) {
    std::string extension = path.extension().string();
    if (extension.empty()) return std::nullopt;
    extension.erase(0, 1);
    const auto selection = plane_selection(mask_node);
    std::vector<float> plane;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    if (extension == "tif" || extension == "tiff") {
        const auto* channel =
            selection ? std::get_if<io::ExrChannelSelector>(&*selection) : nullptr;
        // From a TIFF only the channel "A" can be taken, which is the alpha of the first page; a
        // matte selection or any other name gives none.
        if (channel == nullptr || channel->channel != "A") return std::nullopt;
        auto page = decode_page(path, 0);
        if (!page) return std::nullopt;
        width = page->width;
        height = page->height;
        plane = take_alpha(page->values(), 4);
    } else if (extension == "exr") {
        if (!selection) return std::nullopt;
        const auto layout = io::inspect_exr_passes(path);
        if (!layout) return std::nullopt;
        auto read = io::read_exr_plane(path, *layout, *selection);
        if (!read) return std::nullopt;
        plane = std::move(*read);
        width = layout->display_width;
        height = layout->display_height;
    } else {
        return std::nullopt;
    }
    if (width == 0 || height == 0) return std::nullopt;
    // Capped at 1, so a small plane is not enlarged. Each side is rounded but kept at 1 or more:
    // 4000 x 1 with an edge of 1000 gives a factor of 0.25 and a result of 1000 x 1, not 1000 x 0.
    const double s =
        std::min(1.0, static_cast<double>(max_edge) / static_cast<double>(std::max(width, height)));
    const auto side = [s](std::uint64_t v) {
        return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::round(v * s)));
    };
    const std::uint64_t fitted_width = side(width);
    const std::uint64_t fitted_height = side(height);
    if (fitted_width == width && fitted_height == height)
        return plane_to_gray_image(plane, width, height);
    // The plane alone is resampled (the program's plane filter), then spread into grey.
    plane.resize(width * height);
    return plane_to_gray_image(
        vision::resize_plane(plane, width, height, fitted_width, fitted_height), fitted_width,
        fitted_height);
}

// Four float channels of 4 bytes make 16 bytes a pixel, so 4000 x 3000 needs 192000000. On
// overflow the largest value is returned, as a wrapped product would look like a small request to
// the memory check.
std::uint64_t picture_bytes(std::uint64_t width, std::uint64_t height) {
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(width, height, &bytes) ||
        __builtin_mul_overflow(bytes, std::uint64_t{16}, &bytes)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return bytes;
}

engine::RegisteredSource planted_display_space(const UiNode& node, engine::RegisteredSource entry) {
    // Computed before the callback moves `entry` away; an entry without a picture asks for no
    // room.
    const std::uint64_t bytes =
        entry.image ? picture_bytes(entry.image->width, entry.image->height) : 0;
    return with_picture_room(bytes, [&] { return to_display_space(node, std::move(entry)); });
}

// Stands in for a file node with no path or an unreadable file, so that the node still has a
// picture to read.
SharedImage transparent_placeholder() {
    return with_picture_room(picture_bytes(1, 1), [] {
        return share(engine::RgbaImage::filled(1, 1, {0.0f, 0.0f, 0.0f, 0.0f}));
    });
}

// Spreads the alpha channel into an opaque grey picture for use as a mask. None means that every
// pixel is fully opaque (or there are no pixels), and load_file_nodes then plants no mask entry.
std::optional<engine::RgbaImage> transparency_picture(const engine::RgbaImage& image) {
    const std::uint64_t pixels = image.width * image.height;
    const float* in = image.data.data();
    bool partial = false;
    // Stops at the first pixel below full opacity; written as a negation so that a NaN alpha
    // counts as transparent too.
    for (std::uint64_t i = 0; i < pixels && !partial; ++i) partial = !(in[i * 4 + 3] >= 1.0f);
    if (!partial) return std::nullopt;
    auto out = with_picture_room(picture_bytes(image.width, image.height), [&] {
        return engine::RgbaImage::create_uninit(image.width, image.height);
    });
    float* dst = out.data.data();
    // The buffer starts uninitialised, so this loop has to write all four channels of every pixel.
    for (std::uint64_t i = 0; i < pixels; ++i) {
        const float a = in[i * 4 + 3];
        dst[i * 4] = a;
        dst[i * 4 + 1] = a;
        dst[i * 4 + 2] = a;
        dst[i * 4 + 3] = 1.0f;
    }
    return out;
}

namespace {

// Fills `planted` in the order of the graph's nodes and returns the scale reached for each node,
// which is recorded only for scale requests. The map is changed in place, so entries planted
// before an error remain in it.
std::expected<SourceScaleTable, std::string> load_file_nodes(const AppHooks* app,
                                                             const UiGraphWire& graph,
                                                             SourceValueMap& planted,
                                                             const NodeSourceSize& size,
                                                             bool warn) {
    SourceScaleTable scales;
    const bool scale_request = std::holds_alternative<SourceScale>(size);
    for (const UiNode& node : graph.nodes) {
        // A node that already has an entry keeps it, so a caller can supply pictures of its own
        // beforehand.
        if (node.type != kFileNodeType || planted.contains(node.id)) continue;
        const std::string path = trimmed_path(node);
        engine::RegisteredSource entry{nullptr, 0, false};
        if (path.empty()) {
            entry.image = transparent_placeholder();
        } else {
            // Summed again for each node, because every picture planted in this loop adds to what
            // the next decode has to fit beside.
            auto held = sum_unretained_buffers(planted);
            if (!held) return std::unexpected(std::move(held.error()));
            const std::string layer = layer_param(node);
            auto loaded = decode_file_node_with_held_bytes(*held, app, path, size, layer);
            if (!loaded) {
                const std::string& why = loaded.error();
                // Running out of memory ends the whole load, as replacing the picture with an
                // empty pixel would hide it and give a wrong result. Any other failure costs only
                // this node, which gets the placeholder and the stamp 0.
                if (engine::is_out_of_memory_text(why)) return std::unexpected(why);
                if (warn && app != nullptr) {
                    emit_log(*app, "warn", fmt::format("File node {}: {}: {}", node.id, path, why));
                }
                entry.image = transparent_placeholder();
            } else {
                if (scale_request && loaded->scale) scales[node.id] = *loaded->scale;
                entry.image = std::move(loaded->image);
                entry.stamp = loaded->hash;
                if (mask_wired(graph, node.id)) {
                    // Taken from the picture as loaded, before the conversion to display space
                    // below. It is planted under the node's id with the mask suffix and shares the
                    // image's stamp, since both come from the same file.
                    if (auto alpha = transparency_picture(*entry.image)) {
                        auto mask = share(std::move(*alpha));
                        engine::current_memory_budget()->retain_image(mask);
                        planted.insert_or_assign(node.id + std::string(kMaskKeySuffix),
                                                 engine::RegisteredSource{mask, entry.stamp});
                    }
                }
            }
        }
        // Must come before the next line, which moves the entry into the conversion.
        engine::current_memory_budget()->retain_image(entry.image);
        planted.insert_or_assign(node.id, planted_display_space(node, std::move(entry)));
    }
    return scales;
}

}  // namespace

std::expected<SourceScaleTable, std::string> load_file_node_image(const AppHooks* app,
                                                                  const UiGraphWire& graph,
                                                                  SourceValueMap& planted,
                                                                  const NodeSourceSize& size,
                                                                  bool warn) {
    // Room for placeholders, masks and conversions is asked for outside the held-bytes wrapper, so
    // a refusal there can arrive as an exception. It becomes an error text here, and callers have
    // a single way to handle failure; other exceptions pass through.
    try {
        return load_file_nodes(app, graph, planted, size, warn);
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

// Loads at full size and logs nothing about files that fail. The scale table is dropped because it
// stays empty unless a scale was requested.
std::expected<void, std::string> load_file_node_layers(const AppHooks* app,
                                                       const UiGraphWire& graph,
                                                       SourceValueMap& planted) {
    auto loaded = load_file_node_image(app, graph, planted, SourceFull{}, false);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    return {};
}

}  // namespace tervix::app
