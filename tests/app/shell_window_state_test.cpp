// ".window-state.json": every flag round-trips, flags limit what is kept, bad files are errors
// and stay as they are.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/shell/window_state.h"
#include "support/temp_dir.h"

namespace tervix::shell {
namespace {

namespace fs = std::filesystem;

using tervix::test_support::TempDir;

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

WindowStates sample() {
    WindowStates states;
    states["main"] = {1440, 900, -20, 35, true, true, false, false, kWindowStateAll};
    states["console"] = {820, 480, 1200, 0, false, false, true, true, kWindowStateAll};
    return states;
}

TEST(WindowState, AllSixFlagsRoundTripThroughTheFile) {
    TempDir dir("tervix-winstate");
    const std::string file = (dir.path() / "data" / std::string(kWindowStateFileName)).string();
    ASSERT_TRUE(write_window_states(file, sample(), kWindowStateAll).has_value());
    auto back = read_window_states(file);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, sample());
}

TEST(WindowState, FlagsLimitWhatIsKept) {
    struct Case {
        std::uint32_t flags;
        std::uint32_t kept;
    };
    const Case cases[] = {
        {kWindowStateSize, kWindowStateSize},
        {kWindowStatePosition | kWindowStateMaximized,
         kWindowStatePosition | kWindowStateMaximized},
        {kWindowStateVisible | kWindowStateDecorations | kWindowStateFullscreen,
         kWindowStateVisible | kWindowStateDecorations | kWindowStateFullscreen},
        {0, 0},
    };
    for (const Case& c : cases) {
        auto back = parse_window_states(window_states_json(sample(), c.flags));
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(back->at("main").flags, c.kept);
        EXPECT_EQ(back->at("console").flags, c.kept);
        if (c.kept & kWindowStateSize) {
            EXPECT_EQ(back->at("console").width, 820u);
        }
        if (c.kept & kWindowStateFullscreen) {
            EXPECT_TRUE(back->at("console").fullscreen);
        }
    }
}

TEST(WindowState, AnUnchangedFileStaysByteForByteAndOtherKeysAreKept) {
    TempDir dir("tervix-winstate");
    const fs::path file = dir.path() / std::string(kWindowStateFileName);
    // Written by hand: its own spacing and key order, and keys this store does not know.
    const std::string hand =
        "{ \"main\": {\"zoom\": 1.25, \"fullscreen\": false, \"decorated\": true,\n"
        "  \"visible\": true, \"maximized\": false, \"y\": 4, \"x\": 3, \"height\": 600,\n"
        "  \"width\": 800, \"panes\": {\"left\": [1, 2]}},\n"
        "  \"console\": {\"width\": 400, \"height\": 300} }\n";
    std::ofstream(file) << hand;
    auto states = read_window_states(file.string());
    ASSERT_TRUE(states.has_value()) << states.error();
    ASSERT_TRUE(write_window_states(file.string(), *states, kWindowStateAll).has_value());
    EXPECT_EQ(slurp(file), hand);
    // Flags that keep less than the file holds are a change.
    ASSERT_TRUE(write_window_states(file.string(), *states, kWindowStateSize).has_value());
    auto sized = read_window_states(file.string());
    ASSERT_TRUE(sized.has_value()) << sized.error();
    EXPECT_EQ(sized->at("main").flags, kWindowStateSize);
    EXPECT_NE(slurp(file).find("\"zoom\": 1.25"), std::string::npos) << slurp(file);
    EXPECT_EQ(slurp(file).find("\"x\""), std::string::npos) << slurp(file);

    // A changed state is written with the entries' other keys carried over.
    std::ofstream(file) << hand;
    (*states)["main"].width = 1024;
    ASSERT_TRUE(write_window_states(file.string(), *states, kWindowStateAll).has_value());
    const std::string text = slurp(file);
    EXPECT_NE(text.find("\"width\": 1024"), std::string::npos) << text;
    EXPECT_NE(text.find("\"zoom\": 1.25"), std::string::npos) << text;
    EXPECT_NE(text.find("\"left\": ["), std::string::npos) << text;
    auto back = read_window_states(file.string());
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, *states);
    // Written again unchanged, the store's own text stays as it is too.
    ASSERT_TRUE(write_window_states(file.string(), *back, kWindowStateAll).has_value());
    EXPECT_EQ(slurp(file), text);
}

TEST(WindowState, AMissingFileIsNoStateABadOneAnErrorLeftAlone) {
    TempDir dir("tervix-winstate");
    auto none = read_window_states((dir.path() / "absent.json").string());
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"{not json", "the window state file is not a JSON object"},
        {"[]", "the window state file is not a JSON object"},
        {R"({"main": 5})", "the window state file is malformed: an entry is not an object"},
        {R"({"main": {"width": "wide", "height": 3}})",
         "the window state file is malformed: width must be a whole number"},
        {R"({"main": {"width": -4, "height": 3}})",
         "the window state file is malformed: width is out of range"},
        {R"({"main": {"maximized": 1}})",
         "the window state file is malformed: maximized must be true or false"},
        // Nesting past the JSON reader's limit is refused, not followed.
        {R"({"main": {"width": 1, "height": 1, "extra": )" + std::string(100'000, '[') +
             std::string(100'000, ']') + "}}",
         "the window state file is not a JSON object"},
    };
    const fs::path file = dir.path() / std::string(kWindowStateFileName);
    for (const Case& c : cases) {
        std::ofstream(file) << c.text;
        auto read = read_window_states(file.string());
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error(), file.string() + ": " + c.error);
        EXPECT_EQ(slurp(file), c.text);
    }
}

}  // namespace
}  // namespace tervix::shell
