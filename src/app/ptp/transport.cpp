#include "app/ptp/transport.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/core.h>

#include "base/byte_view.h"

namespace tervix::app::ptp {
namespace {

constexpr std::uint64_t kFirstReadRequest = 65536;
constexpr std::uint64_t kLargestReadRequest = 1u << 20;
constexpr std::size_t kMostParameters = 5;
// Empty transfers skipped before the first byte of a container, at most.
constexpr int kMostEmptyTransfers = 64;
// Containers of earlier transactions discarded while one answer is awaited, at most.
constexpr int kMostStaleContainers = 8;
// A container whose transaction id lies this far behind the current one answers an earlier
// transaction that timed out.
constexpr std::uint32_t kStaleWindow = 1024;

void transport_debug(PtpCamera& camera, std::string_view line) {
    if (camera.debug) camera.debug(line);
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool is_stale(std::uint32_t current, const PtpContainer& container) {
    if (container.type != kContainerData && container.type != kContainerResponse) return false;
    const std::uint32_t behind = current - container.transaction_id;
    return behind >= 1 && behind <= kStaleWindow;
}

// Reads the answer of transaction `id`, discarding containers that answer earlier ones.
std::expected<PtpContainer, std::string> read_answer(PtpCamera& camera, std::uint32_t id,
                                                     std::uint16_t operation,
                                                     std::chrono::milliseconds timeout,
                                                     std::uint64_t limit) {
    for (int stale = 0;; ++stale) {
        auto container = ptp_read_container(camera, timeout, limit);
        if (!container) return container;
        // A camera without a session may number the answer of OpenSession its own way.
        if (operation == kOpOpenSession || !is_stale(id, *container) ||
            stale >= kMostStaleContainers) {
            return container;
        }
        transport_debug(camera,
                        fmt::format("Discarding a late answer of transaction {} ({} expected)",
                                    container->transaction_id, id));
    }
}

std::expected<void, std::string> judge_response(const PtpContainer& response,
                                                std::uint16_t operation) {
    if (response.type != kContainerResponse) {
        return std::unexpected(fmt::format("expected a response for {}, got type {}",
                                           ptp_operation_name(operation), response.type));
    }
    if (response.code != kResponseOk) {
        return std::unexpected(
            fmt::format("{}: {}", ptp_operation_name(operation), ptp_response_text(response.code)));
    }
    return {};
}

// The bytes of one container as they arrive: grown without filling, since every byte is
// written by a transfer before it is read.
struct ReceiveBuffer {
    std::unique_ptr<std::uint8_t[]> data;
    std::uint64_t capacity = 0;
    std::uint64_t size = 0;

    void reserve(std::uint64_t need) {
        if (need <= capacity) return;
        const std::uint64_t grown = std::max(need, capacity * 2);
        auto fresh = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
        if (size) std::memcpy(fresh.get(), data.get(), size);
        data = std::move(fresh);
        capacity = grown;
    }
    std::span<const std::uint8_t> view() const { return {data.get(), size}; }
};

std::uint32_t take_transaction_id(PtpCamera& camera) {
    return camera.next_transaction_id++;  // wraps from 0xFFFFFFFF to 0
}

}  // namespace

std::vector<std::uint8_t> ptp_command_container(std::uint16_t type, std::uint16_t code,
                                                std::uint32_t transaction_id,
                                                std::span<const std::uint32_t> parameters,
                                                std::span<const std::uint8_t> payload) {
    const std::size_t length = 12 + 4 * parameters.size() + payload.size();
    std::vector<std::uint8_t> out(length);
    put_u32(out.data(), static_cast<std::uint32_t>(length));
    out[4] = static_cast<std::uint8_t>(type);
    out[5] = static_cast<std::uint8_t>(type >> 8);
    out[6] = static_cast<std::uint8_t>(code);
    out[7] = static_cast<std::uint8_t>(code >> 8);
    put_u32(out.data() + 8, transaction_id);
    for (std::size_t i = 0; i < parameters.size(); ++i)
        put_u32(out.data() + 12 + 4 * i, parameters[i]);
    if (!payload.empty()) {
        std::copy(payload.begin(), payload.end(), out.begin() + 12 + 4 * parameters.size());
    }
    return out;
}

std::expected<PtpContainer, std::string> parse_ptp_container(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12) {
        return std::unexpected(
            fmt::format("PTP container of {} bytes, header needs 12", bytes.size()));
    }
    const base::ByteView view{bytes, true};
    const std::uint32_t length = *view.u32(0);
    if (length < 12 || length > bytes.size()) {
        return std::unexpected(
            fmt::format("PTP container declares {} bytes, {} received", length, bytes.size()));
    }
    PtpContainer container;
    container.type = *view.u16(4);
    container.code = *view.u16(6);
    container.transaction_id = *view.u32(8);
    std::size_t payload_at = 12;
    if (container.type == kContainerResponse || container.type == kContainerEvent) {
        const std::size_t count = std::min<std::size_t>((length - 12) / 4, kMostParameters);
        for (std::size_t i = 0; i < count; ++i)
            container.parameters.push_back(*view.u32(12 + 4 * i));
        payload_at += 4 * count;
    }
    container.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(payload_at),
                             bytes.begin() + length);
    return container;
}

std::expected<void, std::string> ptp_write_command(PtpCamera& camera,
                                                   std::span<const std::uint8_t> container) {
    const UsbTransfer sent =
        camera.device->write(camera.bulk_out, container, camera.timeouts.transfer);
    if (sent.error) return std::unexpected(usb_transfer_error_hint(*sent.error));
    const std::uint64_t packet = std::max<std::uint64_t>(camera.bulk_out_packet_size, 1);
    if (container.size() % packet == 0) {
        const UsbTransfer zero =
            camera.device->write(camera.bulk_out, {}, camera.timeouts.transfer);
        if (zero.error) return std::unexpected(usb_transfer_error_hint(*zero.error));
    }
    return {};
}

namespace {

// The rest of a data container whose length is known, read straight into its payload: one
// allocation of the announced size and no copy after the bytes arrive. `head` holds the bytes
// read so far (at least the 12-byte header).
std::expected<PtpContainer, std::string> read_data_payload(PtpCamera& camera,
                                                           std::span<const std::uint8_t> head,
                                                           std::uint32_t length,
                                                           std::uint64_t packet,
                                                           std::chrono::milliseconds timeout) {
    const base::ByteView view{head, true};
    PtpContainer container;
    container.type = *view.u16(4);
    container.code = *view.u16(6);
    container.transaction_id = *view.u32(8);
    // Room for the last request's rounding to whole packets; cut back before answering.
    std::vector<std::uint8_t>& payload = container.payload;
    payload.resize(length - 12 + packet);
    std::uint64_t have = head.size();
    std::memcpy(payload.data(), head.data() + 12, have - 12);
    while (have < length) {
        std::uint64_t request = std::min<std::uint64_t>(length - have, kLargestReadRequest);
        if (request % packet) request += packet - request % packet;
        const UsbTransfer got = camera.device->read(
            camera.bulk_in, std::span(payload.data() + (have - 12), request), timeout);
        have += std::min<std::uint64_t>(got.bytes, request);
        if (have >= length) break;
        if (got.error) return std::unexpected(usb_transfer_error_hint(*got.error));
        if (got.bytes == 0) {
            return std::unexpected(
                fmt::format("PTP container declares {} bytes, {} received", length, have));
        }
    }
    payload.resize(length - 12);
    return container;
}

}  // namespace

std::expected<PtpContainer, std::string> ptp_read_container(PtpCamera& camera,
                                                            std::chrono::milliseconds timeout,
                                                            std::uint64_t limit) {
    // A bulk-in pipe that reports no packet size is read in 512-byte packets, the high-speed
    // bulk size.
    const std::uint64_t packet =
        camera.bulk_in_packet_size ? camera.bulk_in_packet_size : std::uint64_t{512};
    ReceiveBuffer buffer;
    std::uint64_t wanted = kFirstReadRequest;
    int empty = 0;
    for (;;) {
        const std::uint64_t have = buffer.size;
        std::uint64_t request = wanted > have ? wanted - have : 0;
        request = std::max(request, packet);
        request = std::min(request, kLargestReadRequest);
        if (request % packet) request += packet - request % packet;
        buffer.reserve(have + request);
        const UsbTransfer got = camera.device->read(
            camera.bulk_in, std::span(buffer.data.get() + have, request), timeout);
        buffer.size = have + std::min<std::uint64_t>(got.bytes, request);
        bool complete = false;
        if (buffer.size >= 4) {
            const std::uint32_t length = *base::ByteView{buffer.view(), true}.u32(0);
            if (length > limit) {
                return std::unexpected(fmt::format(
                    "PTP container declares {} bytes, more than the {} this read allows", length,
                    limit));
            }
            complete = buffer.size >= length;
            wanted = length;
            // A large data container goes on straight into its payload.
            if (!complete && !got.error && got.bytes > 0 && buffer.size >= 12 &&
                length > kFirstReadRequest && *base::ByteView{buffer.view(), true}.u16(4) == 2) {
                return read_data_payload(camera, buffer.view(), length, packet, timeout);
            }
        }
        if (got.error) {
            // Bytes that came with a failed transfer are kept when they finish the container;
            // otherwise the whole read fails, so nothing is taken for a shorter answer.
            if (complete) break;
            return std::unexpected(usb_transfer_error_hint(*got.error));
        }
        if (got.bytes == 0) {
            if (have > 0) break;
            if (++empty > kMostEmptyTransfers) {
                return std::unexpected(fmt::format(
                    "the camera sent {} empty transfers and no container", kMostEmptyTransfers));
            }
            continue;
        }
        if (complete) break;
    }
    return parse_ptp_container(buffer.view());
}

std::expected<std::vector<std::uint8_t>, std::string> ptp_transaction(
    PtpCamera& camera, std::uint16_t operation, std::span<const std::uint32_t> parameters,
    bool data_in) {
    const std::uint32_t id = take_transaction_id(camera);
    const auto command = ptp_command_container(kContainerCommand, operation, id, parameters);
    if (auto written = ptp_write_command(camera, command); !written) {
        return std::unexpected(std::move(written.error()));
    }
    std::vector<std::uint8_t> payload;
    if (data_in) {
        auto data =
            read_answer(camera, id, operation, camera.timeouts.transfer, kDatasetContainerLimit);
        if (!data) return std::unexpected(std::move(data.error()));
        // A camera that refuses the operation skips the data phase and answers at once.
        if (data->type == kContainerResponse && data->code != kResponseOk) {
            return std::unexpected(fmt::format("{}: {}", ptp_operation_name(operation),
                                               ptp_response_text(data->code)));
        }
        if (data->type != kContainerData) {
            return std::unexpected(fmt::format("expected a data container for {}, got type {}",
                                               ptp_operation_name(operation), data->type));
        }
        payload = std::move(data->payload);
    }
    auto response =
        read_answer(camera, id, operation, camera.timeouts.transfer, kDatasetContainerLimit);
    if (!response) return std::unexpected(std::move(response.error()));
    if (auto judged = judge_response(*response, operation); !judged) {
        return std::unexpected(std::move(judged.error()));
    }
    return payload;
}

std::expected<void, std::string> ptp_transaction_send_data(PtpCamera& camera,
                                                           std::uint16_t operation,
                                                           std::uint32_t parameter,
                                                           std::span<const std::uint8_t> payload) {
    const std::uint32_t id = take_transaction_id(camera);
    const std::uint32_t parameters[] = {parameter};
    if (auto written = ptp_write_command(
            camera, ptp_command_container(kContainerCommand, operation, id, parameters));
        !written) {
        return written;
    }
    if (auto written = ptp_write_command(
            camera, ptp_command_container(kContainerData, operation, id, {}, payload));
        !written) {
        return written;
    }
    auto response =
        read_answer(camera, id, operation, camera.timeouts.transfer, kDatasetContainerLimit);
    if (!response) return std::unexpected(std::move(response.error()));
    return judge_response(*response, operation);
}

std::expected<std::vector<std::uint8_t>, std::string> ptp_object_transaction(PtpCamera& camera,
                                                                             std::uint32_t handle,
                                                                             std::uint64_t limit) {
    const std::uint32_t id = take_transaction_id(camera);
    const std::uint32_t parameters[] = {handle};
    if (auto written = ptp_write_command(
            camera, ptp_command_container(kContainerCommand, kOpGetObject, id, parameters));
        !written) {
        return std::unexpected(std::move(written.error()));
    }
    auto data = read_answer(camera, id, kOpGetObject, camera.timeouts.object_data, limit);
    if (!data) return std::unexpected(std::move(data.error()));
    if (data->type == kContainerResponse && data->code != kResponseOk) {
        return std::unexpected(fmt::format("GetObject: {}", ptp_response_text(data->code)));
    }
    if (data->type != kContainerData) {
        return std::unexpected("GetObject: the camera answered without data");
    }
    auto response =
        read_answer(camera, id, kOpGetObject, camera.timeouts.transfer, kDatasetContainerLimit);
    if (!response) return std::unexpected(std::move(response.error()));
    if (response->code != kResponseOk) {
        return std::unexpected(fmt::format("GetObject: {}", ptp_response_text(response->code)));
    }
    return std::move(data->payload);
}

std::optional<PtpEvent> ptp_read_event(PtpCamera& camera, std::chrono::milliseconds timeout) {
    if (!camera.event_in) return std::nullopt;
    std::vector<std::uint8_t> buffer(64 * std::max<std::uint64_t>(64, camera.bulk_in_packet_size));
    const UsbTransfer got = camera.device->read(*camera.event_in, buffer, timeout);
    if (got.error) return std::nullopt;
    buffer.resize(std::min(got.bytes, buffer.size()));
    auto container = parse_ptp_container(buffer);
    if (!container || container->type != kContainerEvent) return std::nullopt;
    transport_debug(camera, fmt::format("Event {}", ptp_event_name(container->code)));
    return PtpEvent{container->code,
                    container->parameters.empty() ? 0u : container->parameters.front()};
}

void clear_stalled_pipes(PtpCamera& camera) {
    transport_debug(camera, "Clearing stalled pipes");
    if (auto cleared = camera.device->clear_halt(camera.bulk_in); !cleared) {
        transport_debug(camera,
                        fmt::format("clear_halt bulk in: {}", usb_error_text(cleared.error())));
    }
    if (auto cleared = camera.device->clear_halt(camera.bulk_out); !cleared) {
        transport_debug(camera,
                        fmt::format("clear_halt bulk out: {}", usb_error_text(cleared.error())));
    }
}

std::string usb_transfer_error_hint(const UsbError& error) {
    switch (error.kind) {
        case UsbErrorKind::Cancelled:
            return "timed out (the camera did not answer in time)";
        case UsbErrorKind::Stall:
            return "the camera stalled the pipe; a retry usually clears it";
        case UsbErrorKind::NoDevice:
            return "the camera went away (cable, power, or sleep)";
        case UsbErrorKind::Access:
        case UsbErrorKind::Busy:
        case UsbErrorKind::Other:
            break;
    }
    return fmt::format("USB transfer failed: {}", usb_error_text(error));
}

std::string ptp_response_text(std::uint16_t code) {
    switch (code) {
        case 0x2001:
            return "ok";
        case 0x2002:
            return "general error";
        case 0x2003:
            return "session not open";
        case 0x2005:
            return "the camera does not support that operation";
        case 0x2019:
            return "camera busy";
        case 0x201D:
            return "invalid parameter";
        case 0x201E:
            return "session already open";
        default:
            break;
    }
    return fmt::format("response 0x{:04X}", code);
}

}  // namespace tervix::app::ptp
