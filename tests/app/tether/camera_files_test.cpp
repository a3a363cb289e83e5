// Files from the camera: names that are outside input stay inside the destination, a taken name
// is never written over, and the pattern gives the final name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../user_files_fixtures.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/library/session.h"
#include "app/lib/tether/camera_commands.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
using tervix::test_support::TempDir;

// Checks how files received from a camera are named and stored by calling the program's functions
// directly, without a camera or a running program. Each saving test builds a session, hands over
// names with bytes, then looks at the returned paths, the files on disk and the session's capture
// count. That count carries over from one save to the next and supplies the numbers in the names,
// so the order of the saves matters.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CameraFiles, NamesFromTheCameraKeepOnlyTheirLastComponent) {
    // Names are std::string rather than char pointers so that one can hold a zero byte. That row
    // passes its length, 7, because the literal would otherwise end after "a"; the zero byte
    // becomes an underscore. Backslashes and a drive prefix count as separators on this platform
    // too, and a name with nothing usable left becomes "frame".
    const struct {
        std::string name;
        std::string component;
    } cases[] = {
        {"P1000123.RW2", "P1000123.RW2"},
        {"..\\x.jpg", "x.jpg"},
        {"C:\\x.jpg", "x.jpg"},
        {"C:x.jpg", "x.jpg"},
        {"/etc/x", "x"},
        {"DCIM/100_PANA/P1.RW2", "P1.RW2"},
        {"", "frame"},
        {"..", "frame"},
        {".", "frame"},
        {"a/", "frame"},
        {std::string("a\0b.jpg", 7), "a_b.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::camera_file_component(c.name), c.component) << c.name;
}

TEST(CameraFiles, SavedFilesStayInsideAndNeverReplaceAFile) {
    const TempDir dir("camera-files");
    const fs::path dest = dir / "D";
    fs::create_directories(dest);
    { std::ofstream(dest / "P1000123.RW2") << "older"; }
    app::Session session;
    // Six earlier captures make the first file number 7, hence the "-7" on the name already taken.
    session.folder_tether.captures = 6;
    std::vector<app::FetchedFile> files = {
        {"P1000123.RW2", {1, 2, 3}},
        {"../../escape.RW2", {4}},
        {"", {5}},
    };
    auto saved = app::save_camera_files(session, files, dest.string(), "", "20260928");
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_EQ(saved->size(), 3u);
    EXPECT_EQ((*saved)[0], dest / "P1000123-7.RW2");
    EXPECT_EQ(read_all(dest / "P1000123.RW2"), "older");
    EXPECT_EQ((*saved)[1], dest / "escape.RW2");
    EXPECT_EQ((*saved)[2], dest / "frame");
    EXPECT_FALSE(fs::exists(dir / "escape.RW2"));
    // All three files count, whether renamed or not: 6 + 3 = 9. The patterned save below is
    // therefore number 10, written as 0010.
    EXPECT_EQ(session.folder_tether.captures, 9u);

    // With a pattern the file ends under its patterned name; taken collision names go on.
    auto patterned = app::save_camera_files(session, {{"P1000123.RW2", {9}}}, dest.string(),
                                            "shoot_{date}_{seq}", "20260928");
    ASSERT_TRUE(patterned) << patterned.error();
    EXPECT_EQ((*patterned)[0], dest / "shoot_20260928_0010.RW2");
    EXPECT_EQ(read_all(dest / "shoot_20260928_0010.RW2"), std::string(1, '\x09'));
}

TEST(CameraFiles, WithoutADestinationOrAWatchNothingIsWritten) {
    app::Session session;
    // Neither a destination nor a watched folder is set, so the save is refused and the count
    // stays at zero.
    auto refused = app::save_camera_files(session, {{"a.RW2", {1}}}, std::nullopt, "", "20260928");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "choose a destination folder (or start a folder watch) before capturing");
    EXPECT_EQ(session.folder_tether.captures, 0u);
    // The watched folder takes the files under their camera names; the pattern is not applied.
    const TempDir dir("camera-files-watch");
    session.folder_tether.folder = dir.path();
    // An empty destination counts as none given, so the watched folder is used.
    auto watched = app::save_camera_files(session, {{"a.RW2", {1}}}, "", "x_{seq}", "20260928");
    ASSERT_TRUE(watched) << watched.error();
    EXPECT_EQ((*watched)[0], dir.path() / "a.RW2");
}

TEST(CameraFiles, CameraDebugLinesGoOutOnlyWhileDebugLoggingIsOn) {
    const TempDir dir("camera-debug");
    tervix::test_support::FileStepApp t(dir / "data");
    // The flag outlives this test, so its value is kept here and put back at the end.
    const bool before = app::debug_flag();
    app::set_debug_flag(false);
    app::log_camera_debug(*t.hooks, "OpenSession");
    EXPECT_TRUE(t.lines->empty());
    app::set_debug_flag(true);
    app::log_camera_debug(*t.hooks, "OpenSession");
    // Exactly one line: the message logged while the flag was off is dropped, not held back for
    // later.
    ASSERT_EQ(t.lines->size(), 1u);
    EXPECT_EQ((*t.lines)[0], R"({"level":"debug","message":"Camera: OpenSession"})");
    app::set_debug_flag(before);
}

}  // namespace
