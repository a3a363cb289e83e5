// Finding the camera the pages named: the device id text of a USB device and the search of the
// bus listing for the device with that id that offers a still-image interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ptp/usb_backend.h"

namespace tervix::app::ptp {

// The USB still-image (PTP) interface class.
inline constexpr std::uint8_t kStillImageClass = 6;

// The id of a device: vendor and product as four lower-case hexadecimal digits, the bus
// identifier, and the address in decimal, joined by ":" ("1234:abcd:1:7").
std::string usb_device_key(const UsbDeviceEntry& device);

// True when one of the device's interfaces is of the still-image class.
bool offers_still_image(const UsbDeviceEntry& device);

// The first device of the listing whose id equals `wanted` byte for byte and that offers a
// still-image interface (a device with that id but none is passed over); none when no device
// fits. Takes the listing.
std::optional<UsbDeviceEntry> find_camera_device(std::vector<UsbDeviceEntry> devices,
                                                 std::string_view wanted);

}  // namespace tervix::app::ptp
