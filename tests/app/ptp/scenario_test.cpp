// The camera operations against the simulated body on the simulated bus: the same seam, socket
// frames and transport a real program uses, with the faults of real bodies switched on one at a
// time. Each case answers its result or its error text, and the camera stays usable.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "app/ptp/camera_ops.h"
#include "sim_camera.h"
#include "support/wait.h"

namespace tervix::app::ptp {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr std::string_view kKey = "04da:2382:sim:1";

Bytes pattern_bytes(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
    return b;
}

struct SimRig {
    std::filesystem::path folder;
    std::unique_ptr<ptpsim::SimCamera> sim;
    std::shared_ptr<UsbBackend> backend;
    std::vector<std::string> log;

    explicit SimRig(ptpsim::SimScenario scenario, Bytes object = pattern_bytes(5000)) {
        char name[] = "/tmp/ptp-sim-XXXXXX";
        folder = ::mkdtemp(name);
        sim = std::make_unique<ptpsim::SimCamera>(scenario, std::move(object),
                                                  ptpsim::sample_liveview_jpeg());
        EXPECT_TRUE(sim->start((folder / "bus").string()));
        backend = make_socket_backend((folder / "bus").string());
    }
    ~SimRig() {
        sim->stop();
        std::filesystem::remove_all(folder);
    }
    std::expected<PtpCamera, std::string> open(PtpTimeouts timeouts = fast()) {
        return open_ptp_camera(
            *backend, kKey, [this](std::string_view line) { log.emplace_back(line); }, timeouts);
    }
    static PtpTimeouts fast() {
        PtpTimeouts t;
        t.transfer = 2s;
        t.object_data = 5s;
        t.capture = 3s;
        t.capture_event = 300ms;
        t.drain_event = 50ms;
        t.handle_poll = 50ms;
        return t;
    }
};

TEST(PtpScenario, OpensTheBodyAndNotesWhatTheCardHolds) {
    SimRig rig({});
    rig.sim->add_object({0, 0xB103, "P1000001.RW2", pattern_bytes(10), 0});
    auto camera = rig.open();
    ASSERT_TRUE(camera) << camera.error();
    EXPECT_EQ(camera->device_info.model, "DC-S5");
    EXPECT_EQ(camera->device_info.vendor_extension_id, 28u);
    EXPECT_EQ(camera->seen_handles.size(), 1u);
    EXPECT_EQ(camera->event_in, std::optional<std::uint8_t>(0x83));
    auto fresh = ptp_fetch_new_objects(*camera);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_TRUE(fresh->empty());  // nothing new was shot
    EXPECT_EQ(open_ptp_camera(*rig.backend, "04da:2382:sim:9", {}).error(),
              "the device is no longer on the bus, or no longer in a PTP mode; Refresh the list");
}

TEST(PtpScenario, CapturesFetchTheNewFrameWhole) {
    struct Case {
        const char* what;
        std::size_t size;
        bool standard;
        bool events;
        bool folder_first;
    } cases[] = {
        {"split 65,536 + 34,464", 100000 - 12, false, true, false},
        {"exact multiple, then a zero-length packet", 65536 - 12, false, true, false},
        {"several mebibytes", (5u << 20) + 3, false, true, false},
        {"standard capture", 777, true, true, false},
        {"no event pipe", 777, true, false, false},
        {"folder announced first", 777, false, true, true},
        {"folder announced first, standard", 777, true, true, true},
    };
    for (const Case& c : cases) {
        ptpsim::SimScenario scenario;
        scenario.lists_initiate_capture = c.standard;
        scenario.interrupt_pipe = c.events;
        scenario.folder_event_first = c.folder_first;
        const Bytes object = pattern_bytes(c.size);
        SimRig rig(scenario, object);
        auto camera = rig.open();
        ASSERT_TRUE(camera) << c.what << ": " << camera.error();
        auto file = ptp_capture_and_fetch(*camera);
        ASSERT_TRUE(file) << c.what << ": " << file.error();
        EXPECT_EQ(file->name, "P1000123.RW2") << c.what;
        EXPECT_TRUE(file->bytes == object) << c.what;
        // The camera goes on answering after the frame.
        auto again = ptp_fetch_new_objects(*camera);
        ASSERT_TRUE(again) << c.what << ": " << again.error();
        EXPECT_TRUE(again->empty()) << c.what;
    }
}

TEST(PtpScenario, FaultsAnswerTheirTexts) {
    struct Case {
        const char* what;
        ptpsim::SimScenario scenario;
        std::string error;  // of the capture
    };
    const auto with = [](auto change) {
        ptpsim::SimScenario s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"stall during GetObject", with([](auto& s) { s.stall_next_get_object = true; }),
         "the camera stalled the pipe; a retry usually clears it"},
        {"unplugged during GetObject", with([](auto& s) { s.unplug_in_get_object = true; }),
         "the camera went away (cable, power, or sleep)"},
        {"length 0xFFFFFFF0", with([](auto& s) { s.huge_object_length = true; }),
         "PTP container declares 4294967280 bytes, more than the"},
    };
    for (const Case& c : cases) {
        SimRig rig(c.scenario, pattern_bytes(300000));
        auto camera = rig.open();
        ASSERT_TRUE(camera) << c.what << ": " << camera.error();
        auto file = ptp_capture_and_fetch(*camera);
        ASSERT_FALSE(file) << c.what;
        EXPECT_TRUE(file.error().starts_with(c.error)) << c.what << ": " << file.error();
        EXPECT_EQ(camera->seen_handles.size(), 1u) << c.what;  // not fetched again by a poll
    }
}

TEST(PtpScenario, AStalledPipeIsClearedAndTheNextCaptureWorks) {
    ptpsim::SimScenario scenario;
    scenario.stall_next_get_object = true;
    SimRig rig(scenario);
    auto camera = rig.open();
    ASSERT_TRUE(camera) << camera.error();
    ASSERT_FALSE(ptp_capture_and_fetch(*camera));
    EXPECT_EQ(rig.sim->clear_halts(), 2);
    auto file = ptp_capture_and_fetch(*camera);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->bytes.size(), 5000u);
}

TEST(PtpScenario, ASessionLeftOpenIsClosedAndOpenedAgain) {
    ptpsim::SimScenario scenario;
    scenario.session_open_at_start = true;
    SimRig rig(scenario);
    auto camera = rig.open();
    ASSERT_TRUE(camera) << camera.error();
    const auto ids = rig.sim->transaction_ids_seen();
    const auto ops = rig.sim->operations_seen();
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ((std::vector<std::uint16_t>(ops.begin(), ops.begin() + 3)),
              (std::vector<std::uint16_t>{0x1002, 0x1003, 0x1002}));
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[2], 1u);
    EXPECT_NE(std::find(rig.log.begin(), rig.log.end(),
                        "A session was already open; closing it and retrying"),
              rig.log.end());
}

TEST(PtpScenario, RefusalsOfTheOpenAndTheBody) {
    {
        ptpsim::SimScenario scenario;
        scenario.data_for_open_session = true;
        SimRig rig(scenario);
        EXPECT_EQ(rig.open().error(), "expected a response for OpenSession, got type 2");
    }
    {
        ptpsim::SimScenario scenario;
        scenario.claim_busy = true;
        SimRig rig(scenario);
        EXPECT_TRUE(rig.open().error().starts_with(
            "cannot claim the camera interface: the camera is in use by another program"));
    }
    {
        ptpsim::SimScenario scenario;
        scenario.seven_parameter_response = true;
        SimRig rig(scenario);
        auto camera = rig.open();
        ASSERT_TRUE(camera) << camera.error();
    }
}

TEST(PtpScenario, BusyBodies) {
    ptpsim::SimScenario scenario;
    scenario.busy_object_handles = 1;
    scenario.busy_liveview = 1;
    SimRig rig(scenario);
    rig.sim->scenario().busy_object_handles = 0;  // the open reads the card normally
    auto camera = rig.open();
    ASSERT_TRUE(camera) << camera.error();
    {
        std::lock_guard lock(rig.sim->mutex());
        rig.sim->scenario().busy_object_handles = 1;
    }
    auto poll = ptp_fetch_new_objects(*camera);
    ASSERT_FALSE(poll);
    EXPECT_EQ(poll.error(), "GetObjectHandles: camera busy");
    auto busy_frame = check_liveview_jpeg(*camera);
    ASSERT_TRUE(busy_frame) << busy_frame.error();
    EXPECT_FALSE(*busy_frame);
    auto frame = check_liveview_jpeg(*camera);
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ((*frame)->front(), 0xFF);
    EXPECT_EQ((*frame)->at(1), 0xD8);
    EXPECT_EQ((*frame)->back(), 0xD9);
}

TEST(PtpScenario, ALateResponseAfterATimeOutIsDiscarded) {
    ptpsim::SimScenario scenario;
    scenario.late_response_to = 0x9405;
    scenario.late_by = 700ms;
    SimRig rig(scenario);
    PtpTimeouts timeouts = SimRig::fast();
    timeouts.transfer = 300ms;
    auto camera = rig.open(timeouts);
    ASSERT_TRUE(camera) << camera.error();
    const std::uint32_t af[] = {0x03000024};
    auto refused = ptp_transaction(*camera, 0x9405, af, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "timed out (the camera did not answer in time)");
    // The late answer is on its way now.
    EXPECT_TRUE(test_support::wait_until([&] { return rig.sim->late_answers_held() == 0; }));
    auto property = panasonic_read_property(*camera, 0x2000020);
    ASSERT_TRUE(property) << property.error();
    EXPECT_EQ(property->current, 400u);
    EXPECT_EQ(property->allowed.size(), 6u);
    EXPECT_TRUE(std::any_of(rig.log.begin(), rig.log.end(), [](const std::string& line) {
        return line.starts_with("Discarding a late answer of transaction");
    }));
}

TEST(PtpScenario, FocusDriveAndPropertyWrites) {
    SimRig rig({});
    auto camera = rig.open();
    ASSERT_TRUE(camera) << camera.error();
    ASSERT_TRUE(panasonic_focus_drive(*camera, 3));
    EXPECT_EQ(rig.sim->last_focus_data(), (Bytes{0x11, 0x00, 0x01, 0x03, 0x02, 0, 0, 0, 0x03, 0}));
    auto payload = panasonic_property_payload(0x2000021, 4, 800);
    ASSERT_TRUE(ptp_transaction_send_data(*camera, 0x9403, 0x2000021, *payload));
    EXPECT_EQ(rig.sim->property_value(0x2000020), 800u);
    ptp_close_session(*camera);
}

}  // namespace
}  // namespace tervix::app::ptp
