// What the Presets group's dialogs ask for: the pickers' filters and the console log save's
// dialog, its suggested name and its size cap, checked against a scripted dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "app/lib/catalog/pickers.h"
#include "app/lib/presets/console_log_save.h"
#include "support/temp_dir.h"
#include "support/text_match.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

TEST(PickerFilters, TheImageFilterListsEveryExtensionInLowerAndThenUpperCase) {
    const shell::DialogFilter images = image_file_filter();
    EXPECT_EQ(images.name, "Images");
    // Forty extensions are listed twice: indexes 0 to 39 in lower case and 40 to 79 in upper case,
    // so entry i has its capital form at 40 + i.
    ASSERT_EQ(images.extensions.size(), 80u);
    EXPECT_EQ(images.extensions[0], "jpg");
    EXPECT_EQ(images.extensions[39], "gpr");
    EXPECT_EQ(images.extensions[40], "JPG");
    EXPECT_EQ(images.extensions[79], "GPR");
    // Putting the entries into a set removes repeats, so a size of 80 shows that no extension is
    // listed twice.
    EXPECT_EQ(std::set<std::string>(images.extensions.begin(), images.extensions.end()).size(),
              80u);
    for (std::size_t i = 0; i < 40; ++i) {
        EXPECT_EQ(images.extensions[i].find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
                  std::string::npos)
            << images.extensions[i];
        std::string upper = images.extensions[i];
        // The cast to unsigned char is needed because std::toupper has undefined behaviour for
        // negative values other than EOF.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(images.extensions[40 + i], upper);
    }
    // A GIF picture can be a layer, in either case, and so can a WebP or HEIF one in upper case.
    for (const char* ext : {"gif", "GIF", "WEBP", "HEIF", "webp"}) {
        EXPECT_NE(std::find(images.extensions.begin(), images.extensions.end(), ext),
                  images.extensions.end())
            << ext;
    }
    const shell::DialogFilter lut = lut_file_filter();
    EXPECT_EQ(lut.name, "Cube LUT");
    EXPECT_EQ(lut.extensions, (std::vector<std::string>{"cube", "CUBE"}));
}

TEST(ConsoleLogSaveDialog, AsksWithTheStampedNameAndRefusesAnOversizedTextUnasked) {
    const test_support::TempDir dir("console-save");
    shell::ScriptedDialogs dialogs;
    AppHooks app;
    // The save asks for a path through this hook, so the scripted dialogs both supply the answer
    // and record what was asked.
    app.pick_path = dialogs.ops();

    const fs::path target = dir / "saved.log";
    // The answer has to be queued before the call, which asks for the path and returns only once
    // the text is written.
    dialogs.push(std::optional<std::string>(target.string()));
    auto saved = save_console_log_blocking(app, "one\ntwo\n", "console");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, std::optional<std::string>(target.string()));
    EXPECT_EQ(test_support::fixture_text(target), "one\ntwo\n");
    const auto requests = dialogs.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, shell::DialogKind::SaveFile);
    EXPECT_EQ(requests[0].window_label, "console");
    // The suggested name carries a stamp of eight digits and then six, which differs from run to
    // run, so its shape is matched and not its value.
    EXPECT_TRUE(test_support::full_match(requests[0].default_path,
                                         R"(tervix-console-\d{8}-\d{6}\.log)"))
        << requests[0].default_path;
    ASSERT_EQ(requests[0].filters.size(), 1u);
    EXPECT_EQ(requests[0].filters[0].name, "Log");
    EXPECT_EQ(requests[0].filters[0].extensions, (std::vector<std::string>{"log", "txt"}));

    // One byte over the cap is enough to be refused. In whole megabytes the size and the cap look
    // the same, which is why the message says 64 MB twice.
    const std::string large(kMaxConsoleLogBytes + 1, 'x');
    auto refused = save_console_log_blocking(app, large, "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the console text is 64 MB; a saved log may be at most 64 MB");
    EXPECT_EQ(dialogs.requests().size(), 1u);  // no dialog was shown

    // With no dialog hook set, the save returns a fixed error text and does not call the empty
    // hook.
    AppHooks headless;
    auto no_dialog = save_console_log_blocking(headless, "x", "");
    ASSERT_FALSE(no_dialog);
    EXPECT_EQ(no_dialog.error(), kNoDialogText);
}

TEST(ConsoleLogSaveDialog, SavingOverAFileWritesIntoItShorterTextsIncluded) {
    const test_support::TempDir dir("console-overwrite");
    shell::ScriptedDialogs dialogs;
    AppHooks app;
    app.pick_path = dialogs.ops();
    // The chosen name is a link: the text goes into the file it names, and the link stays.
    const fs::path file = dir / "kept.log";
    // The earlier text is longer than the new one, so a write that did not cut the file down would
    // leave its tail behind and fail the last check.
    test_support::write_fixture(file, "a much longer earlier text\n");
    const fs::path link = dir / "console.log";
    fs::create_symlink(file, link);
    dialogs.push(std::optional<std::string>(link.string()));
    auto saved = save_console_log_blocking(app, "short\n", "");
    ASSERT_TRUE(saved) << saved.error();
    // Replacing the file by renaming a temporary over the chosen path would turn the link into a
    // plain file. The text therefore has to be written through the link.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test_support::fixture_text(file), "short\n");
}

}  // namespace
}  // namespace tervix::app
