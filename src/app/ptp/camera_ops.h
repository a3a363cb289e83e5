// The operations the camera commands run on a USB camera: opening it (find the device, claim its
// still-image interface, pick its pipes, open the PTP session, read DeviceInfo, note what is
// already on the card), closing the session, firing the shutter and fetching the new frame,
// fetching what appeared on the card since the last look, one object, one live-view frame,
// driving the focus and reading a vendor property. Each mutates the camera record and is called
// by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ptp/camera_lookup.h"
#include "app/ptp/transport.h"

namespace tervix::app::ptp {

struct CapturedFile {
    std::string name;  // as the camera reports it: outside input
    std::vector<std::uint8_t> bytes;
};

inline constexpr std::uint8_t kMassStorageClass = 8;
inline constexpr std::uint32_t kPanasonicCaptureParameter = 0x03000011;
inline constexpr std::uint32_t kPanasonicFocusProperty = 0x03010011;

// "the claimed interface has no active descriptor".
std::string no_active_descriptor_error();
// The event pipe of a claimed interface: the endpoint with that address when it points inward
// and carries interrupt transfers; none otherwise (the camera then has no event channel).
std::optional<std::uint8_t> open_camera_event_endpoint(
    const std::optional<std::vector<UsbEndpointInfo>>& endpoints, std::uint8_t address);

// Opens the camera with that key on the backend's bus, with an open PTP session.
std::expected<PtpCamera, std::string> open_ptp_camera(UsbBackend& backend, std::string_view key,
                                                      CameraDebug debug, PtpTimeouts timeouts = {});
void ptp_close_session(PtpCamera& camera);

std::expected<CapturedFile, std::string> ptp_capture_and_fetch(PtpCamera& camera);
std::expected<std::vector<CapturedFile>, std::string> ptp_fetch_new_objects(PtpCamera& camera);
std::expected<CapturedFile, std::string> ptp_get_object(PtpCamera& camera, std::uint32_t handle);
bool ptp_object_is_folder(PtpCamera& camera, std::uint32_t handle);

// One live-view JPEG (from its FF D8 through its FF D9); none when the body is busy.
std::expected<std::optional<std::vector<std::uint8_t>>, std::string> check_liveview_jpeg(
    PtpCamera& camera);
std::expected<void, std::string> panasonic_focus_drive(PtpCamera& camera, std::uint16_t value);
std::expected<PanasonicProperty, std::string> panasonic_read_property(PtpCamera& camera,
                                                                      std::uint32_t code);

}  // namespace tervix::app::ptp
