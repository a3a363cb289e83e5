// The recipe writer: its one layout, the round trip through the reader, the refusals in layout
// order and the read-back check that keeps unreadable text off the disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/core.h>

#include "app/lib/frame/yaml_write.h"
#include "app/lib/recipes/recipe_read.h"
#include "app/lib/recipes/recipe_write.h"
#include "base/json.h"
#include "base/json_write.h"
#include "support/temp_dir.h"

namespace {

namespace app = tervix::app;
namespace json = tervix::json;
namespace fs = std::filesystem;
using tervix::test_support::TempDir;

std::string recipe_fixture(const std::string& name) {
    std::ifstream in(std::string(TERVIX_TESTDATA_DIR) + "/app/recipes/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

json::JsonValue parse(std::string_view text) {
    auto value = json::parse_json_value(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? std::move(*value) : json::JsonValue{};
}

// The text after the six header lines and the version line.
std::string body_of(const std::string& text) {
    std::size_t at = 0;
    for (int i = 0; i < 7; ++i) at = text.find('\n', at) + 1;
    return text.substr(at);
}

TEST(RecipeWrite, EveryFixtureReadsBackAsTheSameDocument) {
    for (const char* name : {"glow.tervixrecipe", "curves.tervixrecipe"}) {
        auto first = app::read_recipe(recipe_fixture(name));
        ASSERT_TRUE(first.has_value()) << name << ": " << first.error().text();
        auto text = app::write_recipe(first->doc);
        ASSERT_TRUE(text.has_value()) << name << ": " << text.error();
        auto again = app::read_recipe(*text);
        ASSERT_TRUE(again.has_value()) << name << ": " << again.error().text() << "\n" << *text;
        EXPECT_TRUE(app::same_yaml_value(first->doc, again->doc))
            << name << "\n"
            << json::to_json_text(first->doc) << "\n"
            << json::to_json_text(again->doc);
        // Writing is a fixed point: the second text is the first.
        EXPECT_EQ(app::write_recipe(again->doc), *text) << name;
    }
}

TEST(RecipeWrite, ACurveChannelNameLongerThanASimpleKeyReadsBack) {
    // Written plainly, a key past 1,024 characters is one the YAML parser refuses.
    for (const std::size_t length : {std::size_t{512}, std::size_t{513}, std::size_t{1500}}) {
        const std::string channel(length, 'c');
        const json::JsonValue doc = parse(fmt::format(
            R"({{"name":"G","output":"b","nodes":[{{"id":"b","type":"t","curves":{{"{}":[[0,1]],"rgb":[[0,0]]}}}}]}})",
            channel));
        const auto curves_of = [](const json::JsonValue& recipe) -> const json::JsonValue* {
            const json::JsonValue* nodes = recipe.find("nodes");
            if (nodes == nullptr || nodes->if_array() == nullptr || nodes->if_array()->size() != 1)
                return nullptr;
            return nodes->if_array()->front().find("curves");
        };
        auto text = app::write_recipe(doc);
        ASSERT_TRUE(text.has_value()) << text.error();
        auto back = app::read_recipe(*text);
        ASSERT_TRUE(back.has_value()) << length << ": " << back.error().text();
        const json::JsonValue* curves = curves_of(back->doc);
        ASSERT_NE(curves, nullptr);
        EXPECT_TRUE(app::same_yaml_value(*curves, *curves_of(doc))) << length;
    }
}

TEST(RecipeWrite, AReadFileIsWrittenInTheFixedLayoutWithoutItsComments) {
    auto read = app::read_recipe(recipe_fixture("glow.tervixrecipe"));
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(app::write_recipe(read->doc), recipe_fixture("glow.layout"));
}

TEST(RecipeWrite, TheDocumentOfTheNodeEditorTakesItsLayout) {
    const json::JsonValue doc = parse(R"({
        "tervix_recipe": 2, "unknown": [1], "name": "Glow", "output": "mix",
        "inputs": [{"port": "in", "to": ["blur.in", "mix.base"]}],
        "nodes": [{"id": "blur", "type": "tervix.blur", "at": [120, 80], "params": {"radius": 12}},
                  {"id": "mix", "type": "tervix.blend", "at": [320, 80], "enabled": false,
                   "params": {"opacity": 50, "mode": "screen"}}],
        "wires": [{"from": "blur.out", "to": "mix.blend"}],
        "controls": [{"label": "Strength", "drives": ["mix.opacity"], "range": [0, 100],
                      "default": 50}]})");
    auto text = app::write_recipe(doc);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_TRUE(text->starts_with(app::kRecipeFileHeader));
    EXPECT_EQ(text->substr(app::kRecipeFileHeader.size(), 17), "tervix_recipe: 1\n");
    EXPECT_EQ(body_of(*text),
              "name: Glow\n"
              "inputs:\n"
              "  in: [blur.in, mix.base]\n"
              "output: mix\n"
              "nodes:\n"
              "  blur:\n"
              "    type: tervix.blur\n"
              "    at: [120, 80]\n"
              "    params:\n"
              "      radius: 12\n"
              "  mix:\n"
              "    type: tervix.blend\n"
              "    at: [320, 80]\n"
              "    enabled: false\n"
              "    params:\n"
              "      mode: screen\n"
              "      opacity: 50\n"
              "wires:\n"
              "  - { from: blur.out, to: mix.blend }\n"
              "controls:\n"
              "  - label: Strength\n"
              "    drives: [mix.opacity]\n"
              "    range: [0, 100]\n"
              "    default: 50\n");
    EXPECT_TRUE(app::read_recipe(*text).has_value());
}

TEST(RecipeWrite, FieldsAreWrittenAsTheirKindsAsk) {
    const struct {
        const char* what;
        const char* doc;
        const char* body;
    } cases[] = {
        {"a name with blanks around is quoted, one input target stands bare",
         R"({"name":" Glow ","output":"b","inputs":[{"port":"mask","to":["b"]}],"nodes":[]})",
         "name: \" Glow \"\ninputs:\n  mask: b\noutput: b\nnodes:\n"},
        {"inputs without targets are empty lists",
         R"({"name":"G","output":"b","inputs":[{"port":"in"},{"port":"in2","to":[]},{"port":"in3","to":"b"}],"nodes":[]})",
         "name: G\ninputs:\n  in: []\n  in2: []\n  in3: []\noutput: b\nnodes:\n"},
        {"settings in byte order, empty settings and empty curves",
         R"({"name":"G","output":"b","nodes":[{"id":"b","type":"t","enabled":true,"params":{"b":1,"a":2,"B":3}},{"id":"c","type":"t","params":{},"curves":{}}]})",
         "name: G\noutput: b\nnodes:\n  b:\n    type: t\n    enabled: true\n    params:\n      B: "
         "3\n"
         "      a: 2\n      b: 1\n  c:\n    type: t\n    curves:\n"},
        {"curve channels are scalars, texts that look like other kinds are quoted",
         R"({"name":"G","output":"b","nodes":[{"id":"b","type":"t","note":"yes","curve_interp":"smooth","curves":{"red: hi":[[0,1]],"rgb":[]}}]})",
         "name: G\noutput: b\nnodes:\n  b:\n    type: t\n    note: \"yes\"\n    curve_interp: "
         "smooth\n"
         "    curves:\n      \"red: hi\": [[0, 1]]\n      rgb: []\n"},
        {"a menu with an empty choice and a write without value",
         R"({"name":"G","output":"b","nodes":[],"controls":[{"label":"M","reads":"b.m","options":[{"label":"A","set":[{"target":"b.m"}]},{"label":"B","set":[]}]},{"label":"E","options":[]}]})",
         "name: G\noutput: b\nnodes:\ncontrols:\n  - label: M\n    reads: b.m\n    options:\n"
         "      - label: A\n        set:\n          b.m: null\n      - label: B\n        set:\n"
         "  - label: E\n    options:\n"},
        {"names other readers take for booleans stay plain as keys and are quoted as values",
         R"({"name":"G","output":"y","nodes":[{"id":"y","type":"t","params":{"on":1,"off":true,"y":2}}],"controls":[{"label":"M","options":[{"label":"A","set":[{"target":"n","value":"no"}]}]}]})",
         "name: G\noutput: \"y\"\nnodes:\n  y:\n    type: t\n    params:\n      off: true\n"
         "      on: 1\n      y: 2\ncontrols:\n  - label: M\n    options:\n      - label: A\n"
         "        set:\n          n: \"no\"\n"},
        {"wire ends are flow scalars",
         R"({"name":"G","output":"b","nodes":[],"wires":[{"from":"a,b","to":"c"}]})",
         "name: G\noutput: b\nnodes:\nwires:\n  - { from: \"a,b\", to: c }\n"},
    };
    for (const auto& c : cases) {
        auto text = app::write_recipe(parse(c.doc));
        ASSERT_TRUE(text.has_value()) << c.what << ": " << text.error();
        EXPECT_EQ(body_of(*text), c.body) << c.what;
    }
}

TEST(RecipeWrite, NamesTheLoaderWouldRetypeKeepTheirText) {
    const json::JsonValue doc = parse(
        R"({"name":"G","output":"TRUE","nodes":[{"id":"TRUE","type":"t","params":{"Null":1}},)"
        R"({"id":"yes","type":"t"}],"wires":[{"from":"yes.out","to":"TRUE.in"}],)"
        R"("controls":[{"label":"M","options":[{"label":"A","set":[{"target":"TRUE.Null","value":2}]}]}]})");
    auto text = app::checked_recipe_text(doc, app::RecipeWriteKind::Save);
    ASSERT_TRUE(text.has_value()) << text.error();
    auto back = app::read_recipe(*text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(json::to_json_text(*back->doc.find("nodes")),
              R"([{"id":"TRUE","params":{"Null":1},"type":"t"},{"id":"yes","type":"t"}])");
    EXPECT_NE(text->find("  \"TRUE\":\n"), std::string::npos) << *text;
}

// Texts the node editor sends that the dialect would otherwise read as another kind, as
// structure, as a comment or not at all (control characters, line and paragraph separators, a
// byte order mark) come back from the saved file exactly as they were sent, in every field that
// holds text.
TEST(RecipeWrite, EveryTextOfTheDocumentComesBackAsItWasSent) {
    using namespace std::string_literals;
    // clang-format off
    const std::string texts[] = {
        "", "true", "TRUE", "~", "null", "Null", "12", "-3", "0x10", "1e3", ".inf", ".nan",
        "  a", "a  ", " ", "a #b", "#a", "a#b", "- a", "-", "[a]", "{a}", "a]", "a}", "a,b",
        "a: b", "a:b", "a:", "'q'", "\"q\"", "a\"b'c", "\n", "a\nb", "a\n\nb", "\t", "\r\n",
        "\0"s, "a\0b"s, "\x7f", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xef\xbb\xbfz", "\xc2\x85",
        "\xc2\xa0", "\xc3\xa9t\xc3\xa9", "---", "...", "--- a", "?", "? a", "!a", "&a", "*a",
        "|", ">", "%a", "@a", "`a", "a\\b", "\\n", "yes", "no", "01", "+1", "1_000", "0.1"};
    // clang-format on
    const auto lit = [](std::string_view text) {
        std::string out;
        json::append_json_string(out, text);
        return out;
    };
    for (const std::string& s : texts) {
        // Built in the reader's own form: members in byte order of their names, the version
        // member, a name and a label without blanks at their ends.
        const std::string doc_text = fmt::format(
            R"({{"category":{0},"controls":[{{"label":{1},"options":[{{"label":{0},)"
            R"("set":[{{"target":"b.mode","value":{0}}}]}}]}}],"description":{0},"keywords":{0},)"
            R"("name":{2},"nodes":[{{"curve_interp":{0},"curves":{{{3}:[{0},{{{4}:{0}}}]}},)"
            R"("id":"b","name":{0},"note":{0},"params":{{"p":{0}}},"tint":{0},"type":{0}}}],)"
            R"("output":"b","tervix_recipe":1}})",
            lit(s), lit("L" + s + "R"), lit("G" + s + "H"), lit("c" + s), lit("k" + s));
        const json::JsonValue doc = parse(doc_text);
        auto text = app::checked_recipe_text(doc, app::RecipeWriteKind::Save);
        ASSERT_TRUE(text.has_value()) << lit(s) << ": " << text.error();
        auto back = app::read_recipe(*text);
        ASSERT_TRUE(back.has_value()) << lit(s);
        EXPECT_TRUE(app::same_yaml_value(back->doc, doc)) << lit(s) << "\n"
                                                          << *text << "\n"
                                                          << json::to_json_text(back->doc);
    }
}

TEST(RecipeWrite, RefusalsComeInLayoutOrder) {
    const struct {
        const char* doc;
        const char* message;
    } cases[] = {
        {R"({})", "a recipe needs a name"},
        {R"({"name":"  ","output":"b","nodes":[]})", "a recipe needs a name"},
        {R"({"name":"G","inputs":[{"to":["b"]}]})", "an input needs a port"},
        {R"({"name":"G","nodes":[]})", "a recipe needs an output"},
        {R"({"name":"G","output":"b"})", "a recipe needs nodes"},
        {R"({"name":"G","output":"b","nodes":{}})", "a recipe needs nodes"},
        {R"({"name":"G","output":"b","nodes":[{"type":"t"}]})", "a node needs an id"},
        {R"({"name":"G","output":"b","nodes":[{"id":"b"}]})", "a node needs a type"},
        {R"({"name":"G","output":"b","nodes":[],"wires":[{"to":"b"}]})", "a wire needs from"},
        {R"({"name":"G","output":"b","nodes":[],"wires":[{"from":"b"}]})", "a wire needs to"},
        {R"({"name":"G","output":"b","nodes":[],"controls":[{}]})", "a control needs a label"},
        {R"({"name":"G","output":"b","nodes":[],"controls":[{"label":"M","options":[{}]}]})",
         "a choice needs a label"},
        {R"({"name":"G","output":"b","nodes":[],"controls":[{"label":"M","options":[{"label":"A"}]}]})",
         "a choice needs set"},
        {R"({"name":"G","output":"b","nodes":[],"controls":[{"label":"M","options":[{"label":"A","set":[{}]}]}]})",
         "a write needs a target"},
    };
    for (const auto& c : cases) {
        auto text = app::write_recipe(parse(c.doc));
        ASSERT_FALSE(text.has_value()) << c.doc;
        EXPECT_EQ(text.error(), c.message) << c.doc;
    }
}

TEST(RecipeWrite, TheReadBackCheckRefusesWhatTheReaderWouldRefuse) {
    const struct {
        const char* doc;
        app::RecipeWriteKind kind;
        const char* message;
    } cases[] = {
        {R"({"name":"G","output":"b","nodes":[]})", app::RecipeWriteKind::Save,
         "Tervix wrote a recipe it cannot read back (line 10: nodes should list each node by a "
         "short name, then its fields); nothing was saved"},
        {R"({"name":"G","output":"b c","nodes":[{"id":"b c","type":"t"}]})",
         app::RecipeWriteKind::Export,
         "Tervix wrote a recipe it cannot read back (line 11: \"b c\" cannot name a node: use "
         "letters, digits and underscores, starting with a letter); nothing was exported"},
        {R"({"name":"G","output":"b","nodes":[{"id":"b","type":"t","curves":{}}]})",
         app::RecipeWriteKind::Save,
         "Tervix wrote a recipe it cannot read back (line 13: curves should list each channel by "
         "name, then its points); nothing was saved"},
        {R"({"name":"G","output":"b","nodes":[{"id":"a:\n    type: t\n  b","type":"t"}]})",
         app::RecipeWriteKind::Save,
         "Tervix wrote a recipe it cannot read back (line 11: \"a:\n    type: t\n  b\" cannot "
         "name a node: use letters, digits and underscores, starting with a letter); nothing was "
         "saved"},
        {R"({"name":"G","output":"b","nodes":[{"id":"b","type":"t","params":{"x: 1\n      y":2}}]})",
         app::RecipeWriteKind::Save,
         "Tervix wrote a recipe it cannot read back (line 14: \"x: 1\n      y\" cannot name a "
         "setting); nothing was saved"},
        {R"({"name":"G","output":"b","inputs":[{"port":"in"}],"nodes":[{"id":"b","type":"t"}]})",
         app::RecipeWriteKind::Save,
         "Tervix wrote a recipe it cannot read back (line 10: input in feeds no node); nothing was "
         "saved"},
    };
    for (const auto& c : cases) {
        auto text = app::checked_recipe_text(parse(c.doc), c.kind);
        ASSERT_FALSE(text.has_value()) << c.doc;
        EXPECT_EQ(text.error(), c.message) << c.doc;
    }
}

TEST(RecipeWrite, ExportReplacesTheChosenFileOnlyWithACheckedRecipe) {
    const TempDir dir("recipe-export");
    const fs::path target = dir / "out" / "Glow.tervixrecipe";
    const json::JsonValue good =
        parse(R"({"name":"Glow","output":"b","nodes":[{"id":"b","type":"tervix.blur"}]})");
    ASSERT_TRUE(app::export_recipe(good, target).has_value());
    std::ifstream in(target, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(text, app::write_recipe(good).value());

    auto refused = app::export_recipe(parse(R"({"name":"G","output":"b","nodes":[]})"), target);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().ends_with("nothing was exported")) << refused.error();
    std::ifstream again(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), text);
}

}  // namespace
