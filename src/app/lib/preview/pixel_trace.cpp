/*
 * Follows one point of the output picture back along the main chain and then samples each node
 * where the point lies in that node's own picture. The work takes two passes: positions are found
 * from the output towards the source, then rows are built from the source towards the output. Both
 * passes share one table of rendered values, so a node rendered to find a position is not rendered
 * again for its colour. A lost position is an empty entry, and the rows that depend on it keep
 * empty samples.
 */
#include "app/lib/preview/pixel_trace.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/lib/frame/log_events.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/preview/node_cards.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/lib/preview/tool_input.h"

namespace tervix::app {
namespace {

constexpr std::string_view kMovingTypes[] = {
    "tervix.transform",   "tervix.grid_warp",   "tervix.shape_warp",
    "tervix.crop_rotate", "tervix.perspective", "tervix.lens_correct",
};

// A trace point in a node's output picture, normalised; none once it cannot be followed.
using Point = std::optional<std::pair<float, float>>;

// NaN needs its own test because std::clamp would hand it back unchanged. So 1.2 becomes 1, -3
// becomes 0 and NaN becomes 0.
float unit_point(float v) {
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

bool has_pixels(const engine::NodeValue& value) {
    return engine::value_width(value) > 0 && engine::value_height(value) > 0;
}

}  // namespace

bool is_moving_type(std::string_view type) {
    return std::ranges::find(kMovingTypes, type) != std::end(kMovingTypes);
}

TraceColor trace_color(const engine::NodeValue& value, float x, float y) {
    const ColorSample sample = sample_node_value(value, x, y, kTraceRadius);
    return TraceColor{sample.r, sample.g, sample.b, sample.luma};
}

std::vector<TraceStep> trace_pixel_through_chain(const AppHooks& app, const UiGraphWire& ui,
                                                 float x, float y, engine::Executor& executor,
                                                 const ProbeSource& probe) {
    const UiGraphIndex index(ui);
    const std::vector<std::string_view> chain = main_chain_to_output(index);
    const std::size_t n = chain.size();
    std::vector<std::optional<engine::NodeValue>> values(n);
    std::vector<bool> rendered(n, false);
    // The flag is set before the render, so a node that fails or yields no pixels is tried once
    // and stays empty. The returned reference stays valid because the table is sized up front and
    // does not grow.
    const auto value_at = [&](std::size_t i) -> const std::optional<engine::NodeValue>& {
        if (!rendered[i]) {
            rendered[i] = true;
            if (auto made = render_probe_node(executor, probe, chain[i]);
                made && has_pixels(*made)) {
                values[i] = std::move(*made);
            }
        }
        return values[i];
    };

    // Positions from the output back to the source.
    std::vector<Point> at(n);
    if (n > 0) at[n - 1] = std::pair{unit_point(x), unit_point(y)};
    // With four nodes i takes 3, 2 and 1, each step filling the position before it; with none or
    // one the body does not run.
    for (std::size_t i = n; i-- > 1;) {
        if (!at[i]) continue;
        const UiNode* node = index.node(chain[i]);
        if (node == nullptr || !node->enabled || !is_moving_type(node->type)) {
            at[i - 1] = at[i];
            continue;
        }
        const auto& before = value_at(i - 1);
        // Mapping needs the size of the input picture, so a failed render or a mask in its place
        // leaves the earlier positions empty.
        if (!before || engine::as_image(*before) == nullptr) continue;
        const engine::RgbaImage& picture = **engine::as_image(*before);
        auto traced =
            trace_geometry_point(*node, picture.width, picture.height, at[i]->first, at[i]->second);
        if (!traced) {
            emit_log(app, "warn",
                     fmt::format("Inspect: the points before {} could not be traced: {}", node->id,
                                 traced.error()));
            continue;
        }
        // The mapping can succeed and still find no point, for a place pulled in from outside the
        // input. That empty result is stored and carries on to the source.
        at[i - 1] = *traced;
    }

    std::vector<TraceStep> rows;
    for (std::size_t i = 0; i < n; ++i) {
        const UiNode* node = index.node(chain[i]);
        if (node == nullptr) continue;
        TraceStep row;
        row.id = node->id;
        row.node_type = node->type;
        row.enabled = node->enabled;
        row.moves = node->enabled && is_moving_type(node->type);
        if (at[i]) {
            if (const auto& out = value_at(i))
                row.output = trace_color(*out, at[i]->first, at[i]->second);
        }
        if (i > 0 && at[i - 1]) {
            if (const auto& in = value_at(i - 1))
                row.input = trace_color(*in, at[i - 1]->first, at[i - 1]->second);
        }
        // The mask is rendered outside the shared table, as its node need not be on the chain. It
        // is read at the node's output position, and red is enough because a mask gives its mean
        // in all four numbers.
        if (const UiConnection* mask = index.first_into(node->id, "mask"); mask && at[i]) {
            if (auto made = render_probe_node(executor, probe, mask->from_node());
                made && has_pixels(*made)) {
                row.coverage = trace_color(*made, at[i]->first, at[i]->second).r;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::expected<std::vector<TraceStep>, std::string> trace_pixel_blocking(
    const AppHooks& app, const UiGraphWire& ui, std::string_view image_id, float x, float y,
    std::optional<std::uint64_t> preview_edge) {
    auto probe = open_probe_source(app, ui, image_id, card_source_edge(preview_edge), true);
    if (!probe) return std::unexpected(std::move(probe.error()));
    std::vector<TraceStep> rows;
    auto ran = with_probe_executor(app, [&](engine::Executor& executor) {
        rows = trace_pixel_through_chain(app, ui, x, y, executor, *probe);
    });
    if (!ran) return std::unexpected(std::move(ran.error()));
    return rows;
}

}  // namespace tervix::app
