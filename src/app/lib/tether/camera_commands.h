// The USB camera commands: scan, connect, status, disconnect, exposure read and write, capture,
// poll, live view, autofocus and focus drive, each an asynchronous command whose work runs on the
// blocking pool.
//
// The held camera has a lock of its own: the session keeps only a shared handle on it, taken and
// released under the session lock in a moment, so that a capture (which may wait 30 s for the
// frame) holds the camera, never the session, and previews and other commands go on meanwhile.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_entry.h"
#include "app/lib/frame/task.h"
#include "app/lib/tether/camera_steps.h"
#include "app/ptp/camera_ops.h"

namespace tervix::app {

// The camera in the session's slot, with its own lock.
struct HeldCamera {
    std::mutex lock;        // held for every exchange with the camera
    ptp::PtpCamera camera;  // only under `lock`
    CameraDevice device;    // fixed at connect; read without the lock
};

// "Camera: " and the message at level "debug", only while debug logging is on.
void log_camera_debug(const AppHooks& app, std::string_view message);

// ---- file names from the camera (outside input) ----

// The camera's name reduced to one safe component: the part after the last "/" or "\", any drive
// prefix dropped, NUL bytes replaced; "frame" when nothing usable is left.
std::string camera_file_component(std::string_view name);
// Writes the fetched files into the destination (none: the watched folder) under their camera
// names, a taken name getting "{stem}-{count}.{ext}", each created exclusively (never over a
// file) and removed again when its write fails; raises the session's capture count per file and
// places it by the pattern when the destination was given. Runs under the session lock.
std::expected<std::vector<std::filesystem::path>, std::string> save_camera_files(
    Session& session, std::vector<FetchedFile> files, const std::optional<std::string>& dest,
    std::string_view pattern, std::string_view date);
// The date of "{date}": the UTC date as eight digits.
std::string tether_date_text();

// ---- the commands ----

CommandTask task_usb_camera_scan(CallMessage message);
using UsbCameraConnectArgs = ArgList<Arg<"key", &command_arg_string>>;
CommandTask task_usb_camera_connect(CallMessage message);
CommandTask task_usb_camera_disconnect(CallMessage message);
CommandTask task_usb_camera_status(CallMessage message);
CommandTask task_usb_camera_exposure(CallMessage message);
using UsbCameraSetExposureArgs =
    ArgList<Arg<"code", &command_arg_u32>, Arg<"value", &command_arg_u32>>;
CommandTask task_usb_camera_set_exposure(CallMessage message);
// dest?, pattern?, collection?, af?; poll takes the first three.
ArgSpecs usb_camera_capture_args();
ArgSpecs usb_camera_poll_args();
CommandTask task_usb_camera_capture(CallMessage message);
CommandTask task_usb_camera_poll(CallMessage message);
CommandTask task_usb_camera_liveview_start(CallMessage message);
CommandTask task_usb_camera_liveview_frame(CallMessage message);
CommandTask task_usb_camera_liveview_stop(CallMessage message);
CommandTask task_usb_camera_autofocus(CallMessage message);
using UsbCameraFocusDriveArgs = ArgList<Arg<"mode", &command_arg_u16>>;
CommandTask task_usb_camera_focus_drive(CallMessage message);

// ---- the folder tether ----

using TetherStartArgs = ArgList<Arg<"folder", &command_arg_path>>;
CommandTask task_tether_start(CallMessage message);
CommandTask task_tether_stop(CallMessage message);
// dest?, pattern?, collection?.
ArgSpecs tether_poll_args();
CommandTask task_tether_poll(CallMessage message);

}  // namespace tervix::app
