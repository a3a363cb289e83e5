// The USB tethering steps against a scripted camera, real folders and a real catalog: exposure
// controls and battery, the status record, and the capture step's two locks and generation check.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_state.h"
#include "app/lib/library/session.h"
#include "app/lib/tether/camera_steps.h"
#include "app/lib/tether/tether_files.h"
#include "catalog/catalog.h"
#include "support/temp_dir.h"
#include "user_files_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
namespace catalog = tervix::catalog;
using tervix::test_support::FileStepApp;
using tervix::test_support::TempDir;
using tervix::test_support::TempStorage;
using tervix::test_support::write_fixture;

// A camera that answers the properties of its table and refuses the others.
app::CameraLink scripted_camera(std::uint32_t vendor,
                                std::map<std::uint32_t, app::CameraProperty> properties,
                                std::optional<std::uint8_t> battery) {
    app::CameraLink link;
    link.vendor_extension_id = vendor;
    // The closures capture by value because the link outlives this call and its parameters. One
    // reply covers every refusal: another operation, a parameter count other than one, another
    // property, or a camera made without a battery value.
    link.transaction = [battery](std::uint16_t op, std::span<const std::uint32_t> params)
        -> std::expected<std::vector<std::uint8_t>, std::string> {
        if (op != app::kPtpGetDevicePropValue || params.size() != 1 ||
            params[0] != app::kPtpBatteryLevelProperty || !battery) {
            return std::unexpected(std::string("the camera answered 0x2005"));
        }
        // The charge is the first byte and the second is filler that must be ignored. With 87 the
        // reply is 0x57 0x7f, which would give 32599 if both bytes were read as one little-endian
        // number.
        return std::vector<std::uint8_t>{*battery, 0x7f};
    };
    link.read_vendor_property =
        [properties](std::uint32_t code) -> std::expected<app::CameraProperty, std::string> {
        auto it = properties.find(code);
        // A code outside the table fails with "busy", the text the exposure test later looks for
        // in the log line.
        if (it == properties.end()) return std::unexpected(std::string("busy"));
        return it->second;
    };
    return link;
}

TEST(CameraExposure, ControlsThatAnswerAreListedAndTheOthersFailWithAWarning) {
    const TempDir dir("camera-exposure");
    FileStepApp t(dir / "data");
    const app::CameraProperty iso{4, 400, {100, 200, 400}};
    const app::CameraProperty aperture{2, 56, {28, 40, 56}};
    // The table holds two of the four control codes that are asked for with this vendor number.
    // Those two must be listed and the other two must land in failed, while the battery is still
    // read.
    const app::ExposureControls state = app::read_camera_exposure(
        *t.hooks, scripted_camera(0x1C, {{0x02000020, iso}, {0x02000040, aperture}}, 87));
    ASSERT_EQ(state.controls.size(), 2u);
    EXPECT_EQ(state.controls[0].key, "iso");
    EXPECT_EQ(state.controls[0].label, "ISO");
    EXPECT_EQ(state.controls[0].code, 0x02000020u);
    EXPECT_EQ(state.controls[0].allowed, (std::vector<std::uint32_t>{100, 200, 400}));
    EXPECT_EQ(state.controls[1].key, "aperture");
    EXPECT_EQ(state.controls[1].value_size, 2);
    // Failed controls are reported by label, not by key, and in a fixed order.
    EXPECT_EQ(state.failed, (std::vector<std::string>{"Shutter speed", "White balance"}));
    EXPECT_EQ(state.battery, 87);
    // There is one log line for each control that failed. The controls and the battery that
    // answered add none.
    ASSERT_EQ(t.lines->size(), 2u);
    EXPECT_NE((*t.lines)[0].find("Camera: Shutter speed did not answer: busy"), std::string::npos)
        << (*t.lines)[0];
    EXPECT_NE((*t.lines)[0].find("warn"), std::string::npos) << (*t.lines)[0];
}

TEST(CameraExposure, AnotherFamilyReadsOnlyTheBatteryAndASilentBatteryIsNull) {
    const TempDir dir("camera-family");
    FileStepApp t(dir / "data");
    // The table does hold an ISO code, yet neither controls nor failed may mention it. The vendor
    // number alone decides that exposure controls are left out, and that is not counted as a
    // failure.
    const app::ExposureControls other =
        app::read_camera_exposure(*t.hooks, scripted_camera(0x0B, {{0x02000020, {}}}, 40));
    EXPECT_TRUE(other.controls.empty());
    EXPECT_TRUE(other.failed.empty());
    EXPECT_EQ(other.battery, 40);
    const app::ExposureControls silent =
        app::read_camera_exposure(*t.hooks, scripted_camera(0x0B, {}, std::nullopt));
    EXPECT_EQ(silent.battery, std::nullopt);
    // The battery that did not answer leaves no warning, unlike a control that fails.
    EXPECT_TRUE(t.lines->empty());
}

TEST(CameraStatus, IsMadeFromTheDeviceInformation) {
    // Without a device the record is still complete, with false flags and empty texts, so a reader
    // needs no separate case for an absent camera.
    const app::CameraStatus none = app::camera_status_record(std::nullopt);
    EXPECT_FALSE(none.connected);
    EXPECT_FALSE(none.can_capture);
    EXPECT_TRUE(none.name.empty() && none.model.empty() && none.serial.empty());
    EXPECT_TRUE(none.report_lines.empty());
    struct Case {
        app::CameraDevice device;
        const char* name;
        bool can_capture;
    };
    // The name joins maker and model and trims the outer blanks: " Nikon" and "Z 6 " give "Nikon Z
    // 6", and an empty model leaves no trailing space. Capture is possible in the first row, which
    // lists 0x100E, and in the second through its vendor number 0x1C although 0x100E is absent.
    // The third row has neither and cannot capture.
    const Case cases[] = {
        {{" Nikon", "Z 6 ", "123", 0x0A, {0x1001, 0x100E}, {"family"}}, "Nikon Z 6", true},
        {{"Panasonic", "", "9", 0x1C, {0x1001}, {}}, "Panasonic", true},
        {{"Acme", "One", "", 0x06, {0x1001}, {}}, "Acme One", false},
    };
    for (const Case& c : cases) {
        const app::CameraStatus status = app::camera_status_record(c.device);
        EXPECT_TRUE(status.connected);
        EXPECT_EQ(status.name, c.name);
        // The model is passed on untrimmed, so "Z 6 " keeps its trailing blank here although the
        // name loses it.
        EXPECT_EQ(status.model, c.device.model);
        EXPECT_EQ(status.serial, c.device.serial);
        EXPECT_EQ(status.report_lines, c.device.report_lines);
        EXPECT_EQ(status.can_capture, c.can_capture) << c.name;
    }
}

// A saver that places each fetched file under the pattern and raises the session's counter, or
// refuses without a folder.
app::SaveCameraFiles test_saver(std::function<void()> during = {}) {
    // The hook is captured by value because the returned function outlives this call. The session
    // comes in by reference, so the counter raised below is the one the capture step reports.
    return [during](app::Session& session, std::vector<app::FetchedFile> files,
                    const std::optional<std::string>& destination, std::string_view pattern,
                    std::string_view date) -> std::expected<std::vector<fs::path>, std::string> {
        // The check comes before any write, so a refusal leaves no file and the counter unchanged.
        if (!destination) {
            return std::unexpected(std::string(
                "choose a destination folder (or start a folder watch) before capturing"));
        }
        std::vector<fs::path> written;
        for (const app::FetchedFile& file : files) {
            // The number is the counter plus one, taken before the counter goes up. Two files in a
            // new session get 1 and 2, and the next call goes on with 3, so names made from {seq}
            // do not collide within a session.
            const fs::path target =
                fs::path(*destination) /
                app::capture_file_name(pattern, file.name, static_cast<std::uint32_t>(session.folder_tether.captures + 1), date);
            write_fixture(target, std::string(file.bytes.begin(), file.bytes.end()));
            ++session.folder_tether.captures;
            written.push_back(target);
        }
        // The hook runs when the files are on disk and counted but the saver has not yet returned.
        // That is the moment in which a test can switch the catalog.
        if (during) during();
        return written;
    };
}

TEST(CaptureStep, SavesUnderTheSessionImportsAndAnswersTheRunningCount) {
    const TempDir dir("capture-step", TempStorage::Memory);
    FileStepApp t(dir / "data");
    const std::string dest = (dir / "shoot").string();
    std::vector<app::FetchedFile> files = {{"P1000001.JPG", {1, 2, 3}}, {"P1000002.JPG", {4}}};
    // No collection is given in this first call, so its two images enter the catalog without
    // joining one.
    auto first = app::tether_capture_step(*t.hooks, files, dest, "{date}_{seq}", std::nullopt,
                                          "20261219", test_saver());
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->images.size(), 2u);
    EXPECT_EQ(first->images[0].name, "20261219_0001.JPG");
    EXPECT_EQ(first->images[0].folder, dest);
    // The count belongs to the session, not to the call: 2 here, then 3 after the next call brings
    // a single file.
    EXPECT_EQ(first->session_count, 2u);
    auto collection = t.with([](catalog::Catalog& c) { return c.create_collection("Day"); });
    ASSERT_TRUE(collection);
    // The collection id travels as decimal text, which the step has to parse before use.
    auto second = app::tether_capture_step(*t.hooks, {{"P1000003.JPG", {5}}}, dest, "{seq}",
                                           std::to_string(*collection), "20261219", test_saver());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->session_count, 3u);
    ASSERT_EQ(second->images.size(), 1u);
    auto members = t.with([](catalog::Catalog& c) { return c.list_collections(); });
    ASSERT_TRUE(members);
    // Only the image of the second call was captured with the collection id, so the collection
    // holds one image although the session has three.
    EXPECT_EQ((*members)[0].image_count, 1);
}

TEST(CaptureStep, WithoutAFolderOrAfterACatalogSwitchNothingReachesTheCatalog) {
    const TempDir dir("capture-step-refused", TempStorage::Memory);
    FileStepApp t(dir / "data");
    auto no_folder = app::tether_capture_step(*t.hooks, {{"a.jpg", {1}}}, std::nullopt, "",
                                              std::nullopt, "20261219", test_saver());
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(),
              "choose a destination folder (or start a folder watch) before capturing");
    // The refusal comes so early that not even an empty catalog file has been created.
    EXPECT_FALSE(fs::exists(dir / "data" / "catalog.sqlite"));

    // Another catalog becomes current while the files are being saved: a switch runs on another
    // thread, which takes the catalog while this one holds the session for the save.
    const auto switch_catalog = [&] { std::thread([&] { t.advance_generation(); }).join(); };
    const std::string dest = (dir / "shoot").string();
    // The hook joins its thread, so the generation has already moved when the saver returns. The
    // step has to compare generations after the save, because a check made only before it would
    // still see the old one.
    auto refused = app::tether_capture_step(*t.hooks, {{"a.jpg", {1}}}, dest, "", std::nullopt,
                                            "20261219", test_saver(switch_catalog));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the catalog changed while this was queued; run it again");
    // An empty pattern keeps the camera's own file name.
    EXPECT_TRUE(fs::exists(dir / "shoot" / "a.jpg"));  // the file stays on disk
    // The catalog that is current after the switch must not have received the image.
    auto counts = t.with([](catalog::Catalog& c) { return c.counts(); });
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->images, 0);
    // The whole text must be a number, so digits followed by a letter are refused instead of being
    // read as 12. The file list is empty, which shows that the id is checked even when there is
    // nothing to save.
    auto bad =
        app::tether_capture_step(*t.hooks, {}, dest, "", std::string("12x"), "d", test_saver());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "bad collection id 12x");
}

}  // namespace
