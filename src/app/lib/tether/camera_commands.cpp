/*
 * Runs the USB camera's scan, connect, disconnect, status and exposure commands and writes fetched
 * pictures to disk under names not yet taken. The connected camera lives in a session slot as a
 * shared pointer: a command copies it out under a short session access and then does its USB work
 * under the camera's own lock, so slow transfers do not hold the session. Connect fills the slot
 * and disconnect empties it before closing the device, which is why on_camera checks the device
 * again once it has the lock. Saving also advances the session's capture count, which numbers the
 * files.
 */
#include "app/lib/tether/camera_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/core.h>

#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/console_log.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/frame/records/results_devices.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/frame/text_files.h"
#include "app/lib/library/session_access.h"
#include "app/lib/tether/camera_command_parts.h"
#include "app/lib/tether/tether_files.h"
#include "app/ptp/scan.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoCamera = "no camera connected";
// Names tried after a taken collision name, at most.
constexpr int kMostNameTries = 100;

struct ExposureRow {
    std::uint32_t code;
};
// The only properties task_usb_camera_set_exposure will write. These are the codes that are read;
// the write goes to the code plus one, so 0x2000020 is set through 0x2000021.
constexpr std::uint32_t kExposureCodes[] = {0x2000020, 0x2000030, 0x2000040, 0x2000050};

// The returned sink holds its own copy of the hooks pointer, so it stays usable after the command
// that made it has ended.
ptp::CameraDebug camera_debug(AppHooksPtr app) {
    return [app](std::string_view line) { log_camera_debug(*app, line); };
}

// Both functions keep a reference to the camera, so the link must not outlive it and may be used
// only while the camera's lock is held. The callers here build it as a temporary inside on_camera,
// which meets both conditions.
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
        // Copies the size and the current value and moves the allowed list, since the property
        // read is discarded afterwards.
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

// Creates `target` exclusively and writes the bytes; a failed write removes the file again.
std::expected<void, int> write_new_file(const fs::path& target,
                                        std::span<const std::uint8_t> bytes) {
    // O_EXCL makes the check for an existing file and its creation one step, so an existing
    // picture is never overwritten. A taken name comes back as EEXIST, which save_camera_files
    // uses to try the next one.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(errno);
    // write may accept fewer bytes than asked. For 10 bytes of which 6 are taken, at becomes 6 and
    // the next call sends the remaining 4. Empty input skips the loop and leaves an empty file.
    std::size_t at = 0;
    int failure = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        // A signal that interrupts the call before anything was written is no failure; the same
        // range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so EIO stands in for it; without this case the loop
            // could spin without progress.
            failure = n < 0 ? errno : EIO;
            break;
        }
        at += static_cast<std::size_t>(n);
    }
    // Flushing before success is reported brings out errors that write itself did not show, such
    // as a full or failing disk.
    if (failure == 0 && ::fdatasync(fd) != 0) failure = errno;
    // The descriptor is closed on every path, and a close error counts only if nothing failed
    // earlier, so the first cause is the one reported.
    if (::close(fd) != 0 && failure == 0) failure = errno;
    // Removing the partial file frees the name again and keeps a truncated picture from passing
    // for a complete one.
    if (failure != 0) {
        ::unlink(target.c_str());
        return std::unexpected(failure);
    }
    return {};
}

// "P100.JPG" gives "P100". The fallback keeps a numbered name from starting with a bare dash.
std::string stem_of(std::string_view name) {
    const fs::path path(name);
    std::string stem = path.stem().string();
    return stem.empty() ? std::string("frame") : stem;
}

// Returned without its dot, because the numbered names add one themselves: "P100.JPG" gives "JPG".
// A name such as ".jpg" has no extension by the filesystem rules and gives an empty text.
std::string extension_of(std::string_view name) {
    std::string ext = fs::path(name).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return ext;
}

}  // namespace

namespace camera_parts {

// The held camera, taken out of the slot under a short session lock.
std::expected<std::shared_ptr<HeldCamera>, std::string> held_camera(const AppHooks& app) {
    // Copying the shared pointer keeps the HeldCamera alive after the session access ends, even if
    // a disconnect empties the slot meanwhile. An empty slot gives a null pointer, which is a
    // success and has to be tested apart from the error.
    return with_session(app, [](Session& session) -> std::shared_ptr<HeldCamera> {
        return session.usb_camera ? session.usb_camera->held : nullptr;
    });
}

CommandResult no_camera() {
    return std::unexpected(std::string(kNoCamera));
}

}  // namespace camera_parts

// Does nothing unless the debug flag is set, so callers need not test it themselves.
void log_camera_debug(const AppHooks& app, std::string_view message) {
    if (debug_flag()) emit_log(app, "debug", fmt::format("Camera: {}", message));
}

// ---- file names and saving ----

std::string camera_file_component(std::string_view name) {
    // Both slash styles are cut whatever the platform, so "DCIM/100\P1.JPG" becomes "P1.JPG" and
    // the name cannot lead out of the destination folder.
    const std::size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    // A drive prefix can remain without any slash: "C:P1.JPG" becomes "P1.JPG".
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        name.remove_prefix(2);
    }
    std::string out(name);
    for (char& c : out) {
        // open takes a C string, so a zero byte inside the name would end it early and create a
        // file under a shorter name.
        if (c == '\0') c = '_';
    }
    // An empty name, "." and ".." would point at the folder itself or its parent, so they are
    // replaced by a plain file name.
    if (out.empty() || out == "." || out == "..") return "frame";
    return out;
}

// Writes the files in order and returns their final paths. The first failure ends the call with
// its error; files handled before it stay on disk and stay counted in captures.
std::expected<std::vector<fs::path>, std::string> save_camera_files(
    Session& session, std::vector<FetchedFile> files, const std::optional<std::string>& dest,
    std::string_view pattern, std::string_view date) {
    // Kept apart from folder because the pattern applies only to a destination the caller named,
    // not to the watched folder.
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
    // A folder that already exists is no error here; missing parents are created along with it.
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    std::vector<fs::path> placed;
    for (const FetchedFile& file : files) {
        const std::string name = camera_file_component(file.name);
        // The number this file will have once it is counted; captures itself moves only after the
        // write has succeeded.
        const std::uint64_t seq = session.folder_tether.captures + 1;
        const std::string ext = extension_of(name);
        std::optional<fs::path> written;
        // Attempt 0 uses the camera's own name, and later ones add the number and then the
        // attempt. With 4 captures so far and "P1.JPG" taken, the next names are "P1-5.JPG",
        // "P1-5-2.JPG" and "P1-5-3.JPG", up to attempt 100.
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
                // Only a taken name is worth another try; a full disk or a missing permission
                // would fail for the next name as well.
                return std::unexpected(os_error_text(done.error()));
            }
        }
        if (!written) return std::unexpected(os_error_text(EEXIST));
        // Counted before placing, so the number passed below equals seq, and a failed placement
        // does not give the same number to the next file.
        ++session.folder_tether.captures;
        auto final_path =
            place_captured_file(*written, explicit_dest, explicit_dest ? pattern : "",
                                static_cast<std::uint32_t>(session.folder_tether.captures), date);
        if (!final_path) return std::unexpected(std::move(final_path.error()));
        placed.push_back(std::move(*final_path));
    }
    return placed;
}

// Keeps the first ten characters of the UTC timestamp without dashes, so one that starts with
// 2024-05-17 gives "20240517". The day is that of UTC, which can differ from the local one around
// midnight.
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
        // The report has to be built before scan.devices is moved into the result, since it reads
        // the list.
        result.report =
            ptp::usb_camera_scan_report(backend->description(), scan.devices, scan.seen);
        result.devices = std::move(scan.devices);
        return camera_parts::json_of(result);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_usb_camera_connect(CallMessage message) {
    auto key = UsbCameraConnectArgs::read<"key">(message);
    if (!key) co_return std::unexpected(std::move(key.error()));
    auto body = [app = message.app, key = std::move(*key)]() -> CommandResult {
        auto held = camera_parts::held_camera(*app);
        if (!held) return std::unexpected(std::move(held.error()));
        // An early refusal that spares the slow opening. The slot is not held from here to the
        // store below, so two overlapping connects can both pass; the later store then replaces
        // the earlier camera.
        if (*held) return std::unexpected("a camera is already connected; disconnect it first");
        // Opened without the session lock: enumeration and the session opening take a while.
        auto camera = ptp::open_ptp_camera(*ptp::program_usb_backend(), key, camera_debug(app));
        if (!camera) return std::unexpected(std::move(camera.error()));
        auto fresh = std::make_shared<HeldCamera>();
        // The description is taken while camera is still whole, before the next line moves it into
        // the held object.
        fresh->device = camera_device(camera->device_info);
        fresh->camera = std::move(*camera);
        const CameraStatus status = camera_status_record(fresh->device);
        for (const std::string& line : status.report_lines) {
            emit_log(*app, "info", fmt::format("Camera: {}", line));
        }
        std::shared_ptr<HeldCamera> replaced;
        // Only the pointer swap runs under the session access. The old camera is moved into
        // replaced so that its release does not happen in here.
        auto stored = with_session(*app, [&](Session& session) {
            if (session.usb_camera) replaced = std::move(session.usb_camera->held);
            session.usb_camera = UsbCameraConnection{fresh};
        });
        // A camera that an overlapping connect stored is released here, outside the session lock.
        replaced.reset();
        if (!stored) return std::unexpected(std::move(stored.error()));
        return camera_parts::json_of(status);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_usb_camera_disconnect(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        // Emptying the slot first means that commands starting now find no camera, while one
        // already running keeps its own pointer.
        auto taken = with_session(*app, [](Session& session) {
            std::shared_ptr<HeldCamera> held;
            if (session.usb_camera) held = std::move(session.usb_camera->held);
            session.usb_camera.reset();
            return held;
        });
        if (!taken) return std::unexpected(std::move(taken.error()));
        // Disconnecting with nothing connected is a success and also answers null.
        if (*taken) {
            // Waits for a running capture or exposure command to finish. The session has to be
            // closed while the device is still open, so the reset comes after it; a command that
            // waited for this lock then sees the empty device and answers as if no camera were
            // connected.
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
        auto held = camera_parts::held_camera(*app);
        if (!held) return std::unexpected(std::move(held.error()));
        return camera_parts::json_of(
            camera_status_record(*held ? std::optional((*held)->device) : std::nullopt));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_usb_camera_exposure(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        return camera_parts::on_camera(
            *app,
            [&](HeldCamera& held) -> CommandResult {
                return camera_parts::json_of(read_camera_exposure(*app, camera_link(held.camera)));
            },
            [] { return CommandResult(camera_parts::json_of(ExposureControls{})); });
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// Checks the code against the fixed list and the value against what the camera currently allows,
// writes it, and answers with the exposure read again afterwards. The camera's lock is held
// throughout, so no other on_camera command can run between the check and the write.
CommandTask task_usb_camera_set_exposure(CallMessage message) {
    auto code = UsbCameraSetExposureArgs::read<"code">(message);
    if (!code) co_return std::unexpected(std::move(code.error()));
    auto value = UsbCameraSetExposureArgs::read<"value">(message);
    if (!value) co_return std::unexpected(std::move(value.error()));
    auto body = [app = message.app, code = *code, value = *value]() -> CommandResult {
        return camera_parts::on_camera(
            *app,
            [&](HeldCamera& held) -> CommandResult {
                // Tested before any transfer, so an arbitrary property code from the caller never
                // reaches the camera.
                if (std::find(std::begin(kExposureCodes), std::end(kExposureCodes), code) ==
                    std::end(kExposureCodes)) {
                    return std::unexpected(
                        fmt::format("property {:#x} is not a settable exposure setting", code));
                }
                auto property = ptp::panasonic_read_property(held.camera, code);
                if (!property) return std::unexpected(std::move(property.error()));
                // The list comes from the read just above, not from an earlier answer, because the
                // values a body accepts can change with its state.
                if (std::find(property->allowed.begin(), property->allowed.end(), value) ==
                    property->allowed.end()) {
                    return std::unexpected(fmt::format(
                        "the body does not accept {:#x} for that setting right now", value));
                }
                // The payload uses the value size the camera just reported and names code + 1, the
                // same target as the transaction below.
                auto payload =
                    ptp::panasonic_property_payload(code + 1, property->value_size, value);
                // Collects a failure to build the payload and a failure to send it, so both pass
                // through the one warning and error return below.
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
                // Reading back reports what the camera holds now instead of echoing the requested
                // value.
                return camera_parts::json_of(read_camera_exposure(*app, camera_link(held.camera)));
            },
            camera_parts::no_camera);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
