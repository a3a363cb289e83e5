// PTP containers from a camera: the input is the bulk-in stream, handed out in transfers whose
// sizes come from its first byte (0 gives empty transfers among the data), read as one
// transaction with a data phase and then parsed alone. Any bytes give an answer or a non-empty
// error; a read never gathers more than its limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "app/ptp/transport.h"

namespace {

using namespace tervix::app::ptp;

struct StreamDevice final : UsbOpenDevice {
    std::span<const std::uint8_t> stream;
    std::size_t piece = 1;
    std::size_t reads = 0;
    std::expected<void, UsbError> claim_interface(std::uint8_t) override { return {}; }
    std::optional<std::vector<UsbEndpointInfo>> active_endpoints(std::uint8_t) override {
        return std::nullopt;
    }
    UsbTransfer read(std::uint8_t, std::span<std::uint8_t> buffer,
                     std::chrono::milliseconds) override {
        if (stream.empty() || ++reads > 4096) {
            return {0, UsbError{UsbErrorKind::Cancelled, "timed out"}};
        }
        const std::size_t n = piece == 0 ? (reads % 2 ? 0 : std::min<std::size_t>(7, stream.size()))
                                         : std::min({piece, buffer.size(), stream.size()});
        std::copy_n(stream.begin(), n, buffer.begin());
        stream = stream.subspan(n);
        return {n, std::nullopt};
    }
    UsbTransfer write(std::uint8_t, std::span<const std::uint8_t> bytes,
                      std::chrono::milliseconds) override {
        return {bytes.size(), std::nullopt};
    }
    std::expected<void, UsbError> clear_halt(std::uint8_t) override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    if (auto parsed = parse_ptp_container(bytes); !parsed && parsed.error().empty()) std::abort();
    auto device = std::make_unique<StreamDevice>();
    device->stream = bytes;
    device->piece = data[0] == 0 ? 0 : std::size_t{data[0]} * 64;
    PtpCamera camera;
    camera.bulk_in_packet_size = data[0] & 1 ? 0 : 512;
    camera.event_in = 0x83;
    camera.device = std::move(device);
    auto answer = ptp_transaction(camera, 0x1007, {}, true);
    if (!answer && answer.error().empty()) std::abort();
    if (answer && answer->size() > kDatasetContainerLimit) std::abort();
    (void)ptp_read_event(camera, std::chrono::milliseconds(1));
    return 0;
}
