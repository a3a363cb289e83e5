// The USB camera's capture and poll commands (see camera_commands.h).
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/records/results_devices.h"
#include "app/lib/library/session_access.h"
#include "app/lib/tether/camera_command_parts.h"
#include "app/lib/tether/camera_commands.h"
#include "app/lib/tether/tether_files.h"

namespace tervix::app {

namespace {

// The destination and name arguments of capture and poll.
struct CaptureArgs {
    // An empty dest counts as absent: save_and_import resets it and the poll tests for it before
    // it touches the camera.
    std::optional<std::string> dest;
    std::optional<std::string> pattern;
    std::optional<std::int64_t> collection;
    std::optional<bool> af;
};

// Capture reads all four, poll the first three.
constexpr ArgField<CaptureArgs> kCaptureFields[] = {
    optional_arg_field<&CaptureArgs::dest, &command_arg_path>("dest"),
    optional_arg_field<&CaptureArgs::pattern, &command_arg_path>("pattern"),
    optional_arg_field<&CaptureArgs::collection, &command_arg_i64>("collection"),
    optional_arg_field<&CaptureArgs::af, &command_arg_bool>("af"),
};
// The poll takes a prefix of kCaptureFields, so af has to stay the last entry. A field added
// before it shifts the cut, and this count must grow if the poll should read the new field too.
constexpr std::size_t kPollFieldCount = 3;

// With with_af false the span ends after collection, so args.af stays empty for a poll.
ArgResult<CaptureArgs> read_capture_args(const CallMessage& message, bool with_af) {
    return read_command_args<CaptureArgs>(
        message,
        std::span(kCaptureFields).first(with_af ? std::size(kCaptureFields) : kPollFieldCount));
}

// Turns the camera's files into FetchedFile records, moving names and bytes instead of copying
// them, and hands them to the tether step with save_camera_files as the function that writes them.
// The answer is the resulting batch as JSON.
CommandResult save_and_import(const AppHooks& app, std::vector<ptp::CapturedFile> fetched,
                              const CaptureArgs& args, const std::string& date) {
    std::vector<FetchedFile> files;
    for (ptp::CapturedFile& file : fetched) {
        files.push_back(FetchedFile{std::move(file.name), std::move(file.bytes)});
    }
    std::optional<std::string> dest = args.dest;
    if (dest && dest->empty()) dest.reset();
    std::optional<std::string> collection;
    // The tether step takes the collection as text, so an id of 12 is passed as "12" and an absent
    // one stays absent.
    if (args.collection) collection = std::to_string(*args.collection);
    auto batch = tether_capture_step(app, std::move(files), dest, args.pattern.value_or(""),
                                     collection, date, &save_camera_files);
    if (!batch) return std::unexpected(std::move(batch.error()));
    return camera_parts::json_of(*batch);
}

// Reads the running capture count under a session access of its own, for a poll that has nothing
// to save.
std::expected<std::uint32_t, std::string> capture_count(const AppHooks& app) {
    return with_session(app, [](Session& session) {
        return static_cast<std::uint32_t>(session.folder_tether.captures);
    });
}

}  // namespace

// ---- capture and poll ----

ArgSpecs usb_camera_capture_args() {
    return table_arg_specs<kCaptureFields>();
}
ArgSpecs usb_camera_poll_args() {
    // Cut from the capture specs by the same count the reader uses, so the declared and the parsed
    // arguments of a poll agree.
    return usb_camera_capture_args().first(kPollFieldCount);
}

CommandTask task_usb_camera_capture(CallMessage message) {
    auto args = read_capture_args(message, true);
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto body = [app = message.app, args = std::move(*args)]() -> CommandResult {
        const std::string date = tether_date_text();
        // on_camera passes back only a CommandResult, so the picture leaves the lambda through
        // this captured variable.
        std::optional<ptp::CapturedFile> fetched;
        auto fired = camera_parts::on_camera(
            *app,
            [&](HeldCamera& held) -> CommandResult {
                // Autofocus runs only when af is given and true. A refusal is logged as a warning
                // and the shutter is still fired, so it never fails the capture.
                if (args.af.value_or(false)) {
                    const std::uint32_t parameters[] = {camera_parts::kAutofocusParameter};
                    auto focused =
                        ptp::ptp_transaction(held.camera, ptp::kOpPanasonicAfAe, parameters, false);
                    if (!focused) {
                        emit_log(
                            *app, "warn",
                            fmt::format("Camera: AF before capture refused ({}); firing anyway",
                                        focused.error()));
                    }
                }
                auto file = ptp::ptp_capture_and_fetch(held.camera);
                if (!file) return std::unexpected(std::move(file.error()));
                fetched = std::move(*file);
                return CommandValue::null();
            },
            camera_parts::no_camera);
        // Also covers the case of no camera, which no_camera answers as an error. Past this line
        // the lambda has run to its end, so fetched holds a file and may be dereferenced.
        if (!fired) return fired;
        std::vector<ptp::CapturedFile> files;
        files.push_back(std::move(*fetched));
        // Saving happens after on_camera has returned, so the camera's lock is not held while
        // files are written and imported.
        return save_and_import(*app, std::move(files), args, date);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_usb_camera_poll(CallMessage message) {
    auto args = read_capture_args(message, false);
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto body = [app = message.app, args = std::move(*args)]() -> CommandResult {
        const std::string date = tether_date_text();
        auto watching = with_session(
            *app, [](Session& session) { return session.folder_tether.folder.has_value(); });
        if (!watching) return std::unexpected(std::move(watching.error()));
        std::vector<ptp::CapturedFile> files;
        // A poll needs somewhere to put files: a non-empty dest or a running folder watch. With
        // dest "" and no watch this is false, the camera is not asked at all, and the poll answers
        // with an empty batch instead of the error save_camera_files would give.
        const bool destination = (args.dest && !args.dest->empty()) || *watching;
        if (destination) {
            auto polled = camera_parts::on_camera(
                *app,
                [&](HeldCamera& held) -> CommandResult {
                    auto fresh = ptp::ptp_fetch_new_objects(held.camera);
                    if (!fresh) return std::unexpected(std::move(fresh.error()));
                    files = std::move(*fresh);
                    // With an empty camera slot the poll gets a null success, unlike a capture, so
                    // files stays empty and the answer below is an ordinary empty batch.
                    return CommandValue::null();
                },
                [] { return CommandResult(CommandValue::null()); });
            if (!polled) return polled;
        }
        // Reached without a destination, without a camera or with nothing new. The answer carries
        // no files but the current capture count, so it has the same shape as a poll that saved
        // something.
        if (files.empty()) {
            auto count = capture_count(*app);
            if (!count) return std::unexpected(std::move(count.error()));
            return camera_parts::json_of(CaptureBatch{{}, *count});
        }
        return save_and_import(*app, std::move(files), args, date);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
