// The warp renderer on fields read from arbitrary warp node parameters: the first two bytes pick a
// small frame, the rest is read as a parameter object (a shape warp when it has "shapes", else a
// grid warp); a small picture and a mask are rendered through it whole and in a band. A crash, a
// sanitizer report, an output of the wrong size, a band that differs from the same rows of the
// whole render, or a non-finite value out of a finite picture are bugs. The same text read as a
// layer warp's parameter object gives mask margins, which never exceed half the frame.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/layer_warp.h"
#include "engine/memory.h"
#include "engine/warp_render.h"
#include "graph/node.h"
#include "graph/param_map.h"

namespace {

using namespace tervix::engine;

SharedImage picture(std::uint64_t w, std::uint64_t h) {
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
            img.set_pixel(x, y,
                          {float(x % 7) / 6.0f, float(y % 5) / 4.0f, float((x + y) % 3) / 2.0f,
                           0.5f + float(x % 2) / 2.0f});
    return std::make_shared<const RgbaImage>(std::move(img));
}

void check(const SharedImage& whole, const SharedImage& band, std::uint64_t first,
           std::uint64_t rows) {
    for (const float v : whole->values())
        if (!std::isfinite(v)) std::abort();
    if (band == whole) return;  // the field moves nothing: both are the source
    if (band->height != rows || band->width != whole->width) std::abort();
    if (std::memcmp(whole->row(first), band->row(0), rows * whole->width * 4 * sizeof(float)) != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint64_t w = 1 + data[0] % 40;
    const std::uint64_t h = 1 + data[1] % 40;
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
    tervix::graph::Node node;
    node.id = "fuzz";
    node.type_id = "tervix.layer_warp_mask";
    const LayerWarpMargins margins = layer_warp_margins(node, text, w, h);
    if (margins.x > w / 2 || margins.y > h / 2) std::abort();
    const auto params = tervix::graph::parse_param_map(text);
    if (!params) return 0;
    const SharedImage src = picture(w, h);
    MaskPlane mask = MaskPlane::create(w, h);
    for (std::uint64_t i = 0; i < mask.pixel_count(); ++i) mask.data[i] = float(i % 9) / 8.0f;
    const std::uint64_t first = h / 3;
    const std::uint64_t rows = h - first;
    const auto shapes_text = params->find("shapes");
    if (shapes_text != params->end()) {
        const std::string* t = shapes_text->second.as_text();
        const WarpShapes shapes = t ? parse_warp_shapes(*t) : WarpShapes{};
        const SharedImage whole = warp_rgba_by_shapes_full(src, shapes, data[0] & 1);
        check(whole, warp_rgba_by_shapes(src, shapes, data[0] & 1, first, rows), first, rows);
        const MaskPlane m = warp_mask_by_shapes(mask, shapes, true);
        if (m.width != w || m.height != h) std::abort();
        return 0;
    }
    const WarpMesh mesh = read_warp_mesh(*params);
    const SharedImage whole = warp_rgba_by_mesh_full(src, mesh, data[0] & 1);
    check(whole, warp_rgba_by_mesh(src, mesh, data[0] & 1, first, rows), first, rows);
    const MaskPlane m = warp_mask_by_mesh(mask, mesh, false);
    if (m.width != w || m.height != h) std::abort();
    return 0;
}
