// PTP (PIMA 15740) over the bulk and interrupt pipes of a camera's still-image interface: the
// container on the wire, one transaction with and without a data-out phase, containers that span
// many transfers, events, and the texts of every failure. Synchronous: each call submits one
// transfer at a time and waits for it with a time-out.
//
// Sizes from the camera are untrusted: a container longer than the read allows is refused before
// its bytes are gathered, a run of empty transfers is bounded, and a container that answers an
// earlier transaction (one that timed out) is discarded, never taken as the current answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ptp/datasets.h"
#include "app/ptp/usb_backend.h"

namespace tervix::app::ptp {

// Where the camera's debug lines go (the caller prefixes and filters them).
using CameraDebug = std::function<void(std::string_view)>;

// The waits of the camera layer; the defaults are the field values, tests shorten them.
struct PtpTimeouts {
    std::chrono::milliseconds transfer{5000};      // every write, data-in and response read
    std::chrono::milliseconds object_data{30000};  // the data phase of GetObject
    std::chrono::milliseconds capture{30000};      // from firing until the frame shows
    std::chrono::milliseconds capture_event{1500};
    std::chrono::milliseconds drain_event{200};
    std::chrono::milliseconds handle_poll{200};  // between handle-list looks without events
};

// One connected camera, owned by one holder and used by one thread at a time.
struct PtpCamera {
    std::unique_ptr<UsbOpenDevice> device;  // opened and claimed while the record lives
    std::uint8_t bulk_in = 0;
    std::uint8_t bulk_out = 0;
    std::optional<std::uint8_t> event_in;
    std::uint64_t bulk_in_packet_size = 512;
    std::uint64_t bulk_out_packet_size = 512;
    std::uint32_t next_transaction_id = 1;
    PtpDeviceInfo device_info;
    std::vector<std::uint32_t> seen_handles;
    PtpTimeouts timeouts;
    CameraDebug debug;
};

struct PtpContainer {
    std::vector<std::uint32_t> parameters;  // responses and events only, at most five
    std::vector<std::uint8_t> payload;
    std::uint32_t transaction_id = 0;
    std::uint16_t type = 0;
    std::uint16_t code = 0;
};

struct PtpEvent {
    std::uint16_t code = 0;
    std::uint32_t parameter = 0;
};

inline constexpr std::uint16_t kContainerCommand = 1;
inline constexpr std::uint16_t kContainerData = 2;
inline constexpr std::uint16_t kContainerResponse = 3;
inline constexpr std::uint16_t kContainerEvent = 4;
inline constexpr std::uint16_t kResponseOk = 0x2001;

// The longest container read outside an object's data phase (datasets, responses, live view).
inline constexpr std::uint64_t kDatasetContainerLimit = 32ull << 20;
// The most any one container may claim: the memory an object is allowed to take.
inline constexpr std::uint64_t kObjectMemoryBudget = 1ull << 30;
// An object's data container may exceed its announced size by this much.
inline constexpr std::uint64_t kObjectSizeSlack = 64ull << 10;

// ---- containers ----

std::vector<std::uint8_t> ptp_command_container(std::uint16_t type, std::uint16_t code,
                                                std::uint32_t transaction_id,
                                                std::span<const std::uint32_t> parameters,
                                                std::span<const std::uint8_t> payload = {});
std::expected<PtpContainer, std::string> parse_ptp_container(std::span<const std::uint8_t> bytes);

// ---- pipes ----

std::expected<void, std::string> ptp_write_command(PtpCamera& camera,
                                                   std::span<const std::uint8_t> container);
// One container from bulk-in; a ContainerLength above `limit` is refused.
std::expected<PtpContainer, std::string> ptp_read_container(
    PtpCamera& camera, std::chrono::milliseconds timeout,
    std::uint64_t limit = kDatasetContainerLimit);

// ---- transactions ----

// One transaction without data-out: the data-in payload (empty when none is expected).
std::expected<std::vector<std::uint8_t>, std::string> ptp_transaction(
    PtpCamera& camera, std::uint16_t operation, std::span<const std::uint32_t> parameters,
    bool data_in);
// One transaction with one parameter and a data-out phase.
std::expected<void, std::string> ptp_transaction_send_data(PtpCamera& camera,
                                                           std::uint16_t operation,
                                                           std::uint32_t parameter,
                                                           std::span<const std::uint8_t> payload);
// A GetObject-style transaction: data-in read with `data_timeout` and `limit`; its texts are the
// fetch's own ("GetObject: the camera answered without data", "GetObject: {response}").
std::expected<std::vector<std::uint8_t>, std::string> ptp_object_transaction(PtpCamera& camera,
                                                                             std::uint32_t handle,
                                                                             std::uint64_t limit);

// One event from the interrupt pipe; none on any failure or without the pipe.
std::optional<PtpEvent> ptp_read_event(PtpCamera& camera, std::chrono::milliseconds timeout);
// Clears the halt condition of both bulk pipes; failures only reach the debug lines.
void clear_stalled_pipes(PtpCamera& camera);

// ---- texts ----

std::string usb_transfer_error_hint(const UsbError& error);
std::string ptp_response_text(std::uint16_t code);

}  // namespace tervix::app::ptp
