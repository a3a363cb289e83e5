#include "app/lib/tether/camera_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <fmt/core.h>

#include "app/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/frame/records/results_devices.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/frame/text_files.h"
#include "app/lib/library/session_access.h"
#include "app/lib/services/console_log.h"
#include "app/lib/services/tether_files.h"
#include "app/ptp/scan.h"
#include "base/base64.h"
#include "io/decode.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoCamera = "no camera connected";
constexpr std::uint32_t kLiveViewOn = 0x0D000010;
constexpr std::uint32_t kLiveViewOff = 0x0D000011;
constexpr std::uint32_t kAutofocusParameter = 0x03000024;
constexpr std::chrono::milliseconds kLiveViewSettle{100};
// Names tried after a taken collision name, at most.
constexpr int kMostNameTries = 100;

struct ExposureRow {
    std::uint32_t code;
};
constexpr std::uint32_t kExposureCodes[] = {0x2000020, 0x2000030, 0x2000040, 0x2000050};

// Frames since start whose JPEG did not decode.
std::atomic<std::uint64_t> g_undecodable_liveview_frames{0};

ptp::CameraDebug camera_debug(AppHooksPtr app) {
    return [app](std::string_view line) { log_camera_debug(*app, line); };
}

// The held camera, taken out of the slot under a short session lock.
std::expected<std::shared_ptr<HeldCamera>, std::string> held_camera(const AppHooks& app) {
    return with_session(app, [](Session& session) -> std::shared_ptr<HeldCamera> {
        return session.usb_camera ? session.usb_camera->held : nullptr;
    });
}

// Runs `op` on the held camera under its lock; `none` answers when the slot is empty.
template <class Op, class None>
CommandResult on_camera(const AppHooks& app, Op&& op, None&& none) {
    auto held = held_camera(app);
    if (!held) return std::unexpected(std::move(held.error()));
    if (!*held) return none();
    std::lock_guard lock((*held)->lock);
    // A disconnect that ran while this waited for the camera has released it.
    if (!(*held)->camera.device) return none();
    return op(**held);
}

CommandResult no_camera() {
    return std::unexpected(std::string(kNoCamera));
}

CameraLink camera_link(ptp::PtpCamera& camera) {
    CameraLink link;
    link.vendor_extension_id = camera.device_info.vendor_extension_id;
    link.transaction = [&camera](std::uint16_t operation, std::span<const std::uint32_t> params) {
        return ptp::ptp_transaction(camera, operation, params, true);
    };
    link.read_vendor_property =
        [&camera](std::uint32_t code) -> std::expected<CameraProperty, std::string> {
        auto property = ptp::panasonic_read_property(camera, code);
        if (!property) return std::unexpected(std::move(property.error()));
        return CameraProperty{property->value_size, property->current,
                              std::move(property->allowed)};
    };
    return link;
}

CameraDevice camera_device(const ptp::PtpDeviceInfo& info) {
    return CameraDevice{info.manufacturer,         info.model,
                        info.serial_number,        info.vendor_extension_id,
                        info.operations_supported, ptp::camera_report_lines(info)};
}

CommandValue json_of(const auto& record) {
    return CommandValue::json(write_result(record));
}

// The destination and name arguments of capture and poll.
struct CaptureArgs {
    std::optional<std::string> dest;
    std::optional<std::string> pattern;
    std::optional<std::int64_t> collection;
    std::optional<bool> af;
};

ArgResult<CaptureArgs> read_capture_args(const CallMessage& message, bool with_af) {
    static constexpr ArgField<CaptureArgs> kFields[] = {
        optional_arg_field<&CaptureArgs::dest, &command_arg_string>("dest"),
        optional_arg_field<&CaptureArgs::pattern, &command_arg_string>("pattern"),
        optional_arg_field<&CaptureArgs::collection, &command_arg_i64>("collection"),
        optional_arg_field<&CaptureArgs::af, &command_arg_bool>("af"),
    };
    return read_command_args<CaptureArgs>(message, std::span(kFields).first(with_af ? 4 : 3));
}

CommandResult save_and_import(const AppHooks& app, std::vector<ptp::CapturedFile> fetched,
                              const CaptureArgs& args, const std::string& date) {
    std::vector<FetchedFile> files;
    for (ptp::CapturedFile& file : fetched) {
        files.push_back(FetchedFile{std::move(file.name), std::move(file.bytes)});
    }
    std::optional<std::string> dest = args.dest;
    if (dest && dest->empty()) dest.reset();
    std::optional<std::string> collection;
    if (args.collection) collection = std::to_string(*args.collection);
    auto batch = tether_capture_step(app, std::move(files), dest, args.pattern.value_or(""),
                                     collection, date, &save_camera_files);
    if (!batch) return std::unexpected(std::move(batch.error()));
    return json_of(*batch);
}

std::expected<std::uint32_t, std::string> capture_count(const AppHooks& app) {
    return with_session(app, [](Session& session) {
        return static_cast<std::uint32_t>(session.folder_tether.captures);
    });
}

// Creates `target` exclusively and writes the bytes; a failed write removes the file again.
std::expected<void, int> write_new_file(const fs::path& target,
                                        std::span<const std::uint8_t> bytes) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(errno);
    std::size_t at = 0;
    int failure = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = n < 0 ? errno : EIO;
            break;
        }
        at += static_cast<std::size_t>(n);
    }
    if (failure == 0 && ::fdatasync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        ::unlink(target.c_str());
        return std::unexpected(failure);
    }
    return {};
}

std::string stem_of(std::string_view name) {
    const fs::path path(name);
    std::string stem = path.stem().string();
    return stem.empty() ? std::string("frame") : stem;
}

std::string extension_of(std::string_view name) {
    std::string ext = fs::path(name).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return ext;
}

}  // namespace

void log_camera_debug(const AppHooks& app, std::string_view message) {
    if (debug_flag()) emit_log(app, "debug", fmt::format("Camera: {}", message));
}

// ---- file names and saving ----

std::string camera_file_component(std::string_view name) {
    const std::size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        name.remove_prefix(2);
    }
    std::string out(name);
    for (char& c : out) {
        if (c == '\0') c = '_';
    }
    if (out.empty() || out == "." || out == "..") return "frame";
    return out;
}

std::expected<std::vector<fs::path>, std::string> save_camera_files(
    Session& session, std::vector<FetchedFile> files, const std::optional<std::string>& dest,
    std::string_view pattern, std::string_view date) {
    std::optional<fs::path> explicit_dest;
    fs::path folder;
    if (dest && !dest->empty()) {
        explicit_dest = fs::path(*dest);
        folder = *explicit_dest;
    } else if (session.folder_tether.folder) {
        folder = *session.folder_tether.folder;
    } else {
        return std::unexpected(
            "choose a destination folder (or start a folder watch) before capturing");
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    std::vector<fs::path> placed;
    for (const FetchedFile& file : files) {
        const std::string name = camera_file_component(file.name);
        const std::uint64_t seq = session.folder_tether.captures + 1;
        const std::string ext = extension_of(name);
        std::optional<fs::path> written;
        for (int attempt = 0; attempt <= kMostNameTries && !written; ++attempt) {
            std::string candidate = name;
            if (attempt == 1) candidate = fmt::format("{}-{}.{}", stem_of(name), seq, ext);
            if (attempt > 1)
                candidate = fmt::format("{}-{}-{}.{}", stem_of(name), seq, attempt, ext);
            const fs::path target = folder / candidate;
            auto done = write_new_file(target, file.bytes);
            if (done) {
                written = target;
            } else if (done.error() != EEXIST) {
                return std::unexpected(os_error_text(done.error()));
            }
        }
        if (!written) return std::unexpected(os_error_text(EEXIST));
        ++session.folder_tether.captures;
        auto final_path =
            place_captured_file(*written, explicit_dest, explicit_dest ? pattern : "",
                                static_cast<std::uint32_t>(session.folder_tether.captures), date);
        if (!final_path) return std::unexpected(std::move(final_path.error()));
        placed.push_back(std::move(*final_path));
    }
    return placed;
}

std::string tether_date_text() {
    std::string date = utc_timestamp().substr(0, 10);
    std::erase(date, '-');
    return date;
}

// ---- scan, connection, status, exposure ----

CommandTask task_usb_camera_scan(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        const auto backend = ptp::program_usb_backend();
        ptp::UsbScan scan = ptp::scan_usb_cameras(backend);
        emit_log(*app, "info", ptp::usb_camera_scan_log_line(scan.devices, scan.seen));
        UsbScanResult result;
        result.report =
            ptp::usb_camera_scan_report(backend->description(), scan.devices, scan.seen);
        result.devices = std::move(scan.devices);
        return json_of(result);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_usb_camera_connect(CallMessage message) {
    auto key = command_arg_string(argument(message, "key"));
    if (!key) co_return std::unexpected(std::move(key.error()));
    auto body = [app = message.app, key = std::move(*key)]() -> CommandResult {
        auto held = held_camera(*app);
        if (!held) return std::unexpected(std::move(held.error()));
        if (*held) return std::unexpected("a camera is already connected; disconnect it first");
        // Opened without the session lock: enumeration and the session opening take a while.
        auto camera = ptp::open_ptp_camera(*ptp::program_usb_backend(), key, camera_debug(app));
        if (!camera) return std::unexpected(std::move(camera.error()));
        auto fresh = std::make_shared<HeldCamera>();
        fresh->device = camera_device(camera->device_info);
        fresh->camera = std::move(*camera);
        const CameraStatus status = camera_status_record(fresh->device);
        for (const std::string& line : status.report_lines) {
            emit_log(*app, "info", fmt::format("Camera: {}", line));
        }
        std::shared_ptr<HeldCamera> replaced;
        auto stored = with_session(*app, [&](Session& session) {
            if (session.usb_camera) replaced = std::move(session.usb_camera->held);
            session.usb_camera = UsbCameraConnection{fresh};
        });
        // A camera that an overlapping connect stored is released here, outside the session lock.
        replaced.reset();
        if (!stored) return std::unexpected(std::move(stored.error()));
        return json_of(status);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_usb_camera_disconnect(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        auto taken = with_session(*app, [](Session& session) {
            std::shared_ptr<HeldCamera> held;
            if (session.usb_camera) held = std::move(session.usb_camera->held);
            session.usb_camera.reset();
            return held;
        });
        if (!taken) return std::unexpected(std::move(taken.error()));
        if (*taken) {
            std::lock_guard lock((*taken)->lock);
            ptp::ptp_close_session((*taken)->camera);
            (*taken)->camera.device.reset();  // releases the interface and the device
        }
        return CommandValue::null();
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_usb_camera_status(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        auto held = held_camera(*app);
        if (!held) return std::unexpected(std::move(held.error()));
        return json_of(camera_status_record(*held ? std::optional((*held)->device) : std::nullopt));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_usb_camera_exposure(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        return on_camera(
            *app,
            [&](HeldCamera& held) -> CommandResult {
                return json_of(read_camera_exposure(*app, camera_link(held.camera)));
            },
            [] { return CommandResult(json_of(ExposureControls{})); });
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_usb_camera_set_exposure(CallMessage message) {
    auto code = command_arg_u32(argument(message, "code"));
    if (!code) co_return std::unexpected(std::move(code.error()));
    auto value = command_arg_u32(argument(message, "value"));
    if (!value) co_return std::unexpected(std::move(value.error()));
    auto body = [app = message.app, code = *code, value = *value]() -> CommandResult {
        return on_camera(
            *app,
            [&](HeldCamera& held) -> CommandResult {
                if (std::find(std::begin(kExposureCodes), std::end(kExposureCodes), code) ==
                    std::end(kExposureCodes)) {
                    return std::unexpected(
                        fmt::format("property {:#x} is not a settable exposure setting", code));
                }
                auto property = ptp::panasonic_read_property(held.camera, code);
                if (!property) return std::unexpected(std::move(property.error()));
                if (std::find(property->allowed.begin(), property->allowed.end(), value) ==
                    property->allowed.end()) {
                    return std::unexpected(fmt::format(
                        "the body does not accept {:#x} for that setting right now", value));
                }
                auto payload =
                    ptp::panasonic_property_payload(code + 1, property->value_size, value);
                std::expected<void, std::string> sent;
                if (!payload) {
                    sent = std::unexpected(std::move(payload.error()));
                } else {
                    sent = ptp::ptp_transaction_send_data(held.camera, ptp::kOpPanasonicSetProperty,
                                                          code + 1, *payload);
                }
                if (!sent) {
                    emit_log(*app, "warn", fmt::format("Camera: set failed: {}", sent.error()));
                    return std::unexpected(std::move(sent.error()));
                }
                return json_of(read_camera_exposure(*app, camera_link(held.camera)));
            },
            no_camera);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// ---- capture and poll ----

CommandTask task_usb_camera_capture(CallMessage message) {
    auto args = read_capture_args(message, true);
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto body = [app = message.app, args = std::move(*args)]() -> CommandResult {
        const std::string date = tether_date_text();
        std::optional<ptp::CapturedFile> fetched;
        auto fired = on_camera(
            *app,
            [&](HeldCamera& held) -> CommandResult {
                if (args.af.value_or(false)) {
                    const std::uint32_t parameters[] = {kAutofocusParameter};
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
            no_camera);
        if (!fired) return fired;
        std::vector<ptp::CapturedFile> files;
        files.push_back(std::move(*fetched));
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
        const bool destination = (args.dest && !args.dest->empty()) || *watching;
        if (destination) {
            auto polled = on_camera(
                *app,
                [&](HeldCamera& held) -> CommandResult {
                    auto fresh = ptp::ptp_fetch_new_objects(held.camera);
                    if (!fresh) return std::unexpected(std::move(fresh.error()));
                    files = std::move(*fresh);
                    return CommandValue::null();
                },
                [] { return CommandResult(CommandValue::null()); });
            if (!polled) return polled;
        }
        if (files.empty()) {
            auto count = capture_count(*app);
            if (!count) return std::unexpected(std::move(count.error()));
            return json_of(CaptureBatch{{}, *count});
        }
        return save_and_import(*app, std::move(files), args, date);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// ---- live view and focus ----

CommandTask task_usb_camera_liveview_start(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        return on_camera(
            *app,
            [](HeldCamera& held) -> CommandResult {
                const std::uint32_t on[] = {kLiveViewOn};
                auto started =
                    ptp::ptp_transaction(held.camera, ptp::kOpPanasonicLiveView, on, false);
                if (!started) return std::unexpected(std::move(started.error()));
                std::this_thread::sleep_for(kLiveViewSettle);
                return CommandValue::null();
            },
            no_camera);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_usb_camera_liveview_stop(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        return on_camera(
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

CommandTask task_usb_camera_liveview_frame(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        return on_camera(
            *app,
            [&](HeldCamera& held) -> CommandResult {
                auto frame = ptp::check_liveview_jpeg(held.camera);
                if (!frame) return std::unexpected(std::move(frame.error()));
                if (!*frame) return CommandValue::null();
                const std::vector<std::uint8_t>& jpeg = **frame;
                if (!io::decode_live_view_frame(jpeg)) {
                    const std::uint64_t count = g_undecodable_liveview_frames.fetch_add(1) + 1;
                    if (count == 1 || count % 30 == 0) {
                        emit_log(*app, "warn",
                                 fmt::format("Camera: {} live view frame(s) arrived undecodable; "
                                             "skipped",
                                             count));
                    }
                    return CommandValue::null();
                }
                std::string answer = "\"data:image/jpeg;base64,";
                base::append_base64(answer, jpeg);
                answer += '"';
                return CommandValue::json(std::move(answer));
            },
            no_camera);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_usb_camera_autofocus(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        return on_camera(
            *app,
            [](HeldCamera& held) -> CommandResult {
                const std::uint32_t parameters[] = {kAutofocusParameter};
                auto focused =
                    ptp::ptp_transaction(held.camera, ptp::kOpPanasonicAfAe, parameters, false);
                if (focused) return CommandValue::null();
                if (focused.error().ends_with("general error") ||
                    focused.error().ends_with("invalid parameter")) {
                    return std::unexpected(
                        "the body refused autofocus; switch the body or lens to AF first");
                }
                return std::unexpected(std::move(focused.error()));
            },
            no_camera);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_usb_camera_focus_drive(CallMessage message) {
    auto mode = command_arg_u16(argument(message, "mode"));
    if (!mode) co_return std::unexpected(std::move(mode.error()));
    auto body = [app = message.app, mode = *mode]() -> CommandResult {
        return on_camera(
            *app,
            [mode](HeldCamera& held) -> CommandResult {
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
            no_camera);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
