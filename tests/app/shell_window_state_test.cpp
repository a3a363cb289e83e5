// ".window-state.json": the fixed layout written byte for byte, every field required on reading,
// other keys skipped and carried over, the previous position kept through a maximize, and files
// in an older layout refused and then written over.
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
    states["main"] = {1440, 900, 0, 0, -20, 35, true, true, false, false};
    states["console"] = {820, 480, 1200, 0, 1200, 0, false, false, true, true};
    return states;
}

// The file of sample(): labels in byte order, the ten fields in order, two-space indent.
constexpr std::string_view kSampleFile = R"({
  "console": {
    "width": 820,
    "height": 480,
    "x": 1200,
    "y": 0,
    "prev_x": 1200,
    "prev_y": 0,
    "maximized": false,
    "visible": false,
    "decorated": true,
    "fullscreen": true
  },
  "main": {
    "width": 1440,
    "height": 900,
    "x": 0,
    "y": 0,
    "prev_x": -20,
    "prev_y": 35,
    "maximized": true,
    "visible": true,
    "decorated": false,
    "fullscreen": false
  }
})";

TEST(WindowState, WritesTheFixedLayoutAndReadsItBack) {
    EXPECT_EQ(window_states_json(sample()), kSampleFile);
    EXPECT_EQ(window_states_json({}), "{}");

    TempDir dir("tervix-winstate");
    const fs::path file = dir.path() / "data" / std::string(kWindowStateFileName);
    ASSERT_TRUE(write_window_states(file.string(), sample()).has_value());
    EXPECT_EQ(slurp(file), kSampleFile);
    auto back = read_window_states(file.string());
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, sample());

    // Every field at its extreme reads back as written.
    WindowStates extremes;
    extremes["w"] = {4294967295u, 0,     -2147483648, 2147483647, 2147483647,
                     -2147483648, false, true,        true,       false};
    auto again = parse_window_states(window_states_json(extremes));
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, extremes);
}

TEST(WindowState, EveryFieldIsRequired) {
    constexpr std::string_view kKeys[] = {"width",     "height",    "x",         "y",
                                          "prev_x",    "prev_y",    "maximized", "visible",
                                          "decorated", "fullscreen"};
    // One entry on one line, the key left out: refused as a whole at the closing brace.
    for (std::string_view left_out : kKeys) {
        std::string entry;
        const std::string values[] = {"800", "600",   "3",    "4",    "3",
                                      "4",   "false", "true", "true", "false"};
        for (std::size_t i = 0; i < std::size(kKeys); ++i) {
            if (kKeys[i] == left_out) continue;
            if (!entry.empty()) entry += ", ";
            entry += "\"" + std::string(kKeys[i]) + "\": " + values[i];
        }
        const std::string text = "{\"main\": {" + entry + "}}";
        auto read = parse_window_states(text);
        ASSERT_FALSE(read.has_value()) << text;
        EXPECT_EQ(read.error(), "missing field `" + std::string(left_out) + "` at line 1 column " +
                                    std::to_string(text.size() - 1))
            << text;
    }
}

TEST(WindowState, RefusesWrongValuesNamingThem) {
    const std::string good =
        R"("height": 600, "x": 3, "y": 4, "prev_x": 3, "prev_y": 4, "maximized": false, )"
        R"("visible": true, "decorated": true, "fullscreen": false)";
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"{not json", "key must be a string at line 1 column 2"},
        {"[]", "invalid type: sequence, expected a map at line 1 column 1"},
        {R"({"main": 5})",
         "invalid type: integer `5`, expected struct WindowState at line 1 column 10"},
        {R"({"main": {"width": "wide", )" + good + "}}",
         "invalid type: string \"wide\", expected u32 at line 1 column 25"},
        {R"({"main": {"width": -4, )" + good + "}}",
         "invalid value: integer `-4`, expected u32 at line 1 column 21"},
        {R"({"main": {"width": 4294967296, )" + good + "}}",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
        {R"({"main": {"width": 800.0, )" + good + "}}",
         "invalid type: floating point `800.0`, expected u32 at line 1 column 24"},
        {R"({"main": {"width": 800, "width": 800, )" + good + "}}",
         "duplicate field `width` at line 1 column 32"},
        {R"({"main": {"width": 800, )" + good + R"(, "maximized": null}})",
         "duplicate field `maximized` at line 1 column 170"},
        {R"({"main": {"width": 800, "x": 2147483648, )" + good + "}}",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 39"},
        {R"({"main": {"width": 800, )" + good + "}} x", "trailing characters at line 1 column 160"},
        // Nesting past the reader's limit is refused, not followed.
        {R"({"main": {"width": 1, "extra": )" + std::string(100'000, '[') +
             std::string(100'000, ']') + "}}",
         "recursion limit exceeded at line 1 column 157"},
    };
    for (const Case& c : cases) {
        auto read = parse_window_states(c.text);
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error(), c.error) << c.text.substr(0, 200);
    }
}

TEST(WindowState, SkipsOtherKeysAndTakesTheArrayForm) {
    const std::string text =
        "{ \"main\": {\"zoom\": 1.25, \"fullscreen\": false, \"decorated\": true,\n"
        "  \"visible\": true, \"maximized\": false, \"prev_y\": 4, \"prev_x\": 3, \"y\": 4,\n"
        "  \"x\": 3, \"height\": 600, \"width\": 800, \"panes\": {\"left\": [1, 2]}},\n"
        "  \"console\": [400, 300, 5, 6, 5, 6, false, true, false, false] }\n";
    auto read = parse_window_states(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    WindowStates expected;
    expected["main"] = {800, 600, 3, 4, 3, 4, false, true, true, false};
    expected["console"] = {400, 300, 5, 6, 5, 6, false, true, false, false};
    EXPECT_EQ(*read, expected);

    auto short_array = parse_window_states(R"({"w": [1, 2, 3]})");
    ASSERT_FALSE(short_array.has_value());
    EXPECT_EQ(short_array.error(),
              "invalid length 3, expected struct WindowState with 10 elements at line 1 column 15");
}

TEST(WindowState, AnUnchangedFileStaysByteForByteAndOtherKeysAreKept) {
    TempDir dir("tervix-winstate");
    const fs::path file = dir.path() / std::string(kWindowStateFileName);
    // Written by hand: its own spacing and key order, and keys this store does not know.
    const std::string hand =
        "{ \"main\": {\"zoom\": 1.25, \"fullscreen\": false, \"decorated\": true,\n"
        "  \"visible\": true, \"maximized\": false, \"prev_y\": 4, \"prev_x\": 3, \"y\": 4,\n"
        "  \"x\": 3, \"height\": 600, \"width\": 800, \"panes\": {\"left\": [1, 2]}} }\n";
    std::ofstream(file) << hand;
    auto states = read_window_states(file.string());
    ASSERT_TRUE(states.has_value()) << states.error();
    ASSERT_TRUE(write_window_states(file.string(), *states).has_value());
    EXPECT_EQ(slurp(file), hand);

    // A changed state is written in the fixed layout, the entry's other keys after its fields.
    (*states)["main"].width = 1024;
    ASSERT_TRUE(write_window_states(file.string(), *states).has_value());
    const std::string text = slurp(file);
    EXPECT_EQ(text, R"({
  "main": {
    "width": 1024,
    "height": 600,
    "x": 3,
    "y": 4,
    "prev_x": 3,
    "prev_y": 4,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false,
    "panes": {
      "left": [
        1,
        2
      ]
    },
    "zoom": 1.25
  }
})");
    auto back = read_window_states(file.string());
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, *states);
    // Written again unchanged, the store's own text stays as it is too.
    ASSERT_TRUE(write_window_states(file.string(), *back).has_value());
    EXPECT_EQ(slurp(file), text);
}

TEST(WindowState, AnOlderFileIsRefusedAndThenWrittenOver) {
    TempDir dir("tervix-winstate");
    auto none = read_window_states((dir.path() / "absent.json").string());
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    // The older layout: only the kept fields, no previous position.
    const fs::path file = dir.path() / std::string(kWindowStateFileName);
    const std::string older =
        "{\n  \"main\": {\n    \"height\": 900,\n    \"maximized\": true,\n"
        "    \"theme\": \"dark\",\n    \"width\": 1440,\n    \"x\": -20,\n    \"y\": 35\n  }\n}";
    std::ofstream(file) << older;
    auto read = read_window_states(file.string());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), file.string() + ": missing field `prev_x` at line 9 column 3");
    EXPECT_EQ(slurp(file), older);  // reading changes nothing

    // What the windows hold when they close replaces it; its other keys stay with their entry.
    WindowStates now;
    now["main"] = {1280, 800, 10, 20, 10, 20, false, true, true, false};
    ASSERT_TRUE(write_window_states(file.string(), now).has_value());
    auto back = read_window_states(file.string());
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, now);
    EXPECT_NE(slurp(file).find("\"fullscreen\": false,\n    \"theme\": \"dark\""),
              std::string::npos)
        << slurp(file);

    // Nor does a damaged file stop the next save.
    std::ofstream(file) << "{\"main\": {\"wid";
    ASSERT_TRUE(write_window_states(file.string(), now).has_value());
    EXPECT_EQ(slurp(file), window_states_json(now));

    // A file past the size bound is refused by name.
    std::ofstream(file) << std::string(kMaxWindowStateBytes + 1, ' ');
    auto big = read_window_states(file.string());
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error(), file.string() + ": the window state file is larger than 1 MiB");
}

TEST(WindowState, ThePreviousPositionIsKeptThroughAMaximize) {
    const WindowState normal{800, 600, 100, 50, 0, 0, false, true, true, false};
    WindowState maximized = normal;
    maximized.x = 0;
    maximized.y = 0;
    maximized.maximized = true;
    WindowState fullscreen = maximized;
    fullscreen.maximized = false;
    fullscreen.fullscreen = true;
    WindowState moved = normal;
    moved.x = 300;
    moved.y = 200;

    // A normal window is at its previous position.
    const WindowState placed = carry_previous_position(nullptr, normal);
    EXPECT_EQ(placed.prev_x, 100);
    EXPECT_EQ(placed.prev_y, 50);
    // Maximized: where it stood before; through a second capture and a switch to fullscreen too.
    const WindowState big = carry_previous_position(&placed, maximized);
    EXPECT_EQ(std::pair(big.prev_x, big.prev_y), std::pair(100, 50));
    const WindowState still = carry_previous_position(&big, maximized);
    EXPECT_EQ(std::pair(still.prev_x, still.prev_y), std::pair(100, 50));
    const WindowState full = carry_previous_position(&still, fullscreen);
    EXPECT_EQ(std::pair(full.prev_x, full.prev_y), std::pair(100, 50));
    EXPECT_EQ(restored_position(full), std::pair(100, 50));
    // Back to normal and moved: the new place.
    const WindowState back = carry_previous_position(&full, moved);
    EXPECT_EQ(std::pair(back.prev_x, back.prev_y), std::pair(300, 200));
    EXPECT_EQ(restored_position(back), std::pair(300, 200));
    // Opened maximized with nothing before it: its own position is all there is.
    const WindowState first = carry_previous_position(nullptr, maximized);
    EXPECT_EQ(std::pair(first.prev_x, first.prev_y), std::pair(0, 0));
}

}  // namespace
}  // namespace tervix::shell
