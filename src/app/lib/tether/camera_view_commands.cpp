// The USB camera's live view and focus commands (see camera_commands.h).
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/tether/camera_command_parts.h"
#include "app/lib/tether/camera_commands.h"
#include "base/base64.h"
#include "io/decode.h"

namespace tervix::app {

namespace {

// On and off are two parameters of the same vendor operation, not two operations.
constexpr std::uint32_t kLiveViewOn = 0x0D000010;
constexpr std::uint32_t kLiveViewOff = 0x0D000011;
constexpr std::chrono::milliseconds kLiveViewSettle{100};

// Frames since start whose JPEG did not decode.
std::atomic<std::uint64_t> g_undecodable_liveview_frames{0};

}  // namespace

// ---- live view and focus ----

CommandTask task_usb_camera_liveview_start(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        return camera_parts::on_camera(
            *app,
            [](HeldCamera& held) -> CommandResult {
                const std::uint32_t on[] = {kLiveViewOn};
                auto started =
                    ptp::ptp_transaction(held.camera, ptp::kOpPanasonicLiveView, on, false);
                if (!started) return std::unexpected(std::move(started.error()));
                // Reached only after the camera accepted the switch. The wait is part of the
                // command, so the caller gets its answer no sooner than 100 ms after that and can
                // then ask for the first frame.
                std::this_thread::sleep_for(kLiveViewSettle);
                return CommandValue::null();
            },
            camera_parts::no_camera);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// Differs from the other commands here in its fallback: where they pass no_camera, this one
// answers null, so stopping live view with no camera held succeeds. A refused switch on a held
// camera is still an error.
CommandTask task_usb_camera_liveview_stop(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        return camera_parts::on_camera(
            *app,
            [](HeldCamera& held) -> CommandResult {
                const std::uint32_t off[] = {kLiveViewOff};
                auto stopped =
                    ptp::ptp_transaction(held.camera, ptp::kOpPanasonicLiveView, off, false);
                if (!stopped) return std::unexpected(std::move(stopped.error()));
                return CommandValue::null();
            },
            [] { return CommandResult(CommandValue::null()); });
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// Has three outcomes: an error when the exchange failed, null when there is no picture to show
// this time, and otherwise a JSON string with the JPEG as a data URL. A caller that polls must
// take null as "ask again", not as the end of live view.
CommandTask task_usb_camera_liveview_frame(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        return camera_parts::on_camera(
            *app,
            [&](HeldCamera& held) -> CommandResult {
                auto frame = ptp::check_liveview_jpeg(held.camera);
                if (!frame) return std::unexpected(std::move(frame.error()));
                // The result is nested: the outer level carries the error, the inner one says
                // whether a frame came at all. Both must be checked before the double dereference
                // below.
                if (!*frame) return CommandValue::null();
                // A reference into `frame`, which has to outlive the encoding below; it spares a
                // copy of the picture.
                const std::vector<std::uint8_t>& jpeg = **frame;
                // Decoded only to learn that it is a picture; the answer carries the camera's bytes.
                if (!io::decode_image_bytes(jpeg)) {
                    // fetch_add returns the value before the addition, hence the + 1. Frames 1,
                    // 30, 60 and so on are logged and 2 to 29 stay silent, so a stream of bad
                    // frames does not flood the log. The count is shared by all live view sessions
                    // and is not reset by a new start.
                    const std::uint64_t count = g_undecodable_liveview_frames.fetch_add(1) + 1;
                    if (count == 1 || count % 30 == 0) {
                        emit_log(*app, "warn",
                                 fmt::format("Camera: {} live view frame(s) arrived undecodable; "
                                             "skipped",
                                             count));
                    }
                    return CommandValue::null();
                }
                // The value is handed over as finished JSON, so the quotes are written by hand.
                // Nothing needs escaping, because neither the prefix nor the base64 alphabet
                // contains a quote or a backslash.
                std::string answer = "\"data:image/jpeg;base64,";
                base::append_base64(answer, jpeg);
                answer += '"';
                return CommandValue::json(std::move(answer));
            },
            camera_parts::no_camera);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_usb_camera_autofocus(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        return camera_parts::on_camera(
            *app,
            [](HeldCamera& held) -> CommandResult {
                const std::uint32_t parameters[] = {camera_parts::kAutofocusParameter};
                auto focused =
                    ptp::ptp_transaction(held.camera, ptp::kOpPanasonicAfAe, parameters, false);
                if (focused) return CommandValue::null();
                // The cause is recognised by the end of the error text, so these endings must stay
                // in step with the wording of the PTP layer. Other errors pass through unchanged.
                if (focused.error().ends_with("general error") ||
                    focused.error().ends_with("invalid parameter")) {
                    return std::unexpected(
                        "the body refused autofocus; switch the body or lens to AF first");
                }
                return std::unexpected(std::move(focused.error()));
            },
            camera_parts::no_camera);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_usb_camera_focus_drive(CallMessage message) {
    // Read before the body is built, so a missing or malformed mode is answered without touching
    // the camera.
    auto mode = UsbCameraFocusDriveArgs::read<"mode">(message);
    if (!mode) co_return std::unexpected(std::move(mode.error()));
    auto body = [app = message.app, mode = *mode]() -> CommandResult {
        return camera_parts::on_camera(
            *app,
            [mode](HeldCamera& held) -> CommandResult {
                // Makes two attempts at most, the second only after "invalid parameter". If that
                // one fails the same way, the caller gets the hint about MF; if it fails
                // differently, say with a lost connection, `driven` holds the new error and the
                // check further down returns it.
                auto driven = ptp::panasonic_focus_drive(held.camera, mode);
                if (!driven && driven.error().ends_with("invalid parameter")) {
                    driven = ptp::panasonic_focus_drive(held.camera, mode);
                    if (!driven && driven.error().ends_with("invalid parameter")) {
                        return std::unexpected(
                            "the body refused the focus drive; if it is in AF, switch to MF to "
                            "drive by hand");
                    }
                }
                if (!driven) return std::unexpected(std::move(driven.error()));
                return CommandValue::null();
            },
            camera_parts::no_camera);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
