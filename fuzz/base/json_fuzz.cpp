// Fuzzes the JSON pull reader: the generic value, skipping, and record, tagged-union and
// untagged-union reading through descriptions. Any error is fine; a crash, a sanitizer report or
// a disagreement between the readers is a bug.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/json_record.h"

namespace fuzzjson {

using tervix::json::FieldNeed;
using tervix::json::json_field;
using tervix::json::JsonField;
using tervix::json::JsonReader;
using tervix::json::JsonRecordDesc;
using tervix::json::JsonResult;

struct Item {
    float a = 0;
    std::string b;
    std::optional<bool> c;
    std::vector<std::array<float, 2>> d;
    std::uint8_t e = 0;
    std::optional<std::vector<std::optional<Item>>> children;
};

const JsonRecordDesc& json_description(Item*) {
    static constexpr JsonField fields[] = {
        json_field<&Item::a>("a", FieldNeed::Required),
        json_field<&Item::b>("b", FieldNeed::Optional, "bee"),
        json_field<&Item::c>("c"),
        json_field<&Item::d>("d"),
        json_field<&Item::e>("e"),
        json_field<&Item::children>("children"),
    };
    static constexpr JsonRecordDesc desc{"struct Item", fields, 1};
    return desc;
}

enum class Op : std::uint8_t { Replace, Add };

struct Dot {
    Op op = Op::Add;
    float x = 0;
};
struct Line {
    Op op = Op::Add;
    std::vector<std::array<float, 4>> pts;
    std::string label;
};
using Shape = std::variant<Dot, Line>;

constexpr std::string_view kOps[] = {"replace", "add"};

JsonResult<void> read_value(JsonReader& r, Op& out) {
    auto i = tervix::json::read_unit_variant(r, kOps);
    if (!i) return std::unexpected(i.error());
    out = static_cast<Op>(*i);
    return {};
}

constexpr JsonField kDotFields[] = {
    json_field<&Dot::op>("op"),
    json_field<&Dot::x>("x", FieldNeed::Required),
};
constexpr JsonField kLineFields[] = {
    json_field<&Line::op>("op"),
    json_field<&Line::pts>("pts", FieldNeed::Required),
    json_field<&Line::label>("label"),
};
constexpr JsonRecordDesc kDot{"struct variant Shape::Dot", kDotFields, 2};
constexpr JsonRecordDesc kLine{"struct variant Shape::Line", kLineFields, 2};
constexpr tervix::json::JsonVariant kShapes[] = {
    {"dot", &kDot, &tervix::json::emplace_alternative<Shape, Dot>},
    {"line", &kLine, &tervix::json::emplace_alternative<Shape, Line>},
};
constexpr tervix::json::JsonTaggedDesc kShape{"kind", "internally tagged enum Shape", kShapes};

struct ShapeBox {
    Shape shape;
};
JsonResult<void> read_value(JsonReader& r, ShapeBox& out) {
    return tervix::json::read_tagged(r, kShape, &out.shape);
}

struct Param {
    std::variant<bool, double, std::string> v;
};
JsonResult<void> read_value(JsonReader& r, Param& out) {
    static constexpr tervix::json::JsonAlternative alternatives[] = {
        [](JsonReader& b, void* u) -> JsonResult<void> {
            auto v = tervix::json::read_boolean(b);
            if (!v) return std::unexpected(v.error());
            static_cast<Param*>(u)->v = *v;
            return {};
        },
        [](JsonReader& b, void* u) -> JsonResult<void> {
            auto v = tervix::json::read_f64(b);
            if (!v) return std::unexpected(v.error());
            static_cast<Param*>(u)->v = *v;
            return {};
        },
        [](JsonReader& b, void* u) -> JsonResult<void> {
            auto v = tervix::json::read_text(b);
            if (!v) return std::unexpected(v.error());
            static_cast<Param*>(u)->v = std::move(*v);
            return {};
        },
    };
    return tervix::json::read_untagged(r, "ParamValue", alternatives, &out);
}

void check(bool ok) {
    if (!ok) std::abort();
}

void check_value(const tervix::json::JsonValue& v) {
    if (const auto* obj = v.if_object()) {
        for (std::size_t i = 1; i < obj->size(); ++i) check((*obj)[i - 1].first < (*obj)[i].first);
        for (const auto& m : *obj) check_value(m.second);
    } else if (const auto* arr = v.if_array()) {
        for (const auto& e : *arr) check_value(e);
    }
}

}  // namespace fuzzjson

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fuzzjson;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto value = tervix::json::parse_json_value(text);
    JsonReader skipper(text);
    const bool skipped = skipper.skip_value() && skipper.finish();
    check(value.has_value() == skipped);
    if (value) check_value(*value);
    if (!value) check(!value.error().message.empty() && value.error().line > 0);

    // A failed typed read always reports a positioned error.
    auto items = tervix::json::parse_json_as<std::vector<Item>>(text);
    if (!items) check(items.error().line > 0);
    auto item = tervix::json::parse_json_as<Item>(text);
    if (!item) check(item.error().line > 0);
    auto shapes = tervix::json::parse_json_as<std::vector<ShapeBox>>(text);
    if (!shapes) check(shapes.error().line > 0);
    auto params = tervix::json::parse_json_as<std::vector<Param>>(text);
    if (!params) check(params.error().line > 0);
    return 0;
}
