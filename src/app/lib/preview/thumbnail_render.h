// Small pictures of a photograph's edit graph for the grid and the side panes: the graph rendered
// over a preview source first shrunk close to the final size, its File and Catalog nodes loaded
// at the matching scale, then fitted and encoded as JPEG. The sources these renders open are not
// kept in the session's preview-source cache, so a folder of thumbnails never evicts the edited
// photograph's source. `render_thumbnail` also stores its picture as the photograph's rendered
// thumbnail when a catalog is open (best effort). Neither waits for the render gate.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/task.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/graph/ui_graph.h"
#include "engine/buffers.h"

namespace tervix::app {

// The preview edge the renders start from.
inline constexpr std::uint64_t kSmallRenderSourceEdge = 2048;
// A thumbnail renders from twice its long side, within these bounds.
inline constexpr std::uint64_t kThumbnailWorkMin = 480;
inline constexpr std::uint64_t kThumbnailWorkMax = 2400;
// render_pane's edge is clamped to 128..1600 and renders from one and a half times it.
inline constexpr std::uint64_t kPaneMinEdge = 128;
inline constexpr std::uint64_t kPaneMaxEdge = 1600;
inline constexpr std::uint8_t kPaneQuality = 85;

// The thumbnail's edge is the library's (requested_thumbnail_edge: 480 when absent, else 240 to
// 1200) and so is its quality.
std::uint64_t thumbnail_work_edge(std::uint64_t thumbnail_edge);
std::uint64_t pane_edge(std::uint32_t max_edge);
std::uint64_t pane_work_edge(std::uint64_t pane);

// The graph rendered over the photograph's preview source shrunk to `work_edge` (never beyond the
// 2048 preview), at the scale of those pixels against the full-size photograph, fitted to
// `out_edge`. The opener's, the loaders' or the render's text on failure.
std::expected<engine::RgbaImage, std::string> render_small_picture(const AppHooks& app,
                                                                   const UiGraphWire& graph,
                                                                   std::string_view image_id,
                                                                   std::uint64_t work_edge,
                                                                   std::uint64_t out_edge);
// The same encoded as JPEG at `quality` (or the encoder's text).
std::expected<std::vector<std::uint8_t>, std::string> render_small_jpeg(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    std::uint64_t work_edge, std::uint64_t out_edge, std::uint8_t quality);

// The thumbnail of long side `edge` (quality 80), from a working source of thumbnail_work_edge.
std::expected<std::vector<std::uint8_t>, std::string> render_thumbnail_jpeg(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id, std::uint64_t edge);

// The command bodies: a JPEG data URL.
std::expected<std::string, std::string> render_thumbnail_blocking(
    const AppHooks& app, const UiGraphWire& graph, const std::string& image_id,
    std::optional<std::uint64_t> edge);
std::expected<std::string, std::string> render_pane_blocking(const AppHooks& app,
                                                             const UiGraphWire& graph,
                                                             std::string_view image_id,
                                                             std::uint32_t max_edge);

using RenderThumbnailArgs =
    ArgList<Arg<"graph", &parse_graph_arg>, Arg<"imageId", &command_arg_string>,
            Arg<"edge", &optional_arg<&command_arg_u64>>>;
CommandTask task_render_thumbnail(CallMessage message);
using RenderPaneArgs = ArgList<Arg<"graph", &parse_graph_arg>, Arg<"imageId", &command_arg_string>,
                               Arg<"maxEdge", &command_arg_u32>>;
CommandTask task_render_pane(CallMessage message);

}  // namespace tervix::app
