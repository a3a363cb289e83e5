// The App group: the small application commands. Version and debug information, small
// calculations for the UI, shutdown, the snap-layout button rectangle, the console log's location
// and the switches of a few background services. Nine answer synchronously on the calling thread;
// the rest are tasks.
#include <array>
#include <utility>

#include <fmt/format.h>

#include "app/api/local_api.h"
#include "app/lib/export/denoise_tiles.h"
#include "app/lib/frame/app_paths.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_groups.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/frame/program_info.h"
#include "app/lib/presets/chart_commands.h"
#include "app/lib/services/script_files.h"
#include "app/lib/services/share_commands.h"
#include "app/lib/services/update_commands.h"
#include "base/json_write.h"
#include "base/text.h"
#include "engine/masks/brush_tip.h"
#include "engine/memory.h"

namespace tervix::app {
namespace {

CommandValue command_bool(bool value) {
    return CommandValue::json(value ? "true" : "false");
}

// ---- synchronous handlers ----

void cmd_build_info(CommandCall&& call) {
    call.reply.settle(CommandValue::json(json::json_string_literal(build_info_text())));
}

void cmd_debug_at_launch(CommandCall&& call) {
    call.reply.settle(command_bool(debug_flag()));
}

using SetLogLevelArgs = ArgList<Arg<"debug", &command_arg_bool>>;

void cmd_set_log_level(CommandCall&& call) {
    auto debug = SetLogLevelArgs::read<"debug">(call.message);
    if (!debug) return call.reply.settle_error(debug.error());
    set_debug_flag(*debug);
    call.reply.settle(CommandValue::null());
}

using DenoiseTilesArgs =
    ArgList<Arg<"width", &command_arg_usize>, Arg<"height", &command_arg_usize>>;

void cmd_denoise_tiles(CommandCall&& call) {
    auto width = DenoiseTilesArgs::read<"width">(call.message);
    if (!width) return call.reply.settle_error(width.error());
    auto height = DenoiseTilesArgs::read<"height">(call.message);
    if (!height) return call.reply.settle_error(height.error());
    call.reply.settle(CommandValue::json(fmt::format("{}", vision::denoise_tile_count(*width, *height))));
}

void cmd_chart_palette(CommandCall&& call) {
    call.reply.settle(CommandValue::json(write_chart_palette(engine::build_chart_palette())));
}

using BrushTipPreviewArgs =
    ArgList<Arg<"tip", &command_arg_string>, Arg<"size", &command_arg_usize>,
            Arg<"hardness", &command_arg_f32>, Arg<"textureScale", &command_arg_f32>,
            Arg<"textureDepth", &command_arg_f32>, Arg<"textureAngle", &command_arg_f32>>;

void cmd_brush_tip_preview(CommandCall&& call) {
    const auto& m = call.message;
    auto tip = BrushTipPreviewArgs::read<"tip">(m);
    if (!tip) return call.reply.settle_error(tip.error());
    auto size = BrushTipPreviewArgs::read<"size">(m);
    if (!size) return call.reply.settle_error(size.error());
    // hardness, textureScale, textureDepth, textureAngle, read in this order.
    std::array<float, 4> dab{};
    const std::array<ArgResult<float> (*)(const CallMessage&), 4> readers{
        &BrushTipPreviewArgs::read<"hardness">, &BrushTipPreviewArgs::read<"textureScale">,
        &BrushTipPreviewArgs::read<"textureDepth">, &BrushTipPreviewArgs::read<"textureAngle">};
    for (std::size_t i = 0; i < readers.size(); ++i) {
        auto value = readers[i](m);
        if (!value) return call.reply.settle_error(value.error());
        dab[i] = *value;
    }
    try {
        call.reply.settle(CommandValue::bytes(
            engine::brush_tip_preview_bytes(*tip, *size, dab[0], dab[1], dab[2], dab[3])));
    } catch (const engine::MemoryError& refusal) {
        call.reply.settle_error(refusal.message());
    }
}

void cmd_quit_app(CommandCall&& call) {
    const auto& app = *call.message.app;
    if (!app.quit) return call.reply.settle_error("the application handle is not available");
    if (auto quit = app.quit(); !quit) return call.reply.settle_error(quit.error());
    call.reply.settle(CommandValue::null());
}

using MaximizeRectArgs = ArgList<Arg<"x", &command_arg_i32>, Arg<"y", &command_arg_i32>,
                                 Arg<"w", &command_arg_i32>, Arg<"h", &command_arg_i32>>;

void cmd_set_maximize_button_rect(CommandCall&& call) {
    const auto& m = call.message;
    if (m.window_label.empty()) {
        return call.reply.settle_error("current webview is not a WebviewWindow");
    }
    ButtonRect rect;
    using Read = ArgResult<std::int32_t> (*)(const CallMessage&);
    for (auto [read, field] :
         {std::pair<Read, std::int32_t*>{&MaximizeRectArgs::read<"x">, &rect.x},
          std::pair<Read, std::int32_t*>{&MaximizeRectArgs::read<"y">, &rect.y},
          std::pair<Read, std::int32_t*>{&MaximizeRectArgs::read<"w">, &rect.w},
          std::pair<Read, std::int32_t*>{&MaximizeRectArgs::read<"h">, &rect.h}}) {
        auto value = read(m);
        if (!value) return call.reply.settle_error(value.error());
        *field = *value;
    }
    const bool valid = rect.x >= 0 && rect.y >= 0 && rect.w >= 1 && rect.h >= 1;
    if (m.app->set_maximize_button_rect) {
        auto placed = m.app->set_maximize_button_rect(m.window_label,
                                                      valid ? std::optional(rect) : std::nullopt);
        if (!placed) return call.reply.settle_error(placed.error());
    }
    call.reply.settle(CommandValue::null());
}

void cmd_console_log_file(CommandCall&& call) {
    auto path = console_log_path(*call.message.app);
    if (!path) return call.reply.settle(CommandValue::null());
    // Invalid UTF-8 in the path becomes U+FFFD.
    call.reply.settle(
        CommandValue::json(json::json_string_literal(base::utf8_lossy(path->string()))));
}

// ---- asynchronous tasks ----

CommandTask task_api_stop(CallMessage) {
    // A named body: g++ 12 mishandles temporaries inside a co_await expression.
    auto body = [] { return stop_local_api(); };
    auto stopped = co_await run_blocking(std::move(body));
    if (!stopped) co_return std::unexpected(stopped.error());
    co_return CommandValue::null();
}

CommandTask task_florence_cancel(CallMessage) {
    set_florence_cancel(true);
    co_return CommandValue::null();
}

// ---- the rows ----

constexpr CommandGroup kAppGroup = CommandGroup::App;

// One row per line, so that adding a command adds one line.
// clang-format off
constexpr CommandEntry kAppRows[] = {
    task_command(kAppGroup, "api_stop", &task_api_stop),
    sync_command(kAppGroup, "brush_tip_preview", &cmd_brush_tip_preview, &BrushTipPreviewArgs::specs),
    sync_command(kAppGroup, "build_info", &cmd_build_info),
    sync_command(kAppGroup, "chart_palette", &cmd_chart_palette),
    sync_command(kAppGroup, "console_log_file", &cmd_console_log_file),
    sync_command(kAppGroup, "debug_at_launch", &cmd_debug_at_launch),
    sync_command(kAppGroup, "denoise_tiles", &cmd_denoise_tiles, &DenoiseTilesArgs::specs),
    task_command(kAppGroup, "florence_cancel", &task_florence_cancel),
    task_command(kAppGroup, "py_reset", &task_py_reset),
    sync_command(kAppGroup, "quit_app", &cmd_quit_app),
    task_command(kAppGroup, "serve_status", &task_serve_status),
    task_command(kAppGroup, "serve_stop", &task_serve_stop),
    sync_command(kAppGroup, "set_log_level", &cmd_set_log_level, &SetLogLevelArgs::specs),
    sync_command(kAppGroup, "set_maximize_button_rect", &cmd_set_maximize_button_rect, &MaximizeRectArgs::specs),
    task_command(kAppGroup, "update_check", &task_update_check),
};
// clang-format on

}  // namespace

std::span<const CommandEntry> app_group_commands() {
    return kAppRows;
}

}  // namespace tervix::app
