// The recipe reader over hand-written files: every refusal with its line and words, the values it
// accepts and what they become in the document, and the line table of a full recipe.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <fmt/core.h>

#include "app/lib/recipes/recipe_controls.h"
#include "app/lib/recipes/recipe_read.h"
#include "base/json.h"
#include "base/json_write.h"

namespace {

namespace app = tervix::app;
namespace json = tervix::json;

// Loads a recipe file from the test data directory, which the build passes in as
// TERVIX_TESTDATA_DIR. Binary mode hands the reader the bytes as they stand on disk, with no
// line-ending translation. A file that cannot be opened gives an empty string and no error here,
// so the caller's own checks have to catch it.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TERVIX_TESTDATA_DIR) + "/app/recipes/" + name, std::ios::binary);
    // The empty braces become a default-constructed istreambuf_iterator, which is the
    // end-of-stream mark, so the string takes everything up to the end of the file.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lines 1 to 6: the smallest recipe, one node "blur" and its output.
constexpr std::string_view kBase =
    "tervix_recipe: 1\n"
    "name: Glow\n"
    "nodes:\n"
    "  blur:\n"
    "    type: tervix.blur\n"
    "output: blur\n";

std::string base_with(std::string_view tail) {
    return std::string(kBase) + std::string(tail);
}

// Lines after the base node's type line (line 6 and on); the output moves down.
std::string with_node_lines(std::string_view lines) {
    // kBase is a constexpr view and cannot be edited, so the insertion works on a copy.
    std::string text(kBase);
    return text.insert(text.find("output:"), lines);
}

// One control (lines 7 and on) over the base recipe.
std::string control(std::string_view lines) {
    return base_with("controls:\n" + std::string(lines));
}

std::string many_nodes(std::size_t count) {
    std::string text = "tervix_recipe: 1\nname: Big\nnodes:\n";
    // The index makes each name different, which matters because a name repeated within one set of
    // fields is refused. The type "t" is no real node type; the reader accepts types it does not
    // know.
    for (std::size_t i = 0; i < count; ++i) text += fmt::format("  n{}:\n    type: t\n", i);
    // The output names n0, so count must be at least 1 for the output to point at a node the
    // recipe has.
    return text + "output: n0\n";
}

std::string many_wires(std::size_t count) {
    std::string text = base_with("wires:\n");
    // The wires are identical and run from blur back into itself. The limit test expects 5000 of
    // them to be read, so this reader refuses neither repeated wires nor loops. The braces are
    // single because this string does not pass through fmt.
    for (std::size_t i = 0; i < count; ++i) text += "  - { from: blur.out, to: blur.in }\n";
    return text;
}

std::string many_controls(std::size_t count) {
    std::string text = base_with("controls:\n");
    for (std::size_t i = 0; i < count; ++i) {
        // The labels must differ, since two controls of one label are refused before the count
        // could be tested at the limit. Sharing the target blur.radius is allowed. Doubled braces
        // are fmt's escape for literal ones, so i = 0 gives "- { label: c0, drives: blur.radius
        // }".
        text += fmt::format("  - {{ label: c{}, drives: blur.radius }}\n", i);
    }
    return text;
}

// Turns the parsed document into compact JSON so that a test can compare it whole as one string.
// In the expected texts an object's keys stand in alphabetical order, whatever order the recipe
// used, while lists keep the order of the file.
std::string doc_text(const app::ParsedRecipe& parsed) {
    return json::to_json_text(parsed.doc);
}

// One row of the refusal table: a recipe text with one expected error. The text is built from the
// helpers above, so the line in a row depends on how many lines the helper puts first.
struct Refusal {
    // Printed when a check fails. The rows share one loop, so this is what tells them apart in the
    // output.
    const char* what;
    std::string text;
    // Counted from 1. Zero stands for a refusal of the file as a whole, such as one over the size
    // limit, and its shown text has no line prefix.
    std::uint64_t line;
    std::string message;
};

TEST(RecipeRead, EachRefusalNamesItsLineAndField) {
    const Refusal cases[] = {
        {"newer version", "tervix_recipe: 2\n" + std::string(kBase.substr(17)), 1,
         "this recipe is version 2; this version of Tervix reads version 1. A newer Tervix made "
         "it"},
        {"version 0", "tervix_recipe: 0\n" + std::string(kBase.substr(17)), 1,
         "tervix_recipe should be 1"},
        {"version 2.5", "tervix_recipe: 2.5\n" + std::string(kBase.substr(17)), 1,
         "tervix_recipe should be 1"},
        {"quoted version", "tervix_recipe: \"1\"\n" + std::string(kBase.substr(17)), 1,
         "tervix_recipe should be 1"},
        {"no version", std::string(kBase.substr(17)), 1,
         "this is not a Tervix recipe: the first line should be `tervix_recipe: 1`"},
        {"unknown field before the version check",
         "tervix_recipe: 2\n" + std::string(kBase.substr(17)) + "colour: red\n", 7,
         "\"colour\" is not a field of a recipe; a recipe has tervix_recipe, name, description, "
         "category, keywords, inputs, output, nodes, wires and controls"},
        {"no name", "tervix_recipe: 1\nnodes:\n  blur:\n    type: t\noutput: blur\n", 1,
         "the recipe needs a name: add a `name:` line"},
        {"blank name", "tervix_recipe: 1\nname: \"   \"\nnodes:\n  b:\n    type: t\noutput: b\n", 2,
         "the name is empty"},
        {"name as a list", "tervix_recipe: 1\nname: [a]\nnodes:\n  b:\n    type: t\noutput: b\n", 2,
         "name should be text, not a list"},
        {"category true", base_with("category: true\n"), 7,
         "category should be text, not true or false"},
        {"no nodes field", "tervix_recipe: 1\nname: Glow\noutput: blur\n", 1,
         "the recipe needs `nodes:`, the nodes inside the group"},
        {"nodes with nothing below", "tervix_recipe: 1\nname: Glow\nnodes:\noutput: blur\n", 3,
         "nodes should list each node by a short name, then its fields"},
        {"no node", "tervix_recipe: 1\nname: Glow\nnodes: {}\noutput: blur\n", 3,
         "the recipe has no nodes"},
        {"501 nodes", many_nodes(501), 4,
         "the recipe has 501 nodes; a recipe may have at most 500"},
        {"node name with a digit first",
         "tervix_recipe: 1\nname: G\nnodes:\n  2soft:\n    type: t\noutput: b\n", 4,
         "\"2soft\" cannot name a node: use letters, digits and underscores, starting with a "
         "letter"},
        {"node name with a hyphen",
         "tervix_recipe: 1\nname: G\nnodes:\n  soft-2:\n    type: t\noutput: b\n", 4,
         "\"soft-2\" cannot name a node: use letters, digits and underscores, starting with a "
         "letter"},
        {"node name with an accent",
         "tervix_recipe: 1\nname: G\nnodes:\n  flou_é:\n    type: t\noutput: b\n", 4,
         "\"flou_é\" cannot name a node: use letters, digits and underscores, starting with a "
         "letter"},
        {"unknown node field", with_node_lines("    position: [1, 2]\n"), 6,
         "\"position\" is not a field of node \"blur\"; node \"blur\" has type, name, at, enabled, "
         "note, tint, params, curves, curve_interp, curve_tangents and curve_handles"},
        {"node without type",
         "tervix_recipe: 1\nname: G\nnodes:\n  blur:\n    name: x\noutput: blur\n", 4,
         "node \"blur\" needs a `type:`, such as tervix.blur"},
        {"note of nothing", with_node_lines("    note: ~\n"), 6,
         "note should be text, not nothing"},
        {"at of three numbers", with_node_lines("    at: [1, 2, 3]\n"), 6,
         "at should be two numbers in brackets, like [0, 1]"},
        {"at of infinity", with_node_lines("    at: [1,\n      .inf]\n"), 7,
         "at must be a finite number, not infinity or NaN"},
        {"enabled as a number", with_node_lines("    enabled: 1\n"), 6,
         "enabled should be true or false"},
        {"params as a list", with_node_lines("    params: [1]\n"), 6,
         "params should list each setting by name, then its value"},
        {"setting name with a dot", with_node_lines("    params:\n      a.b: 1\n"), 7,
         "\"a.b\" cannot name a setting"},
        {"setting of infinity", with_node_lines("    params:\n      radius: .inf\n"), 7,
         "radius must be a finite number, not infinity or NaN"},
        {"setting as a list", with_node_lines("    params:\n      radius: [1]\n"), 7,
         "radius should be a number, a word, or true or false, not a list"},
        {"curves as a number", with_node_lines("    curves: 3\n"), 6,
         "curves should list each channel by name, then its points"},
        {"curves with nothing below", with_node_lines("    curves:\n"), 6,
         "curves should list each channel by name, then its points"},
        {"curve point of NaN", with_node_lines("    curves:\n      rgb:\n        - [0, .nan]\n"), 8,
         "numbers must be finite, not infinity or NaN"},
        {"inputs as a list", base_with("inputs: [blur]\n"), 7,
         "inputs should list each of the group's inputs (in, in2, in3, mask, depth) and the node "
         "it "
         "feeds"},
        {"unknown input", base_with("inputs:\n  alpha: blur\n"), 8,
         "\"alpha\" is not one of a group's inputs; a group has in, in2, in3, mask and depth"},
        {"input feeding nothing", base_with("inputs:\n  in2: []\n"), 8, "input in2 feeds no node"},
        {"input to an unknown node", base_with("inputs:\n  in:\n    - blur\n    - ghost.in\n"), 10,
         "input in names node \"ghost\", which this recipe does not have"},
        {"input target of a list", base_with("inputs:\n  in: [[blur]]\n"), 8,
         "an input's node should be text, not a list"},
        {"no output", "tervix_recipe: 1\nname: G\nnodes:\n  blur:\n    type: t\n", 1,
         "the recipe needs `output:`, the node whose picture leaves the group"},
        {"output to an unknown node",
         "tervix_recipe: 1\nname: G\nnodes:\n  blur:\n    type: t\noutput: ghost\n", 6,
         "output names node \"ghost\", which this recipe does not have"},
        {"output with two dots",
         "tervix_recipe: 1\nname: G\nnodes:\n  blur:\n    type: t\noutput: blur.out.x\n", 6,
         "the output \"blur.out.x\" should be a node's name, or a node's name, a dot and a port"},
        {"wires as a set of fields", base_with("wires:\n  a: b\n"), 8,
         "wires should be a list, not a set of fields"},
        {"wire to an unknown node", base_with("wires:\n  - { from: blur.out, to: ghost.in }\n"), 8,
         "the wire's \"to\" names node \"ghost\", which this recipe does not have"},
        {"wire from a target with two dots",
         base_with("wires:\n  - from: blur.out.x\n    to: blur\n"), 8,
         "the wire's from \"blur.out.x\" should be a node's name, or a node's name, a dot and a "
         "port"},
        {"wire without to", base_with("wires:\n  - { from: blur.out }\n"), 8, "a wire needs `to:`"},
        {"wire with a third field", base_with("wires:\n  - { from: blur, to: blur, via: x }\n"), 8,
         "\"via\" is not a field of a wire; a wire has from and to"},
        {"5001 wires", many_wires(5001), 8,
         "the recipe has 5001 wires; a recipe may have at most 5000"},
        {"201 controls", many_controls(201), 8,
         "the recipe has 201 controls; a recipe may have at most 200"},
        {"control target outside the recipe",
         control("  - label: Radius\n    drives: ghost.radius\n"), 9,
         "control Radius names node \"ghost\", which this recipe does not have"},
        {"control target without a setting", control("  - label: Radius\n    drives: [blur]\n"), 9,
         "\"blur\" names a node; a control drives a setting of it: write blur.<setting>"},
        {"control target with two dots", control("  - label: Radius\n    drives: [blur.a.b]\n"), 9,
         "the control's setting \"blur.a.b\" should be a node's name, or a node's name, a dot and "
         "a "
         "setting"},
        {"control target of true", control("  - label: Radius\n    drives: [true]\n"), 9,
         "a control's setting should be text, not true or false"},
        {"control target naming a missing node without a setting",
         control("  - label: Radius\n    drives: [exposure]\n"), 9,
         "\"exposure\" names a node; a control drives a setting of it: write exposure.<setting>"},
        {"control target in another letter case",
         control("  - label: Radius\n    drives: [Blur.radius]\n"), 9,
         "control Radius names node \"Blur\", which this recipe does not have"},
        {"control target of a number", control("  - label: Radius\n    drives: [5]\n"), 9,
         "the control's setting \"5\" should be a node's name, or a node's name, a dot and a "
         "setting"},
        {"control target of a list", control("  - label: Radius\n    drives: [[blur.radius]]\n"),
         9, "a control's setting should be text, not a list"},
        {"control target of a set of fields",
         control("  - label: Radius\n    drives: [{ blur: radius }]\n"), 9,
         "a control's setting should be text, not a set of fields"},
        {"control without label", control("  - drives: blur.radius\n"), 8,
         "a control needs a `label:`, its name on the group"},
        {"control label of blanks", control("  - label: \" \"\n    drives: blur.radius\n"), 8,
         "the control's label is empty"},
        {"two controls of one label",
         control("  - label: Amount\n    drives: blur.radius\n  - label: \" Amount \"\n    drives: "
                 "blur.size\n"),
         10,
         "two controls are called Amount; publish the second under its own name, or list both "
         "settings under one control's drives"},
        {"unknown control field", control("  - label: Radius\n    step: 1\n"), 9,
         "\"step\" is not a field of a control; a control has label, drives, range, default, "
         "options "
         "and reads"},
        {"menu with drives",
         control("  - label: Mode\n    drives: blur.mode\n    options:\n      - { label: A, set: { "
                 "blur.mode: a } }\n"),
         9, "Mode is a menu (it has options), so it takes no drives"},
        {"menu with a default",
         control("  - label: Mode\n    options:\n      - { label: A, set: { blur.mode: a } }\n    "
                 "default: 1\n"),
         11, "Mode is a menu (it has options), so it takes no default"},
        {"menu without choices", control("  - label: Mode\n    options: []\n"), 9,
         "Mode has no options"},
        {"duplicate menu choice target",
         control("  - label: Mode\n    options:\n      - label: A\n        set:\n          "
                 "blur.mode: a\n"
                 "          blur.mode: b\n"),
         13, "\"blur.mode\" appears twice here; each name may appear once"},
        {"choice without set", control("  - label: Mode\n    options:\n      - label: A\n"), 10,
         "a menu choice needs `set:`, the settings it writes"},
        {"choice without label",
         control("  - label: Mode\n    options:\n      - set: { blur.mode: a }\n"), 10,
         "a menu choice needs a `label:`"},
        {"choice setting nothing",
         control("  - label: Mode\n    options:\n      - { label: A, set: {} }\n"), 10,
         "this choice sets nothing"},
        {"set as a list",
         control("  - label: Mode\n    options:\n      - { label: A, set: [1] }\n"), 10,
         "set should list each setting it writes (node.setting: value)"},
        {"set value of a list",
         control("  - label: Mode\n    options:\n      - { label: A, set: { blur.mode: [1] } }\n"),
         10, "blur.mode should be a number or a word"},
        {"set target outside the recipe",
         control("  - label: Mode\n    options:\n      - label: A\n        set:\n          "
                 "ghost.mode: a\n"),
         12, "control Mode names node \"ghost\", which this recipe does not have"},
        {"menu reads a node",
         control("  - label: Mode\n    reads: blur\n    options:\n      - { label: A, set: { "
                 "blur.mode: a } }\n"),
         9, "\"blur\" names a node; a control drives a setting of it: write blur.<setting>"},
        {"slider with reads",
         control("  - label: Radius\n    drives: blur.radius\n    reads: blur.radius\n"), 10,
         "reads belongs to a menu; Radius is a slider, whose first drives entry is what it reads"},
        {"neither drives nor options", control("  - label: Radius\n    range: [0, 1]\n"), 8,
         "Radius needs `drives:`, the settings it moves (node.setting), or `options:` for a menu"},
        {"drives nothing", control("  - label: Radius\n    drives: []\n"), 9,
         "Radius drives nothing"},
        {"range of one number",
         control("  - label: Radius\n    drives: blur.radius\n    range: [1]\n"), 10,
         "range should be two numbers in brackets, like [0, 1]"},
        {"range upside down",
         control("  - label: Radius\n    drives: blur.radius\n    range: [2, 1]\n"), 10,
         "Radius's range runs from 2 to 1; the first number must be the smaller"},
        {"range of one point",
         control("  - label: Radius\n    drives: blur.radius\n    range: [1, 1]\n"), 10,
         "Radius's range runs from 1 to 1; the first number must be the smaller"},
        {"default of text",
         control("  - label: Radius\n    drives: blur.radius\n    default: high\n"), 10,
         "default should be a number, not text"},
        {"a second document", base_with("---\nname: x\n"), 7,
         "a recipe file holds one recipe; this is a second document (a line of three dashes starts "
         "one)"},
        {"a value over 4096 bytes", base_with("description: " + std::string(4097, 'a') + "\n"), 7,
         "this value is longer than 4096 characters"},
        {"a text over 1 MiB", base_with("# " + std::string(1048576, 'x') + "\n"), 0,
         "the file is 1024 KB; a recipe file may be at most 1024 KB"},
        {"not a set of fields", "- a\n- b\n", 1,
         "a recipe should be a set of fields (name: value lines), not a list"},
    };
    for (const Refusal& c : cases) {
        auto read = app::read_recipe(c.text);
        // ASSERT leaves the test at the first text that is wrongly accepted, because error() may
        // not be used on a result that holds a value. The EXPECT checks below let the later rows
        // run after a mismatch.
        ASSERT_FALSE(read.has_value()) << c.what;
        EXPECT_EQ(read.error().message, c.message) << c.what;
        EXPECT_EQ(read.error().line, c.line) << c.what;
        const std::string shown =
            c.line == 0 ? c.message : fmt::format("line {}: {}", c.line, c.message);
        EXPECT_EQ(read.error().text(), shown) << c.what;
    }
}

// One row of the acceptance table: a recipe text and the exact document it must become.
struct Accepted {
    const char* what;
    std::string text;
    // Compared byte for byte, so key order, spacing and number form count: version 1.0 has to come
    // out as 1.
    std::string doc;  // the whole document as compact JSON
};

// These rows hold the reader's conversions, which code that uses the document can rely on. Text
// fields given as numbers become strings, a single target becomes a list of one, and a name loses
// its outer blanks. A node type is kept without being looked up.
TEST(RecipeRead, AcceptedValuesBecomeTheirDocumentForm) {
    // The part shared by most expected documents. "nodes" and "output" sort next to each other,
    // between "name" and "tervix_recipe", so this one fragment fits in the middle of each of those
    // texts.
    const std::string node = R"("nodes":[{"id":"blur","type":"tervix.blur"}],"output":"blur")";
    // Booleans are treated differently in two places. Under params "soft: true" stays true, but in
    // a menu choice's set "blur.on: true" becomes 1 and "blur.off: false" becomes 0. Quotes also
    // decide the kind: radius 12 stays a number, while label "7" stays text. A choice label of
    // blanks is kept untrimmed, unlike a control's label, which is refused when blank, and
    // "Amount" and "amount" count as two labels.
    const Accepted cases[] = {
        {"version 1.0 and the version last", std::string(kBase.substr(17)) + "tervix_recipe: 1.0\n",
         R"({"name":"Glow",)" + node + R"(,"tervix_recipe":1})"},
        {"a number as the name",
         "tervix_recipe: 1\nname: 42\nnodes:\n  blur:\n    type: tervix.blur\noutput: blur\n",
         R"({"name":"42",)" + node + R"(,"tervix_recipe":1})"},
        {"a fraction as the name",
         "tervix_recipe: 1\nname: 0.5\nnodes:\n  blur:\n    type: tervix.blur\noutput: blur\n",
         R"({"name":"0.5",)" + node + R"(,"tervix_recipe":1})"},
        {"a name trimmed, an empty and a null text",
         "tervix_recipe: 1\nname: \"  Glow \"\ndescription:\ncategory: \"\"\nkeywords: ~\nnodes:\n "
         " blur:\n    type: tervix.blur\noutput: blur\n",
         R"({"category":"","description":"","name":"Glow",)" + node + R"(,"tervix_recipe":1})"},
        {"a leading underscore and an unknown type",
         "tervix_recipe: 1\nname: G\nnodes:\n  _soft:\n    type: no.such.type\n    name:\noutput: "
         "_soft.out\n",
         R"({"name":"G","nodes":[{"id":"_soft","name":"","type":"no.such.type"}],"output":"_soft.out","tervix_recipe":1})"},
        {"settings keep their kinds",
         "tervix_recipe: 1\nname: G\nnodes:\n  blur:\n    type: tervix.blur\n    enabled: true\n   "
         " at: [-3, 2.5]\n    params:\n      radius: 12\n      soft: true\n      mode: screen\n    "
         "  label: \"7\"\noutput: blur\n",
         R"({"name":"G","nodes":[{"at":[-3,2.5],"enabled":true,"id":"blur","params":{"label":"7","mode":"screen","radius":12,"soft":true},"type":"tervix.blur"}],"output":"blur","tervix_recipe":1})"},
        {"one input target stands for a list of one", base_with("inputs:\n  mask: blur\n"),
         R"({"inputs":[{"port":"mask","to":["blur"]}],"name":"Glow",)" + node +
             R"(,"tervix_recipe":1})"},
        {"set values of true, false, numbers and words; blank choice labels kept",
         control("  - label: Mode\n    reads: blur.mode\n    options:\n      - label: \"  \"\n     "
                 "   set: { blur.on: true, blur.off: false, blur.r: 2.5, blur.mode: screen }\n"),
         R"({"controls":[{"label":"Mode","options":[{"label":"  ","set":[{"target":"blur.on","value":1},{"target":"blur.off","value":0},{"target":"blur.r","value":2.5},{"target":"blur.mode","value":"screen"}]}],"reads":"blur.mode"}],"name":"Glow",)" +
             node + R"(,"tervix_recipe":1})"},
        {"a single drives target, labels of two cases",
         control("  - label: Amount\n    drives: blur.radius\n  - label: amount\n    drives: "
                 "[blur.a, blur.b]\n    range: [0, 1]\n    default: 0.5\n"),
         R"({"controls":[{"drives":["blur.radius"],"label":"Amount"},{"default":0.5,"drives":["blur.a","blur.b"],"label":"amount","range":[0,1]}],"name":"Glow",)" +
             node + R"(,"tervix_recipe":1})"},
    };
    for (const Accepted& c : cases) {
        auto read = app::read_recipe(c.text);
        // The refusal's own text is added to the failure message, so a row that is wrongly refused
        // shows the line and the reason. It is evaluated only when the check fails, which is when
        // an error exists.
        ASSERT_TRUE(read.has_value()) << c.what << ": " << read.error().text();
        EXPECT_EQ(doc_text(*read), c.doc) << c.what;
    }
}

// The other half of the limit rows in the refusal table: 500 nodes, 5000 wires and 200 controls
// must pass where one more of each is refused. Together they pin each limit to its exact number.
TEST(RecipeRead, TheLimitsThemselvesAreRead) {
    // The braced list holds copies of the three strings and lives until the loop ends, so the
    // reference stays valid.
    for (const std::string& text : {many_nodes(500), many_wires(5000), many_controls(200)}) {
        auto read = app::read_recipe(text);
        ASSERT_TRUE(read.has_value()) << read.error().text();
    }
    // Read again without a check of its own. The loop above has already accepted the same text,
    // and its ASSERT would have left the test otherwise.
    auto nodes = app::read_recipe(many_nodes(500));
    EXPECT_EQ(nodes->doc.find("nodes")->if_array()->size(), 500u);
    EXPECT_EQ(nodes->lines.at("nodes.n499"), 4u + 2 * 499);
}

// The table maps a dotted path to a line: field names as written, and list positions counted from
// 0. A field has the line of its key, so "wires" is on 27 and its first entry "wires.0" on 28. The
// numbers follow the fixture's layout, and adding or removing a line there shifts those below it.
TEST(RecipeRead, TheLineTableTellsWhereEachFieldStands) {
    auto read = app::read_recipe(fixture("glow.tervixrecipe"));
    ASSERT_TRUE(read.has_value()) << read.error().text();
    const std::pair<const char*, std::uint64_t> expected[] = {
        {"tervix_recipe", 3},
        {"name", 4},
        {"inputs", 8},
        {"inputs.in.0", 9},
        {"inputs.in.1", 9},
        {"output", 10},
        {"nodes", 11},
        {"nodes.blur", 12},
        {"nodes.blur.type", 13},
        {"nodes.blur.params", 16},
        {"nodes.blur.params.radius", 17},
        {"nodes.mix.params.clip", 26},
        {"wires", 27},
        {"wires.0", 28},
        {"wires.0.from", 28},
        {"wires.0.to", 28},
        {"controls.0", 30},
        {"controls.0.drives.0", 31},
        {"controls.1", 34},
        {"controls.1.reads", 35},
        {"controls.1.options", 36},
        {"controls.1.options.1", 40},
        {"controls.1.options.1.set", 41},
        {"controls.1.options.1.set.mix.clip", 43},
    };
    for (const auto& [path, line] : expected) {
        // Checked first so that a missing path is reported by name, before at() is asked for it.
        ASSERT_TRUE(read->lines.contains(path)) << path;
        EXPECT_EQ(read->lines.at(path), line) << path;
    }
    // Nothing below a setting, a target or a curve gets a path of its own.
    EXPECT_FALSE(read->lines.contains("nodes.blur.at.0"));
}

// Reads the same fixture as the line table test, but checks the values. Any change to the
// fixture's content has to be repeated in the expected text.
TEST(RecipeRead, TheFixtureBecomesItsDocument) {
    auto read = app::read_recipe(fixture("glow.tervixrecipe"));
    ASSERT_TRUE(read.has_value()) << read.error().text();
    // The raw strings are joined by the compiler into one text with nothing between them. Targets
    // stay as written: the output is the bare "mix" with no port filled in, and "blur.in" is not
    // split. A choice's set becomes a list of target and value pairs, which keeps the order of
    // writing.
    EXPECT_EQ(
        doc_text(*read),
        R"({"category":"Portrait","controls":[{"default":50,"drives":["mix.opacity"],"label":"Strength","range":[0,100]},)"
        R"({"label":"Mode","options":[{"label":"Screen","set":[{"target":"mix.mode","value":"screen"}]},)"
        R"({"label":"Soft light","set":[{"target":"mix.mode","value":"soft_light"},{"target":"mix.clip","value":0}]}],"reads":"mix.mode"}],)"
        R"("description":"Soft light around bright edges","inputs":[{"port":"in","to":["blur.in","mix.base"]}],)"
        R"("keywords":"glow, soft, bloom","name":"Glow","nodes":[{"at":[120,80],"id":"blur","name":"Glow blur",)"
        R"("params":{"radius":12},"type":"tervix.blur"},{"at":[320,80],"enabled":false,"id":"mix",)"
        R"("note":"screen keeps the highlights","params":{"clip":true,"mode":"screen","opacity":50},"type":"tervix.blend"}],)"
        R"("output":"mix","tervix_recipe":1,"wires":[{"from":"blur.out","to":"mix.blend"}]})");
}

// Calls the target parser directly. The same form, a node name with an optional dot and second
// name, serves inputs, the output, wires and controls. The parser judges only the form; whether
// the node exists is checked elsewhere, since no recipe is passed in here.
TEST(RecipeRead, TargetsSplitAtTheirFirstDot) {
    // A bare node name is accepted with an empty part, but "blur." is refused, so an empty part
    // means that no dot was written. Both sides follow the naming rule, which refuses a leading
    // digit ("9blur.out", "blur.9") and accepts a leading underscore ("_b2.r_1").
    const struct {
        const char* text;
        bool ok;
        const char* node;
        const char* part;
    } cases[] = {
        {"blur", true, "blur", ""},
        {"blur.out", true, "blur", "out"},
        {"_b2.r_1", true, "_b2", "r_1"},
        {"blur.", false, "", ""},
        {".out", false, "", ""},
        {"blur.out.x", false, "", ""},
        {"9blur.out", false, "", ""},
        {"blur.9", false, "", ""},
        {"", false, "", ""},
        {"bl ur", false, "", ""},
    };
    for (const auto& c : cases) {
        // The 3 is an arbitrary line that the parser should hand back in its error. The last
        // argument opens the refusal's message, as in the wire rows of the refusal table: the
        // wire's from "blur.out.x" should be a node's name.
        auto target = app::parse_recipe_target(c.text, 3, "the wire's from");
        // This has to stop the test on a mismatch, since the branches below use the value or the
        // error according to c.ok and not according to the result itself.
        ASSERT_EQ(target.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(target->node, c.node);
            EXPECT_EQ(target->part, c.part);
        } else {
            EXPECT_EQ(target.error().line, 3u);
        }
    }
}

}  // namespace
