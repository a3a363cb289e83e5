/*
 * Supplies full-resolution mattes to a render by planting them in its source table under the
 * node's id. A matte id leads to a raster, taken from the session or read from the vision folder,
 * then to a plane size chosen by the sizing request, then to a float picture that the session also
 * keeps. Both session lists run from least to most recently used and are trimmed at the front.
 * They are changed here without locking, so the caller needs exclusive use of the session. A matte
 * without a usable raster is simply not planted.
 */
#include "app/lib/preview/full_matte_input.h"

#include <algorithm>
#include <cmath>

#include "app/lib/frame/names.h"
#include "app/lib/library/session_access.h"
#include "app/lib/preview/depth_inputs.h"
#include "app/lib/preview/vision_inputs.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "fmt/format.h"
#include "io/encode/png_encode.h"
#include "vision/refine_tiles.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// A stored raster larger than this is not read.
constexpr std::uint64_t kMaxMatteRasterFileBytes = std::uint64_t{512} << 20;

// Moves the entry to the back and keeps the order of the others: touching A in A, B, C gives B, C,
// A. Afterwards the iterator points at a different entry, so callers read back() instead.
template <class Entry>
void touch(std::vector<Entry>& cache, typename std::vector<Entry>::iterator found) {
    std::rotate(found, found + 1, cache.end());
}

// Looks in the session first and in the file second, and remembers what it reads. A missing,
// oversized, undecodable or empty file gives null and is not remembered, so a raster written later
// is found by the next call.
std::shared_ptr<const MatteRaster> cached_or_read_raster(Session& session,
                                                         const std::optional<fs::path>& vision,
                                                         std::uint64_t matte_id) {
    auto& cache = session.full_matte_rasters;
    auto found = std::ranges::find_if(cache, [&](const auto& e) { return e.first == matte_id; });
    if (found != cache.end()) {
        touch(cache, found);
        return cache.back().second;
    }
    // Checked after the cache, so a session without a vision folder can still use rasters it was
    // handed.
    if (!vision) return nullptr;
    auto bytes = base::read_regular_file_limited(full_matte_raster_path(*vision, matte_id),
                                                 kMaxMatteRasterFileBytes);
    if (!bytes) return nullptr;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    auto decoded = io::decode_mask_png({data, bytes->size()});
    if (!decoded || decoded->width == 0 || decoded->height == 0) return nullptr;
    auto raster = std::make_shared<MatteRaster>();
    raster->bytes = std::move(decoded->bytes);
    raster->width = decoded->width;
    raster->height = decoded->height;
    remember_full_matte(session, matte_id, raster);
    return raster;
}

// Expands the bytes to an opaque grey picture, dividing by 255 so that byte 51 becomes 0.2. Gives
// none when the picture cannot be allocated.
std::optional<engine::RgbaImage> make_plane(const MatteRaster& raster, std::uint64_t width,
                                            std::uint64_t height) {
    auto plane = engine::RgbaImage::try_create(width, height);
    if (!plane) return std::nullopt;
    float* out = plane->data.data();
    const auto fill = [&](std::uint64_t i, float v) {
        out[i * 4 + 0] = v;
        out[i * 4 + 1] = v;
        out[i * 4 + 2] = v;
        out[i * 4 + 3] = 1.0f;
    };
    const std::uint64_t pixels = width * height;
    // At the raster's own size the bytes are copied one to one, which avoids the extra float plane
    // that the resize below needs.
    if (width == raster.width && height == raster.height) {
        const std::uint64_t n = std::min<std::uint64_t>(raster.bytes.size(), pixels);
        for (std::uint64_t i = 0; i < n; ++i) fill(i, static_cast<float>(raster.bytes[i]) / 255.0f);
        return std::move(*plane);
    }
    // Sized from the raster's stated sides and zero-filled, so the resize gets a complete plane
    // even when there are fewer bytes.
    std::vector<float> values(raster.width * raster.height, 0.0f);
    const std::uint64_t n = std::min<std::uint64_t>(raster.bytes.size(), values.size());
    for (std::uint64_t i = 0; i < n; ++i) values[i] = static_cast<float>(raster.bytes[i]) / 255.0f;
    const vision::FloatPlane scaled = vision::area_resize_plane(
        values, static_cast<std::uint32_t>(raster.width), static_cast<std::uint32_t>(raster.height),
        static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    const std::uint64_t m = std::min<std::uint64_t>(scaled.values.size(), pixels);
    for (std::uint64_t i = 0; i < m; ++i) fill(i, scaled.values[i]);
    return std::move(*plane);
}

}  // namespace

// The full sizing gives the raster's own size, and any sizing other than full or target gives the
// capped size. A target is used only when it is smaller on both sides and has nearly the raster's
// shape.
std::pair<std::uint64_t, std::uint64_t> full_matte_plane_size(std::uint64_t rw, std::uint64_t rh,
                                                              const FullMatteSizing& sizing) {
    if (sizing.sizing == kFullMatteSizingFull) return {rw, rh};
    if (sizing.sizing == kFullMatteSizingTarget) {
        if (!sizing.target) return {rw, rh};
        const auto [tw, th] = *sizing.target;
        // A target that reaches the raster on either side gets the whole raster, so a matte is not
        // enlarged here. Passing this test also means that rw and rh are above 0, which the ratio
        // below relies on.
        if (!(tw < rw && th < rh)) return {rw, rh};
        if (tw != 0 && th != 0) {
            const double raster_ratio = static_cast<double>(rw) / static_cast<double>(rh);
            const double target_ratio = static_cast<double>(tw) / static_cast<double>(th);
            // The shapes may differ by less than 1 % of the raster's ratio. For a 6000 x 4000
            // raster (1.5), 1500 x 1000 is accepted, while 1500 x 1020 (about 1.471) is off by
            // more than 0.015 and falls back to the cap, 2048 x 1365.
            if (std::abs(target_ratio - raster_ratio) < 0.01 * raster_ratio) return {tw, th};
        }
    }
    return capped_matte_size(rw, rh);
}

// The size is part of the key because one matte can be planted at several sizes, each with its own
// cached plane.
std::uint64_t full_matte_plane_key(std::uint64_t matte_id, std::uint64_t width,
                                   std::uint64_t height) {
    return base::fnv1a64(fmt::format("fullmatte|{}|{}x{}", hex16(matte_id), width, height));
}

void remember_full_matte(Session& session, std::uint64_t matte_id,
                         std::shared_ptr<const MatteRaster> raster) {
    auto& cache = session.full_matte_rasters;
    // Dropping an older entry of the same id keeps ids unique, so a look-up cannot return a
    // replaced raster. The new one goes to the back as the most recent.
    std::erase_if(cache, [&](const auto& entry) { return entry.first == matte_id; });
    cache.emplace_back(matte_id, std::move(raster));
    while (cache.size() > kFullMatteRastersKept) cache.erase(cache.begin());
}

// Answers whether the node got its plane. On false the table is left as it was, including any
// entry the node already had.
bool full_matte_input(Session& session, const std::optional<fs::path>& vision,
                      std::string_view node_id, std::uint64_t matte_id,
                      const FullMatteSizing& sizing, engine::SourceTable& table) {
    const std::shared_ptr<const MatteRaster> raster =
        cached_or_read_raster(session, vision, matte_id);
    if (!raster) return false;
    const auto [width, height] = full_matte_plane_size(raster->width, raster->height, sizing);
    const std::uint64_t key = full_matte_plane_key(matte_id, width, height);
    auto& planes = session.full_matte_planes;
    SharedImage plane;
    auto found = std::ranges::find_if(planes, [&](const auto& e) { return e.first == key; });
    if (found != planes.end()) {
        touch(planes, found);
        plane = planes.back().second;
    } else {
        // Built before the cache is changed, so a refused allocation costs no cached plane.
        auto made = make_plane(*raster, width, height);
        if (!made) return false;
        plane = std::make_shared<const engine::RgbaImage>(std::move(*made));
        if (width == raster->width && height == raster->height) {
            // One full-size plane of a size at a time: another matte's of the same frame goes.
            std::erase_if(planes, [&](const auto& entry) {
                return entry.second && entry.second->width == width &&
                       entry.second->height == height;
            });
        }
        planes.emplace_back(key, plane);
        while (planes.size() > kFullMattePlanesKept) planes.erase(planes.begin());
    }
    // Replaces whatever the node had in the table. The table shares ownership of the plane, so
    // trimming the session's list later does not take it away from a render.
    table.insert_or_assign(std::string(node_id), engine::RegisteredSource{plane, key, false});
    return true;
}

// The key is "<image id>|<node id>", and an unknown pair gives null. The cast is unchecked, so
// entries under such keys must hold an RgbaImage.
SharedImage session_find_plane(const Session& session, std::string_view image_id,
                               std::string_view node_id) {
    const std::string key = std::string(image_id) + "|" + std::string(node_id);
    const auto found = session.vision_rasters.find(key);
    if (found == session.vision_rasters.end()) return nullptr;
    return std::static_pointer_cast<const engine::RgbaImage>(found->second.raster);
}

namespace {

// Calls `plant` with the id and matte id of every enabled selection with a matte, in node order;
// the first failure ends the walk.
template <class Plant>
std::expected<void, std::string> each_selection_matte(const UiGraphWire& graph,
                                                      std::string_view image_key, Plant&& plant) {
    for (const UiNode& node : graph.nodes) {
        if (node.type != kSelectionMaskType || !node_uses_vision_model(node)) continue;
        // Only an error ends the walk; a false answer counts as success and the next node follows.
        auto planted = plant(node.id, full_matte_id(graph, image_key, node));
        if (!planted) return std::unexpected(std::move(planted.error()));
    }
    return {};
}

}  // namespace

// The callback's bool is wrapped as a success even when it is false, so one matte without a raster
// does not keep later nodes from being planted. Nothing is reported to the caller.
void plant_full_mattes_in(Session& session, const UiGraphWire& graph, std::string_view image_key,
                          const std::optional<fs::path>& vision, const FullMatteSizing& sizing,
                          engine::SourceTable& table) {
    (void)each_selection_matte(graph, image_key,
                               [&](const std::string& node_id,
                                   std::uint64_t matte_id) -> std::expected<bool, std::string> {
                                   return full_matte_input(session, vision, node_id, matte_id,
                                                           sizing, table);
                               });
}

// Planting and the existence check both take their ids from here, so they agree on the file name.
// The graph's depth map settings go into the fingerprint along with the image key and the node.
std::uint64_t full_matte_id(const UiGraphWire& graph, std::string_view image_key,
                            const UiNode& node) {
    return mask_node_fingerprint(image_key, node, depth_map_settings(graph), std::nullopt);
}

// A brush node must use the vision model, and a selection node must carry a non-empty "matte_id"
// text; other types give false. Only the file's presence is tested, so a true answer does not
// promise that the raster decodes.
bool find_matte_node(const fs::path& vision, const UiGraphWire& graph, std::string_view image_key,
                     std::string_view node_id) {
    const auto node = std::ranges::find(graph.nodes, node_id, &UiNode::id);
    if (node == graph.nodes.end()) return false;
    if (node->type == kBrushMaskType) {
        if (!node_uses_vision_model(*node)) return false;
    } else if (node->type == kSelectionMaskType) {
        const json::JsonValue* matte = ui_param(node->params, "matte_id");
        if (matte == nullptr || matte->if_string() == nullptr || matte->if_string()->empty()) {
            return false;
        }
    } else {
        return false;
    }
    // With an error code the check does not throw for a path that cannot be examined; it answers
    // false.
    std::error_code ec;
    return fs::exists(full_matte_raster_path(vision, full_matte_id(graph, image_key, *node)), ec);
}

}  // namespace tervix::app
