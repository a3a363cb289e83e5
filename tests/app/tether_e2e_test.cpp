// Tethered shooting through the real program, driven with the tervix-ipc client: the USB scan on
// this machine's real (empty) bus, the simulated body of tools/ptp-sim behind TERVIX_TEST_USB for
// connect, exposure, capture, live view and disconnect, and the folder tether on real files.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "sim_camera.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tervix-ipc/client.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tervix::ipc::PageClient;
using tervix::test_support::RunningProgram;
using tervix::test_support::TempDir;
using namespace std::chrono_literals;

using Env = std::vector<std::pair<std::string, std::string>>;

// Starts the built program under a fresh home folder and sends it commands as a page would, then
// compares the answers, the files on disk and what the simulated camera received. Answers travel
// as text: JSON on success, or a line that begins with "ERR ". The helpers below turn either form
// into something a test can compare. In the camera tests the simulator is started first and the
// program is pointed at its socket through the environment. Each test runs its commands in
// sequence on one page, so later steps depend on the connection and counts left by earlier ones.
RunningProgram start_program(const fs::path& home, Env env = {}) {
    return tervix::test_support::start_program(TERVIX_EXE, home, std::move(env));
}

// Passes the arguments on as JSON text and gives up after the shared hang limit, so a stuck
// command fails the test instead of blocking it.
std::string call(PageClient& page, std::string_view command, const json& args = json::object()) {
    return tervix::test_support::call(page, command, args.dump(), tervix::test_support::kHangLimit);
}

json call_json(PageClient& page, std::string_view command, const json& args = json::object()) {
    const std::string answer = call(page, command, args);
    json parsed = json::parse(answer, nullptr, false);
    // Parsing doesn't throw. An "ERR " answer isn't JSON, so it is caught here and shown along
    // with its command.
    EXPECT_FALSE(parsed.is_discarded()) << command << ": " << answer;
    return parsed;
}

// An answer that isn't an error comes back wrapped in a marker. It then can't equal an expected
// message, and the failure shows what the program really said.
std::string error_of(const std::string& answer) {
    return answer.starts_with("ERR ") ? answer.substr(4) : "<not an error: " + answer + ">";
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> object_bytes() {
    std::vector<std::uint8_t> bytes(150000);
    // The bytes run 3, 10, 17 and so on, wrapping at 256, so index 36 holds 255 and index 37 holds
    // 6. Because 7 is odd, all 256 values occur before the pattern repeats, which lets a lost or
    // swapped piece show up in the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The date is taken in UTC, so the expected names match only if the program fills {date} in
    // UTC as well.
    gmtime_r(&now, &utc);
    char text[16];
    std::strftime(text, sizeof(text), "%Y%m%d", &utc);
    return text;
}

TEST(CameraScan, TheRealBusOfThisMachineAnswersItsCount) {
    const TempDir home("tether-scan-home");
    auto running = start_program(home.path());
    ASSERT_TRUE(running.page);
    const json scan = call_json(*running.page, "usb_camera_scan");
    ASSERT_TRUE(scan.is_object());
    const std::string report = scan["report"];
    EXPECT_TRUE(
        report.starts_with("Tervix USB camera scan\nTransport: libusb 1.0 (LGPL-2.1), PTP "
                           "per PIMA 15740.\n"))
        << report;
    // No camera is attached here: every device counted is not camera-shaped.
    EXPECT_TRUE(scan["devices"].empty()) << report;
    // Starts at the space before "camera-shaped", which leaves the number of devices out of the
    // comparison, as it differs between machines.
    EXPECT_NE(report.find(" camera-shaped.\nNo camera-shaped device seen."), std::string::npos)
        << report;
}

TEST(CameraScan, TheSimulatedBodyGoesFromScanToCaptureAndLiveView) {
    const TempDir home("tether-usb-home");
    const TempDir work("tether-usb-files");
    const auto object = object_bytes();
    tervix::ptpsim::SimCamera sim({}, object, tervix::ptpsim::sample_liveview_jpeg());
    const fs::path socket = work / "bus";
    // The simulator has to be up before the program starts, since the scan and the connect go to
    // this socket.
    ASSERT_TRUE(sim.start(socket.string()));
    auto running = start_program(home.path(), {{"TERVIX_TEST_USB", socket.string()}});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;

    const json scan = call_json(page, "usb_camera_scan");
    ASSERT_EQ(scan["devices"].size(), 1u) << scan.dump();
    EXPECT_EQ(scan["devices"][0]["verdict"], "PtpCapable");
    EXPECT_EQ(scan["devices"][0]["note"], "PTP interface present; ready to connect");
    const std::string key = scan["devices"][0]["key"];
    EXPECT_EQ(key, "04da:2382:sim:1");
    EXPECT_NE(scan["report"].get<std::string>().find("1 USB device on the bus; 1 camera-shaped."),
              std::string::npos);

    EXPECT_EQ(call_json(page, "usb_camera_status")["connected"], false);
    // Asked before any connect, so the refusal is about the missing camera and not about the
    // destination.
    EXPECT_EQ(error_of(call(page, "usb_camera_capture", {{"dest", (work / "D").string()}})),
              "no camera connected");
    const json status = call_json(page, "usb_camera_connect", {{"key", key}});
    EXPECT_EQ(status["connected"], true) << status.dump();
    EXPECT_EQ(status["name"], "Panasonic DC-S5");
    EXPECT_EQ(status["can_capture"], true);
    EXPECT_EQ(call_json(page, "usb_camera_status")["model"], "DC-S5");
    // A second connect is refused even for the same key; the connection already held isn't
    // replaced.
    EXPECT_EQ(error_of(call(page, "usb_camera_connect", {{"key", key}})),
              "a camera is already connected; disconnect it first");

    const json exposure = call_json(page, "usb_camera_exposure");
    ASSERT_EQ(exposure["controls"].size(), 4u) << exposure.dump();
    EXPECT_EQ(exposure["controls"][0]["key"], "iso");
    EXPECT_EQ(exposure["controls"][0]["current"], 400);
    EXPECT_EQ(exposure["controls"][1]["key"], "shutter");
    EXPECT_EQ(exposure["controls"][2]["key"], "aperture");
    EXPECT_EQ(exposure["battery"], 80);
    // The answer to a set is the whole exposure state. The read that follows asks again, to show
    // that the new value also holds for a separate request.
    const json set =
        call_json(page, "usb_camera_set_exposure", {{"code", 0x2000020}, {"value", 1600}});
    EXPECT_EQ(set["controls"][0]["current"], 1600) << set.dump();
    EXPECT_EQ(call_json(page, "usb_camera_exposure")["controls"][0]["current"], 1600);
    // The same setting with a value the body doesn't offer. The message prints it in hexadecimal:
    // 123 is 0x7b.
    EXPECT_EQ(
        error_of(call(page, "usb_camera_set_exposure", {{"code", 0x2000020}, {"value", 123}})),
        "the body does not accept 0x7b for that setting right now");
    // A different refusal: here the code itself is not among the exposure settings, so the value
    // plays no part.
    EXPECT_EQ(error_of(call(page, "usb_camera_set_exposure", {{"code", 0x5001}, {"value", 1}})),
              "property 0x5001 is not a settable exposure setting");

    const fs::path dest = work / "D";
    const json shot = call_json(page, "usb_camera_capture",
                                {{"dest", dest.string()},
                                 {"pattern", "shoot_{date}_{seq}"},
                                 {"collection", nullptr},
                                 {"af", true}});
    ASSERT_TRUE(shot.is_object()) << shot.dump();
    ASSERT_EQ(shot["images"].size(), 1u) << shot.dump();
    // The first frame of the session gets sequence 0001, and the extension comes from the camera's
    // name.
    const std::string name = "shoot_" + today() + "_0001.RW2";
    EXPECT_EQ(shot["images"][0]["name"], name);
    EXPECT_EQ(shot["session_count"], 1);
    const std::string saved = read_all(dest / name);
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print 150000 bytes.
    EXPECT_TRUE(saved == std::string(object.begin(), object.end()));
    // The file exists under its patterned name alone; no copy is left under the camera's name.
    EXPECT_FALSE(fs::exists(dest / "P1000123.RW2"));

    // A camera name that tries to leave the destination stays inside it.
    sim.set_capture_name("..\\..\\escape.RW2");
    // No pattern this time, so the cleaned camera name is what lands in the folder.
    const json second = call_json(page, "usb_camera_capture", {{"dest", dest.string()}});
    ASSERT_EQ(second["images"].size(), 1u) << second.dump();
    EXPECT_EQ(second["images"][0]["name"], "escape.RW2");
    EXPECT_TRUE(fs::exists(dest / "escape.RW2"));

    EXPECT_EQ(call(page, "usb_camera_liveview_start"), "null");
    const std::string frame = call(page, "usb_camera_liveview_frame");
    // A JPEG begins with the bytes FF D8 FF, which base64 writes as "/9j/", so the prefix shows
    // that a picture came back. On failure only the first 80 characters are printed.
    EXPECT_TRUE(frame.starts_with("\"data:image/jpeg;base64,/9j/")) << frame.substr(0, 80);
    EXPECT_EQ(call(page, "usb_camera_liveview_stop"), "null");
    EXPECT_EQ(call(page, "usb_camera_focus_drive", {{"mode", 3}}), "null");
    // Looks at the exact bytes the simulator received, since the "null" answer alone doesn't show
    // what was sent.
    EXPECT_EQ(sim.last_focus_data(),
              (std::vector<std::uint8_t>{0x11, 0x00, 0x01, 0x03, 0x02, 0, 0, 0, 0x03, 0}));
    // Only the refusal matters here, so the wording of the error is left open.
    EXPECT_TRUE(call(page, "usb_camera_focus_drive", {{"mode", 70000}}).starts_with("ERR "));
    EXPECT_EQ(call(page, "usb_camera_autofocus"), "null");
    // Refusals of the body: one focus refusal is tried again, two are the body's answer; a body
    // in MF refuses autofocus; a busy body gives no live-view frame, not an error.
    const auto change = [&](auto edit) {
        std::lock_guard lock(sim.mutex());
        edit(sim.scenario());
    };
    // One refusal is used up by the first attempt and the retry succeeds, so the page sees no
    // error.
    change([](auto& s) { s.refuse_focus_drives = 1; });
    EXPECT_EQ(call(page, "usb_camera_focus_drive", {{"mode", 1}}), "null");
    // Two refusals use up the first attempt and the retry as well, so the refusal reaches the
    // page.
    change([](auto& s) { s.refuse_focus_drives = 2; });
    EXPECT_EQ(error_of(call(page, "usb_camera_focus_drive", {{"mode", 1}})),
              "the body refused the focus drive; if it is in AF, switch to MF to drive by hand");
    change([](auto& s) { s.mf_body = true; });
    EXPECT_EQ(error_of(call(page, "usb_camera_autofocus")),
              "the body refused autofocus; switch the body or lens to AF first");
    // Clears the manual-focus state in the same edit, so that the live-view step meets a body that
    // is merely busy.
    change([](auto& s) {
        s.mf_body = false;
        s.busy_liveview = 1;
    });
    EXPECT_EQ(call(page, "usb_camera_liveview_frame"), "null");

    const json polled = call_json(page, "usb_camera_poll", {{"dest", dest.string()}});
    EXPECT_TRUE(polled["images"].empty());
    // Two captures have succeeded so far. An empty poll adds nothing to the count.
    EXPECT_EQ(polled["session_count"], 2);

    // The body goes away in the middle of the next frame: the error, and no part of a file.
    {
        std::lock_guard lock(sim.mutex());
        sim.scenario().unplug_in_get_object = true;
    }
    sim.set_capture_name("P1000200.RW2");
    // Counts the folder's entries before the broken capture. An equal count afterwards shows that
    // nothing was left behind, whatever name a partial file might have had.
    const auto before = std::distance(fs::directory_iterator(dest), fs::directory_iterator());
    EXPECT_EQ(error_of(call(page, "usb_camera_capture", {{"dest", dest.string()}})),
              "the camera went away (cable, power, or sleep)");
    EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), before);

    EXPECT_EQ(call(page, "usb_camera_disconnect"), "null");
    // Disconnecting again with no camera is accepted, as is stopping live view just below, so a
    // page may clean up without knowing the state.
    EXPECT_EQ(call(page, "usb_camera_disconnect"), "null");
    EXPECT_EQ(call_json(page, "usb_camera_status")["connected"], false);
    EXPECT_EQ(call(page, "usb_camera_liveview_stop"), "null");
    // The program quits before the simulator stops, so its bus doesn't vanish while it is still
    // running.
    tervix::test_support::quit_program(running);
    sim.stop();
}

// Waits for a "tervix:log" line that contains `text`.
bool saw_log_line(PageClient& page, std::string_view text) {
    // Events that don't match are consumed and lost. The limit applies to each wait rather than to
    // the whole search, so a steady stream of other lines extends it.
    for (;;) {
        auto event = page.wait_event("tervix:log", tervix::test_support::kHangLimit);
        if (!event) return false;
        if (event->payload.find(text) != std::string::npos) return true;
    }
}

TEST(CameraScan, ACaptureWaitingForItsFrameHoldsTheCameraNotTheSession) {
    const TempDir home("tether-wait-home");
    const TempDir work("tether-wait-files");
    tervix::ptpsim::SimScenario scenario;
    // The body fires but never announces a picture, which keeps the capture waiting long enough to
    // try other commands.
    scenario.capture_without_frame = true;
    // A live-view picture whose JPEG markers hold no decodable picture.
    tervix::ptpsim::SimCamera sim(scenario, {1}, {0xFF, 0xD8, 0xAA, 0xFF, 0xD9});
    const fs::path socket = work / "bus";
    ASSERT_TRUE(sim.start(socket.string()));
    auto running = start_program(home.path(), {{"TERVIX_TEST_USB", socket.string()}});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    ASSERT_EQ(call_json(page, "usb_camera_connect", {{"key", "04da:2382:sim:1"}})["connected"],
              true);

    // An undecodable picture is no error for the page: the answer is null, as for a busy body, and
    // the skip is told in the log alone.
    EXPECT_EQ(call(page, "usb_camera_liveview_frame"), "null");
    EXPECT_TRUE(saw_log_line(page, "Camera: 1 live view frame(s) arrived undecodable; skipped"));

    // Sent without waiting for the answer, so the same page can issue more commands while the
    // capture is pending.
    auto capture = page.send("usb_camera_capture", json{{"dest", (work / "D").string()}}.dump());
    ASSERT_TRUE(capture);
    // Once the body has been asked to fire, the capture waits for its frame (30 s); the session's
    // commands go on meanwhile, answered while the shutter still waits.
    constexpr std::uint16_t kFireShutter = 0x9404;
    // Waits until the simulator has seen the shutter request. Without this the commands below
    // might run before the capture had started and prove nothing.
    ASSERT_TRUE(tervix::test_support::wait_until(
        [&] { return std::ranges::count(sim.operations_seen(), kFireShutter) == 1; }));
    EXPECT_EQ(call_json(page, "usb_camera_status")["connected"], true);
    EXPECT_EQ(call(page, "tether_poll"), R"({"images":[],"session_count":0})");
    // A zero wait only looks whether the answer is already there. It comes after the two commands,
    // so it shows that they were answered while the capture was still open.
    EXPECT_FALSE(page.wait_answer(*capture, 0ms))
        << "the session's commands waited for the shutter";
    // The capture gives up by itself once its own wait is over, so the hang limit has to be longer
    // than that wait.
    auto answer = page.wait_answer(*capture, tervix::test_support::kHangLimit);
    ASSERT_TRUE(answer) << answer.error();
    // Getting an answer and the command succeeding are separate things: the assertion above covers
    // the first, and this expects the second to be false.
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->error,
              "the shutter fired but the body announced no new frame; check the card has room");
    EXPECT_EQ(call(page, "usb_camera_disconnect"), "null");
    tervix::test_support::quit_program(running);
    sim.stop();
}

TEST(FolderTether, AFileWrittenInTwoHalvesIsTakenInOnceCompleteAndPlacedByThePattern) {
    const TempDir home("tether-folder-home");
    const TempDir work("tether-folder-files");
    const fs::path watched = work / "W";
    const fs::path dest = work / "D";
    fs::create_directories(watched);
    { std::ofstream(watched / "OLD_0001.JPG") << "present at the start"; }
    auto running = start_program(home.path());
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;

    // A folder that doesn't exist is refused with its path in the message, and the watch below
    // starts normally afterwards.
    EXPECT_EQ(error_of(call(page, "tether_start", {{"folder", (work / "none").string()}})),
              (work / "none").string() + " is not a folder");
    EXPECT_EQ(call(page, "tether_start", {{"folder", watched.string()}}), "null");
    const json args = {{"dest", dest.string()}, {"pattern", "shoot_{date}_{seq}"}};

    const fs::path file = watched / "IMG_0002.JPG";
    const std::string whole = read_all(fs::path(TERVIX_TESTDATA_DIR) / "ui" / "land_1.jpg");
    // Makes sure the picture is there and large enough for each half to be a real piece of a file.
    ASSERT_GT(whole.size(), 1000u);
    {
        std::ofstream out(file, std::ios::binary);
        out << whole.substr(0, whole.size() / 2);
    }
    // The first poll meets half a file and must not take it, although nothing is writing to it at
    // that moment.
    EXPECT_TRUE(call_json(page, "tether_poll", args)["images"].empty());
    {
        // Opened for appending, so the second half follows the first instead of replacing it.
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << whole.substr(whole.size() / 2);
    }
    EXPECT_TRUE(call_json(page, "tether_poll", args)["images"].empty());  // still growing
    // A file is taken once a poll finds it as the previous poll left it. Poll one saw half, poll
    // two saw it grown, and poll three sees no change and takes it.
    const json taken = call_json(page, "tether_poll", args);
    ASSERT_EQ(taken["images"].size(), 1u) << taken.dump();
    const std::string name = "shoot_" + today() + "_0001.JPG";
    EXPECT_EQ(taken["images"][0]["name"], name);
    EXPECT_EQ(taken["images"][0]["folder"], dest.string());
    EXPECT_EQ(taken["session_count"], 1);
    // Comparing with the whole picture proves that both halves arrived, in order.
    EXPECT_EQ(read_all(dest / name), whole);
    // The file is moved, not copied: it is gone from the watched folder once it is in the
    // destination.
    EXPECT_FALSE(fs::exists(file));
    // Handed on once: later polls report nothing, and the file there at the start never.
    const json after = call_json(page, "tether_poll", args);
    // The sequence count stays at 1 while the older file is neither reported nor moved.
    EXPECT_TRUE(after["images"].empty());
    EXPECT_EQ(after["session_count"], 1);
    EXPECT_TRUE(fs::exists(watched / "OLD_0001.JPG"));

    EXPECT_EQ(call(page, "tether_stop"), "null");
    // Stopping the watch resets the count from 1 to 0, and a poll without a watch still answers
    // normally.
    EXPECT_EQ(call_json(page, "tether_poll", args)["session_count"], 0);
    tervix::test_support::quit_program(running);
}

}  // namespace
