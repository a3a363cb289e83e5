#include "app/lib/render_preview.h"

#include <fmt/format.h>

#include <mutex>

#include "app/lib/graph_arg.h"
#include "app/lib/log_events.h"
#include "app/lib/process_flags.h"
#include "app/slots.h"

namespace tervix::app {
namespace {

using Args = RenderPreviewArgs;

constexpr ArgField<Args> kFields[] = {
    arg_field<&Args::graph, &parse_graph_arg>("graph"),
    arg_field<&Args::image_id, &command_arg_string>("imageId"),
    optional_arg_field<&Args::mask_node, &command_arg_string>("maskNode"),
    optional_arg_field<&Args::full_res, &command_arg_bool>("fullRes"),
    optional_arg_field<&Args::roi, &command_arg_f64_list>("roi"),
    optional_arg_field<&Args::raw_encode, &command_arg_bool>("rawEncode"),
    optional_arg_field<&Args::gamut_view, &command_arg_bool>("gamutView"),
    optional_arg_field<&Args::mask_overlay, &command_arg_bool>("maskOverlay"),
    optional_arg_field<&Args::mask_overlay_opacity, &command_arg_f32>("maskOverlayOpacity"),
    optional_arg_field<&Args::mask_overlay_color, &command_arg_string>("maskOverlayColor"),
    optional_arg_field<&Args::preview_edge, &command_arg_usize>("previewEdge"),
    optional_arg_field<&Args::gesture_preview_edge, &command_arg_usize>("gesturePreviewEdge"),
    optional_arg_field<&Args::fast, &command_arg_bool>("fast"),
    optional_arg_field<&Args::cancel_token, &command_arg_string>("cancelToken"),
    optional_arg_field<&Args::settle_quality, &command_arg_u8>("settleQuality"),
};

struct PreviewImage {
    std::mutex mutex;
    std::string image_id;
};

PreviewImage& preview_image() {
    static PreviewImage* slot = new PreviewImage();
    return *slot;
}

}  // namespace

std::span<const ArgField<RenderPreviewArgs>> render_preview_arg_fields() {
    return kFields;
}

std::string current_preview_image() {
    auto& slot = preview_image();
    std::lock_guard lock(slot.mutex);
    return slot.image_id;
}

void set_current_preview_image(std::string image_id) {
    auto& slot = preview_image();
    std::lock_guard lock(slot.mutex);
    slot.image_id = std::move(image_id);
}

CommandTask task_render_preview(CallMessage message) {
    auto args = read_command_args(message, render_preview_arg_fields());
    if (!args) co_return std::unexpected(std::move(args.error()));
    // Before the gate: a waiting render can be cancelled, and a stack merge for the photograph
    // shown before sets itself aside.
    std::optional<RenderTokenHold> token;
    if (args->cancel_token) {
        auto held = register_render_token(*args->cancel_token);
        if (!held) co_return std::unexpected(std::move(held.error()));
        token.emplace(std::move(*held));
    }
    const auto asked = std::chrono::steady_clock::now();
    set_current_preview_image(args->image_id);
    // Named awaitables: g++ 12 mishandles temporaries inside a co_await expression.
    auto waiting = lock_render_gate();
    RenderGate::Guard gate = co_await std::move(waiting);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    if (waited > kLoggedGateWait && debug_flag()) {
        emit_log(*message.app, "debug",
                 fmt::format("render lock: waited {}ms behind another render", waited.count()));
    }
    auto body = [app = message.app, args = std::move(*args), token = std::move(token),
                 gate = std::move(gate)]() mutable {
        return render_preview_blocking(*app, std::move(args), std::move(token), std::move(gate));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandResult render_preview_blocking(const AppHooks&, RenderPreviewArgs,
                                      std::optional<RenderTokenHold> token,
                                      RenderGate::Guard gate) {
    // The source opening gives the gate up and takes it back around a slow decode through the
    // thread's slot; the slot is emptied, freeing the gate, however the body ends.
    const RenderGateSlotScope slot(std::move(gate));
    // The preview render itself comes with the preview render executor; until then the render
    // returns at once and its token goes.
    token.reset();
    return std::unexpected(not_built_text("render_preview"));
}

}  // namespace tervix::app
