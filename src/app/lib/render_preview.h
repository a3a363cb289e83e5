// The editor preview command's front: its arguments, the cancel token it registers, the photograph
// it records as the one being previewed, its wait for the render gate (logged when long) and the
// hand-over of everything to its blocking body, which owns the token and the gate hold from then
// on.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/lib/command_frame.h"
#include "app/lib/render_tokens.h"
#include "app/lib/ui_graph.h"
#include "app/runtime.h"

namespace tervix::app {

// The arguments in their declared order; absent optionals stay absent (the preview render applies
// the defaults).
struct RenderPreviewArgs {
    UiGraphWire graph;
    std::string image_id;
    std::optional<std::string> mask_node;
    std::optional<bool> full_res;
    std::optional<std::vector<double>> roi;  // x, y, width, height as fractions of the frame
    std::optional<bool> raw_encode;
    std::optional<bool> gamut_view;
    std::optional<bool> mask_overlay;
    std::optional<float> mask_overlay_opacity;
    std::optional<std::string> mask_overlay_color;
    std::optional<std::uint64_t> preview_edge;
    std::optional<std::uint64_t> gesture_preview_edge;
    std::optional<bool> fast;
    std::optional<std::string> cancel_token;
    std::optional<std::uint8_t> settle_quality;
};
std::span<const ArgField<RenderPreviewArgs>> render_preview_arg_fields();

// A wait for the gate longer than this is logged (debug logging on).
inline constexpr std::chrono::milliseconds kLoggedGateWait{50};

// The image key of the latest render_preview call ("" before the first); a stack merge for another
// photograph sets itself aside when it differs.
std::string current_preview_image();
void set_current_preview_image(std::string image_id);

// The command task: arguments, token, current photograph, gate, body.
CommandTask task_render_preview(CallMessage message);

// The blocking body: keeps the gate hold in the thread's slot for its whole run and releases the
// token as soon as the render returns.
CommandResult render_preview_blocking(const AppHooks& app, RenderPreviewArgs args,
                                      std::optional<RenderTokenHold> token, RenderGate::Guard gate);

}  // namespace tervix::app
