// Selection region records: one description per kind, read through the tagged-union reader.
#include "engine/params/regions.h"

#include "base/json_record.h"

namespace tervix::engine {

namespace {

// Reads selection regions from JSON into a variant with one alternative per kind. The kind name
// picks a row of kVariants, which supplies the field table and the function that creates the
// matching alternative. The generic readers reach this code through the two read_value overloads,
// one for a whole region and one for its op. A new kind needs a struct, a table, a descriptor and
// a row here, as well as a place in the Region variant.
constexpr json::FieldNeed kRequired = json::FieldNeed::Required;

constexpr json::JsonField kPathFields[] = {
    json::json_field<&PathRegion::op>("op"),
    json::json_field<&PathRegion::points>("points", kRequired),
    json::json_field<&PathRegion::smooth>("smooth"),
};
constexpr json::JsonField kKeyFields[] = {
    json::json_field<&KeyRegion::op>("op"),
    json::json_field<&KeyRegion::x>("x", kRequired),
    json::json_field<&KeyRegion::y>("y", kRequired),
    json::json_field<&KeyRegion::tolerance>("tolerance", kRequired),
    json::json_field<&KeyRegion::space>("space"),
};
constexpr json::JsonField kBrushFields[] = {
    json::json_field<&BrushRegion::op>("op"),
    json::json_field<&BrushRegion::points>("points", kRequired),
    json::json_field<&BrushRegion::radius>("radius", kRequired),
};
constexpr json::JsonField kBezierFields[] = {
    json::json_field<&BezierRegion::op>("op"),
    json::json_field<&BezierRegion::points>("points", kRequired),
};
constexpr json::JsonField kMarqueeFields[] = {
    json::json_field<&MarqueeRegion::op>("op"),
    json::json_field<&MarqueeRegion::x0>("x0", kRequired),
    json::json_field<&MarqueeRegion::y0>("y0", kRequired),
    json::json_field<&MarqueeRegion::x1>("x1", kRequired),
    json::json_field<&MarqueeRegion::y1>("y1", kRequired),
    json::json_field<&MarqueeRegion::shape>("shape"),
};
// Here an optional field, channel, stands before required ones, which matters only in the array
// form.
constexpr json::JsonField kRangeFields[] = {
    json::json_field<&RangeRegion::op>("op"),
    json::json_field<&RangeRegion::channel>("channel"),
    json::json_field<&RangeRegion::lo>("lo", kRequired),
    json::json_field<&RangeRegion::hi>("hi", kRequired),
    json::json_field<&RangeRegion::soft>("soft"),
};
constexpr json::JsonField kSamplesFields[] = {
    json::json_field<&SamplesRegion::op>("op"),
    json::json_field<&SamplesRegion::points>("points", kRequired),
    json::json_field<&SamplesRegion::tolerance>("tolerance", kRequired),
    json::json_field<&SamplesRegion::space>("space"),
};

// The array form needs every position up to the last required field (op counts as position 0).
constexpr json::JsonRecordDesc kPath{"struct variant Region::Path", kPathFields, 2};
// The last required field, tolerance, is at position 3, hence 4; space may be left off.
constexpr json::JsonRecordDesc kKey{"struct variant Region::Key", kKeyFields, 4};
constexpr json::JsonRecordDesc kBrush{"struct variant Region::Brush", kBrushFields, 3};
constexpr json::JsonRecordDesc kBezier{"struct variant Region::Bezier", kBezierFields, 2};
constexpr json::JsonRecordDesc kMarquee{"struct variant Region::Marquee", kMarqueeFields, 5};
// Positions run op, channel, lo, hi, so an array must supply channel to reach hi, although an
// object may omit it.
constexpr json::JsonRecordDesc kRange{"struct variant Region::Range", kRangeFields, 4};
constexpr json::JsonRecordDesc kSamples{"struct variant Region::Samples", kSamplesFields, 3};

// Each row must pair a descriptor with the alternative whose members its table names, because the
// row's types do not tie the two together.
constexpr json::JsonVariant kVariants[] = {
    {"path", &kPath, &json::emplace_alternative<Region, PathRegion>},
    {"key", &kKey, &json::emplace_alternative<Region, KeyRegion>},
    {"brush", &kBrush, &json::emplace_alternative<Region, BrushRegion>},
    {"bezier", &kBezier, &json::emplace_alternative<Region, BezierRegion>},
    {"marquee", &kMarquee, &json::emplace_alternative<Region, MarqueeRegion>},
    {"range", &kRange, &json::emplace_alternative<Region, RangeRegion>},
    {"samples", &kSamples, &json::emplace_alternative<Region, SamplesRegion>},
};
// The tag key is named once here and so appears in none of the field tables.
constexpr json::JsonTaggedDesc kRegion{"kind", "internally tagged enum Region", kVariants};

// The order must follow CombineOp, since read_value casts the index found here: "subtract" is at
// 2, the value of Subtract.
constexpr std::string_view kOpNames[] = {"replace", "add", "subtract", "intersect"};

}  // namespace

CombineOp region_op(const Region& region) {
    // The lambda is compiled for every alternative, so a kind without an op member fails to build.
    return std::visit([](const auto& r) { return r.op; }, region);
}

bool region_reads_picture(const Region& region) {
    // Nothing forces a new kind to be listed here; one left out counts as depending on geometry
    // alone.
    return std::holds_alternative<KeyRegion>(region) ||
           std::holds_alternative<SamplesRegion>(region) ||
           std::holds_alternative<RangeRegion>(region);
}

json::JsonResult<void> read_value(json::JsonReader& reader, CombineOp& out) {
    auto index = json::read_unit_variant(reader, kOpNames);
    // On an unknown name the error is passed on and out keeps its earlier value.
    if (!index) return std::unexpected(std::move(index.error()));
    out = static_cast<CombineOp>(*index);
    return {};
}

json::JsonResult<void> read_value(json::JsonReader& reader, Region& out) {
    // The reader gets the address of the variant itself, as the chosen row's function has to
    // switch it to the right alternative before fields are stored.
    return json::read_tagged(reader, kRegion, &out);
}

json::JsonResult<std::vector<Region>> parse_regions_json(std::string_view text) {
    return json::parse_json_as<std::vector<Region>>(text);
}

std::expected<std::vector<Region>, std::string> read_selection_regions(std::string_view text) {
    return with_prefix(parse_regions_json(text), kBadSelectionJson);
}

}  // namespace tervix::engine
