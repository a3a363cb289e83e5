/*
 * Turns a UI graph into an engine graph after set_px_scale_params has adjusted it for the size
 * being rendered. The scale is worked out from the target's shorter side and the photograph's
 * decoded size; build_preview_graph bypasses that lookup with a scale of 1.0 when told the source
 * is full size.
 */
#include "app/lib/preview_graph.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "app/lib/decoded_dimensions.h"
#include "app/lib/engine_graph.h"
#include "app/lib/preview_scale.h"
#include "app/lib/source_identity.h"

namespace tervix::app {

double render_scale(const AppHooks& app, std::string_view image_id, const UiGraphWire& ui,
                    std::uint64_t width, std::uint64_t height) {
    const auto full_short = decoded_dimensions(app, image_id, source_develop_options(ui));
    std::optional<std::uint64_t> full;
    // A missing, non-finite or below-one size leaves `full` empty, so preview_scale is told there
    // is no known size. Without the test, 0.5 would truncate to 0 and a NaN would make the cast
    // undefined.
    if (full_short && std::isfinite(*full_short) && *full_short >= 1.0f)
        full = static_cast<std::uint64_t>(*full_short);
    return preview_scale(std::min(width, height), full);
}

std::expected<graph::Graph, std::string> build_scaled_engine_graph(
    const AppHooks& app, std::string_view image_id, const UiGraphWire& ui,
    const graph::NodeRegistry& registry, std::uint64_t width, std::uint64_t height) {
    const double scale = render_scale(app, image_id, ui, width, height);
    return build_engine_graph(set_px_scale_params(ui, scale, {}, registry), registry);
}

std::expected<graph::Graph, std::string> build_preview_graph(
    const AppHooks& app, std::string_view image_id, const UiGraphWire& ui,
    const graph::NodeRegistry& registry, const engine::RgbaImage& source, bool full) {
    if (full) return build_engine_graph(set_px_scale_params(ui, 1.0, {}, registry), registry);
    return build_scaled_engine_graph(app, image_id, ui, registry, source.width, source.height);
}

}  // namespace tervix::app
