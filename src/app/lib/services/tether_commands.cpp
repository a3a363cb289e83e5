// The Tether group: camera tethering. None of its commands is built yet: each answers
// "<name> is not built yet" until its row gets a task.
#include "app/lib/frame/command_groups.h"

namespace tervix::app {
namespace {

constexpr CommandGroup kGroup = CommandGroup::Tether;

// One row per line, so that adding a command adds one line.
// clang-format off
constexpr CommandEntry kRows[] = {
    unbuilt_command(kGroup, "tether_poll"),
    unbuilt_command(kGroup, "tether_start"),
    unbuilt_command(kGroup, "tether_stop"),
    unbuilt_command(kGroup, "usb_camera_autofocus"),
    unbuilt_command(kGroup, "usb_camera_capture"),
    unbuilt_command(kGroup, "usb_camera_connect"),
    unbuilt_command(kGroup, "usb_camera_disconnect"),
    unbuilt_command(kGroup, "usb_camera_exposure"),
    unbuilt_command(kGroup, "usb_camera_focus_drive"),
    unbuilt_command(kGroup, "usb_camera_liveview_frame"),
    unbuilt_command(kGroup, "usb_camera_liveview_start"),
    unbuilt_command(kGroup, "usb_camera_liveview_stop"),
    unbuilt_command(kGroup, "usb_camera_poll"),
    unbuilt_command(kGroup, "usb_camera_scan"),
    unbuilt_command(kGroup, "usb_camera_set_exposure"),
    unbuilt_command(kGroup, "usb_camera_status"),
};
// clang-format on

}  // namespace

std::span<const CommandEntry> tether_group_commands() {
    return kRows;
}

}  // namespace tervix::app
