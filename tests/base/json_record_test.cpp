// Record descriptions: one description drives the object and the array form; tagged unions,
// unit-variant enumerations and untagged unions.
#include "base/json_record.h"

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace tervix::json {
namespace {

using Pair = std::array<float, 2>;

// The defaults of `b` and `d` differ from empty and zero, so a field that was wrongly reset shows
// up in the tests.
struct Sample {
    float a = 0;
    std::string b = "dflt";
    std::optional<bool> c;
    std::vector<Pair> pts;
    double d = 7;
};

// The parameter is never read: its type alone selects the overload, so callers can pass a null
// pointer. The order of the fields is also the order of the elements in the array form.
const JsonRecordDesc& json_description(Sample*) {
    static constexpr JsonField kFields[] = {
        json_field<&Sample::a>("a", FieldNeed::Required),
        json_field<&Sample::b>("b"),
        json_field<&Sample::c>("c"),
        json_field<&Sample::pts>("pts"),
        json_field<&Sample::d>("d", FieldNeed::Optional, "dee"),
    };
    // The 1 is the fewest elements the array form may have: "[1]" reads and leaves the rest at
    // their defaults, while "[]" is refused with "invalid length 0".
    static constexpr JsonRecordDesc kDesc{"struct Sample", kFields, 1};
    return kDesc;
}

struct Strict {
    std::uint8_t x = 0;
    std::int32_t y = 0;
};

const JsonRecordDesc& json_description(Strict*) {
    static constexpr JsonField kFields[] = {
        json_field<&Strict::x>("x", FieldNeed::Required),
        json_field<&Strict::y>("y"),
    };
    // Here the array form needs both elements, although `y` may be missing from an object. The
    // last argument makes an unknown key an error, where Sample skips it.
    static constexpr JsonRecordDesc kDesc{"struct Strict", kFields, 2, true};
    return kDesc;
}

struct RecordCase {
    const char* name;
    const char* text;
    std::string error;  // empty: reads
};

// Success gives an empty string, so a text that is wrongly accepted shows up as a mismatch with
// its expected message.
std::string sample_error(const char* text) {
    auto r = parse_json_as<Sample>(text);
    return r ? "" : r.error().text();
}

TEST(JsonRecord, ObjectAndArrayFormsAreReadFromOneDescription) {
    // The keys are deliberately not in the order of the description: an object is matched by name,
    // the array below by position.
    auto obj = parse_json_as<Sample>(R"({"b":"x","a":2,"c":true,"pts":[[1,2],[3,4.5]],"d":1})");
    auto arr = parse_json_as<Sample>(R"([2, "x", true, [[1,2],[3,4.5]], 1])");
    for (const auto* r : {&obj, &arr}) {
        ASSERT_TRUE(*r) << r->error().text();
        EXPECT_EQ((*r)->a, 2.0f);
        EXPECT_EQ((*r)->b, "x");
        EXPECT_EQ((*r)->c, std::optional<bool>(true));
        ASSERT_EQ((*r)->pts.size(), 2u);
        EXPECT_EQ((*r)->pts[1][1], 4.5f);
        EXPECT_EQ((*r)->d, 1.0);
    }
}

TEST(JsonRecord, DefaultsAliasesAndSkippedKeys) {
    // `extra` must be skipped whole, nested values included, and `dee` fills `d`. "A" checks that
    // names are case-sensitive: taken for `a`, it would be refused as a string and as a duplicate.
    auto r = parse_json_as<Sample>(R"({"a":1,"extra":{"deep":[1,[2,{"k":3}]]},"dee":5,"A":"x"})");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->b, "dflt");
    EXPECT_FALSE(r->c.has_value());
    EXPECT_TRUE(r->pts.empty());
    EXPECT_EQ(r->d, 5.0);

    auto short_array = parse_json_as<Sample>("[1]");
    ASSERT_TRUE(short_array) << short_array.error().text();
    EXPECT_EQ(short_array->b, "dflt");
    EXPECT_EQ(short_array->d, 7.0);

    // Null empties an optional field; for the plain number `a` it is an error, as the
    // NullForNumber case shows.
    auto null_option = parse_json_as<Sample>(R"({"a":1,"c":null})");
    ASSERT_TRUE(null_option);
    EXPECT_FALSE(null_option->c.has_value());
}

TEST(JsonRecord, RefusalsCarryTheirMessages) {
    // The column tells where the reader stood when it refused. A missing field is known only at
    // the closing brace, column 9 of {"b":"x"}; a duplicate is noticed at the colon after the
    // second key, column 11 of {"a":1,"a":1}. A duplicate through an alias is reported under the
    // field's main name, and a field given as null counts as given.
    const RecordCase cases[] = {
        {"MissingRequired", R"({"b":"x"})", "missing field `a` at line 1 column 9"},
        {"Duplicate", R"({"a":1,"a":1})", "duplicate field `a` at line 1 column 11"},
        {"DuplicateThroughAlias", R"({"a":1,"d":1,"dee":2})",
         "duplicate field `d` at line 1 column 19"},
        {"DuplicateAfterNull", R"({"a":1,"c":null,"c":true})",
         "duplicate field `c` at line 1 column 20"},
        {"WrongType", R"({"a":"3"})",
         "invalid type: string \"3\", expected f32 at line 1 column 8"},
        {"NullForNumber", R"({"a":null})", "invalid type: null, expected f32 at line 1 column 9"},
        {"BoolGivenOne", R"({"a":1,"c":1})",
         "invalid type: integer `1`, expected a boolean at line 1 column 12"},
        {"NotARecord", "5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
        {"NullRecord", "null", "invalid type: null, expected struct Sample at line 1 column 4"},
        {"EmptyArray", "[]",
         "invalid length 0, expected struct Sample with 5 elements at line 1 "
         "column 2"},
        {"ArrayTooLong", "[1,\"x\",true,[],1,2]", "trailing characters at line 1 column 18"},
        {"PairTooShort", R"({"a":1,"pts":[[1]]})",
         "invalid length 1, expected an array of length 2 at line 1 column 17"},
        {"PairTooLong", R"({"a":1,"pts":[[1,2,3]]})", "trailing characters at line 1 column 20"},
        {"PairAsObject", R"({"a":1,"pts":[{"x":1,"y":2}]})",
         "invalid type: map, expected an array of length 2 at line 1 column 15"},
        {"PointsNotArray", R"({"a":1,"pts":"x"})",
         "invalid type: string \"x\", expected a sequence at line 1 column 16"},
        {"TrailingText", R"({"a":1} x)", "trailing characters at line 1 column 9"},
        {"EmptyText", "", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(sample_error(c.text), c.error) << c.name;
}

TEST(JsonRecord, DenyUnknownNamesTheKnownFields) {
    auto r = parse_json_as<Strict>(R"({"x":1,"z":2})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "unknown field `z`, expected `x` or `y` at line 1 column 11");
    // 300 does not fit in eight bits and must be refused, not wrapped to 44.
    auto range = parse_json_as<Strict>(R"({"x":300})");
    ASSERT_FALSE(range);
    EXPECT_EQ(range.error().text(), "invalid value: integer `300`, expected u8 at line 1 column 8");
    auto ok = parse_json_as<Strict>(R"([3, -4])");
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->y, -4);
    // The same value as an object, {"x":3}, would satisfy the required fields; it is the minimum
    // length of 2 that refuses it here.
    auto too_short = parse_json_as<Strict>("[3]");
    ASSERT_FALSE(too_short);
    EXPECT_EQ(too_short.error().text(),
              "invalid length 1, expected struct Strict with 2 elements at line 1 column 3");
}

// ---- Tagged unions ----------------------------------------------------------------------------

enum class Op { Replace, Add };
// Must follow the order of Op's enumerators, because the index found in this table is cast
// straight to Op. It also sets the order of the names in the "unknown variant" message.
constexpr std::string_view kOpNames[] = {"replace", "add"};

// Lets json_field read an Op member. The cases below show the accepted spellings: the bare string
// "add", or a map whose single key is the name and whose value is null or {}.
JsonResult<void> read_value(JsonReader& r, Op& out) {
    auto i = read_unit_variant(r, kOpNames);
    if (!i) return std::unexpected(std::move(i.error()));
    out = static_cast<Op>(*i);
    return {};
}

struct Circle {
    // Add is not the enumerator with value zero, so a shape without `op` shows that this default
    // was kept.
    Op op = Op::Add;
    std::vector<Pair> pts;
    float r = 0;
};
struct Box {
    Op op = Op::Add;
    float w = 0;
    std::string label;
};
using Shape = std::variant<Circle, Box>;

const JsonRecordDesc& json_description(Circle*) {
    static constexpr JsonField kFields[] = {
        json_field<&Circle::op>("op"),
        json_field<&Circle::pts>("pts", FieldNeed::Required),
        json_field<&Circle::r>("r", FieldNeed::Required),
    };
    // All three elements are needed in the array form, even `op`, which an object may leave out.
    // The tag is not counted: ["circle","add",[]] is refused with "invalid length 2".
    static constexpr JsonRecordDesc kDesc{"struct variant Shape::Circle", kFields, 3};
    return kDesc;
}

const JsonRecordDesc& json_description(Box*) {
    static constexpr JsonField kFields[] = {
        json_field<&Box::op>("op"),
        json_field<&Box::w>("w", FieldNeed::Required),
        json_field<&Box::label>("label"),
    };
    // Two of the three fields are enough, so an array may end before `label`, as
    // ["box",{"replace":{}},2] does.
    static constexpr JsonRecordDesc kDesc{"struct variant Shape::Box", kFields, 2};
    return kDesc;
}

JsonResult<void> read_value(JsonReader& r, Shape& out) {
    // Ties each tag to the description of its record and to the function for that alternative of
    // the variant. The order of the entries is the order in which an unknown tag's message lists
    // the names. A new alternative of Shape needs an entry here to be readable.
    static const JsonVariant kVariants[] = {
        {"circle", &json_description(static_cast<Circle*>(nullptr)),
         &emplace_alternative<Shape, Circle>},
        {"box", &json_description(static_cast<Box*>(nullptr)), &emplace_alternative<Shape, Box>},
    };
    // Gives the key that holds the tag, and the words used when the value is neither an object nor
    // an array.
    static const JsonTaggedDesc kDesc{"type", "internally tagged enum Shape", kVariants};
    return read_tagged(r, kDesc, &out);
}

// The text is an array of shapes, so the columns in the expected messages count the outer bracket
// too.
std::string shapes_error(const char* text) {
    auto r = parse_json_as<std::vector<Shape>>(text);
    return r ? "" : r.error().text();
}

TEST(JsonTagged, TagAnywhereAndArrayFormReadTheSameRecord) {
    // In the first shape the tag comes last, after its fields and the unknown key `via`, so the
    // values have to be kept until the tag tells which record they belong to. The last two spell
    // `op` as a map, once with null and once with {}.
    auto r = parse_json_as<std::vector<Shape>>(
        R"([{"pts":[[1,2]],"via":"x","r":0.5,"type":"circle"},
            ["circle","add",[[1,2]],0.5],
            {"type":"box","w":2,"op":{"replace":null}},
            ["box",{"replace":{}},2]])");
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 4u);
    // The first two texts are one circle in its two forms; only the second names `op`, and both
    // must end as Add.
    for (int i = 0; i < 2; ++i) {
        const Circle& c = std::get<Circle>((*r)[i]);
        EXPECT_EQ(c.op, Op::Add);
        ASSERT_EQ(c.pts.size(), 1u);
        EXPECT_EQ(c.r, 0.5f);
    }
    for (int i = 2; i < 4; ++i) {
        const Box& b = std::get<Box>((*r)[i]);
        EXPECT_EQ(b.op, Op::Replace);
        EXPECT_EQ(b.w, 2.0f);
        EXPECT_EQ(b.label, "");
    }
}

TEST(JsonTagged, RefusalsCarryTheirMessages) {
    // Fields of a tagged object are judged after the object has been read, so their errors carry
    // the column of its closing brace: the second `w` in DuplicateField is reported at column 27,
    // not at its colon, column 25. A repeated or unknown tag is caught at once, which is why "Box"
    // is reported before the bad `w`. Buffered arrays also word an excess differently: "invalid
    // length 3, expected 2 elements in sequence" where the direct reader says "trailing
    // characters".
    const RecordCase cases[] = {
        {"NotObjectOrArray", "[5]",
         "invalid type: integer `5`, expected internally tagged enum Shape at line 1 column 2"},
        {"NoTag", R"([{"w":1}])", "missing field `type` at line 1 column 8"},
        {"EmptyArrayForm", "[[]]", "missing field `type` at line 1 column 3"},
        {"TagTwice", R"([{"type":"box","type":"box"}])",
         "duplicate field `type` at line 1 column 22"},
        {"TagNotString", R"([{"type":1}])",
         "invalid type: integer `1`, expected variant identifier at line 1 column 10"},
        {"UnknownTagBeforeBadFields", R"([{"w":"bad","type":"Box"}])",
         "unknown variant `Box`, expected `circle` or `box` at line 1 column 24"},
        {"MissingField", R"([{"type":"circle","pts":[]}])",
         "missing field `r` at line 1 column 27"},
        {"DuplicateField", R"([{"type":"box","w":1,"w":1}])",
         "duplicate field `w` at line 1 column 27"},
        {"BufferedWrongType", R"([{"type":"circle","pts":"x","r":1}])",
         "invalid type: string \"x\", expected a sequence at line 1 column 34"},
        {"BufferedPairTooLong", R"([{"type":"circle","pts":[[1,2,3]],"r":1}])",
         "invalid length 3, expected 2 elements in sequence at line 1 column 40"},
        {"BufferedPairTooShort", R"([{"type":"circle","pts":[[1]],"r":1}])",
         "invalid length 1, expected an array of length 2 at line 1 column 36"},
        {"ArrayFormTooShort", R"([["circle","add",[]]])",
         "invalid length 2, expected struct variant Shape::Circle with 3 elements at line 1 "
         "column 20"},
        {"ArrayFormTooLong", R"([["box","add",1,"l",9]])",
         "invalid length 4, expected 3 elements in sequence at line 1 column 22"},
        {"OpWrongType", R"([["box",1,2]])",
         "invalid type: integer `1`, expected string or map at line 1 column 12"},
        {"OpTwoKeys", R"([["box",{"add":null,"replace":null},2]])",
         "invalid value: map, expected map with a single key at line 1 column 38"},
        {"OpEmptyMap", R"([["box",{},2]])",
         "invalid value: map, expected map with a single key at line 1 column 13"},
        {"OpBadUnit", R"([["box",{"add":1},2]])",
         "invalid type: integer `1`, expected unit at line 1 column 20"},
        {"OpUnknown", R"([["box","Add",2]])",
         "unknown variant `Add`, expected `replace` or `add` at line 1 column 16"},
        {"OpNull", R"([{"type":"box","w":1,"op":null}])",
         "invalid type: null, expected string or map at line 1 column 31"},
    };
    for (const auto& c : cases) EXPECT_EQ(shapes_error(c.text), c.error) << c.name;
}

// ---- Untagged unions --------------------------------------------------------------------------

// Wrapped so that argument lookup finds its reader.
struct Param {
    // The variant starts out as false, so a test has to check which alternative is held and not
    // just that reading succeeded.
    std::variant<bool, double, std::string> v;
};

JsonResult<void> read_value(JsonReader& r, Param& out) {
    // The order decides, as the first reader that accepts the value wins. Each one gets the
    // address passed to read_untagged below as a void*, so the cast to Param is right only while
    // `&out` is what is passed. `v` is written only after a successful read, so a rejected attempt
    // leaves no trace in it.
    static constexpr JsonAlternative kAlternatives[] = {
        [](JsonReader& b, void* u) -> JsonResult<void> {
            auto v = read_boolean(b);
            if (!v) return std::unexpected(std::move(v.error()));
            static_cast<Param*>(u)->v = *v;
            return {};
        },
        [](JsonReader& b, void* u) -> JsonResult<void> {
            auto v = read_f64(b);
            if (!v) return std::unexpected(std::move(v.error()));
            static_cast<Param*>(u)->v = *v;
            return {};
        },
        [](JsonReader& b, void* u) -> JsonResult<void> {
            auto v = read_text(b);
            if (!v) return std::unexpected(std::move(v.error()));
            static_cast<Param*>(u)->v = std::move(*v);
            return {};
        },
    };
    return read_untagged(r, "ParamValue", kAlternatives, &out);
}

TEST(JsonUntagged, TriesAlternativesInOrderOnTheBufferedValue) {
    // 1 is not taken for a boolean and falls through to the number, while "1" in quotes is refused
    // by both and stays text.
    auto r = parse_json_as<std::vector<Param>>(R"([true, 1, "1", 2.5])");
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 4u);
    EXPECT_EQ(std::get<bool>((*r)[0].v), true);
    EXPECT_EQ(std::get<double>((*r)[1].v), 1.0);
    EXPECT_EQ(std::get<std::string>((*r)[2].v), "1");
    EXPECT_EQ(std::get<double>((*r)[3].v), 2.5);

    // Null, an array and an object fit none of the three. The errors of the separate attempts are
    // replaced by one message; only that part is compared, since the position differs from text to
    // text.
    for (const char* bad : {"[null]", "[[1, 2]]", "[{}]"}) {
        auto e = parse_json_as<std::vector<Param>>(bad);
        ASSERT_FALSE(e) << bad;
        EXPECT_EQ(e.error().message, "data did not match any variant of untagged enum ParamValue")
            << bad;
    }
    // The position is the end of the value that fitted nothing: `null` fills columns 5 to 8 of the
    // text.
    auto pos = parse_json_as<std::vector<Param>>("[1, null]");
    EXPECT_EQ(pos.error().text(),
              "data did not match any variant of untagged enum ParamValue at line 1 column 8");
}

}  // namespace
}  // namespace tervix::json
