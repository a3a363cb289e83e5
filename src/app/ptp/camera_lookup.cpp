/*
 * Matches a text id against a USB bus listing. The id includes bus and address, so a camera that
 * comes back under another address no longer matches its old id.
 */
#include "app/ptp/camera_lookup.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace tervix::app::ptp {

std::string usb_device_key(const UsbDeviceEntry& device) {
    return fmt::format("{:04x}:{:04x}:{}:{}", device.vendor_id, device.product_id, device.bus,
                       device.address);
}

bool offers_still_image(const UsbDeviceEntry& device) {
    return std::any_of(
        device.interfaces.begin(), device.interfaces.end(),
        [](const UsbInterfaceInfo& i) { return i.interface_class == kStillImageClass; });
}

std::optional<UsbDeviceEntry> find_camera_device(std::vector<UsbDeviceEntry> devices,
                                                 std::string_view wanted) {
    for (UsbDeviceEntry& device : devices) {
        if (usb_device_key(device) == wanted && offers_still_image(device)) {
            // The listing belongs to this function, so its entry can be moved out.
            return std::move(device);
        }
    }
    return std::nullopt;
}

}  // namespace tervix::app::ptp
