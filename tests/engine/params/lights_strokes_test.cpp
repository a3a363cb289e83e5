// Key lights, strokes and the DNG lens warp: both forms, defaults, the alias, and each refusal.
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/params/dng_warp.h"
#include "engine/params/key_light.h"
#include "engine/params/stroke.h"
#include "refusals.h"

namespace tervix::engine {
namespace {

using testing::expect_refusals;
using testing::FailCase;

// ---- Key lights -------------------------------------------------------------------------------

TEST(KeyLights, EmptyObjectIsACompleteDefaultLight) {
    auto r = parse_key_lights_json("[{}, []]");
    // Both forms may be empty: no key and no position is required for a light, whereas an empty
    // stroke is refused.
    ASSERT_TRUE(r) << r.error().text();
    // The size must be asserted before the list is indexed, since a shorter list would make the
    // lines below read out of bounds.
    ASSERT_EQ(r->size(), 2u);
    const KeyLightSpec& l = (*r)[0];
    EXPECT_EQ(l.kind, "directional");
    EXPECT_EQ(l.azimuth, 45.0f);
    EXPECT_EQ(l.elevation, 45.0f);
    // Strength 0 makes the complete default light a dark one, so lit_key_lights drops it until a
    // text sets strength or power.
    EXPECT_EQ(l.strength, 0.0f);
    // Power is absent instead of 0 because a power that is present takes the place of strength.
    EXPECT_FALSE(l.power.has_value());
    EXPECT_EQ(l.px, 0.5f);
    EXPECT_EQ(l.py, 0.5f);
    EXPECT_EQ(l.tx, 0.5f);
    EXPECT_EQ(l.ty, 0.5f);
    EXPECT_EQ(l.depth, 50.0f);
    EXPECT_EQ(l.range, 50.0f);
    EXPECT_EQ(l.target_depth, 50.0f);
    EXPECT_EQ(l.sun_reach, 50.0f);
    EXPECT_EQ(l.cone, 25.0f);
    EXPECT_EQ(l.softness, 30.0f);
    EXPECT_EQ(l.sun_depth, 0.0f);
    EXPECT_TRUE(l.on);
    EXPECT_EQ(l.color, "#ffffff");
    // Comparing whole records holds the array form to the same defaults without listing the fields
    // again.
    EXPECT_EQ((*r)[1], l);
}

TEST(KeyLights, AliasPowerNullAndPositionalForm) {
    // "height" is another name for depth. A null power reads as absent, the unknown "name" is
    // skipped with its nested object, and the array form may stop early, as ["point", 10] does
    // after the azimuth.
    auto r = parse_key_lights_json(
        R"([{"height": 20}, {"depth": 30, "power": null, "name": {"x": 1}},
            ["point", 10], {"on": false, "strength": 3, "kind": "Spot"}])");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)[0].depth, 20.0f);
    EXPECT_EQ((*r)[1].depth, 30.0f);
    EXPECT_FALSE((*r)[1].power.has_value());
    // Starting from a default record shows that the positions left out of the array keep their
    // defaults.
    KeyLightSpec point;
    point.kind = "point";
    point.azimuth = 10;
    EXPECT_EQ((*r)[2], point);
    EXPECT_FALSE((*r)[3].on);
    // The kind is stored as written: neither its case nor its value is checked while parsing.
    EXPECT_EQ((*r)[3].kind, "Spot");
}

TEST(KeyLights, Refusals) {
    // The alias and the real name fill one slot, so giving both, or "height" twice, is reported as
    // a duplicate of `depth`. Null is accepted for power but not for kind. A light has eighteen
    // positions, and a nineteenth element meets the check for the closing bracket.
    const FailCase cases[] = {
        {"DepthAndHeight", R"([{"depth": 20, "height": 30}])", "duplicate field `depth`"},
        {"HeightTwice", R"([{"height": 20, "height": 30}])", "duplicate field `depth`"},
        {"AzimuthString", R"([{"azimuth": "10"}])", "invalid type: string \"10\", expected f32"},
        {"OnOne", R"([{"on": 1}])", "invalid type: integer `1`, expected a boolean"},
        {"KindNull", R"([{"kind": null}])", "invalid type: null, expected a string"},
        {"NineteenElements",
         R"([["point",1,2,3,null,0.5,0.5,50,50,0.5,0.5,50,25,30,0,50,true,"#fff",1]])",
         "trailing characters"},
        {"NotARecord", "[1]", "invalid type: integer `1`, expected struct KeyLightSpec"},
        {"PowerString", R"([{"power": "1"}])", "invalid type: string \"1\", expected f32"},
        {"TrailingText", "[{}] {}", "trailing characters"},
    };
    expect_refusals(cases, parse_key_lights_json);
}

TEST(KeyLights, FieldIndexFollowsDeclarationOrder) {
    EXPECT_EQ(key_light_field_index("kind"), KeyLightField::Kind);
    // The alias maps to the same index as "depth", which is how the duplicate check catches the
    // mixed case. Matching is case-sensitive, so "Color" falls to Ignore like any unknown key.
    EXPECT_EQ(key_light_field_index("height"), KeyLightField::Depth);
    EXPECT_EQ(key_light_field_index("depth"), KeyLightField::Depth);
    EXPECT_EQ(key_light_field_index("color"), KeyLightField::Color);
    EXPECT_EQ(key_light_field_index("Color"), KeyLightField::Ignore);
    EXPECT_EQ(key_light_field_index("name"), KeyLightField::Ignore);
}

TEST(KeyLights, WhatTheKeyLightTakes) {
    // The three numbers are the azimuth, elevation and strength of the light used when the text
    // supplies none.
    const DefaultKeyLight node{30, 60, 2};
    // No text, an empty list or an unreadable text: the node's own light.
    for (std::optional<std::string_view> text :
         {std::optional<std::string_view>{}, std::optional<std::string_view>{"[]"},
          std::optional<std::string_view>{R"([{"azimuth":"10"}])"}}) {
        // The third text fails to parse because its azimuth is a string. That error does not
        // surface here: the caller gets the same single light as with no text.
        auto lights = lit_key_lights(text, node);
        ASSERT_EQ(lights.size(), 1u);
        EXPECT_EQ(lights[0].kind, "directional");
        EXPECT_EQ(lights[0].azimuth, 30.0f);
        EXPECT_EQ(lights[0].elevation, 60.0f);
        // Strength is scaled by 0.015 on the way out: 2 becomes 0.03.
        EXPECT_FLOAT_EQ(lights[0].strength, 0.03f);
    }
    // The default light of the table is dark, so nothing is lit.
    EXPECT_TRUE(lit_key_lights("[{}]", node).empty());
    // The fallback light passes through the same filter, so a node left at its defaults yields no
    // light at all.
    EXPECT_TRUE(lit_key_lights("[]", DefaultKeyLight{}).empty());
    // Three of five lights remain. "b" has power 1, which acts like strength 2 and overrides its
    // strength of 100. The third is switched off. "c" has a null power and so uses its strength, 4
    // x 0.015 = 0.06. The last comes to only 0.0003 and is dropped as too weak.
    auto lights = lit_key_lights(
        R"([{"strength":2,"kind":"a"},{"power":1,"strength":100,"kind":"b"},{"on":false,"strength":3},
            {"power":null,"strength":4,"kind":"c"},{"power":0.01}])",
        node);
    // The size must be exact, because the kinds and strengths below are read by index and also
    // prove that the input order is kept.
    ASSERT_EQ(lights.size(), 3u);
    EXPECT_EQ(lights[0].kind, "a");
    EXPECT_EQ(lights[0].strength, lights[1].strength);  // power p acts like strength 2p
    EXPECT_FLOAT_EQ(lights[1].strength, 0.03f);
    EXPECT_FLOAT_EQ(lights[2].strength, 0.06f);
}

// ---- Strokes ----------------------------------------------------------------------------------

TEST(Strokes, DefaultsOfEveryOptionalField) {
    // Points and radius are the only two fields a stroke must give; the checks below pin the value
    // of each field left out.
    auto r = parse_strokes_json(R"([{"points":[[0.1,0.2],[0.3,0.4]],"radius":0.05}])");
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 1u);
    const Stroke& s = (*r)[0];
    EXPECT_EQ(s.points, (std::vector<PointF>{{0.1f, 0.2f}, {0.3f, 0.4f}}));
    EXPECT_EQ(s.radius, 0.05f);
    EXPECT_EQ(s.hardness, 0.8f);
    EXPECT_EQ(s.flow, 1.0f);
    EXPECT_EQ(s.blur_strength, 0.4f);
    EXPECT_EQ(s.texture_scale, 0.5f);
    EXPECT_EQ(s.texture_depth, 0.6f);
    EXPECT_EQ(s.texture_angle, 0.0f);
    EXPECT_EQ(s.src_dx, 0.0f);
    EXPECT_EQ(s.src_dy, 0.0f);
    // One check covers all five flags, since a single true would make the whole expression true.
    EXPECT_FALSE(s.erase || s.blend || s.blur || s.sample_layer || s.blur_build);
    // Brush and colour use an empty string when not given, while heal and clip use an absent
    // value, so for those two "not given" differs from false or an empty text.
    EXPECT_EQ(s.brush, "");
    EXPECT_EQ(s.color, "");
    EXPECT_FALSE(s.heal.has_value());
    EXPECT_FALSE(s.clip.has_value());
}

TEST(Strokes, FormsNullsAndSkippedKeys) {
    // The records cover, in turn, the shortest array form, nulls with an unknown key, optional
    // values that are set, and an array with all nineteen positions filled.
    auto r = parse_strokes_json(R"([
        [[[0.5,0.5]],0.1],
        {"points":[],"radius":3,"heal":null,"clip":null,"pressure":{"a":[0.7]}},
        {"points":[[0,0]],"radius":1,"heal":true,"clip":"[]","brush":"Square","color":"#12345"},
        [[],1,0.5,0.5,true,true,true,1,true,true,"dry",1,1,1,"#ffffff",0.1,0.2,false,"x"]])");
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 4u);
    // Built from defaults plus the two given fields, so the comparison also covers the seventeen
    // positions the array leaves out.
    Stroke first;
    first.points = {{0.5f, 0.5f}};
    first.radius = 0.1f;
    EXPECT_EQ((*r)[0], first);
    // A radius of 3 and an empty point list both pass, so the parser sets no range for the radius
    // and no minimum for points.
    EXPECT_EQ((*r)[1].radius, 3.0f);
    EXPECT_FALSE((*r)[1].heal.has_value());
    EXPECT_EQ((*r)[2].heal, std::optional<bool>(true));
    // The clip stays a plain string: "[]" is kept as two characters and is not read as a list.
    EXPECT_EQ((*r)[2].clip, std::optional<std::string>("[]"));
    EXPECT_EQ((*r)[2].brush, "Square");
    // Five digits do not make a usual hex colour, but the text is kept as it stands, so code that
    // uses the colour must cope with such values.
    EXPECT_EQ((*r)[2].color, "#12345");
    const Stroke& full = (*r)[3];
    // Five of the true values sit at scattered positions, so two swapped fields of different types
    // would fail the parse, and the values below pin the later positions.
    EXPECT_TRUE(full.erase && full.blend && full.blur && full.sample_layer && full.blur_build);
    EXPECT_EQ(full.brush, "dry");
    EXPECT_EQ(full.src_dy, 0.2f);
    EXPECT_EQ(full.heal, std::optional<bool>(false));
    EXPECT_EQ(full.clip, std::optional<std::string>("x"));
}

TEST(Strokes, Refusals) {
    // With both required fields missing, points is the one reported. The array form needs two
    // elements, though its message names the full nineteen. Null is refused for a plain number or
    // flag, but for heal it counts as a value seen, so a second heal is a duplicate.
    const FailCase cases[] = {
        {"NoRadius", R"([{"points":[]}])", "missing field `radius`"},
        {"NoPointsNoRadius", R"([{}])", "missing field `points`"},
        {"RadiusQuoted", R"([{"points":[],"radius":"3"}])",
         "invalid type: string \"3\", expected f32"},
        {"RadiusNull", R"([{"points":[],"radius":null}])", "invalid type: null, expected f32"},
        {"EraseNull", R"([{"points":[],"radius":1,"erase":null}])",
         "invalid type: null, expected a boolean"},
        {"HealTwice", R"([{"points":[],"radius":1,"heal":null,"heal":true}])",
         "duplicate field `heal`"},
        {"PointOfThree", R"([{"points":[[0.1,0.2,0.3]],"radius":1}])", "trailing characters"},
        {"PointAsObject", R"([{"points":[{"x":0,"y":0}],"radius":1}])",
         "invalid type: map, expected an array of length 2"},
        {"PositionalOne", "[[[[0.5,0.5]]]]",
         "invalid length 1, expected struct Stroke with 19 elements"},
        {"PositionalEmpty", "[[]]", "invalid length 0, expected struct Stroke with 19 elements"},
        {"PositionalTwenty",
         R"([[[],1,0.5,0.5,true,true,true,1,true,true,"dry",1,1,1,"#fff",0.1,0.2,false,"x",0]])",
         "trailing characters"},
        {"ThirdRecordDuplicate",
         R"([{"points":[],"radius":1},{"points":[],"radius":1},{"points":[],"radius":1,"flow":1,"flow":1}])",
         "duplicate field `flow`"},
        {"NotARecord", R"(["stroke"])", "invalid type: string \"stroke\", expected struct Stroke"},
        {"NotAList", R"({"points":[],"radius":1})", "invalid type: map, expected a sequence"},
    };
    expect_refusals(cases, parse_strokes_json);
}

TEST(Strokes, SkippedValuesSpendTheNestingBudget) {
    // The list and the record take two levels; the skipped value brings the total to 127 or 128.
    auto text = [](int levels) {
        // The brackets are balanced and sit under an unknown key, so depth is the only thing that
        // can fail, and only while the value is being skipped.
        return R"([{"points":[],"radius":1,"x":)" + std::string(levels, '[') +
               std::string(levels, ']') + "}]";
    };
    // 125 levels plus the outer two make 127, the deepest text still read; one more pair reaches
    // 128 and is refused.
    auto deepest_read = parse_strokes_json(text(125));
    ASSERT_TRUE(deepest_read) << deepest_read.error().text();
    auto too_deep = parse_strokes_json(text(126));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message, "recursion limit exceeded");
}

TEST(Strokes, StrokePrefixAndFieldIndex) {
    // The list itself is complete at column 26; the stray bracket after the space is at column 28.
    // Text after the list fails the whole read, and the strokes already parsed are not returned.
    auto r = read_strokes("[{\"points\":[],\"radius\":1}] ]");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "bad stroke JSON: trailing characters at line 1 column 28");
    // White space on either side of the list is allowed, so only other characters count as
    // trailing.
    EXPECT_TRUE(read_strokes(" [] ")->empty());
    EXPECT_EQ(stroke_field_index("points"), StrokeField::Points);
    EXPECT_EQ(stroke_field_index("blur_build"), StrokeField::BlurBuild);
    EXPECT_EQ(stroke_field_index("clip"), StrokeField::Clip);
    // A different case is an unknown key, not an error; its value is skipped just like that of
    // "pressure".
    EXPECT_EQ(stroke_field_index("Clip"), StrokeField::Ignore);
    EXPECT_EQ(stroke_field_index("pressure"), StrokeField::Ignore);
}

// ---- DNG lens warp ----------------------------------------------------------------------------

TEST(DngWarps, BothFormsAndSkippedKeys) {
    // One plane of six coefficients, with the centre at 0.5, 0.5, is the common result of all
    // three texts.
    const DngWarp expected{0.5, 0.5, {{1, 0, 0, 0, 0, 0}}};
    for (std::string_view text :
         {R"({"cx": 0.5, "cy": 0.5, "planes": [[1, 0, 0, 0, 0, 0]]})",
          R"([0.5, 0.5, [[1, 0, 0, 0, 0, 0]]])",
          R"( {"cx": 0.5, "cy": 0.5, "planes": [[1, 0, 0, 0, 0, 0]], "note": {"a": [1]}} )"}) {
        auto r = parse_dng_warp_json(text);
        ASSERT_TRUE(r) << text << ": " << r.error().text();
        EXPECT_EQ(*r, expected);
    }
    // An empty plane list is valid to the parser; usable_dng_warp is the one that turns it down.
    auto empty = parse_dng_warp_json(R"({"cx": 0.5, "cy": 0.5, "planes": []})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->planes.empty());
    // 1e309 is above the largest double, about 1.8e308, so it reads as infinity and the parse
    // still succeeds.
    auto huge = parse_dng_warp_json(R"([0.5, 0.5, [[1e309, 0, 0, 0, 0, 0]]])");
    ASSERT_TRUE(huge);
    EXPECT_TRUE(std::isinf(huge->planes[0][0]));
}

TEST(DngWarps, WhatTheLensCorrectionTakes) {
    // This entry returns an optional with no error text, so a caller cannot tell an unreadable
    // warp from an unusable one. White space around the value does no harm.
    EXPECT_TRUE(usable_dng_warp(" \n[0.5, 0.5, [[1, 0, 0, 0, 0, 0]]]\t").has_value());
    // This text and the next two parse without error, but are turned down for having no planes, an
    // infinite coefficient and an infinite centre.
    EXPECT_FALSE(usable_dng_warp(R"({"cx": 0.5, "cy": 0.5, "planes": []})"));
    EXPECT_FALSE(usable_dng_warp("[0.5, 0.5, [[1e309, 0, 0, 0, 0, 0]]]"));
    EXPECT_FALSE(usable_dng_warp("[1e309, 0.5, [[1, 0, 0, 0, 0, 0]]]"));
    // Here the parse itself fails, on a null where a number is required, and the result is the
    // same empty optional.
    EXPECT_FALSE(usable_dng_warp(R"({"cx": null, "cy": 0.5, "planes": [[1, 0, 0, 0, 0, 0]]})"));
    EXPECT_FALSE(usable_dng_warp(""));
}

TEST(DngWarps, Refusals) {
    // A warp has no defaults: both centre values and the planes are required in either form, and
    // null does not stand in for any of them. Each plane must hold exactly six numbers, where five
    // give a length error and seven give trailing characters.
    const FailCase cases[] = {
        {"NoCx", R"({"cy": 0.5, "planes": []})", "missing field `cx`"},
        {"NoCy", R"({"cx": 0.5, "planes": []})", "missing field `cy`"},
        {"NoPlanes", R"({"cx": 0.5, "cy": 0.5})", "missing field `planes`"},
        {"TwoElements", "[0.5, 0.5]", "invalid length 2, expected struct DngWarp with 3 elements"},
        {"FourElements", "[0.5, 0.5, [], 1]", "trailing characters"},
        {"PlaneOfFive", "[0.5, 0.5, [[1, 0, 0, 0, 0]]]",
         "invalid length 5, expected an array of length 6"},
        {"PlaneOfSeven", "[0.5, 0.5, [[1, 0, 0, 0, 0, 0, 0]]]", "trailing characters"},
        {"PlaneAsObject", R"([0.5, 0.5, [{"kr0": 1}]])",
         "invalid type: map, expected an array of length 6"},
        {"Duplicate", R"({"cx": 0.5, "cx": 0.4, "cy": 0.5, "planes": []})", "duplicate field `cx`"},
        {"CxNull", R"({"cx": null, "cy": 0.5, "planes": []})", "invalid type: null, expected f64"},
        {"Null", "null", "invalid type: null, expected struct DngWarp"},
        {"CaseMatters", R"({"CX": 0.5, "cy": 0.5, "planes": []})", "missing field `cx`"},
        {"TrailingText", "[0.5, 0.5, []] ]", "trailing characters"},
        {"EmptyText", " ", "EOF while parsing a value"},
    };
    expect_refusals(cases, parse_dng_warp_json);
}

}  // namespace
}  // namespace tervix::engine
