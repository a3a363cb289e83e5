/*
 * Answers the small commands of the UI. A synchronous handler reads its arguments from the call's
 * message and settles the reply, returning at the first argument that fails; a task co_returns its
 * value or error instead. The commands share two process-wide atomic flags, which the setters here
 * change and the getters read. Window and shutdown work goes through the hooks in the message's
 * app, so this code only checks arguments and passes results on.
 */
#include "app/app_commands.h"
#include "base/json_write.h"

#include "base/version.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdlib>

#include "app/args.h"
#include "app/progress.h"
#include "engine/masks/brush_tip.h"
#include "engine/memory.h"

#ifndef TERVIX_REVISION
// A build that defines this itself must give a quoted string, since build_revision returns it as
// text.
#define TERVIX_REVISION "unknown"
#endif

namespace tervix::app {
namespace {

// Relaxed order is enough for both flags because each is a lone switch: no other data is published
// through it.
std::atomic<bool> g_debug{false};
std::atomic<bool> g_florence_cancel{false};

constexpr std::uint64_t kDenoiseTile = 256;
constexpr std::uint64_t kDenoiseOverlap = 32;

ArgumentRequest arg(const CallMessage& message, std::string_view key) {
    return {message.command, key, message};
}

CommandValue json_bool(bool value) {
    return CommandValue::json(value ? "true" : "false");
}

// Spans along one axis of the tile plan.
std::uint64_t tile_spans(std::uint64_t length) {
    // The side is rounded up to a multiple of 64 and is at least 64; 256 already fits and stays
    // 256.
    const std::uint64_t side = std::max<std::uint64_t>(64, (kDenoiseTile + 63) / 64 * 64);
    // Neighbouring tiles share an overlap on both sides, so each further tile advances 256 - 64 =
    // 192 pixels. The floor of 64 keeps the divisor below from being zero.
    const std::uint64_t step = std::max<std::uint64_t>(64, side - 2 * kDenoiseOverlap);
    // This return also protects the unsigned subtraction below, which would wrap for a length
    // under the side.
    if (length <= side) return 1;
    // The rest past the first tile is divided by the step, rounding up: 448 gives 1 + 383 / 192 =
    // 2, and 449 gives 1 + 384 / 192 = 3.
    return 1 + (length - side + step - 1) / step;
}

}  // namespace

// ---- program identity ----

std::string_view build_revision() {
    return TERVIX_REVISION;
}

std::string build_info_text() {
    return fmt::format("{} build {} ({})", display_version(base::kProgramVersion), kBuildNumber,
                       build_revision());
}

// ---- flags ----

bool debug_flag() {
    return g_debug.load(std::memory_order_relaxed);
}
void set_debug_flag(bool on) {
    g_debug.store(on, std::memory_order_relaxed);
}
bool debug_requested(const char* value) {
    // Any other text turns the flag on, including "false" and "00". The null test must come first,
    // as getenv returns null for an unset variable.
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}
bool florence_cancel_requested() {
    return g_florence_cancel.load(std::memory_order_relaxed);
}
void set_florence_cancel(bool raised) {
    g_florence_cancel.store(raised, std::memory_order_relaxed);
}

// ---- small calculations ----

std::uint64_t denoise_tile_count(std::uint64_t width, std::uint64_t height) {
    // An empty image needs its own answer, since tile_spans(0) is 1. For 6000 x 4000 the result is
    // 21 * 31 = 651.
    if (width == 0 || height == 0) return 0;
    return tile_spans(height) * tile_spans(width);
}

std::optional<std::filesystem::path> default_app_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    // Only an absolute XDG_DATA_HOME counts; an empty or relative one is passed over for the HOME
    // folder. The path is only composed here, neither created nor checked.
    if (xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') return std::nullopt;
        base = std::filesystem::path(home) / ".local" / "share";
    }
    return base / "com.zorvane.tervix";
}

std::optional<std::filesystem::path> console_log_path(const AppHooks& app) {
    // The hook wins when it is set. If it yields no folder, the default is not tried and the
    // result is none.
    auto dir = app.app_data_dir ? app.app_data_dir() : default_app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "tervix-console.log";
}

// ---- synchronous handlers ----

void cmd_build_info(CommandCall&& call) {
    // CommandValue::json is given finished JSON text, so the string has to be quoted and escaped
    // first.
    call.reply.settle(CommandValue::json(json::json_string_literal(build_info_text())));
}

void cmd_debug_at_launch(CommandCall&& call) {
    // Reads the flag as it stands now, so a change made through cmd_set_log_level shows here.
    call.reply.settle(json_bool(debug_flag()));
}

void cmd_set_log_level(CommandCall&& call) {
    auto debug = command_arg_bool(arg(call.message, "debug"));
    // The flag is stored only once the argument has been read, so a bad call leaves it unchanged.
    if (!debug) return call.reply.settle_error(debug.error());
    set_debug_flag(*debug);
    call.reply.settle(CommandValue::null());
}

void cmd_denoise_tiles(CommandCall&& call) {
    auto width = command_arg_usize(arg(call.message, "width"));
    if (!width) return call.reply.settle_error(width.error());
    auto height = command_arg_usize(arg(call.message, "height"));
    if (!height) return call.reply.settle_error(height.error());
    call.reply.settle(CommandValue::json(fmt::format("{}", denoise_tile_count(*width, *height))));
}

void cmd_chart_palette(CommandCall&& call) {
    // The built-in colour charts live in the engine's chart tables, which have not landed.
    call.reply.settle_error(not_built_text(call.message.command));
}

void cmd_brush_tip_preview(CommandCall&& call) {
    const auto& m = call.message;
    auto tip = command_arg_string(arg(m, "tip"));
    if (!tip) return call.reply.settle_error(tip.error());
    auto size = command_arg_usize(arg(m, "size"));
    if (!size) return call.reply.settle_error(size.error());
    // hardness, textureScale, textureDepth, textureAngle, read in this order.
    std::array<float, 4> dab{};
    // The order matters beyond reading: each value goes into the dab slot of the same index, and
    // the slots are passed to the engine by position.
    const std::array<const char*, 4> keys{"hardness", "textureScale", "textureDepth",
                                          "textureAngle"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto value = command_arg_f32(arg(m, keys[i]));
        if (!value) return call.reply.settle_error(value.error());
        dab[i] = *value;
    }
    // The preview is computed before settle is entered, so when it throws MemoryError the reply is
    // still open and the catch settles it for the first time. Other exceptions are not caught
    // here.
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
    // The reply is settled only after the hook has returned, so a refusal to quit reaches the
    // caller as an error.
    if (auto quit = app.quit(); !quit) return call.reply.settle_error(quit.error());
    call.reply.settle(CommandValue::null());
}

void cmd_set_maximize_button_rect(CommandCall&& call) {
    const auto& m = call.message;
    if (m.window_label.empty()) {
        return call.reply.settle_error("current webview is not a WebviewWindow");
    }
    ButtonRect rect;
    // Each key is paired with the address of its field, so one loop reads and checks all four. The
    // hook is not called until every one has been read.
    for (auto [key, field] : {std::pair{"x", &rect.x}, std::pair{"y", &rect.y},
                              std::pair{"w", &rect.w}, std::pair{"h", &rect.h}}) {
        auto value = command_arg_i32(arg(m, key));
        if (!value) return call.reply.settle_error(value.error());
        *field = *value;
    }
    // A negative origin or a size below 1 is no error: the hook then gets nullopt in place of a
    // rectangle. With w = 0, for example, the caller is still answered null if the hook succeeds.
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
    // An unresolved folder is answered with null, not with an error.
    if (!path) return call.reply.settle(CommandValue::null());
    // Invalid UTF-8 in the path becomes U+FFFD.
    std::string text;
    const std::string raw = path->string();
    for (std::size_t i = 0; i < raw.size();) {
        const auto c = static_cast<unsigned char>(raw[i]);
        // The lead byte gives the sequence length: 0xC3 means 2 and 0xE2 means 3. A length of 0
        // marks a byte that cannot start a sequence, such as a stray 0x82.
        std::size_t len = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 0;
        // A sequence cut off by the end of the path is refused here, before the loop below could
        // read past it.
        bool ok = len != 0 && i + len <= raw.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            ok = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
        }
        if (ok) {
            text.append(raw, i, len);
            i += len;
        } else {
            // Only one byte is skipped, so the bytes after it are examined afresh. 0xC3 followed
            // by "(" gives U+FFFD and "(", while a final 0xE2 0x82 gives two U+FFFD.
            text += "\xEF\xBF\xBD";
            ++i;
        }
    }
    call.reply.settle(CommandValue::json(json::json_string_literal(text)));
}

// ---- asynchronous tasks ----

CommandTask task_florence_cancel(CallMessage) {
    // This only raises the flag and answers at once, without waiting for a run to notice it.
    set_florence_cancel(true);
    co_return CommandValue::null();
}

CommandTask task_py_reset(CallMessage) {
    // The in-app Python console has not landed.
    co_return std::unexpected(not_built_text("py_reset"));
}

CommandTask task_update_check(CallMessage) {
    co_return std::unexpected(not_built_text("update_check"));
}

CommandTask task_serve_stop(CallMessage) {
    // No share server exists in this build, so none can be running: nothing to stop.
    co_return CommandValue::null();
}

CommandTask task_serve_status(CallMessage) {
    // No share server exists in this build, so none runs.
    co_return CommandValue::null();
}

CommandTask task_cancel_operation(CallMessage message) {
    // The message is taken by value, so the coroutine keeps its own copy across the suspension
    // below.
    auto id = command_arg_string(arg(message, "id"));
    if (!id) co_return std::unexpected(id.error());
    // A named body: g++ 12 mishandles temporaries inside a co_await expression.
    auto body = [token = std::move(*id)] { mark_operation_canceled(token); };
    // The body owns the token, moved out of id, and so does not depend on this frame's string.
    // Awaiting it means null is answered only after the mark has been made.
    co_await run_blocking(std::move(body));
    co_return CommandValue::null();
}

}  // namespace tervix::app
