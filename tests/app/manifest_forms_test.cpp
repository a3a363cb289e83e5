// Panorama recipes and stack manifests in every form a person may write them: the line form, JSON
// text and a parsed value, the object and the array form, each with its accepted and refused
// shapes; and the written recipe's key order.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/lib/readers/pano_manifest.h"
#include "app/lib/readers/stack_manifest.h"

namespace tervix::app {
namespace {

// Manifest texts go through the panorama and stack readers, and each result is folded into one
// string: "ok " with the record written back as JSON, or "ERR " with the message. That lets a
// table of input and expected outcome cover accepted and refused shapes alike. pano_outcome and
// stack_outcome start from text, while value_outcome parses the JSON first and passes on the
// value, so its messages have neither the "bad ... manifest" prefix nor a position. Further tests
// cover the size cap and check that a written record reads back the same.
struct ManifestCase {
    std::string text;
    std::string outcome;
};

std::string pano_outcome(std::string_view text) {
    auto read = read_pano_manifest(text);
    // The record is written out again instead of being compared field by field, so defaults that
    // were filled in and bands that were clamped show in the outcome.
    return read ? "ok " + pano_manifest_json(*read) : "ERR " + read.error();
}

std::string stack_outcome(std::string_view text) {
    auto read = stack_manifest_from_text(text);
    return read ? "ok " + stack_manifest_json(*read) : "ERR " + read.error();
}

// A JSON text read as a parsed value, with no file around it.
template <class Read, class Write>
std::string value_outcome(std::string_view text, Read read, Write write) {
    auto value = json::parse_json_value(text);
    // A separate prefix keeps a JSON syntax error apart from a refusal by the reader, which gets
    // "ERR ".
    if (!value) return "PARSE " + value.error().text();
    auto record = read(*value);
    return record ? "ok " + write(*record) : "ERR " + record.error().text();
}

std::string pano_json(std::string_view fields_before_members, std::string_view members,
                      std::string_view after = R"("lens_correction":true,"auto_crop":true)") {
    // Builds the expected JSON in the writer's key order, with members last. fields_before_members
    // must end with its own comma, while `after` must not, because the comma before members is
    // added here. With "bands":4, and [] it ends in
    // "bands":4,"lens_correction":true,"auto_crop":true,"members":[]}.
    return R"({"version":1,"surface":"auto","gain_compensation":true,"straighten":true,)" +
           std::string(fields_before_members) + std::string(after) + R"(,"members":)" +
           std::string(members) + "}";
}

TEST(ManifestForms, PanoramaRecipesInEveryForm) {
    // Members are the only field a recipe has to give; the others fall back to the values in this
    // string, with 4 bands.
    const std::string defaults_ab = pano_json(R"("bands":4,)", R"(["a.jpg","b.jpg"])");
    const std::string bad = "ERR bad panorama manifest: ";
    // The first character that is not white space picks the form: a brace means JSON, anything
    // else the line form, including a bracketed list. Only JSON messages end in a position. In
    // {"bands":4.0, the value fills columns 10 to 12, and column 12 is reported. JSON refuses 4.0
    // for a whole number, while the line form takes it as 4 and refuses 4.5. The u32 check comes
    // before the clamp: 4294967295 becomes 6, but 4294967296 and -1 are errors.
    const ManifestCase cases[] = {
        {"members: [a.jpg, b.jpg]\n", "ok " + defaults_ab},
        {"# a recipe\nmembers:\n  - a.jpg\n  - b.jpg\nsurface: auto\n", "ok " + defaults_ab},
        {"{}", bad + "missing field `members` at line 1 column 2"},
        {R"({"members":[]})", "ok " + pano_json(R"("bands":4,)", "[]")},
        // White space before the brace still picks the JSON form.
        {" \n\t{\"members\":[\"a.jpg\",\"b.jpg\"]}", "ok " + defaults_ab},
        // So does any other Unicode white space, which JSON text itself then refuses.
        {"\u00a0{\"members\":[]}", bad + "expected value at line 1 column 1"},
        {"\f{\"members\":[]}", bad + "expected value at line 1 column 1"},
        {R"({"Members":["a.jpg"]})", bad + "missing field `members` at line 1 column 21"},
        {R"({"bands":4.0,"members":[]})",
         bad + "invalid type: floating point `4.0`, expected u32 at line 1 column 12"},
        {R"({"bands":"4","members":[]})",
         bad + "invalid type: string \"4\", expected u32 at line 1 column 12"},
        {"bands: 4.0\nmembers: []\n", "ok " + pano_json(R"("bands":4,)", "[]")},
        {"bands: 4.5\nmembers: []\n", bad + "invalid type: floating point `4.5`, expected u32"},
        // Bands are held to 1..6 in every form, so a hand-edited count cannot ask for blurs
        // wider than the canvas.
        {"bands: 0\nmembers: []\n", "ok " + pano_json(R"("bands":1,)", "[]")},
        {"bands: 6\nmembers: []\n", "ok " + pano_json(R"("bands":6,)", "[]")},
        {"bands: 7\nmembers: []\n", "ok " + pano_json(R"("bands":6,)", "[]")},
        {"bands: 4294967295\nmembers: []\n", "ok " + pano_json(R"("bands":6,)", "[]")},
        {R"({"bands":4294967295,"members":[]})", "ok " + pano_json(R"("bands":6,)", "[]")},
        {R"({"bands":0,"members":[]})", "ok " + pano_json(R"("bands":1,)", "[]")},
        {"[1, auto, true, true, 100000, []]\n", "ok " + pano_json(R"("bands":6,)", "[]")},
        {"bands: -1\nmembers: []\n", bad + "invalid value: integer `-1`, expected u32"},
        {"bands: 4294967296\nmembers: []\n",
         bad + "invalid value: integer `4294967296`, expected u32"},
        {"straighten: yes please\nmembers: []\n",
         bad + "invalid type: string \"yes please\", expected a boolean"},
        {"members: a.jpg\n", bad + "invalid type: string \"a.jpg\", expected a sequence"},
        {"[1, auto, true]\n",
         bad + "invalid length 5, expected struct PanoManifest with 8 elements"},
        {"[]\n", bad + "invalid length 5, expected struct PanoManifest with 8 elements"},
        {"[2, plane, false, true, 3, [a.jpg]]\n",
         "ok " + std::string(R"({"version":2,"surface":"plane","gain_compensation":false,)"
                             R"("straighten":true,"bands":3,"lens_correction":true,)"
                             R"("auto_crop":true,"members":["a.jpg"]})")},
        {"[1, auto, true, true, 4, [], true, true, 9]\n",
         bad + "invalid length 9, expected fewer elements in array"},
        {"", bad + "the file is empty"},
    };
    // The input is printed on a failure because several cases share the same expected outcome.
    for (const ManifestCase& c : cases) EXPECT_EQ(pano_outcome(c.text), c.outcome) << c.text;
}

TEST(ManifestForms, PanoramaRecordsFromParsedValues) {
    const auto outcome = [](std::string_view text) {
        return value_outcome(text, pano_manifest_from_json, pano_manifest_json);
    };
    // The unknown key x is skipped together with its nested value.
    EXPECT_EQ(outcome(R"({"members":["a.jpg"],"x":[{}]})"),
              "ok " + pano_json(R"("bands":4,)", R"(["a.jpg"])"));
    // Array elements are taken by position: version, surface, gain_compensation, straighten,
    // bands, members, lens_correction, auto_crop. Missing ones get their defaults, but members, at
    // index 5, has none. The message therefore says length 5 although only three elements were
    // given. With six elements the record is complete, since the last two have defaults.
    EXPECT_EQ(outcome("[1,\"auto\",true]"),
              "ERR invalid length 5, expected struct PanoManifest with 8 elements");
    EXPECT_EQ(outcome("[1,\"auto\",true,true,4,[],true,true,9]"),
              "ERR invalid length 9, expected fewer elements in array");
    EXPECT_EQ(outcome(R"({"bands":4.0,"members":[]})"),
              "ERR invalid type: floating point `4.0`, expected u32");
    // This is valid JSON, so it passes the parse and is refused by the reader: a record must be an
    // object or an array.
    EXPECT_EQ(outcome(R"("members")"),
              "ERR invalid type: string \"members\", expected struct PanoManifest");
    EXPECT_EQ(outcome("null"), "ERR invalid type: null, expected struct PanoManifest");
    EXPECT_EQ(outcome(R"({"bands":4294967295,"members":[]})"),
              "ok " + pano_json(R"("bands":6,)", "[]"));
    // The clamp holds for the array form too, where 0 bands become 1.
    EXPECT_EQ(outcome("[1,\"auto\",true,true,0,[]]"), "ok " + pano_json(R"("bands":1,)", "[]"));
}

TEST(ManifestForms, TheLineFormIsCappedButJsonTextIsNot) {
    std::string line_form = "members: []\n#";
    // The text ends in #, so the padding only lengthens a comment, and size is the one thing wrong
    // with it. 1048577 bytes are one more than 1024 * 1024, yet the message says 1024 KB, as the
    // odd byte does not show in whole kilobytes.
    line_form.resize(1048577, 'x');
    EXPECT_EQ(pano_outcome(line_form),
              "ERR bad panorama manifest: the file is 1024 KB; a panorama manifest file may be at "
              "most 1024 KB");
    std::string json_form = R"({"members":[],"note":")";
    // The text so far ends inside the open string of note, so the padding becomes part of that
    // value. Stopping at 1048575 leaves room for the two characters that close the string and the
    // object, for the same 1048577 bytes as the line form.
    json_form.resize(1048575, 'x');
    json_form += "\"}";
    ASSERT_EQ(json_form.size(), 1048577u);
    // note is not a field of the recipe, so it is skipped and the outcome is that of an empty
    // member list.
    EXPECT_EQ(pano_outcome(json_form), "ok " + pano_json(R"("bands":4,)", "[]"));
}

TEST(ManifestForms, AWrittenRecipeOpensWithVersionAndEndsWithMembers) {
    // The values are positional: members is the sixth field here, as in the array form, although
    // the writer puts it last.
    const PanoManifest pano{3, "spherical", false, true, 2, {"b.jpg", "a b.jpg"}, false, true};
    // The head text goes in front unchanged. It is a comment in the line form, so the reader below
    // passes over it.
    auto text = format_pano_manifest("# head\n", pano);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "# head\nversion: 3\nsurface: spherical\ngain_compensation: false\n"
              "straighten: true\nbands: 2\nlens_correction: false\nauto_crop: true\n"
              "members: [b.jpg, a b.jpg]\n");
    auto back = read_pano_manifest(*text);
    ASSERT_TRUE(back) << back.error();
    // The records are compared through their JSON text, which holds all eight fields, so a value
    // lost on the way out or back would show.
    EXPECT_EQ(pano_manifest_json(*back), pano_manifest_json(pano));
    // The same round trip through a JSON value instead of text; here the result has no head and no
    // line form in between.
    auto from_value = pano_manifest_from_json(pano_manifest_to_json_value(pano));
    ASSERT_TRUE(from_value);
    EXPECT_EQ(pano_manifest_json(*from_value), pano_manifest_json(pano));
}

TEST(ManifestForms, StackManifestsInEveryForm) {
    const std::string bad = "ERR bad stack manifest: ";
    const std::string median_a = R"(ok {"version":1,"mode":"median","align":true,"members":["a"]})";
    // mode and members have no default, while version falls back to 1 and align to true. This
    // explains the lengths reported for short arrays: [] and [1] stop at mode, index 1, and [1,
    // hdr] and [1, hdr, true] stop at members, index 3. For objects, a missing mode is named
    // before missing members, at the closing brace: column 17 in {"members":["a"]}. The name of
    // the mode is not checked on reading, so an empty one is accepted.
    const ManifestCase cases[] = {
        {R"({"mode":"median","members":["a"]})", median_a},
        {"mode: median\nmembers: [a]\n", median_a},
        {R"({"members":["a"]})", bad + "missing field `mode` at line 1 column 17"},
        {R"({})", bad + "missing field `mode` at line 1 column 2"},
        {"members: [a]\n", bad + "missing field `mode`"},
        {"mode: hdr\n", bad + "missing field `members`"},
        {"[1, hdr, true]\n",
         bad + "invalid length 3, expected struct StackManifest with 4 elements"},
        {"[1, hdr]\n", bad + "invalid length 3, expected struct StackManifest with 4 elements"},
        {"[1]\n", bad + "invalid length 1, expected struct StackManifest with 4 elements"},
        {"[]\n", bad + "invalid length 1, expected struct StackManifest with 4 elements"},
        {"[1, mean, false, [a, b]]\n",
         R"(ok {"version":1,"mode":"mean","align":false,"members":["a","b"]})"},
        {"[1, mean, false, [a], x]\n", bad + "invalid length 5, expected fewer elements in array"},
        {R"({"mode":"hdr","align":"true","members":[]})",
         bad + "invalid type: string \"true\", expected a boolean at line 1 column 28"},
        {R"({"mode":"hdr","version":1.5,"members":[]})",
         bad + "invalid type: floating point `1.5`, expected u32 at line 1 column 27"},
        {R"({"mode":"hdr","version":1.0,"members":[]})",
         bad + "invalid type: floating point `1.0`, expected u32 at line 1 column 27"},
        {"version: 1.5\nmode: hdr\nmembers: []\n",
         bad + "invalid type: floating point `1.5`, expected u32"},
        {R"({"mode":"","members":[]})", R"(ok {"version":1,"mode":"","align":true,"members":[]})"},
        // A key given twice is refused in the JSON form as in the line form; other keys are
        // skipped whatever their value.
        {R"({"mode":"hdr","mode":"mean","members":[]})",
         bad + "duplicate field `mode` at line 1 column 21"},
        {R"({"mode":"hdr","bands":{"x":[1]},"members":["a"]})",
         R"(ok {"version":1,"mode":"hdr","align":true,"members":["a"]})"},
    };
    for (const ManifestCase& c : cases) EXPECT_EQ(stack_outcome(c.text), c.outcome) << c.text;
    // Four elements make a full stack record, so the fifth is refused. Starting from a parsed
    // value, the message comes without the "bad stack manifest" prefix.
    EXPECT_EQ(value_outcome("[1,\"hdr\",true,[],0]", stack_manifest_from_json, stack_manifest_json),
              "ERR invalid length 5, expected fewer elements in array");
    // version and align differ from their defaults of 1 and true, so a field dropped on the way
    // through the JSON value would come back changed and fail the comparison.
    const StackManifest stack{4, "max", false, {"x.tif"}};
    auto back = stack_manifest_from_json(stack_manifest_to_json_value(stack));
    ASSERT_TRUE(back);
    EXPECT_EQ(stack_manifest_json(*back), stack_manifest_json(stack));
}

}  // namespace
}  // namespace tervix::app
