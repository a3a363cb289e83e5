// Chart corners and nudged patches read from parsed argument values, accepted and refused shapes
// with their exact messages.
#include "app/lib/readers/struct_args.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/lib/readers/caption.h"
#include "base/json_write.h"

namespace tervix::app {
namespace {

// Turns JSON text into argument values, runs the argument readers on them and folds each result,
// value or error, into one line of text that a table of cases can compare. The first three tests
// feed a bare value to the chart-corner or nudged-patch reader through an outcome helper. The last
// one builds a whole command message and picks the reader by a name in the table. The cases share
// no state, so a new shape needs only a new row, and the error wording is compared to the letter.
json::JsonValue args_json(std::string_view text) {
    auto value = json::parse_json_value(text);
    // An expectation rather than an assertion, because a fatal gtest assertion can't be used in a
    // function that returns a value. Bad JSON in a row marks the test as failed, and the reader
    // then gets a default-built value.
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : json::JsonValue{};
}

// Both numbers go through the JSON float writer, so whole numbers show a decimal: [1,0] prints as
// (1.0 0.0).
std::string pair_text(const PointPair& p) {
    return "(" + json::float_text(p[0]) + " " + json::float_text(p[1]) + ")";
}

std::string quad_outcome(std::string_view text) {
    auto quad = read_chart_quad(args_json(text));
    if (!quad) return "ERR " + quad.error().text();
    std::string out = "ok";
    // Corners print in the order the reader returns them, so a reader that reordered them would
    // fail the accepted rows.
    for (const PointPair& corner : *quad) out += " " + pair_text(corner);
    return out;
}

std::string nudges_outcome(std::string_view text) {
    auto nudges = read_patch_nudges(args_json(text));
    if (!nudges) return "ERR " + nudges.error().text();
    std::string out = "ok " + std::to_string(nudges->size());
    // Looks up two fixed keys instead of walking the map, so the text doesn't depend on the map's
    // own order. An entry under another key, such as "x" in the table, shows up in the count
    // alone.
    for (const char* key : {"12", "0"}) {
        if (auto it = nudges->find(key); it != nudges->end())
            out += std::string(" ") + key + "=" + pair_text(it->second);
    }
    return out;
}

TEST(StructArgs, ChartCornersAreFourPointPairs) {
    struct Case {
        const char* text;
        const char* outcome;
    };
    // The same length rule is tried on the outer list and on one pair. Too few elements name the
    // full length wanted, too many say "fewer elements". Integers and exponents are accepted as
    // numbers, so 8e-1 prints as 0.8, and -0.2 shows that corners below zero are accepted. 1e999
    // is beyond the range of a double and is refused as infinity.
    const Case cases[] = {
        {"[[0,0],[1,0],[1,1],[0,1]]", "ok (0.0 0.0) (1.0 0.0) (1.0 1.0) (0.0 1.0)"},
        {"[[0.2,0.2],[0.8,0.2],[0.8,0.8],[-0.2,8e-1]]",
         "ok (0.2 0.2) (0.8 0.2) (0.8 0.8) (-0.2 0.8)"},
        {"[[0,0],[1,0],[1,1]]", "ERR invalid length 3, expected an array of length 4"},
        {"[]", "ERR invalid length 0, expected an array of length 4"},
        {"[[0,0],[1,0],[1,1],[0,1],[0,0]]",
         "ERR invalid length 5, expected fewer elements in array"},
        {"[[0,0],[1,0,2],[1,1],[0,1]]", "ERR invalid length 3, expected fewer elements in array"},
        {"[[0,0],[1],[1,1],[0,1]]", "ERR invalid length 1, expected an array of length 2"},
        {R"([[0,0],"1,0",[1,1],[0,1]])",
         R"(ERR invalid type: string "1,0", expected an array of length 2)"},
        {R"([[0,0],[1,0],[1,1],[0,"x"]])", R"(ERR invalid type: string "x", expected f64)"},
        {"[[0,0],[1,0],[1,1],[0,null]]", "ERR invalid type: null, expected f64"},
        {"[[0,0],[1e999,0],[1,1],[0,1]]",
         "ERR invalid value: floating point `inf`, expected a finite f64"},
        {R"({"0":[0,0]})", "ERR invalid type: map, expected an array of length 4"},
        {"null", "ERR invalid type: null, expected an array of length 4"},
    };
    for (const Case& c : cases) EXPECT_EQ(quad_outcome(c.text), c.outcome) << c.text;
}

TEST(StructArgs, NudgedPatchesAreAMapOfPointPairs) {
    struct Case {
        const char* text;
        const char* outcome;
    };
    // One bad entry refuses the whole map: in the fifth row "0" is a good pair, yet the short pair
    // under "12" is the entire outcome.
    const Case cases[] = {
        {"{}", "ok 0"},
        {R"({"12":[0.5,0.25]})", "ok 1 12=(0.5 0.25)"},
        {R"({"12":[0.5,0.25],"0":[1,2],"x":[0,0]})", "ok 3 12=(0.5 0.25) 0=(1.0 2.0)"},
        {R"({"12":0.5})", "ERR invalid type: floating point `0.5`, expected an array of length 2"},
        {R"({"0":[1,2],"12":[0]})", "ERR invalid length 1, expected an array of length 2"},
        {"[]", "ERR invalid type: sequence, expected a map"},
        {R"("12")", R"(ERR invalid type: string "12", expected a map)"},
    };
    for (const Case& c : cases) EXPECT_EQ(nudges_outcome(c.text), c.outcome) << c.text;
}

TEST(StructArgs, NudgesAreCapped) {
    std::string text = "{";
    // The bound is inclusive, so the loop writes keys 0 to 4096, which is 4097 entries and exactly
    // one over the cap.
    for (std::size_t i = 0; i <= kMaxPatchNudges; ++i) {
        // No comma before the first entry, or the text would not parse and the cap would not be
        // reached.
        if (i) text += ',';
        text += "\"" + std::to_string(i) + "\":[0,0]";
    }
    text += "}";
    EXPECT_EQ(nudges_outcome(text),
              "ERR invalid length 4097, expected at most 4096 nudged patches");
}

// The list and map arguments of commands as the commands read them: the payload's member by
// the command's key, its shape, then each element; a failure in the shell's invalid-args text
// naming the key and the command.
TEST(CommandListArgs, ListAndMapArgumentsReadOrFailNamingTheKeyAndTheCommand) {
    struct Case {
        const char* reader;
        const char* command;
        const char* key;
        std::string payload;
        std::string want;  // the outcome: "ok ..." or the error text
    };
    // Each prefix is the part of the error that names key and command. The rows append only what
    // the reader itself adds.
    const std::string bad_trash = "invalid args `imageIds` for command `move_images_to_trash`: ";
    const std::string bad_nudged = "invalid args `nudged` for command `chart_calibrate`: ";
    const std::string bad_tasks = "invalid args `tasks` for command `florence_describe`: ";
    // A missing key carries the same prefix as a wrong shape, followed by its own sentence. Empty
    // lists and maps are accepted and read as "ok 0".
    const Case cases[] = {
        {"strings", "move_images_to_trash", "imageIds", R"({"imageIds":[]})", "ok 0"},
        {"strings", "move_images_to_trash", "imageIds", R"({"imageIds":["a","b"]})", "ok 2 a b"},
        {"strings", "move_images_to_trash", "imageIds", R"({"imageIds":"a"})",
         bad_trash + "invalid type: string \"a\", expected a sequence"},
        {"strings", "move_images_to_trash", "imageIds", R"({"imageIds":["a",3]})",
         bad_trash + "invalid type: integer `3`, expected a string"},
        {"strings", "move_images_to_trash", "imageIds", R"({})",
         bad_trash + "command move_images_to_trash missing required key imageIds"},
        {"nudged", "chart_calibrate", "nudged", R"({"nudged":{"4":[1,2]}})", "ok 1 4=(1.0 2.0)"},
        {"nudged", "chart_calibrate", "nudged", R"({"nudged":{}})", "ok 0"},
        {"nudged", "chart_calibrate", "nudged", R"({"nudged":{"4":[1,2,3]}})",
         bad_nudged + "invalid length 3, expected fewer elements in array"},
        {"nudged", "chart_calibrate", "nudged", R"({"nudged":[[1,2]]})",
         bad_nudged + "invalid type: sequence, expected a map"},
        {"tasks", "florence_describe", "tasks", R"({"tasks":[]})", "ok 0"},
        {"tasks", "florence_describe", "tasks", R"({"tasks":{"task":"caption"}})",
         bad_tasks + "invalid type: map, expected a sequence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        CallMessage message;
        message.command = c.command;
        message.payload.data = c.payload;
        const ArgumentRequest request{message.command, c.key, message};
        std::string got;
        // Wrapped in a string_view so that the characters are compared; two const char* would
        // compare as addresses.
        if (std::string_view(c.reader) == "strings") {
            auto list = command_arg_string_list(request);
            if (list) {
                got = "ok " + std::to_string(list->size());
                for (const std::string& text : *list) got += " " + text;
            } else {
                got = list.error();
            }
        } else if (std::string_view(c.reader) == "nudged") {
            auto points = command_arg_nudged_points(request);
            if (points) {
                got = "ok " + std::to_string(points->size());
                // Walks the map in its own order, which is harmless while no row holds more than
                // one accepted entry. A row with two would need a fixed order, as in the outcome
                // helper above.
                for (const auto& [key, point] : *points) got += " " + key + "=" + pair_text(point);
            } else {
                got = points.error();
            }
        } else {
            // Any reader name other than the two above ends here, so a misspelt name in a row
            // would run the task reader. Only the number of tasks is reported.
            auto tasks = command_arg_florence_tasks(request);
            got = tasks ? "ok " + std::to_string(tasks->size()) : tasks.error();
        }
        EXPECT_EQ(got, c.want);
    }
}

}  // namespace
}  // namespace tervix::app
