/*
 * Prepares the pictures that stand in for source nodes and builds engine graphs whose
 * size-dependent nodes are told the scale of their pixels. Both builders run set_px_scale_params
 * before build_engine_graph and differ only in the scale: 1.0 for a full render, render_scale for
 * the rest. The source helpers share the current memory budget: one sums what it does not count
 * yet, the other registers the copy it makes.
 */
#include "app/lib/preview/preview_graph.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "app/lib/graph/engine_graph.h"
#include "app/lib/preview/decoded_dimensions.h"
#include "app/lib/preview/preview_scale.h"
#include "app/lib/preview/source_identity.h"
#include "base/fnv.h"
#include "engine/memory.h"
#include "engine/parallel.h"
#include "io/encode/encode_8bit.h"

namespace tervix::app {
namespace {

constexpr std::string_view kSpaceParam = "space";
constexpr std::string_view kDisplaySpace = "display";

}  // namespace

std::expected<std::uint64_t, std::string> sum_unretained_buffers(const SourceValueMap& values) {
    const auto budget = engine::current_memory_budget();
    std::unordered_set<const void*> seen;
    std::uint64_t total = 0;
    for (const auto& [key, entry] : values) {
        if (!entry.image || !seen.insert(entry.image.get()).second) continue;
        if (budget->counts_retained(entry.image)) continue;
        // Four channels of four bytes each: a 6000 x 4000 picture adds 384,000,000 bytes.
        const auto bytes = engine::buffer_byte_size(entry.image->width, entry.image->height, 4, 4);
        // An empty size, a sum past 64 bits and a total that just reaches kMaxRequestBytes all end
        // in the same error.
        if (!bytes || __builtin_add_overflow(total, *bytes, &total) ||
            total >= engine::kMaxRequestBytes) {
            return std::unexpected(
                engine::MemoryError::too_large(engine::kWorkingBuffersLabel).message());
        }
    }
    return total;
}

engine::RegisteredSource to_display_space(const UiNode& node, engine::RegisteredSource entry) {
    if (node_text_param(node, kSpaceParam) != kDisplaySpace || !entry.image ||
        entry.image->width * entry.image->height <= 1) {
        return entry;
    }
    const engine::RgbaImage& in = *entry.image;
    // The new buffer starts with undefined contents, so the loop has to write all four floats of
    // each pixel, alpha included.
    auto out = engine::RgbaImage::create_uninit(in.width, in.height);
    const float* src = in.data.data();
    float* dst = out.data.data();
    const std::uint64_t width = in.width;
    engine::parallel_rows(in.height, 16, [&](std::uint64_t y0, std::uint64_t y1) {
        // The index counts floats, not pixels: rows 2 to 4 of a picture 100 pixels wide are floats
        // 800 to 1600.
        for (std::uint64_t i = y0 * width * 4; i < y1 * width * 4; i += 4) {
            for (int c = 0; c < 3; ++c)
                dst[i + c] = io::srgb_encode_curve(std::clamp(src[i + c], 0.0f, 1.0f));
            dst[i + 3] = src[i + 3];
        }
    });
    auto shared = std::make_shared<const engine::RgbaImage>(std::move(out));
    engine::current_memory_budget()->retain_image(shared);
    // Derived from the source's stamp rather than the pixels; the prefix keeps the encoded copy
    // from sharing a fingerprint with the picture it came from.
    const std::uint64_t key = base::fnv1a64(fmt::format("display|{}", entry.stamp));
    return engine::RegisteredSource{std::move(shared), key, entry.measured};
}

double render_scale(const AppHooks& app, std::string_view image_id, const UiGraphWire& ui,
                    std::uint64_t width, std::uint64_t height) {
    const auto full_short = decoded_dimensions(app, image_id, source_develop_options(ui));
    std::optional<std::uint64_t> full;
    // NaN and infinity have no integer to convert to, and a side of 0.5 would be cut to 0, so such
    // values leave `full` empty.
    if (full_short && std::isfinite(*full_short) && *full_short >= 1.0f)
        full = static_cast<std::uint64_t>(*full_short);
    // Only the shorter side is compared: a 1500 x 1000 render of a photograph with a short side of
    // 4000 passes 1000 and 4000.
    return preview_scale(std::min(width, height), full);
}

std::expected<graph::Graph, std::string> build_scaled_engine_graph(
    const AppHooks& app, std::string_view image_id, const UiGraphWire& ui,
    const graph::NodeRegistry& registry, std::uint64_t width, std::uint64_t height,
    const SourceScaleTable& sources) {
    const double scale = render_scale(app, image_id, ui, width, height);
    return build_engine_graph(set_px_scale_params(ui, scale, sources, registry), registry);
}

std::expected<graph::Graph, std::string> build_preview_graph(
    const AppHooks& app, std::string_view image_id, const UiGraphWire& ui,
    const graph::NodeRegistry& registry, const engine::RgbaImage& source, bool full,
    const SourceScaleTable& sources) {
    // A 1:1 render knows its scale already, so it skips decoded_dimensions and the locks taken
    // there.
    if (full) return build_engine_graph(set_px_scale_params(ui, 1.0, sources, registry), registry);
    return build_scaled_engine_graph(app, image_id, ui, registry, source.width, source.height,
                                     sources);
}

}  // namespace tervix::app
