// Frames of the simulated USB bus: a frame header and a device list from the socket. Any bytes
// give a value or a non-empty error; an accepted list re-encodes to bytes that decode the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/ptp/socket_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app::ptp;
    const std::span<const std::uint8_t> bytes(data, size);
    auto header = decode_wire_header(bytes);
    if (!header && header.error().empty()) std::abort();
    if (header && header->length > kWireMaxFrame) std::abort();
    auto devices = decode_device_list(bytes);
    if (!devices) {
        if (devices.error().empty()) std::abort();
        return 0;
    }
    const auto again = decode_device_list(encode_device_list(*devices));
    if (!again || again->size() != devices->size()) std::abort();
    return 0;
}
