// The editor preview command's front: its arguments, the cancel token it registers, the photograph
// it records as the one being previewed, its wait for the render gate (logged when long) and the
// hand-over of everything to its blocking body, which owns the token and the gate hold from then
// on.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/render_gate.h"
#include "app/lib/frame/render_tokens.h"
#include "app/lib/frame/task.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/preview_executor.h"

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

// Whether this thread is inside a preview render body: a stack merge run for that render sets
// itself aside once the latest request names another photograph.
bool preview_render_mark();
// Sets the thread's mark for its lifetime and clears it on every exit path.
class PreviewRenderMark {
public:
    PreviewRenderMark();
    ~PreviewRenderMark();
    PreviewRenderMark(const PreviewRenderMark&) = delete;
    PreviewRenderMark& operator=(const PreviewRenderMark&) = delete;
};

// The command task: arguments, token, current photograph, gate, body.
CommandTask task_render_preview(CallMessage message);

// The blocking body: keeps the gate hold in the thread's slot for its whole run, writes the
// console start line and the done or failed line (debug logging off; with it on, one debug start
// line), releases the token as soon as the render returns, and answers the preview envelope or
// the failure with its kind.
CommandResult render_preview_blocking(const AppHooks& app, RenderPreviewArgs args,
                                      std::optional<RenderTokenHold> token, RenderGate::Guard gate);

// The kind of a preview failure's text: the kind its decoder noted on this thread, else memory
// for a memory refusal, canceled for a cancelled render, else empty.
std::string failure_kind_of(std::string_view text);

// ---- the preview body and its memory ladder ----

// "render start image={} full={} roi={} mask={}" (and, for the debug line, " fast={} gamut={}
// overlay={} edges={}/{}"), the optionals written None or Some(value), the mask id quoted.
std::string render_start_line(const RenderPreviewArgs& args, bool debug);
// The executor's request with the command's defaults applied.
PreviewRequest preview_request_of(RenderPreviewArgs args);

// The edge of the next attempt after a memory refusal: 4096 after a full-resolution attempt, else
// 2048, 1024 and 512 below the edge tried; none when an attempt at 512 or less was refused.
std::optional<std::uint64_t> next_preview_rung(bool used_edge, std::uint64_t edge);
// "Preview reduced to {edge} pixels because {reason}", or for a 1:1 request "The 1:1 view does
// not fit in memory, so this is a {edge} pixel preview. {reason}".
std::string reduced_preview_notice(bool full_res, std::uint64_t edge, std::string_view reason);

// One attempt inside the memory scope "preview": at `edge` when `use_edge`, else at full
// resolution. A memory refusal (returned or thrown) comes back as its text.
std::expected<PreviewOutcome, std::string> run_preview_scoped(const AppHooks& app,
                                                              const PreviewRequest& request,
                                                              bool use_edge, std::uint64_t edge);
// The whole request: the cancel check, the session's buffers registered with the budget, the
// attempts down the ladder (the photograph's session caches freed before each retry), the
// one-time memory notice per photograph (the answer then carries no source identity), the render
// notes logged once each; a memory failure's text ends with ": " and the photograph's label.
std::expected<PreviewOutcome, std::string> render_preview_body(const AppHooks& app,
                                                               PreviewRequest request);

// ---- the test switch capping the budget ----

// `TERVIX_MEMORY_LIMIT_MB`: a whole number of MiB above 0 caps the memory budget of preview
// renders (one capped budget for the process); anything else leaves the budget alone.
inline constexpr std::string_view kMemoryLimitVariable = "TERVIX_MEMORY_LIMIT_MB";
std::optional<std::uint64_t> memory_limit_bytes(const char* value);
// The capped budget when the variable asks for one (read once per process), else null.
std::shared_ptr<engine::MemoryBudget> preview_memory_cap();

}  // namespace tervix::app
