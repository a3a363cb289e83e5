#include "app/lib/preview/pixel_trace.h"

#include <algorithm>

#include "app/lib/preview/node_cards.h"
#include "app/lib/preview/tool_input.h"
#include "app/lib/render/session_jobs.h"

namespace tervix::app {
namespace {

constexpr std::string_view kMovingTypes[] = {
    "tervix.transform",   "tervix.grid_warp",   "tervix.shape_warp",
    "tervix.crop_rotate", "tervix.perspective", "tervix.lens_correct",
};

}  // namespace

bool is_moving_type(std::string_view type) {
    return std::ranges::find(kMovingTypes, type) != std::end(kMovingTypes);
}

TraceColor trace_color(const engine::NodeValue& value, float x, float y) {
    const ColorSample sample = sample_node_value(value, x, y, kTraceRadius);
    return TraceColor{sample.r, sample.g, sample.b, sample.luma};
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
