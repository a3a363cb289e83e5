// The text files people edit by hand: the YAML dialect's writers against its own loader (every
// value written reads back the same), the exact text of each file kind, and the atomic store and
// bounded read of the files.
#include "app/lib/frame/yaml_write.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/lib/frame/text_files.h"
#include "app/lib/frame/yaml_dialect.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/json_write.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using json::JsonNumber;
using json::JsonValue;
using test_support::TempDir;

// ---- values ----

JsonValue parse(std::string_view text) {
    // A text that does not parse marks the test as failed but does not stop it; the caller goes on
    // with a default value. The message reads value.error(), which is fine because the streamed
    // part is evaluated only when the check fails.
    auto value = json::parse_json_value(text);
    EXPECT_TRUE(value) << text << ": " << value.error().text();
    return value ? std::move(*value) : JsonValue{};
}

// The writer appends to the string it is given, here an empty one, starting at indentation 0.
// Without an order, no key is preferred.
std::string block_text(const JsonValue& value, std::span<const std::string_view> order = {}) {
    std::string out;
    write_yaml_text(out, value, 0, order);
    return out;
}

// The text read back through the dialect, or the refusal.
std::expected<JsonValue, std::string> read_back(std::string_view text) {
    // Two stages can refuse. The loader rejects bad syntax, repeated names and whatever exceeds
    // the limits; the conversion rejects values that JSON cannot hold, such as an infinite number.
    // Both errors are reduced to their text.
    auto tree = load_yaml_document(text, kPresetLimits);
    if (!tree) return std::unexpected(tree.error().text());
    auto value = yaml_node_to_json(*tree);
    if (!value) return std::unexpected(value.error().text());
    return std::move(*value);
}

// The ASSERT below returns from this helper only, so a loop that calls it goes on with its next
// case after a failure.
void expect_round_trip(const JsonValue& value, std::span<const std::string_view> order = {}) {
    const std::string text = block_text(value, order);
    auto back = read_back(text);
    ASSERT_TRUE(back) << json::to_json_text(value) << "\n---\n"
                      << text << "\n---\n"
                      << back.error();
    // The comparison is by value and not by number kind: the float 2.0 is written as "2" and comes
    // back as an integer, which must count as equal.
    EXPECT_TRUE(same_yaml_value(value, *back)) << json::to_json_text(value) << "\n---\n"
                                               << text << "\n---\n"
                                               << json::to_json_text(*back);
}

// Binary mode keeps line ends as they are, so comparisons are exact to the byte. A file that
// cannot be opened reads as an empty string, without an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// ---- scalars ----

TEST(YamlWrite, ScalarsArePlainOnlyWhenTheyReadBackAsThemselves) {
    // Quotes appear where the plain form would be read as something else or would break the
    // syntax. The writer is also stricter than that: "2 stops" is quoted for its leading digit and
    // "a*b" for its asterisk. A comma matters only inside brackets or braces, hence the two rows
    // for "Hello, world". Control characters and line separators are escaped, while other
    // non-ASCII text stays as it is.
    const struct {
        std::string_view text;
        bool in_flow;
        std::string_view written;
    } cases[] = {
        {"Warm tone", false, "Warm tone"},
        {"Café au lait", false, "Café au lait"},
        {"Straße", false, "Straße"},
        {"_private", false, "_private"},
        {"Hello, world", false, "Hello, world"},
        {"Hello, world", true, R"("Hello, world")"},
        {"it's (a/b) +c & d?", false, "it's (a/b) +c & d?"},
        {"", false, R"("")"},
        {"a: b", false, R"("a: b")"},
        {"a #b", false, R"("a #b")"},
        {"2 stops", false, R"("2 stops")"},
        {" lead", false, R"(" lead")"},
        {"trail ", false, R"("trail ")"},
        {"trail\xC2\xA0", false, "\"trail\xC2\xA0\""},
        {"-", false, R"("-")"},
        {"~", false, R"("~")"},
        {"0x1F", false, R"("0x1F")"},
        {"1e400", false, R"("1e400")"},
        {".inf", false, R"(".inf")"},
        {"True", false, R"("True")"},
        {"NULL", false, R"("NULL")"},
        {"null", false, R"("null")"},
        {"yes", false, R"("yes")"},
        {"On", false, R"("On")"},
        {"Off", false, R"("Off")"},
        {"Y", false, R"("Y")"},
        {"n", false, R"("n")"},
        {"nan", false, "nan"},
        {"line\nbreak", false, R"("line\nbreak")"},
        {"tab\there", false, R"("tab\there")"},
        {"say \"hi\" \\ back", false, R"("say \"hi\" \\ back")"},
        {"ctl\x01", false, R"("ctl\u0001")"},
        {"del\x7F", false, R"("del\u007f")"},
        {"next\xC2\x85line", false, R"("next\u0085line")"},
        {"line\xE2\x80\xA8sep", false, R"("line\u2028sep")"},
        {"bom\xEF\xBB\xBF", false, "\"bom\xEF\xBB\xBF\""},
        {"\xEF\xBB\xBFlead", false, "\"\xEF\xBB\xBFlead\""},
        {"bad\xFF", false, R"("bad\ufffd")"},
        {"\xE6\x9D\xB1\xE4\xBA\xAC", false, "\xE6\x9D\xB1\xE4\xBA\xAC"},
        {"x\xC2\xB2", false, "x\xC2\xB2"},
        {"[a]", true, R"("[a]")"},
        {"a*b", false, R"("a*b")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(yaml_scalar_text(c.text, c.in_flow), c.written) << c.text;
        // Every written form reads back as the text (ill-formed bytes as U+FFFD).
        if (c.text == "bad\xFF") continue;
        // The text becomes the value of a key, since the loader reads whole documents. This goes
        // through the block writer, so the rows marked in_flow are read back in their block form
        // here.
        JsonValue text;
        text.data = std::string(c.text);
        JsonValue doc;
        doc.data = JsonValue::Object{{"k", text}};
        expect_round_trip(doc);
    }
}

TEST(YamlWrite, InlineValues) {
    // Object keys come out in byte order whatever their order in the JSON. Whole floats are
    // written as plain digits, so 2.0 becomes "2" and -0.0 becomes "0". The number 1e400 is too
    // large for a double and ends up as null.
    const struct {
        std::string_view json;
        std::string_view inline_text;
    } cases[] = {
        {R"([1, 2.5, "a b", null, true])", "[1, 2.5, a b, null, true]"},
        {R"({"b": 1, "a": 2})", "{a: 2, b: 1}"},
        {R"({"k": "x, y"})", R"({k: "x, y"})"},
        {"1e20", "100000000000000000000"},
        {"0.1", "0.1"},
        {"2.0", "2"},
        {"-0.0", "0"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"1e400", "null"},
        {"[]", "[]"},
        {"{}", "{}"},
        {R"([[], {}, [1, [2]]])", "[[], {}, [1, [2]]]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(yaml_inline_value(parse(c.json)), c.inline_text) << c.json;
}

// ---- block text ----

TEST(YamlWrite, BlockLayout) {
    // Sixteen plain items are the most that stay on one line; the seventeenth moves the whole list
    // to one item per line. The two texts stand on either side of that limit.
    const std::string seventeen = "{\"v\": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]}";
    const std::string sixteen = "{\"v\": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]}";
    std::string seventeen_lines = "v:\n";
    for (int i = 1; i <= 17; ++i) seventeen_lines += fmt::format("  - {}\n", i);
    // Besides length, content decides the layout: a list holding a map or another list is written
    // in block form even when it is short, so [1, {"b": true}] takes two lines. Empty maps and
    // lists inside a document stay as {} and [], while at the top they give no text at all.
    const struct {
        std::string json;
        bool manifest_order;
        std::string text;
    } cases[] = {
        {R"({"members": ["a.jpg"], "version": 1})", true, "version: 1\nmembers: [a.jpg]\n"},
        {seventeen, false, seventeen_lines},
        {sixteen, false, "v: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]\n"},
        {R"([{"a": 1, "b": 2}])", false, "- a: 1\n  b: 2\n"},
        {R"([[1, 2]])", false, "- [1, 2]\n"},
        {R"([[[1]]])", false, "- - [1]\n"},
        {R"({"k": {"a": [1, {"b": true}], "c": "d"}})", false,
         "k:\n  a:\n    - 1\n    - b: true\n  c: d\n"},
        {R"({"e": {}, "f": []})", false, "e: {}\nf: []\n"},
        {"{}", false, ""},
        {"[]", false, ""},
        {"[1, 2]", false, "- 1\n- 2\n"},
        {"\"top\"", false, "top\n"},
        {R"({"zeta": 1, "B": 2, "a": 3, "version": 4})", true, "version: 4\nB: 2\na: 3\nzeta: 1\n"},
        {R"({"x, y": 1})", false, "x, y: 1\n"},
        // Names other readers would take for booleans stay plain; such values are quoted.
        {R"({"2": 1, "yes": 2})", false, "\"2\": 1\nyes: 2\n"},
        {R"({"x": 24, "y": 24, "n": "y", "on": ["off", "N"]})", false,
         "n: \"y\"\non: [\"off\", \"N\"]\nx: 24\ny: 24\n"},
        {R"({"true": 1, "null": 2})", false, "\"null\": 2\n\"true\": 1\n"},
    };
    for (const auto& c : cases) {
        const JsonValue value = parse(c.json);
        std::span<const std::string_view> order;
        // The manifest order puts "version" first. Keys it does not list follow by byte value, so
        // "B" (66) comes before "a" (97) and "zeta" is last.
        if (c.manifest_order) order = kManifestKeyOrder;
        EXPECT_EQ(block_text(value, order), c.text) << c.json;
        // An empty text is not read back, since it cannot tell an empty map from an empty list.
        if (!c.text.empty()) expect_round_trip(value, order);
    }
}

TEST(YamlWrite, EveryEdgeValueReadsBackUnchanged) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: if integers passed through a
    // double anywhere, it would come back as ...992. The rows of strings hold texts that YAML
    // would otherwise read as numbers, booleans, markers or comments, and the row of awkward keys
    // puts names through the same trial.
    const char* const cases[] = {
        R"({"v": 1})",
        R"({"v": -3})",
        R"({"v": 0.5})",
        R"({"v": 9007199254740991})",
        R"({"v": 9007199254740992})",
        R"({"v": 9007199254740993})",
        R"({"v": 18446744073709551615})",
        R"({"v": -9223372036854775808})",
        // Whole floats just past the 64-bit ranges: written as their digits, read back as floats
        // (or, at the range's edge, as the integer of the same value).
        R"({"v": -9223372036854775809})",
        R"({"v": 18446744073709551616})",
        R"({"v": 1e20})",
        R"({"v": 1.7976931348623157e308})",
        R"({"v": 5e-324})",
        R"({"v": 0.1})",
        R"({"v": 1e-7})",
        R"({"v": [true, false, null, "", " ", "-", "~", "?", "#", ":"]})",
        R"({"v": ["yes", "On", "OFF", "y", "N", "null", "Null", "TRUE", "false"]})",
        R"({"v": ["0x1F", "0o17", "1e400", ".inf", "-.inf", ".nan", "+5", "1_000", "12"]})",
        R"({"v": ["a: b", "a #b", "- x", "[x]", "{x}", "x,y", "&a", "*a", "!t", "%p", "@", "`"]})",
        R"({"v": ["\u2028", "\u2029", "\u0085", "\t", "\n", "\r\n", "\u0000", "\u007f", "\ufeff"]})",
        R"({"v": ["\"", "\\", "'", "''", "a'b", "'quoted'", "\"quoted\""]})",
        R"({"v": ["---", "...", "--- x", "... x", "# c", "x #", "x:"]})",
        R"({"": 1, " ": 2, "yes": 3, "1": 4, "1.0": 5, "a: b": 6, "\n": 7})",
        R"({"deep": [[[[[[[[[[[[[[[[[[[[[["x"]]]]]]]]]]]]]]]]]]]]]]})",
        R"({"list": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18]})",
        R"({"objs": [{"a": {}}, {"b": []}, {}, [], [{}]]})",
    };
    for (const char* c : cases) expect_round_trip(parse(c));
    // Keys past the YAML parser's 1024-character limit for simple keys.
    JsonValue long_key;
    // The names are given in byte order, k before q, as the converter orders the keys it reads
    // back. The first name has a nested list as its value, and the second holds ": ", which would
    // end a plain key.
    long_key.data = JsonValue::Object{{std::string(3000, 'k'), parse("[1, {\"a\": 2}]")},
                                      {std::string(700, 'q') + ": x", parse("1")}};
    expect_round_trip(long_key);
    JsonValue inline_long;
    // Inside one line a long name cannot move to a line of its own. Here the check is that the
    // text loads and converts; the value is not compared.
    inline_long.data = JsonValue::Array{long_key, long_key};
    EXPECT_TRUE(read_back("v: " + yaml_inline_value(inline_long) + "\n").has_value());
}

// Random values, the dialect's awkward words mixed in, through text and back.
class RandomValues {
public:
    // The fixed seed makes a failure repeatable with the same build. Another standard library or
    // compiler may give other values, because the distributions and the order in which call
    // arguments are evaluated are not fixed by the language.
    explicit RandomValues(std::uint64_t seed) : rng_(seed) {}

    // The root is a map of one to six drawn members. Repeated names are dropped afterwards, so it
    // may end up smaller, but at least one member remains.
    JsonValue document() {
        JsonValue root;
        JsonValue::Object members;
        const int n = pick(1, 6);
        for (int i = 0; i < n; ++i) members.emplace_back(text(), value(0));
        root.data = sorted(std::move(members));
        return root;
    }

private:
    // Both ends are included, so an index into an array needs its size minus one as the upper end.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // Brings members into the form that a loaded map has: ordered by name, each name once. The
    // loader refuses a repeated name, so a document with one could not be read back. For b:1, a:2,
    // b:3 the result is a:2, b:1, since the stable sort keeps the first b in front.
    static JsonValue::Object sorted(JsonValue::Object members) {
        std::ranges::stable_sort(members, {}, &std::pair<std::string, JsonValue>::first);
        JsonValue::Object unique;
        // Equal names are neighbours after the sort, so a look at the last kept member is enough.
        // A member is moved only after its name has been compared.
        for (auto& m : members)
            if (unique.empty() || unique.back().first != m.first) unique.push_back(std::move(m));
        return unique;
    }

    // Joins up to three words, so awkward pieces meet in the middle of a text as well as at its
    // ends, for instance "-" followed by "12". No words at all gives the empty string, which is a
    // valid name and value too.
    std::string text() {
        static constexpr std::string_view kWords[] = {"yes",
                                                      "On",
                                                      "off",
                                                      "Y",
                                                      "n",
                                                      "null",
                                                      "~",
                                                      "NULL",
                                                      "True",
                                                      "false",
                                                      "0x1F",
                                                      "0o7",
                                                      "1e400",
                                                      ".inf",
                                                      "-.Inf",
                                                      ".NaN",
                                                      "-",
                                                      "?",
                                                      ":",
                                                      "#",
                                                      " ",
                                                      "",
                                                      "12",
                                                      "-3",
                                                      "+4",
                                                      "1.5",
                                                      "a: b",
                                                      "a #b",
                                                      "\t",
                                                      "\xE2\x80\xA8",
                                                      "\xC2\x85",
                                                      "Warm tone",
                                                      "Straße",
                                                      "\xE6\x9D\xB1",
                                                      "x, y",
                                                      "[a]",
                                                      "{b}",
                                                      "'",
                                                      "\"",
                                                      "\\",
                                                      "\x7F",
                                                      "\xEF\xBB\xBF",
                                                      "\x01",
                                                      "\n",
                                                      "name",
                                                      "_x",
                                                      "\xF0\x9F\x93\xB7",
                                                      "a\xCC\x81",
                                                      "---",
                                                      "..."};
        std::string out;
        const int parts = pick(0, 3);
        for (int i = 0; i < parts; ++i) {
            // From the second word on, one gap in three gets a space. Without it the words run
            // together, and with it the text can come to hold sequences such as ": " or " #".
            if (i > 0 && pick(0, 2) == 0) out += ' ';
            out += kWords[pick(0, static_cast<int>(std::size(kWords)) - 1)];
        }
        return out;
    }

    JsonValue number() {
        JsonNumber n;
        switch (pick(0, 4)) {
            case 0:
                // The shift spreads the sizes. Without it nearly all numbers would have 19 or 20
                // digits; a shift of 63 leaves just 0 or 1. The kind is left at its default here.
                n.u = std::uniform_int_distribution<std::uint64_t>()(rng_) >> pick(0, 63);
                break;
            case 1:
                n.kind = JsonNumber::Kind::Negative;
                // Shifting by at least one keeps the number within 2^63 - 1, so the cast and the
                // negation cannot overflow. The final subtraction makes zero into -1 and the
                // largest into -2^63, so the full negative range is reachable and zero is not.
                n.i = -static_cast<std::int64_t>(
                          std::uniform_int_distribution<std::uint64_t>()(rng_) >> pick(1, 63)) -
                      1;
                break;
            case 2: {
                // Any finite double, from its bits.
                double f = 0;
                // Random bits can also spell infinity or NaN, which the dialect refuses, so such
                // draws are thrown away. One in 2048 is expected to be repeated.
                do {
                    f = std::bit_cast<double>(std::uniform_int_distribution<std::uint64_t>()(rng_));
                } while (!std::isfinite(f));
                n.kind = JsonNumber::Kind::Float;
                n.f = f;
                break;
            }
            case 3:
                n.kind = JsonNumber::Kind::Float;
                n.f = std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
                break;
            default:
                n.kind = JsonNumber::Kind::Float;
                // Quarters from -25 to 25, so about one in four is whole. Such a float, for
                // example 8 / 4 = 2.0, is written without a decimal point and reads back as an
                // integer.
                n.f = static_cast<double>(pick(-100, 100)) / 4.0;
        }
        JsonValue v;
        v.data = n;
        return v;
    }

    // Builds one value and calls itself for members. From depth 5 on, kinds 5 to 7 are out of
    // reach, so only scalars come and the recursion ends. Text and lists each own two kinds and
    // are twice as likely as the others.
    JsonValue value(int depth) {
        JsonValue v;
        const int kind = pick(0, depth >= 5 ? 4 : 7);
        switch (kind) {
            case 0:
                break;
            case 1:
                // The comparison yields a bool, so the value becomes true or false. Storing the
                // drawn int itself would not select the boolean form.
                v.data = pick(0, 1) == 1;
                break;
            case 2:
                v = number();
                break;
            case 3:
            case 4:
                v.data = text();
                break;
            case 5:
            case 6: {
                JsonValue::Array items;
                // Half of the lists have at most three items; the others may have up to twenty and
                // so fall on both sides of the sixteen items that fit on one line.
                const int n = pick(0, 1) ? pick(0, 3) : pick(0, 20);
                for (int i = 0; i < n; ++i) items.push_back(value(depth + 1));
                v.data = std::move(items);
                break;
            }
            default: {
                JsonValue::Object members;
                const int n = pick(0, 4);
                for (int i = 0; i < n; ++i) members.emplace_back(text(), value(depth + 1));
                // Nested maps need the same ordering and removal of repeated names as the root.
                v.data = sorted(std::move(members));
            }
        }
        return v;
    }

    std::mt19937_64 rng_;
};

TEST(YamlWrite, TenThousandRandomValuesReadBackUnchanged) {
    // Changing the seed or the order of draws in the generator changes all the documents after
    // that point, and the value number in a failure message then names another document.
    RandomValues values(0x7e5f1c);
    for (int i = 0; i < 10000; ++i) {
        const JsonValue value = values.document();
        // The preset order moves some keys to the front. This must not affect the comparison,
        // because the names are put in order again when the text is read back.
        const std::string text = block_text(value, kPresetKeyOrder);
        auto back = read_back(text);
        ASSERT_TRUE(back) << "value " << i << ": " << json::to_json_text(value) << "\n---\n"
                          << text << "\n---\n"
                          << back.error();
        // The test stops at the first value that differs. The message shows the value, its text
        // and what was read, so the case can be copied out on its own.
        ASSERT_TRUE(same_yaml_value(value, *back))
            << "value " << i << ": " << json::to_json_text(value) << "\n---\n"
            << text << "\n---\n"
            << json::to_json_text(*back);
    }
}

// The exact text of each file kind, checked in: a change to the writer shows in review as a
// change of these files.
TEST(YamlWrite, FileKindsMatchTheirCheckedInText) {
    const fs::path folder = fs::path(TERVIX_TESTDATA_DIR) / "text_format";
    const struct {
        std::string_view name;
        std::span<const std::string_view> order;
    } kinds[] = {
        {"preset", kPresetKeyOrder},
        {"tone_profile", kToneProfileKeyOrder},
        {"pano_manifest", kManifestKeyOrder},
        {"stack_manifest", kManifestKeyOrder},
    };
    for (const auto& kind : kinds) {
        // A missing JSON file reads as empty text, which parse reports as a failure, so a file
        // that was not found does not pass silently.
        const JsonValue value = parse(read_file(folder / fmt::format("{}.json", kind.name)));
        const std::string text = block_text(value, kind.order);
        // The comparison covers each byte, including the last line end, so an editor that adds or
        // strips a newline in the expected file makes this fail.
        EXPECT_EQ(text, read_file(folder / fmt::format("{}.yaml", kind.name))) << kind.name;
        expect_round_trip(value, kind.order);
    }
}

TEST(YamlWrite, KeyOrderListedFirstThenBytewise) {
    // Listed keys come in the order of the list, not of the input, and "description" is passed
    // over because it is absent. "name2" is not taken for "name": a preferred key must match
    // whole. The rest sorts by byte value, capitals before small letters.
    std::vector<std::string> keys = {"zeta", "category", "alpha", "name", "Beta", "name2"};
    const std::string_view preferred[] = {"name", "description", "category"};
    order_yaml_keys(keys, preferred);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"name", "category", "Beta", "alpha", "name2", "zeta"}));
}

// Small maps find a repeated name by scanning their entries, larger ones by a set: both refuse.
TEST(YamlLoad, RepeatedNamesAreRefusedInSmallAndLargeMaps) {
    // Each size is loaded first without a repeat, so the refusal that follows can come only from
    // the added line.
    for (const int entries : {3, 16, 17, 40}) {
        std::string text;
        for (int i = 0; i < entries; ++i) text += fmt::format("k{}: {}\n", i, i);
        EXPECT_TRUE(read_back(text).has_value()) << entries;
        // Repeating the first name and then the last shows that the search covers both ends of the
        // entries.
        for (const int repeated : {0, entries - 1}) {
            const std::string twice = text + fmt::format("k{}: again\n", repeated);
            EXPECT_EQ(read_back(twice).error(),
                      fmt::format("line {}: \"k{}\" appears twice here; each name may appear once",
                                  entries + 1, repeated));
        }
    }
}

// Syntax faults are worded by the dialect's own list of parser problems, on the parser's line,
// whatever the parser's own sentence for them.
TEST(YamlLoad, SyntaxFaultsAreWordedByTheDialectsProblemList) {
    const struct {
        std::string_view text;
        int line;
        std::string_view problem;
    } cases[] = {
        {"a: [1, 2\n", 2, "while parsing a flow sequence, expected ',' or ']'"},
        {"{a: 1\n", 2, "while parsing a flow mapping, did not find expected ',' or '}'"},
        {"a: 1\n b: 2\n", 2, "mapping values are not allowed in this context"},
        {"- a\nb: 1\n", 2,
         "while parsing a block collection, did not find expected '-' "
         "indicator"},
        {"? a\n? b\n: c\n- d\n", 4,
         "while parsing a block mapping, did not find expected "
         "key"},
        {"---\n- a\n---x\n", 4, "simple key expect ':'"},
        {"a: @x\n", 1, "did not find expected next token"},
        {"a: |\n \tx\n", 2, "tab cannot be used as indentation"},
        {"a: 'x\n", 2, "while scanning a quoted scalar, found unexpected end of stream"},
        {"a: \"\\q\"\n", 1, "while parsing a quoted scalar, found unknown escape character"},
        {"a: \"\\xZZ\"\n", 1,
         "while parsing a quoted scalar, did not find expected hexadecimal number"},
        {"a: \"\\uD800\"\n", 1,
         "while parsing a quoted scalar, found invalid Unicode character escape code"},
        {"a: &\n", 1,
         "while scanning an anchor or alias, did not find expected alphabetic "
         "or numeric character"},
        {"a: *\n", 1,
         "while scanning an anchor or alias, did not find expected alphabetic "
         "or numeric character"},
        {"a: !<x y\n", 1, "while scanning a verbatim tag, did not find the expected '>'"},
        {"a: !<%zz> d\n", 1, "while parsing a tag, found an invalid escape sequence"},
        {"a: !b!c d\n", 1, "the handle wasn't declared"},
        {"a: |0\n x\n", 1,
         "while scanning a block scalar, found an indentation indicator equal to 0"},
        {"%YAML 1.1\n%YAML 1.1\n--- a\n", 2, "duplicate version directive"},
        {"%YAML 1.a\n--- a\n", 1,
         "while scanning a YAML directive, did not find expected version number"},
        {"%TAG !a! x\n%TAG !a! y\n--- a\n", 2,
         "the TAG directive must only be given at most once per handle in the same "
         "document"},
        {"%FOO\n--- a\n", 1, "while scanning a directive, could not find expected directive name"},
    };
    for (const auto& c : cases) {
        auto tree = load_yaml_document(c.text, kRecipeLimits);
        ASSERT_FALSE(tree.has_value()) << c.text;
        // The whole sentence is compared, so a change in the parser library's own wording would
        // not be noticed by users, while a change in the dialect's list fails here.
        EXPECT_EQ(tree.error().text(),
                  fmt::format("line {}: this is not valid YAML: {}", c.line, c.problem))
            << c.text;
    }
}

// A "+" before a signed decimal integer leaves its sign to the integer; only one more sign reads.
TEST(YamlLoad, APlusBeforeASignedIntegerIsANumber) {
    // "+-5" is -5 and "++5" is 5, since one plus is taken off and the integer then reads its own
    // sign. "+++5" has one sign too many and stays text, as do signs without digits. The 0 in the
    // text rows is a filler and is not compared.
    const struct {
        std::string_view text;
        YamlNodeKind kind;
        double number;
    } cases[] = {
        {"+5", YamlNodeKind::Number, 5},   {"++5", YamlNodeKind::Number, 5},
        {"+-5", YamlNodeKind::Number, -5}, {"+++5", YamlNodeKind::Text, 0},
        {"+", YamlNodeKind::Text, 0},      {"+-", YamlNodeKind::Text, 0},
    };
    for (const auto& c : cases) {
        // The value stands under a key, so the loaded tree has one entry, and that entry's value
        // shows how the bare word was classified.
        auto tree = load_yaml_document(fmt::format("v: {}", c.text), kRecipeLimits);
        ASSERT_TRUE(tree.has_value()) << c.text;
        const YamlNode& value = tree->entries.at(0).value;
        EXPECT_EQ(value.kind, c.kind) << c.text;
        if (c.kind == YamlNodeKind::Number) {
            EXPECT_EQ(value.number, c.number) << c.text;
        }
        // The writer never leaves such a text plain.
        EXPECT_EQ(yaml_scalar_text(c.text, false), fmt::format("\"{}\"", c.text)) << c.text;
    }
}

// ---- the files on disk ----

std::vector<std::string> temporaries_beside(const fs::path& file) {
    // Searches the folder that holds the file and returns each name with ".tmp" anywhere in it.
    // The folder must exist, or the iterator throws. The order is whatever the directory gives, so
    // callers compare against an empty list or ask whether it is empty.
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp") != std::string::npos) found.push_back(name);
    }
    return found;
}

TEST(AtomicText, WritesCreateFoldersReplaceWholeAndLeaveNoTemporary) {
    const TempDir dir("atomic-text");
    const fs::path file = dir / "a" / "b" / "look.tervixpreset";
    // Neither "a" nor "b" exists yet, so this write has to create both folders first.
    ASSERT_TRUE(write_text_file_atomic(file, "first\n"));
    EXPECT_EQ(read_file(file), "first\n");
    // Empty content is a valid write and must replace the old text, not be treated as nothing to
    // do. The shorter text also shows that no tail of the former one remains.
    ASSERT_TRUE(write_text_file_atomic(file, ""));
    EXPECT_EQ(read_file(file), "");
    ASSERT_TRUE(write_text_file_atomic(file, "second"));
    EXPECT_EQ(read_file(file), "second");
    EXPECT_TRUE(temporaries_beside(file).empty());
}

TEST(AtomicText, FailuresNameThePathAndLeaveTheTargetAndNoTemporary) {
    const TempDir dir("atomic-text");
    // A folder where the file should be: the rename fails, the folder and its content stay.
    const fs::path file = dir / "taken";
    // The folder has content, so it can be neither replaced by the rename nor quietly removed. The
    // failure comes late, after the temporary was written, and the temporary therefore has to be
    // cleaned up on this path too.
    fs::create_directories(file / "inside");
    auto failed = write_text_file_atomic(file, "x");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), fmt::format("{}: Is a directory (os error 21)", file.string()));
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    EXPECT_TRUE(temporaries_beside(file).empty());
    // A file where a folder should be: the folder cannot be made.
    const fs::path blocked = dir / "plain";
    ASSERT_TRUE(write_text_file_atomic(blocked, "x"));
    // "plain" is a file, so creating "sub" under it fails before a temporary is made. The text is
    // the system's reason for the folder step.
    auto no_folder = write_text_file_atomic(blocked / "sub" / "f", "y");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "Not a directory (os error 20)");
}

TEST(FileWriteFailures, SayWhatHappenedToWhichFileAndWhatToDo) {
    const fs::path file = "/photos/IMG_1.jpg";
    // A used-up quota gets the same wording as a full disk, since the remedy is the same. A code
    // without advice of its own, such as ENOENT, falls back to the system's text with a full stop
    // added.
    const std::pair<int, std::string> cases[] = {
        {ENOSPC,
         "the disk is full. Free some space on that disk, or choose another place, then "
         "try again."},
        {EDQUOT,
         "the disk is full. Free some space on that disk, or choose another place, then "
         "try again."},
        {EROFS, "the drive is read-only. Choose another place, then try again."},
        {EACCES,
         "the folder does not allow writing. Allow it, or choose another place, then try "
         "again."},
        {ENOENT, "No such file or directory."},
    };
    for (const auto& [code, reason] : cases) {
        EXPECT_EQ(file_write_failure_text("The baked file", file, code),
                  "The baked file /photos/IMG_1.jpg could not be written: " + reason);
    }
}

TEST(AtomicText, ASymlinkAtTheTemporaryNameIsNotFollowed) {
    const TempDir dir("atomic-text");
    const fs::path target = dir / "profile.tervixprofile";
    const fs::path victim = dir / "victim.txt";
    ASSERT_TRUE(write_text_file_atomic(victim, "keep me"));
    ASSERT_TRUE(write_text_file_atomic(target, "old"));
    // The temporary's name is fixed in advance and handed to the writer, so that a link can be put
    // there before the write begins.
    const fs::path temp = base::sibling_temp_path(target, "tmp");
    fs::create_symlink(victim, temp);
    auto written = base::write_file_atomic_via(target, temp, "new");
    ASSERT_FALSE(written);
    // EEXIST is what exclusive creation reports when the name is taken, even by a link. Opening
    // the name in the ordinary way would follow the link and write into victim.txt.
    EXPECT_EQ(written.error().code, EEXIST);
    EXPECT_EQ(read_file(victim), "keep me");
    EXPECT_EQ(read_file(target), "old");
    // The writer removes only a temporary that it made itself; an entry found at that name is left
    // in place.
    EXPECT_TRUE(fs::is_symlink(temp));
    // A dangling symlink is not followed either (no file appears at its far end).
    const fs::path far = dir / "elsewhere";
    // This must be a different name from the first, because the earlier link is still there and
    // create_symlink throws on a name that exists.
    const fs::path dangling = base::sibling_temp_path(target, "tmp");
    fs::create_symlink(far, dangling);
    EXPECT_FALSE(base::write_file_atomic_via(target, dangling, "new"));
    EXPECT_FALSE(fs::exists(far));
}

// A child rewrites a file in a loop and is killed at a random moment, 200 times: the file always
// holds one whole version, and the next successful write leaves no temporary of the dead writers.
TEST(AtomicText, KilledWritersLeaveOldOrNewContent) {
    const TempDir dir("atomic-text", test_support::TempStorage::Memory);
    const fs::path file = dir / "doc.tervixpreset";
    // The versions differ in letter and in length, 98305 and 163841 bytes, so a cut or mixed file
    // equals neither of them.
    const std::string versions[] = {std::string(96 * 1024, 'a') + "\n",
                                    std::string(160 * 1024, 'b') + "\n"};
    // The file is complete before the first child starts, so even a child killed before its first
    // rename leaves a whole version to read.
    ASSERT_TRUE(write_text_file_atomic(file, versions[0]));
    std::mt19937 rng(20261219);
    int interrupted = 0;
    for (int round = 0; round < 200; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child has no way out of this loop except the signal. It must not return, or it
            // would go on running the test program as a second copy.
            for (std::uint64_t i = 0;; ++i) (void)write_text_file_atomic(file, versions[i % 2]);
        }
        // Waits between 0 and 3 milliseconds, so the kill can land before the first write, within
        // one or between two.
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        // The wait comes before the file is read: once it returns, the child is gone and cannot
        // change the file or its folder during the checks. It also keeps ended children from
        // piling up over the rounds.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        const std::string now = read_file(file);
        ASSERT_TRUE(now == versions[0] || now == versions[1])
            << "round " << round << ": " << now.size() << " bytes";
        // A leftover here is expected, as a killed writer cannot clean up after itself. It shows
        // that the kill fell inside a write, so it is counted and not treated as a failure.
        if (!temporaries_beside(file).empty()) ++interrupted;
        // This holds in rounds 19, 39 and so on up to 199. In between, leftovers may pile up, so
        // one successful write has to clear those of several dead children at once.
        if (round % 20 == 19) {
            ASSERT_TRUE(write_text_file_atomic(file, versions[round % 2]));
            EXPECT_EQ(temporaries_beside(file), std::vector<std::string>{}) << round;
        }
    }
    ASSERT_TRUE(write_text_file_atomic(file, versions[0]));
    EXPECT_EQ(temporaries_beside(file), std::vector<std::string>{});
    // Some kills landed between creating and renaming a temporary (else the test shows nothing).
    RecordProperty("interrupted_writes", interrupted);
}

TEST(AtomicText, BoundedReaderRefusesBeforeReading) {
    const TempDir dir("atomic-text");
    const fs::path file = dir / "recipe.tervixrecipe";
    // One byte over the bound. The size in the message is in whole KB, and 1048577 / 1024 rounds
    // down to 1024, so both figures read the same.
    ASSERT_TRUE(write_text_file_atomic(file, std::string(1048577, 'x')));
    auto big = read_text_file_bounded(file, 1048576, "recipe");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "the file is 1024 KB; a recipe file may be at most 1024 KB");
    // The bound itself is allowed: a file of exactly 1048576 bytes is read.
    ASSERT_TRUE(write_text_file_atomic(file, std::string(1048576, 'x')));
    EXPECT_TRUE(read_text_file_bounded(file, 1048576, "recipe"));
    // In UTF-8 the byte 0xE9 opens a three-byte sequence. Here the text ends after it, so it is
    // ill-formed.
    ASSERT_TRUE(write_text_file_atomic(file, "caf\xE9"));
    EXPECT_EQ(read_text_file_bounded(file, 1048576, "recipe").error(),
              "stream did not contain valid UTF-8");
    // A byte order mark at the start is valid UTF-8 and is handed on with the text. Whoever parses
    // the result has to deal with it.
    ASSERT_TRUE(write_text_file_atomic(file, "\xEF\xBB\xBFtervix_recipe: 1\n"));
    EXPECT_EQ(read_text_file_bounded(file, 1048576, "recipe").value(),
              "\xEF\xBB\xBFtervix_recipe: 1\n");
    // The recipe reader: the same bound, its own UTF-8 wording.
    ASSERT_TRUE(write_text_file_atomic(file, "caf\xE9"));
    EXPECT_EQ(read_recipe_text(file).error(), "the file is not UTF-8 text");
    ASSERT_TRUE(write_text_file_atomic(file, std::string(1048577, 'x')));
    EXPECT_EQ(read_recipe_text(file).error(),
              "the file is 1024 KB; a recipe file may be at most 1024 KB");
    EXPECT_EQ(read_text_file_bounded(dir / "absent", 10, "recipe").error(),
              "No such file or directory (os error 2)");
    // Not a regular file: a folder, and a named pipe that nobody writes (never waited on).
    EXPECT_EQ(read_text_file_bounded(dir.path(), 10, "recipe").error(),
              "Is a directory (os error 21)");
    const fs::path pipe = dir / "pipe";
    // Opening a pipe for reading normally blocks until a writer comes. The reader has to refuse it
    // without that wait, or this test would hang instead of failing.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(read_text_file_bounded(pipe, 10, "recipe").error(), "Invalid argument (os error 22)");
}

TEST(YamlWrite, InlineEntries) {
    // One "key: value" pair as it stands between braces, so the key follows the stricter rules for
    // flow text. The value is written on one line, with quotes of its own where it needs them.
    const struct {
        const char* key;
        const char* json;
        const char* entry;
    } cases[] = {
        {"k", "true", "k: true"},
        {"a,b", "1", "\"a,b\": 1"},  // a comma would end the key inside braces
        {"name", R"("x, y")", "name: \"x, y\""},
        {"list", "[1,2]", "list: [1, 2]"},
        {"o", R"({"b":null})", "o: {b: null}"},
        {"y", R"({"n":"no"})", "y: {n: \"no\"}"},  // names plain, values quoted
    };
    for (const auto& c : cases) {
        auto value = json::parse_json_value(c.json);
        ASSERT_TRUE(value.has_value()) << c.json;
        EXPECT_EQ(yaml_inline_entry(c.key, *value), c.entry) << c.key;
    }
}

TEST(YamlConversion, ListStepsConvertMemberByMember) {
    // A text that does not load marks the test as failed and gives an empty node. The checks below
    // then index into its entries, so each text used here must be valid.
    const auto tree = [](std::string_view text) {
        auto loaded = load_yaml_document(text, kPresetLimits);
        EXPECT_TRUE(loaded.has_value()) << text;
        return loaded ? std::move(*loaded) : YamlNode{};
    };
    // Empty input gives an empty list and not an error, for items and for entries alike.
    EXPECT_TRUE(convert_yaml_sequence({})->empty());
    EXPECT_TRUE(convert_yaml_mapping_entries({})->empty());
    const YamlNode lists = tree("x: [[1, 2], [3]]\n");
    // The function takes the items of the outer list and returns the converted members. The caller
    // wraps them in a value again, as the next check does to print them.
    auto nested = convert_yaml_sequence(lists.entries[0].value.items);
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(json::to_json_text(JsonValue{*nested}), "[[1,2],[3]]");
    // One infinite number anywhere fails the whole list, after its first member converted.
    const YamlNode bad = tree("x: [1, .inf, 3]\n");
    // The first member is fine, but nothing of it is returned: the result is either the complete
    // list or the error.
    auto refused = convert_yaml_sequence(bad.entries[0].value.items);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "numbers must be finite, not infinity or NaN");
    EXPECT_FALSE(yaml_node_to_json(bad).has_value());
    // Entries keep document order; the object the converter builds orders its keys.
    const YamlNode keys = tree("b: 1\na: 2\n");
    auto entries = convert_yaml_mapping_entries(keys.entries);
    ASSERT_TRUE(entries.has_value());
    // "b" comes first because the entries are still as written. Code that needs ordered keys has
    // to take the object from yaml_node_to_json, which gives a before b for the same text.
    EXPECT_EQ((*entries)[0].first, "b");
    EXPECT_EQ(json::to_json_text(*yaml_node_to_json(keys)), R"({"a":2,"b":1})");
}

}  // namespace
}  // namespace tervix::app
