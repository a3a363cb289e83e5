// The selection inputs kept as JSON text: matte step files, strokes in both views, smart-mask
// prompts and boxes, each with accepted and refused shapes and the reader's exact message.
#include "app/lib/readers/matte_inputs.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/lib/readers/list_args.h"

namespace tervix::app {
namespace {

// Reduces a reader's result to one short string, so that tables of JSON texts can be checked in a
// loop against the outcome expected for each. Matte steps, band strokes, stroke summaries, prompts
// and boxes go through the same path: text into the reader, result into this helper, string
// against the table. A list gives "ok" and its length, a single record gives plain "ok", and an
// error gives "ERR " and its text with the position. The last test builds its text in code, to
// pass the limit on list length.
template <class T>
std::string read_outcome(const json::JsonResult<T>& read) {
    if (!read) return "ERR " + read.error().text();
    // Decided at compile time, so a result type without size() still compiles; the error return
    // above must come first, as there is no value to measure after a failure.
    if constexpr (requires { read->size(); }) {
        return "ok " + std::to_string(read->size());
    } else {
        return "ok";
    }
}

struct MatteCase {
    std::string_view text;
    std::string_view outcome;
};

TEST(RecordReaders, MatteStepFiles) {
    // A step is read from an object or from an array of exactly five values in field order. An
    // unknown field such as "x" is skipped, and blanks may follow the value but a second value may
    // not. Columns count from 1 and a bad number is reported at its last character: "-1" fills
    // columns 53 and 54, hence 54.
    const MatteCase cases[] = {
        {R"({"parent":"00ff00FF00ff00ff","regions":"[]","strokes":"[]","reach":3,"contrast":0})",
         "ok"},
        {R"(["00ff","[]","[]",3,0])", "ok"},
        {R"({"parent":"a","regions":"[]","strokes":"[]","reach":3,"contrast":0,"x":[1]} )", "ok"},
        {R"({"parent":"a","regions":"[]","strokes":"[]","reach":-1,"contrast":0})",
         "ERR invalid value: integer `-1`, expected u32 at line 1 column 54"},
        {R"({"parent":"a","regions":"[]","strokes":"[]","reach":2.5,"contrast":0})",
         "ERR invalid type: floating point `2.5`, expected u32 at line 1 column 55"},
        {R"(["00ff","[]","[]",3])",
         "ERR invalid length 4, expected struct MatteStep with 5 elements at line 1 column 20"},
        {R"({"parent":"a","regions":"[]","strokes":"[]","reach":3,"reach":4,"contrast":0})",
         "ERR duplicate field `reach` at line 1 column 62"},
        {R"({"parent":"a","regions":"[]","strokes":"[]","contrast":0})",
         "ERR missing field `reach` at line 1 column 57"},
        {R"("a")", "ERR invalid type: string \"a\", expected struct MatteStep at line 1 column 3"},
        {R"(["a","[]","[]",3,0] [])", "ERR trailing characters at line 1 column 21"},
    };
    for (const MatteCase& c : cases)
        EXPECT_EQ(read_outcome(read_matte_step(c.text)), c.outcome) << c.text;
}

TEST(RecordReaders, StrokesInBothViews) {
    // In the array form the mode may be left out, so [[],0.2] is a stroke, but the radius may not;
    // a stroke without points is accepted.
    const MatteCase band[] = {
        {R"([{"points":[[0.1,0.2],[0.3,0.4]],"radius":0.05}])", "ok 1"},
        {R"([[[[0,0]],0.1,"feather"],[[],0.2]])", "ok 2"},
        {R"([{"points":[[0.1,0.2]]}])", "ERR missing field `radius` at line 1 column 23"},
        {R"([{"points":[[0.1]],"radius":1}])",
         "ERR invalid length 1, expected an array of length 2 at line 1 column 17"},
        {R"([{"points":[[0.1,0.2,0.3]],"radius":1}])",
         "ERR trailing characters at line 1 column 22"},
        {R"([[[[0,0]]]])",
         "ERR invalid length 1, expected struct BandStroke with 3 elements at line 1 column 10"},
        {"[] \n", "ok 0"},
    };
    for (const MatteCase& c : band)
        EXPECT_EQ(read_outcome(read_band_strokes(c.text)), c.outcome) << c.text;
    // Summaries ask for far less: {} and [] both count as strokes. The array form ends after two
    // values, so the third one, at column 14, is reported as trailing.
    const MatteCase summary[] = {
        {R"([{"points":[]}])", "ok 1"},
        {R"([{}, [], ["matte"]])", "ok 3"},
        {R"([["matte",[],1]])", "ERR trailing characters at line 1 column 14"},
        {R"({"mode":"matte"})", "ERR invalid type: map, expected a sequence at line 1 column 1"},
    };
    for (const MatteCase& c : summary)
        EXPECT_EQ(read_outcome(read_stroke_summaries(c.text)), c.outcome) << c.text;
    // A mode left out reads as the empty string, and whole numbers are taken as floats.
    auto read = read_band_strokes(R"([{"points":[[1,2]],"radius":0.5}])");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->front().mode, "");
    EXPECT_EQ(read->front().points.front()[1], 2.0f);
    // The same mode "matte" changes its answer with the second argument, while the named modes
    // below are refused even when it is true.
    EXPECT_TRUE(is_band_stroke("matte", true));
    EXPECT_TRUE(is_band_stroke("", true));
    EXPECT_FALSE(is_band_stroke("matte", false));
    for (std::string_view mode : {"feather", "foreground", "background"})
        EXPECT_FALSE(is_band_stroke(mode, true)) << mode;
}

TEST(RecordReaders, SmartPromptsAndBoxes) {
    // "positive" has no default, and the number 1 is not converted to a boolean.
    const MatteCase prompts[] = {
        {R"([{"x":0.5,"y":0.25,"positive":true}])", "ok 1"},
        {R"([[0.5,0.25,false]])", "ok 1"},
        {R"([{"x":0.5,"y":0.25}])", "ERR missing field `positive` at line 1 column 19"},
        {R"([{"x":0.5,"y":0.25,"positive":1}])",
         "ERR invalid type: integer `1`, expected a boolean at line 1 column 31"},
        {"[]", "ok 0"},
    };
    for (const MatteCase& c : prompts)
        EXPECT_EQ(read_outcome(read_smart_prompts(c.text)), c.outcome) << c.text;
    // Too few numbers give a length error at the closing bracket, too many give trailing
    // characters at the first extra one.
    const MatteCase boxes[] = {
        {"[[0,0,0.5,0.5]]", "ok 1"},
        {"[[0,0,0.5]]", "ERR invalid length 3, expected an array of length 4 at line 1 column 10"},
        {"[[0,0,0.5,0.5,1]]", "ERR trailing characters at line 1 column 15"},
        {"[]", "ok 0"},
    };
    for (const MatteCase& c : boxes)
        EXPECT_EQ(read_outcome(read_prompt_boxes(c.text)), c.outcome) << c.text;
}

TEST(RecordReaders, SelectionInputListsAreCapped) {
    std::string text = "[";
    // The <= makes one box more than the limit, 65537 for a limit of 65536. Each box is well
    // formed, so only the count can cause the refusal.
    for (std::size_t i = 0; i <= kMaxListItems; ++i) text += i ? ",[0,0,1,1]" : "[0,0,1,1]";
    text += "]";
    const auto read = read_prompt_boxes(text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "invalid length 65537, expected at most 65536 boxes");
}

}  // namespace
}  // namespace tervix::app
