// The PTP transport on a scripted USB device: the containers on the wire, the read requests of a
// container spanning many transfers, empty and short transfers, the transaction texts, and the
// refusal of containers that claim more than a read allows.
#include <gtest/gtest.h>

#include <deque>

#include "app/ptp/transport.h"

namespace tervix::app::ptp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A device whose IN transfers are scripted and whose requests and OUT transfers are recorded.
struct ScriptedDevice final : UsbOpenDevice {
    struct In {
        Bytes bytes;
        std::optional<UsbErrorKind> error = std::nullopt;
        In(Bytes b, std::optional<UsbErrorKind> e = std::nullopt) : bytes(std::move(b)), error(e) {}
    };
    std::deque<In> in;
    std::vector<std::size_t> read_requests;
    std::vector<Bytes> writes;
    std::vector<std::uint8_t> halts_cleared;

    std::expected<void, UsbError> claim_interface(std::uint8_t) override { return {}; }
    std::optional<std::vector<UsbEndpointInfo>> active_endpoints(std::uint8_t) override {
        return std::nullopt;
    }
    UsbTransfer read(std::uint8_t, std::span<std::uint8_t> buffer,
                     std::chrono::milliseconds) override {
        read_requests.push_back(buffer.size());
        if (in.empty()) return {0, UsbError{UsbErrorKind::Cancelled, "timed out"}};
        In next = std::move(in.front());
        in.pop_front();
        const std::size_t n = std::min(next.bytes.size(), buffer.size());
        std::copy_n(next.bytes.begin(), n, buffer.begin());
        UsbTransfer result{n, std::nullopt};
        if (next.error) result.error = UsbError{*next.error, "scripted"};
        return result;
    }
    UsbTransfer write(std::uint8_t, std::span<const std::uint8_t> bytes,
                      std::chrono::milliseconds) override {
        writes.emplace_back(bytes.begin(), bytes.end());
        return {bytes.size(), std::nullopt};
    }
    std::expected<void, UsbError> clear_halt(std::uint8_t endpoint) override {
        halts_cleared.push_back(endpoint);
        return {};
    }
};

struct Rig {
    ScriptedDevice* device = nullptr;
    PtpCamera camera;
    Rig() {
        auto owned = std::make_unique<ScriptedDevice>();
        device = owned.get();
        camera.device = std::move(owned);
        camera.bulk_in = 0x81;
        camera.bulk_out = 0x02;
    }
};

Bytes container(std::uint16_t type, std::uint16_t code, std::uint32_t id,
                std::vector<std::uint32_t> parameters = {}, Bytes payload = {}) {
    return ptp_command_container(type, code, id, parameters, payload);
}

Bytes with_length(Bytes bytes, std::uint32_t length) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(length >> (8 * i));
    return bytes;
}

TEST(PtpTransport, WritesOneTransferAndAZeroLengthPacketOnlyOnAPacketBoundary) {
    struct Case {
        std::size_t payload;
        std::size_t transfers;
    } cases[] = {{12, 1}, {1024 - 12, 2}, {500, 2}, {501, 1}};
    for (const Case& c : cases) {
        Rig rig;
        const Bytes data = container(2, 0x9403, 1, {}, Bytes(c.payload, 7));
        ASSERT_TRUE(ptp_write_command(rig.camera, data));
        ASSERT_EQ(rig.device->writes.size(), c.transfers) << c.payload;
        EXPECT_EQ(rig.device->writes[0], data);
        if (c.transfers == 2) {
            EXPECT_TRUE(rig.device->writes[1].empty());
        }
    }
}

TEST(PtpTransport, ReadsAContainerAcrossTransfersWithWholePacketRequests) {
    Rig rig;
    Bytes big = container(2, 0x1009, 5, {}, Bytes(100000 - 12, 0xAB));
    rig.device->in.push_back(ScriptedDevice::In{Bytes(big.begin(), big.begin() + 65536)});
    rig.device->in.push_back(ScriptedDevice::In{Bytes(big.begin() + 65536, big.end())});
    auto read = ptp_read_container(rig.camera, std::chrono::milliseconds(10));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->payload.size(), 100000u - 12);
    // 34,464 rounded up to whole 512-byte packets.
    EXPECT_EQ(rig.device->read_requests, (std::vector<std::size_t>{65536, 34816}));
}

TEST(PtpTransport, LargeContainersGrowToOneMebibyteRequests) {
    Rig rig;
    const std::size_t total = 3u << 20;
    Bytes big = container(2, 0x1009, 5, {}, Bytes(total - 12, 1));
    std::size_t at = 0;
    for (std::size_t piece : {std::size_t{65536}, std::size_t{1} << 20, std::size_t{1} << 20}) {
        rig.device->in.push_back(
            ScriptedDevice::In{Bytes(big.begin() + at, big.begin() + at + piece)});
        at += piece;
    }
    rig.device->in.push_back(ScriptedDevice::In{Bytes(big.begin() + at, big.end())});
    auto read = ptp_read_container(rig.camera, std::chrono::milliseconds(10), total);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(rig.device->read_requests,
              (std::vector<std::size_t>{65536, 1u << 20, 1u << 20, 983040}));
}

TEST(PtpTransport, ShortAndEmptyTransfers) {
    struct Case {
        const char* what;
        std::vector<Bytes> transfers;
        const char* error;  // null: a 12-byte response is read
    };
    const Bytes response = container(3, 0x2001, 1);
    Bytes hundred = with_length(Bytes(40, 0), 100);
    hundred[4] = 2;
    const Case cases[] = {
        {"one transfer", {response}, nullptr},
        {"empty before the first byte", {{}, {}, response}, nullptr},
        {"empty after 40 of 100", {hundred, {}}, "PTP container declares 100 bytes, 40 received"},
        {"bytes past the length",
         {[&] {
             Bytes b = response;
             b.insert(b.end(), {9, 9, 9});
             return b;
         }()},
         nullptr},
        {"only empty transfers", std::vector<Bytes>(70),
         "the camera sent 64 empty transfers and no container"},
        {"short header", {Bytes(8, 0)}, "PTP container of 8 bytes, header needs 12"},
    };
    for (const Case& c : cases) {
        Rig rig;
        for (const Bytes& t : c.transfers) rig.device->in.push_back(ScriptedDevice::In{t});
        auto read = ptp_read_container(rig.camera, std::chrono::milliseconds(10));
        if (!c.error) {
            ASSERT_TRUE(read) << c.what << ": " << read.error();
            EXPECT_EQ(read->code, 0x2001) << c.what;
            EXPECT_TRUE(read->payload.empty()) << c.what;
        } else {
            ASSERT_FALSE(read) << c.what;
            EXPECT_EQ(read.error(), c.error) << c.what;
        }
    }
}

TEST(PtpTransport, RefusesAContainerThatClaimsMoreThanTheReadAllows) {
    Rig rig;
    rig.device->in.push_back(
        ScriptedDevice::In{with_length(container(2, 0x1009, 1, {}, Bytes(500)), 0xFFFFFFF0)});
    auto read = ptp_read_container(rig.camera, std::chrono::milliseconds(10), 1u << 20);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(),
              "PTP container declares 4294967280 bytes, more than the 1048576 this read allows");
    EXPECT_EQ(rig.device->read_requests.size(), 1u);  // nothing more was asked for
}

TEST(PtpTransport, KeepsBytesOfATimedOutTransferOnlyWhenTheyFinishTheContainer) {
    {
        Rig rig;
        rig.device->in.push_back(
            ScriptedDevice::In{container(3, 0x2001, 1), UsbErrorKind::Cancelled});
        auto read = ptp_read_container(rig.camera, std::chrono::milliseconds(10));
        ASSERT_TRUE(read) << read.error();
    }
    {
        Rig rig;
        Bytes part = with_length(Bytes(40, 0), 100);
        rig.device->in.push_back(ScriptedDevice::In{part, UsbErrorKind::Cancelled});
        auto read = ptp_read_container(rig.camera, std::chrono::milliseconds(10));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), "timed out (the camera did not answer in time)");
    }
}

TEST(PtpTransport, ParsesAtMostFiveParametersOfResponsesAndEvents) {
    const Bytes seven = container(3, 0x2001, 9, {1, 2, 3, 4, 5, 6, 7});
    auto parsed = parse_ptp_container(seven);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->parameters, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(parsed->payload.size(), 8u);
    // Data containers carry no parameters: everything after the header is payload.
    auto data = parse_ptp_container(container(2, 0x1001, 9, {}, Bytes{1, 2, 3, 4}));
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->parameters.empty());
    EXPECT_EQ(data->payload, (Bytes{1, 2, 3, 4}));
}

TEST(PtpTransport, TransactionTexts) {
    struct Case {
        const char* what;
        std::uint16_t operation;
        bool data_in;
        std::vector<Bytes> answers;
        const char* error;
    };
    const Case cases[] = {
        {"busy", 0x1007, true, {container(3, 0x2019, 1)}, "GetObjectHandles: camera busy"},
        {"unnamed response",
         0x1007,
         false,
         {container(3, 0x2009, 1)},
         "GetObjectHandles: response 0x2009"},
        {"data for OpenSession",
         0x1002,
         false,
         {container(2, 0x1002, 1)},
         "expected a response for OpenSession, got type 2"},
        {"response where data is due",
         0x1001,
         true,
         {container(3, 0x2001, 1)},
         "expected a data container for GetDeviceInfo, got type 3"},
        {"stall", 0x1001, true, {}, "the camera stalled the pipe; a retry usually clears it"},
        {"gone", 0x1001, true, {}, "the camera went away (cable, power, or sleep)"},
    };
    for (const Case& c : cases) {
        Rig rig;
        for (const Bytes& a : c.answers) rig.device->in.push_back(ScriptedDevice::In{a});
        if (std::string_view(c.what) == "stall")
            rig.device->in.push_back(ScriptedDevice::In{{}, UsbErrorKind::Stall});
        if (std::string_view(c.what) == "gone")
            rig.device->in.push_back(ScriptedDevice::In{{}, UsbErrorKind::NoDevice});
        auto done = ptp_transaction(rig.camera, c.operation, {}, c.data_in);
        ASSERT_FALSE(done) << c.what;
        EXPECT_EQ(done.error(), c.error) << c.what;
        EXPECT_EQ(rig.camera.next_transaction_id, 2u) << c.what;
    }
}

TEST(PtpTransport, DiscardsALateAnswerOfAnEarlierTransaction) {
    Rig rig;
    rig.camera.next_transaction_id = 7;
    // The answer of transaction 6, which timed out, arrives before the answer of 7.
    rig.device->in.push_back(ScriptedDevice::In{container(3, 0x2019, 6)});
    rig.device->in.push_back(
        ScriptedDevice::In{container(2, 0x1007, 7, {}, Bytes{1, 0, 0, 0, 5, 0, 0, 0})});
    rig.device->in.push_back(ScriptedDevice::In{container(3, 0x2001, 7)});
    auto done = ptp_transaction(rig.camera, 0x1007, {}, true);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_ptp_handle_list(*done), (std::vector<std::uint32_t>{5}));
}

TEST(PtpTransport, TransactionIdsWrapAndCommandsCarryThem) {
    Rig rig;
    rig.camera.next_transaction_id = 0xFFFFFFFF;
    rig.device->in.push_back(ScriptedDevice::In{container(3, 0x2001, 0xFFFFFFFF)});
    const std::uint32_t parameters[] = {1};
    ASSERT_TRUE(ptp_transaction(rig.camera, 0x1002, parameters, false));
    EXPECT_EQ(rig.camera.next_transaction_id, 0u);
    EXPECT_EQ(rig.device->writes[0], container(1, 0x1002, 0xFFFFFFFF, {1}));
}

TEST(PtpTransport, SendsADataPhaseUnderTheCommandsTransaction) {
    Rig rig;
    rig.device->in.push_back(ScriptedDevice::In{container(3, 0x2001, 1)});
    const Bytes payload = {0x11, 0x00, 0x01, 0x03, 0x02, 0, 0, 0, 0x03, 0};
    ASSERT_TRUE(ptp_transaction_send_data(rig.camera, 0x9416, 0x03010011, payload));
    ASSERT_EQ(rig.device->writes.size(), 2u);
    EXPECT_EQ(rig.device->writes[0], container(1, 0x9416, 1, {0x03010011}));
    EXPECT_EQ(rig.device->writes[1], container(2, 0x9416, 1, {}, payload));
}

TEST(PtpTransport, EventsComeOnlyFromEventContainers) {
    Rig rig;
    rig.camera.event_in = 0x83;
    rig.device->in.push_back(ScriptedDevice::In{container(4, 0x4002, 0, {0x1a2b})});
    rig.device->in.push_back(ScriptedDevice::In{container(4, 0x400D, 0)});
    rig.device->in.push_back(ScriptedDevice::In{container(3, 0x2001, 0)});
    auto added = ptp_read_event(rig.camera, std::chrono::milliseconds(10));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->code, 0x4002);
    EXPECT_EQ(added->parameter, 0x1a2bu);
    auto complete = ptp_read_event(rig.camera, std::chrono::milliseconds(10));
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->parameter, 0u);
    EXPECT_FALSE(ptp_read_event(rig.camera, std::chrono::milliseconds(10)));
    EXPECT_FALSE(ptp_read_event(rig.camera, std::chrono::milliseconds(10)));  // nothing left
    EXPECT_EQ(rig.device->read_requests[0], 64u * 512u);
}

TEST(PtpTransport, ResponseAndTransferTexts) {
    EXPECT_EQ(ptp_response_text(0x201E), "session already open");
    EXPECT_EQ(ptp_response_text(0x201D), "invalid parameter");
    EXPECT_EQ(ptp_response_text(0xA001), "response 0xA001");
    EXPECT_EQ(usb_transfer_error_hint({UsbErrorKind::Other, "invalid or unsupported argument"}),
              "USB transfer failed: invalid or unsupported argument");
}

}  // namespace
}  // namespace tervix::app::ptp
