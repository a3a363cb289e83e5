// The Tether group: camera tethering, the USB camera commands and the folder tether
// (app/lib/tether).
#include "app/lib/frame/command_groups.h"
#include "app/lib/tether/camera_commands.h"

namespace tervix::app {
namespace {

constexpr CommandGroup kTetherGroup = CommandGroup::Tether;

// One row per line, so that adding a command adds one line.
// clang-format off
constexpr CommandEntry kTetherRows[] = {
    task_command(kTetherGroup, "tether_poll", &task_tether_poll, &tether_poll_args),
    task_command(kTetherGroup, "tether_start", &task_tether_start, &TetherStartArgs::specs),
    task_command(kTetherGroup, "tether_stop", &task_tether_stop),
    task_command(kTetherGroup, "usb_camera_autofocus", &task_usb_camera_autofocus),
    task_command(kTetherGroup, "usb_camera_capture", &task_usb_camera_capture, &usb_camera_capture_args),
    task_command(kTetherGroup, "usb_camera_connect", &task_usb_camera_connect, &UsbCameraConnectArgs::specs),
    task_command(kTetherGroup, "usb_camera_disconnect", &task_usb_camera_disconnect),
    task_command(kTetherGroup, "usb_camera_exposure", &task_usb_camera_exposure),
    task_command(kTetherGroup, "usb_camera_focus_drive", &task_usb_camera_focus_drive, &UsbCameraFocusDriveArgs::specs),
    task_command(kTetherGroup, "usb_camera_liveview_frame", &task_usb_camera_liveview_frame),
    task_command(kTetherGroup, "usb_camera_liveview_start", &task_usb_camera_liveview_start),
    task_command(kTetherGroup, "usb_camera_liveview_stop", &task_usb_camera_liveview_stop),
    task_command(kTetherGroup, "usb_camera_poll", &task_usb_camera_poll, &usb_camera_poll_args),
    task_command(kTetherGroup, "usb_camera_scan", &task_usb_camera_scan),
    task_command(kTetherGroup, "usb_camera_set_exposure", &task_usb_camera_set_exposure, &UsbCameraSetExposureArgs::specs),
    task_command(kTetherGroup, "usb_camera_status", &task_usb_camera_status),
};
// clang-format on

}  // namespace

std::span<const CommandEntry> tether_group_commands() {
    return kTetherRows;
}

}  // namespace tervix::app
