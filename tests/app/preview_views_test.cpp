// The parts of the diagnostic view names, the working graphs the views render, the nodes they show
// and the zone and collision pictures.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/lib/preview/preview_views.h"
#include "engine/buffers.h"
#include "ui_graph_fixtures.h"

namespace tervix::app {
namespace {
namespace preview_views_test {

using testing::registry;
using testing::ui_graph;
using testing::ui_node;
using testing::ui_wire;

// One leading plus is accepted, but no minus, and the whole text must be digits after it, so "3x"
// and " 3" fail instead of giving 3. The value 4294967296 is 2^32, one past the largest
// std::uint32_t; it must give nothing, not wrap round to 0.
TEST(ViewNames, NumbersAreUnsignedDecimalsReadInFull) {
    const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
        {"3", 3},
        {"+3", 3},
        {"0", 0},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"-1", std::nullopt},
        {"3x", std::nullopt},
        {"++3", std::nullopt},
        {"4294967296", std::nullopt},
        {" 3", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(view_number(text), expected) << text;
}

// The node id is everything after the second at sign, so "@1@a@b" gives band 1 and node "a@b". The
// bands 0 and 6 sit just outside the range, and an empty id or a missing second at sign refuses
// the whole name.
TEST(ViewNames, DetailBandsNeedBandOneToFiveAndANode) {
    struct Case {
        std::string_view text;
        std::optional<std::uint32_t> band;
        std::string node;
    };
    const Case cases[] = {
        {"__detaileq__@3@deq", 3, "deq"},         {"__detaileq__@+3@deq", 3, "deq"},
        {"__detaileq__@1@a@b", 1, "a@b"},         {"__detaileq__@5@d", 5, "d"},
        {"__detaileq__@6@deq", std::nullopt, ""}, {"__detaileq__@0@deq", std::nullopt, ""},
        {"__detaileq__@3@", std::nullopt, ""},    {"__detaileq__@3", std::nullopt, ""},
        {"__detaileq__3@deq", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto name = read_detail_band_name(c.text);
        // Both sides must agree on presence first. A mismatch ends the test here, so below this
        // line a present name means that c.band holds a value too and can be dereferenced.
        ASSERT_EQ(name.has_value(), c.band.has_value()) << c.text;
        if (name) {
            EXPECT_EQ(name->band, *c.band) << c.text;
            EXPECT_EQ(name->node_id, c.node) << c.text;
        }
    }
}

// A bare name and an unreadable zone both give nothing, which stands for "no zone highlighted".
// The picture test further down relies on this when it expects "__zones__" and "__zones__@x" to
// draw the same pixels.
TEST(ViewNames, ZonesHighlightAParsedZoneElseShowAll) {
    EXPECT_EQ(read_zones_name("__zones__@4"), 4u);
    EXPECT_EQ(read_zones_name("__zones__@+12"), 12u);
    EXPECT_EQ(read_zones_name("__zones__@x"), std::nullopt);
    EXPECT_EQ(read_zones_name("__zones__@"), std::nullopt);
    EXPECT_EQ(read_zones_name("__zones__"), std::nullopt);
}

// The point and the count are read independently: "@x,0.5~2" loses its point but keeps the count
// 2. A count above 16 is cut to 16, as 40 shows, an absent or unreadable one becomes 1, and a
// written 0 stays 0.
TEST(ViewNames, CollisionPointAndCount) {
    struct Case {
        std::string_view text;
        std::optional<std::array<float, 2>> point;
        std::uint32_t count;
    };
    const Case cases[] = {
        {"__collision__", std::nullopt, 1},
        {"__collision__@0.25,0.5~40", std::array<float, 2>{0.25f, 0.5f}, 16},
        {"__collision__@0.25,0.5~3", std::array<float, 2>{0.25f, 0.5f}, 3},
        {"__collision__@0.25,0.5", std::array<float, 2>{0.25f, 0.5f}, 1},
        {"__collision__~abc", std::nullopt, 1},
        {"__collision__~+", std::nullopt, 1},
        {"__collision__~", std::nullopt, 1},
        {"__collision__~0", std::nullopt, 0},
        {"__collision__@x,0.5~2", std::nullopt, 2},
        {"__collision__@0.5~2", std::nullopt, 2},
    };
    for (const Case& c : cases) {
        const CollisionName name = read_collision_name(c.text);
        // Exact comparison of floats works here because 0.25 and 0.5 have exact binary forms. A
        // new row with a value such as 0.1 needs the f suffix, so that both sides round to the
        // same float.
        EXPECT_EQ(name.point, c.point) << c.text;
        EXPECT_EQ(name.count, c.count) << c.text;
    }
}

// The mode words map to fixed numbers: luma 0, color 1, both 2 and isolate 3. An unknown word is
// refused, not mapped to a default, and so is a name whose node id is empty or absent.
TEST(ViewNames, InfluenceNeedsAKnownModeAndANode) {
    const auto both = read_influence_name("__influence__@both@ex");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->mode, 2);
    EXPECT_EQ(both->node_id, "ex");
    EXPECT_EQ(read_influence_name("__influence__@isolate@n")->mode, 3);
    EXPECT_EQ(read_influence_name("__influence__@luma@n")->mode, 0);
    EXPECT_EQ(read_influence_name("__influence__@color@n")->mode, 1);
    EXPECT_FALSE(read_influence_name("__influence__@hue@ex"));
    EXPECT_FALSE(read_influence_name("__influence__@luma@"));
    EXPECT_FALSE(read_influence_name("__influence__@luma"));
}

// Builds source, middle, output in that order, so the node under test is at index 1. Tests that
// read nodes[1] depend on this position.
UiGraphWire chain_with(UiNode middle) {
    // The id is copied out first because the node is moved into the list below, while both wires
    // still need its id.
    const std::string id = middle.id;
    return ui_graph(
        {ui_node("src", "tervix.image_source"), std::move(middle), ui_node("out", "tervix.output")},
        {ui_wire("src", id), ui_wire(id, "out")});
}

TEST(ViewGraphs, ADetailBandTurnsOnTheBandOfThatEqualiserOnly) {
    const UiGraphWire graph = chain_with(ui_node("deq", "tervix.detail_eq", R"({"amount":1})"));
    const auto edited = graph_for_view(graph, std::string("__detaileq__@+3@deq"));
    ASSERT_TRUE(edited);
    // The name said "+3" but the parameter holds "band:3", so it is written from the parsed number
    // and not from the text. The existing amount must survive, since the edit adds to the
    // parameters and does not replace them.
    EXPECT_EQ(param_text_value(edited->nodes[1].params, "view"), "band:3");
    EXPECT_EQ(param_number(edited->nodes[1].params, "amount"), 1.0);
    // This names the node whose band is shown. It has to agree with graph_for_view, so the loop
    // below asks both functions about each refused name.
    EXPECT_EQ(detail_band_target(graph, std::string("__detaileq__@3@deq")), "deq");
    // Band 6, an empty id, another node's type or a missing node leave the graph alone.
    for (const char* text :
         {"__detaileq__@6@deq", "__detaileq__@3@", "__detaileq__@3@src", "__detaileq__@3@nope"}) {
        EXPECT_FALSE(graph_for_view(graph, std::string(text))) << text;
        EXPECT_FALSE(detail_band_target(graph, std::string(text))) << text;
    }
    // An empty result means "render the graph unchanged". It covers having no view at all as well
    // as a plain node id, which carries no view prefix.
    EXPECT_FALSE(graph_for_view(graph, std::nullopt));
    EXPECT_FALSE(graph_for_view(graph, std::string("deq")));
}

TEST(ViewGraphs, TheHalationViewMarksEveryHalationNode) {
    UiGraphWire graph = chain_with(ui_node("h1", "tervix.halation"));
    // The second halation node lands after the output, at index 3, and is both switched off and
    // unwired. It must be marked all the same, so the marking goes by node type and not by enabled
    // state or wires.
    graph.nodes.push_back(ui_node("h2", "tervix.halation", "{}", false));
    const auto edited = halation_source_graph(graph);
    ASSERT_TRUE(edited);
    EXPECT_EQ(param_text_value(edited->nodes[1].params, "view"), "source");
    EXPECT_EQ(param_text_value(edited->nodes[3].params, "view"), "source");
    // With no halation node there is nothing to mark, and the result is empty instead of an
    // unedited copy.
    EXPECT_FALSE(halation_source_graph(chain_with(ui_node("e", "tervix.exposure"))));
    // Until the operation draws the source the view renders the graph as it is.
    EXPECT_EQ(graph_for_view(graph, std::string("__halation__")).has_value(),
              kHalationSourceViewBuilt);
}

TEST(ViewGraphs, TheUpstreamHalationIsTheFirstEnabledOneAgainstTheWires) {
    // src -> h1 (off) -> h2 -> out, and h3 only reaches the output through a side input.
    const UiGraphWire graph =
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("h1", "tervix.halation"),
                  ui_node("h2", "tervix.halation", "{}", false), ui_node("h3", "tervix.halation"),
                  ui_node("m", "tervix.blend"), ui_node("out", "tervix.output")},
                 {ui_wire("src", "h1"), ui_wire("h1", "h2"), ui_wire("h2", "m"),
                  ui_wire("h3", "m", "mask"), ui_wire("m", "out")});
    // From the output the walk reaches m, then h2 through the main wire, and passes over h2
    // because it is off, which leaves h1. The enabled h3 is nearer to the output but feeds only
    // the mask port, so it must not be found.
    EXPECT_EQ(upstream_halation_node(graph, registry()), "h1");
    // A chain without halation and a graph without any nodes both give nothing, so a caller has to
    // handle the empty result.
    EXPECT_FALSE(upstream_halation_node(chain_with(ui_node("e", "tervix.exposure")), registry()));
    EXPECT_FALSE(upstream_halation_node(UiGraphWire{}, registry()));
}

TEST(ViewGraphs, TheBlackAndWhiteFeedIsWhatEntersTheFirstActiveConversion) {
    const UiGraphWire graph = ui_graph(
        {ui_node("src", "tervix.image_source"),
         ui_node("bw0", "tervix.black_white", R"({"amount":0})"),
         ui_node("bwoff", "tervix.black_white", R"({"amount":1})", false),
         ui_node("e", "tervix.exposure"), ui_node("bw", "tervix.black_white", R"({"amount":1})"),
         ui_node("out", "tervix.output")},
        {ui_wire("src", "bw0"), ui_wire("bw0", "bwoff"), ui_wire("bwoff", "e"),
         ui_wire("e", "bw", "mask"), ui_wire("e", "bw"), ui_wire("bw", "out")});
    // Coming from the source, bw0 is skipped for its amount of 0 and bwoff for being disabled, so
    // bw is the first active conversion. The answer is the node that feeds it, e, not bw itself.
    // Here the mask wire and the main wire both start at e.
    EXPECT_EQ(black_white_feed_node(graph), "e");
    // A conversion with no amount in its parameters does not count as active.
    EXPECT_FALSE(black_white_feed_node(chain_with(ui_node("bw", "tervix.black_white", "{}"))));
    // This conversion is active but has no wire coming in, so there is no feed to name.
    EXPECT_FALSE(
        black_white_feed_node(ui_graph({ui_node("bw", "tervix.black_white", R"({"amount":1})")})));
}

TEST(ViewGraphs, TheInfluenceViewNeedsAnEnabledNodeWithAnInWire) {
    const UiGraphWire graph =
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("e", "tervix.exposure"),
                  ui_node("off", "tervix.exposure", "{}", false),
                  ui_node("lone", "tervix.exposure"), ui_node("out", "tervix.output")},
                 {ui_wire("src", "e"), ui_wire("e", "off"), ui_wire("off", "out"),
                  ui_wire("src", "lone", "mask")});
    // The target pairs the node with the one wired into its main input, here e with src, which
    // gives the pictures before and after the node. In the refused names below, "off" is disabled
    // and "lone" has only a mask wire, which does not count as an input.
    const auto found = influence_target(graph, std::string("__influence__@isolate@e"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->node_id, "e");
    EXPECT_EQ(found->input_id, "src");
    EXPECT_EQ(found->mode, 3);
    for (const char* text : {"__influence__@luma@off", "__influence__@luma@lone",
                             "__influence__@luma@nothing", "__influence__@hue@e", "__zones__"})
        EXPECT_FALSE(influence_target(graph, std::string(text))) << text;
    EXPECT_FALSE(influence_target(graph, std::nullopt));
}

// Copies the samples into a plain vector, so that gtest compares two pictures value by value,
// alpha included.
std::vector<float> pixels(const engine::RgbaImage& image) {
    return {image.data.begin(), image.data.end()};
}

// Makes a single row of opaque grey rising evenly from 0 to 1; ramp(9) steps by 1/8. The width
// must be at least 2, because a width of 1 would divide 0 by 0.
engine::RgbaImage ramp(std::uint64_t width) {
    auto image = engine::RgbaImage::create(width, 1);
    for (std::uint64_t x = 0; x < width; ++x) {
        const float v = static_cast<float>(x) / static_cast<float>(width - 1);
        image.data[x * 4] = image.data[x * 4 + 1] = image.data[x * 4 + 2] = v;
        image.data[x * 4 + 3] = 1.0f;
    }
    return image;
}

TEST(ViewPictures, ZonesReplaceThePictureAndOtherTextsLeaveIt) {
    const engine::RgbaImage picture = ramp(16);
    // A region is left, top, width and height as fractions of the frame, so this one is the full
    // frame.
    const std::array<double, 4> whole{0, 0, 1, 1};
    const auto all = picture_view(std::string("__zones__"), picture, nullptr, whole);
    const auto odd = picture_view(std::string("__zones__@x"), picture, nullptr, whole);
    const auto four = picture_view(std::string("__zones__@4"), picture, nullptr, whole);
    // All three must hold a picture before they are dereferenced below.
    ASSERT_TRUE(all && odd && four);
    EXPECT_EQ(pixels(*all), pixels(*odd));
    EXPECT_NE(pixels(*all), pixels(*four));
    EXPECT_NE(pixels(*all), pixels(picture));
    // The first two names give no picture here whatever their node is. The collision view gives
    // none because it also needs a feed picture, and the pointer passed is null.
    for (const char* text : {"__detaileq__@3@d", "__influence__@luma@n", "__collision__"})
        EXPECT_FALSE(picture_view(std::string(text), picture, nullptr, whole)) << text;
    EXPECT_FALSE(picture_view(std::nullopt, picture, nullptr, whole));
}

TEST(ViewPictures, ThePickedPointMovesIntoTheRegion) {
    // Red and green at one tone, blue at another: a picked colour marks what shares its tone.
    auto color = engine::RgbaImage::create(8, 8);
    auto tone = engine::RgbaImage::create(8, 8);
    // The index runs row by row, so i % 8 is the column: 0 to 2 are red, 3 and 4 green, 5 to 7
    // blue. Every row is the same, so only the horizontal position of a pick matters.
    for (std::uint64_t i = 0; i < 64; ++i) {
        const std::uint64_t x = i % 8;
        const std::array<float, 4> c = x < 3   ? std::array{0.4f, 0.1f, 0.1f, 1.0f}
                                       : x < 5 ? std::array{0.1f, 0.22f, 0.1f, 1.0f}
                                               : std::array{0.1f, 0.1f, 0.6f, 1.0f};
        std::copy(c.begin(), c.end(), color.data.begin() + static_cast<std::ptrdiff_t>(i * 4));
        std::fill_n(tone.data.begin() + static_cast<std::ptrdiff_t>(i * 4), 3,
                    x < 5 ? 0.18f : 0.6f);
        tone.data[i * 4 + 3] = 1.0f;
    }
    const std::array<double, 4> whole{0, 0, 1, 1};
    const std::array<double, 4> right{0.5, 0, 0.5, 1};
    // 0.75 of the frame is blue; in the right half's region it is 0.5 of the region, green.
    const auto green = run_separation_view(tone, color, std::array{0.5f, 0.5f}, 2, whole);
    // Of 8 columns, 0.5 falls on column 4, which is green, and 0.75 on column 6, which is blue.
    const auto blue = run_separation_view(tone, color, std::array{0.75f, 0.5f}, 2, whole);
    // The pick is given in fractions of the frame and converted to the region: (0.75 - 0.5) / 0.5
    // = 0.5. It therefore lands on the same column as the green pick above.
    const auto moved = run_separation_view(tone, color, std::array{0.75f, 0.5f}, 2, right);
    ASSERT_TRUE(green && blue && moved);
    EXPECT_NE(pixels(*green), pixels(*blue));
    EXPECT_EQ(pixels(*moved), pixels(*green));
    // The view needs the feed picture of the same size.
    const engine::NodeValue feed{std::make_shared<const engine::RgbaImage>(std::move(color))};
    // By now `color` has been moved into the feed, so checks that pass it directly must stay above
    // this point.
    EXPECT_TRUE(picture_view(std::string("__collision__@0.5,0.5~2"), tone, &feed, whole));
    const engine::NodeValue small{
        std::make_shared<const engine::RgbaImage>(engine::RgbaImage::create(2, 2))};
    // A 2 x 2 feed does not match the 8 x 8 picture, and the view gives nothing instead of scaling
    // it.
    EXPECT_FALSE(picture_view(std::string("__collision__@0.5,0.5~2"), tone, &small, whole));
}

TEST(ViewPictures, TheInfluenceFrameNeedsTwoPicturesOfOneSize) {
    const engine::RgbaImage before = ramp(9);
    engine::RgbaImage after = ramp(9);
    // The last pixel already has red at 1, so it is the one place where both pictures agree.
    for (std::uint64_t x = 0; x < 9; ++x) after.data[x * 4] = 1.0f;  // red raised everywhere
    auto frame = influence_view_frame(before, after, 3);
    ASSERT_TRUE(frame);
    // The result has two layers: the outer one tells whether the call went through, the inner one
    // whether there is a picture. Both need checking before the image is read.
    ASSERT_TRUE(*frame);
    EXPECT_EQ((*frame)->width, 9u);
    EXPECT_NE(pixels(**frame), pixels(after));
    // Two equal pictures still produce a frame, so "no influence" is drawn and is not reported as
    // an empty result.
    auto unchanged = influence_view_frame(before, before, 3);
    ASSERT_TRUE(unchanged && *unchanged);
    EXPECT_NE(pixels(**frame), pixels(**unchanged));
    auto other = influence_view_frame(before, ramp(8), 3);
    ASSERT_TRUE(other);
    // Pictures of width 9 and 8 cannot be compared. That counts as "no picture", with the outer
    // layer still present, and not as a failure.
    EXPECT_FALSE(*other);
}

}  // namespace preview_views_test
}  // namespace
}  // namespace tervix::app
