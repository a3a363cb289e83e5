// Planted rasters through the geometry above their node: the crop, turn and flip steps, the
// tracked frame, stamps and flags, the session cache of aligned rasters, planes brought back
// onto the full frame, the depth model's graph, and the one-node lens and trace renders; on
// the flower photograph, an aligned plane equals the engine's own render of the same nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "app/lib/graph/engine_graph.h"
#include "app/lib/preview/lens_profile.h"
#include "app/lib/preview/planted_geometry.h"
#include "base/fnv.h"
#include "base/json_write.h"
#include "engine/crop_geometry.h"
#include "engine/downscale.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "graph/node.h"
#include "io/decode.h"

namespace tervix::app {
namespace {

using engine::RgbaImage;

// The default for the skip parameter of align_one, which takes it by reference; being a namespace
// constant, it outlives the calls that use it.
const std::unordered_set<std::string> kNoSkip;

// Parameters are given as JSON text, which lets a test state odd numbers and strings exactly. Text
// that does not parse fails the test but still gives an empty object, so the caller can go on.
json::JsonValue params_of(std::string_view text) {
    auto value = json::parse_json_value(text);
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : json::JsonValue{json::JsonValue::Object{}};
}

UiNode node(std::string id, std::string type, std::string_view params = "{}", bool enabled = true) {
    return UiNode{std::move(id), std::move(type), enabled, params_of(params)};
}

UiConnection wire(std::string from, std::string to, std::string port = "in") {
    return UiConnection{{std::move(from), "out"}, {std::move(to), std::move(port)}};
}

// src -> the given nodes in order -> "use" (the consumer) -> out.
UiGraphWire chain(std::vector<UiNode> middle) {
    UiGraphWire graph;
    graph.graph_id = "g";
    graph.nodes.push_back(node("src", "tervix.image_source"));
    std::string last = "src";
    for (UiNode& n : middle) {
        // The wire and the new last id are both taken from the node before it is moved into the
        // graph; after the move its id can no longer be relied on.
        graph.connections.push_back(wire(last, n.id));
        last = n.id;
        graph.nodes.push_back(std::move(n));
    }
    graph.nodes.push_back(node("use", "tervix.exposure"));
    graph.connections.push_back(wire(last, "use"));
    graph.nodes.push_back(node("out", "tervix.output"));
    graph.connections.push_back(wire("use", "out"));
    return graph;
}

// A picture whose pixel (x, y) holds (x, y, x + y, 1), so positions can be read back.
SharedImage positions(std::uint64_t width, std::uint64_t height) {
    // Whole numbers of this size are exact in a float, so a pixel moved without resampling tells
    // precisely where it came from, and a crop that mixed up x and y would show in the first two
    // channels.
    RgbaImage image = RgbaImage::create(width, height);
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            float* p = image.data.data() + (y * width + x) * 4;
            p[0] = static_cast<float>(x);
            p[1] = static_cast<float>(y);
            p[2] = static_cast<float>(x + y);
            p[3] = 1.0f;
        }
    }
    return std::make_shared<const RgbaImage>(std::move(image));
}

// The answer points into the picture's own buffer: it is valid while the picture lives, and the
// coordinates are not checked against the size.
const float* pixel(const RgbaImage& image, std::uint64_t x, std::uint64_t y) {
    return image.data.data() + (y * image.width + x) * 4;
}

// Aligns one raster planted under `key` and answers the entry.
engine::RegisteredSource align_one(const UiGraphWire& graph, const std::string& key,
                                   engine::RegisteredSource planted,
                                   std::optional<PlantFrame> frame = std::nullopt,
                                   const std::unordered_set<std::string>& skip = kNoSkip) {
    // The key serves twice: it is the entry in the table, and it names the node whose upstream
    // geometry is applied. The entry is returned by value because the table ends with this
    // function.
    SourceValueMap table;
    table[key] = std::move(planted);
    // The span views the single string as a list of one without copying it.
    render_geometry_nodes(graph, table, std::span(&key, 1), frame, skip);
    return table.at(key);
}

// ---- render_geometry_nodes ----

TEST(RenderGeometryNodes, UnchangedRastersKeepBufferStampAndFlag) {
    const SharedImage raster = positions(8, 6);
    struct Case {
        const char* name;
        UiGraphWire graph;
        std::optional<PlantFrame> frame;
    };
    // Each case ends in no movement for its own reason: four quarter turns make a full one, 0.4999
    // stays below the half that switches a flip on, and a lens correction that fails leaves the
    // raster as it was.
    const Case cases[] = {
        {"no geometry", chain({}), std::nullopt},
        {"disabled crop", chain({node("c", "tervix.crop_rotate", R"({"crop_w":0.5})", false)}),
         std::nullopt},
        {"crop without parameters", chain({node("c", "tervix.crop_rotate")}), std::nullopt},
        {"crop without parameters at the raster's frame", chain({node("c", "tervix.crop_rotate")}),
         PlantFrame{8, 6}},
        {"turn 4", chain({node("c", "tervix.crop_rotate", R"({"turn":4})")}), std::nullopt},
        {"flip 0.4999", chain({node("c", "tervix.crop_rotate", R"({"flip_h":0.4999})")}),
         std::nullopt},
        {"lens correction that does nothing", chain({node("l", "tervix.lens_correct")}),
         std::nullopt},
        {"lens correction that fails",
         chain({node("l", "tervix.lens_correct", R"({"distortion":20,"dist_model":5})")}),
         std::nullopt},
        {"grid warp that moves nothing", chain({node("w", "tervix.grid_warp")}), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto entry = align_one(c.graph, "use", {raster, 42, true}, c.frame);
        // Shared pointers are compared here, so an equal copy would not pass: the very same buffer
        // has to come back.
        EXPECT_EQ(entry.image, raster) << c.name;
        EXPECT_EQ(entry.stamp, 42u) << c.name;
        EXPECT_TRUE(entry.measured) << c.name;
    }
}

TEST(RenderGeometryNodes, FlipsAndTurnsReadAsSinglePrecision) {
    const SharedImage raster = positions(4, 3);
    struct Case {
        const char* params;
        std::uint64_t width, height;
        // Where the output's top-left pixel comes from.
        float x0, y0;
    };
    // The first value shows the narrowing: 0.49999999 is nearer to 0.5 than to the float below it,
    // so it counts as a flip. One turn is clockwise and brings the bottom left, (0, 2), to the
    // top. Minus one is three turns, and 2.5 rounds to 3, hence the same source pixel (3, 0).
    const Case cases[] = {
        {R"({"flip_h":0.49999999})", 4, 3, 3, 0},
        {R"({"flip_v":1})", 4, 3, 0, 2},
        {R"({"turn":1})", 3, 4, 0, 2},
        {R"({"turn":-1})", 3, 4, 3, 0},
        {R"({"turn":2.5})", 3, 4, 3, 0},
        {R"({"turn":2})", 4, 3, 3, 2},
    };
    for (const Case& c : cases) {
        const auto entry =
            align_one(chain({node("c", "tervix.crop_rotate", c.params)}), "use", {raster, 7, true});
        ASSERT_NE(entry.image, raster) << c.params;
        EXPECT_EQ(entry.image->width, c.width) << c.params;
        EXPECT_EQ(entry.image->height, c.height) << c.params;
        EXPECT_EQ(pixel(*entry.image, 0, 0)[0], c.x0) << c.params;
        EXPECT_EQ(pixel(*entry.image, 0, 0)[1], c.y0) << c.params;
        // The pixels have moved, so a stamp left at 7 would make the result pass for the raster it
        // was made from.
        EXPECT_NE(entry.stamp, 7u) << c.params;
        // Exact moves keep the flag.
        EXPECT_TRUE(entry.measured) << c.params;
    }
}

TEST(RenderGeometryNodes, StampIsTheHashOfTheGeometryText) {
    // Only three settings are given, yet the hashed text below has the others too, written out
    // with their defaults.
    const UiGraphWire graph =
        chain({node("c", "tervix.crop_rotate", R"({"crop_x":0.1,"crop_w":0.8,"turn":1})")});
    const auto entry = align_one(graph, "use", {positions(40, 30), 42, false}, PlantFrame{40, 30});
    // The text starts with the stamp the raster was planted with and the tracked frame. The turn
    // has a piece of its own, and the crop's numbers end in x, y, width and height: 0.1, 0, 0.8
    // and 1.
    EXPECT_EQ(entry.stamp, base::fnv1a64("42|geom|frame Some((40, 30))|turn1|0|0|0.1|0|0.8|1"));
    // The turned frame is 30 x 40; the crop keeps 0.8 of its width.
    EXPECT_EQ(entry.image->width, 24u);
    EXPECT_EQ(entry.image->height, 40u);

    // A flip adds its own piece with both directions as words run together, here true for
    // horizontal and false for vertical. Without a tracked frame the text says None.
    const auto flipped = align_one(chain({node("c", "tervix.crop_rotate", R"({"flip_h":1})")}),
                                   "use", {positions(4, 4), 5, false});
    EXPECT_EQ(flipped.stamp, base::fnv1a64("5|geom|frame None|fliptruefalse|0|0|0|0|1|1"));

    // The angle leads the crop's numbers. There is no turn or flip here, and neither leaves a
    // piece in the text.
    const auto angled =
        align_one(chain({node("c", "tervix.crop_rotate", R"({"angle":-1.5,"crop_w":0.5})")}), "use",
                  {positions(40, 40), 5, true});
    EXPECT_EQ(angled.stamp, base::fnv1a64("5|geom|frame None|-1.5|0|0|0|0.5|1"));
    EXPECT_FALSE(angled.measured);  // resampled
}

// The warp's piece of the text carries the cell counts of the mesh the warp is made with, so two
// warps that bend the raster differently never share a stamp.
TEST(RenderGeometryNodes, AWarpTextCarriesItsMeshCellCounts) {
    struct Case {
        const char* params;
        const char* text;
    };
    // In the second case 2.5 columns round to 3 and 0 rows are raised to 1. The last word follows
    // the edges setting: transparent edges give false, an absent setting true. Settings that were
    // not given leave nothing between their bars.
    const Case cases[] = {
        {R"({"cols":1,"rows":3,"mesh":"[0.25,0.25]"})",
         "5|geom|frame None|warp1x3|||[0.25,0.25]||true"},
        {R"({"cols":2.5,"rows":0,"mesh":"[0.25,0.25]","edges":"transparent"})",
         "5|geom|frame None|warp3x1|||[0.25,0.25]||false"},
        // A count past the largest float is the largest mesh, 64 cells.
        {R"({"cols":1e39,"rows":3,"mesh":"[0.25,0.25]"})",
         "5|geom|frame None|warp64x3|||[0.25,0.25]||true"},
    };
    for (const Case& c : cases) {
        const auto warped = align_one(chain({node("w", "tervix.grid_warp", c.params)}), "use",
                                      {positions(40, 30), 5, true});
        const SharedImage flat = positions(40, 30);
        // The warp must really change pixels for the text to matter, as a raster that comes back
        // unchanged keeps the stamp it had.
        EXPECT_FALSE(std::equal(warped.image->data.begin(), warped.image->data.end(),
                                flat->data.begin(), flat->data.end()))
            << c.params << " bends the raster";
        EXPECT_EQ(warped.stamp, base::fnv1a64(c.text)) << c.params;
    }
}

TEST(RenderGeometryNodes, FrameCutsARasterOfAnotherSize) {
    // Half the width is asked for in both runs below; what the half is taken of depends on whether
    // a frame is given.
    const UiGraphWire graph = chain({node("c", "tervix.crop_rotate", R"({"crop_w":0.5})")});
    // A raster half the frame's size is cut by the frame's rectangle, at that rectangle's size.
    const auto framed =
        align_one(graph, "use", {positions(200, 150), 1, false}, PlantFrame{400, 300});
    // Half of the 400 x 300 frame is 200 x 300, and that is the size of the result, although the
    // raster itself has just 150 rows.
    EXPECT_EQ(framed.image->width, 200u);
    EXPECT_EQ(framed.image->height, 300u);
    // Without a frame the crop is the raster's own.
    const auto unframed = align_one(graph, "use", {positions(200, 150), 1, false});
    EXPECT_EQ(unframed.image->width, 100u);
    EXPECT_EQ(unframed.image->height, 150u);
}

TEST(RenderGeometryNodes, SkippedCropNarrowsTheFrameOnly) {
    // Two crops in a row, so that the skipped one can be seen to act on the second through the
    // frame.
    const UiGraphWire graph = chain({node("a", "tervix.crop_rotate", R"({"crop_w":0.5,"turn":1})"),
                                     node("b", "tervix.crop_rotate", R"({"crop_h":0.5})")});
    // The raster is already as wide as the frame is after "a", and half as high.
    const SharedImage raster = positions(150, 200);
    const auto entry = align_one(graph, "use", {raster, 1, false}, PlantFrame{400, 300}, {"a"});
    // "a" turns the 400 x 300 frame to 300 x 400 and keeps half its width: 150 x 400; "b" then
    // cuts half the height of that frame out of the raster, at the frame's pixel size.
    EXPECT_EQ(entry.image->width, 150u);
    // The narrowed frame is 150 x 400 and half its height is 200. Had "a" not reached the frame,
    // "b" would have cut 400 x 150 instead.
    EXPECT_EQ(entry.image->height, 200u);
    // A skipped crop alone changes nothing.
    const auto alone = align_one(chain({node("a", "tervix.crop_rotate", R"({"crop_w":0.5})")}),
                                 "use", {raster, 1, false}, std::nullopt, {"a"});
    // The skipped step is not drawn and adds nothing to the stamp, so the entry keeps both its
    // buffer and its number.
    EXPECT_EQ(alone.image, raster);
    EXPECT_EQ(alone.stamp, 1u);
}

TEST(RenderGeometryNodes, RoleKeysAndMissingEntries) {
    const UiGraphWire graph = chain({node("c", "tervix.crop_rotate", R"({"crop_w":0.5})")});
    SourceValueMap table;
    // The part after the @ is a role and not part of the node's id: geometry is looked up for
    // "use", and its crop halves the 10 columns to 5.
    table["use@normal"] = {positions(10, 10), 3, false};
    const std::vector<std::string> keys = {"missing", "use@normal", "src"};
    table["src"] = {positions(10, 10), 9, false};
    // The pointer is kept before the call, since the table's entry is what the call may replace.
    const SharedImage source = table["src"].image;
    render_geometry_nodes(graph, table, keys, std::nullopt, kNoSkip);
    EXPECT_EQ(table.at("use@normal").image->width, 5u);
    EXPECT_EQ(table.at("src").image, source);  // nothing above the source
    // A key without an entry is passed over. Looking it up with operator[] would have added an
    // empty one, which this check would catch.
    EXPECT_FALSE(table.contains("missing"));
}

TEST(RenderGeometryNodes, RefusalLeavesTheEntryAndThrows) {
    const UiGraphWire graph = chain({node("c", "tervix.crop_rotate", R"({"crop_w":0.5})")});
    SourceValueMap table;
    const SharedImage raster = positions(4, 4);
    table["use"] = {raster, 3, false};
    const std::string key = "use";
    // The frame has 2^40 pixels on each side, so even its half holds 2^79 pixels, more than a
    // 64-bit count can express. The refusal comes as an exception.
    EXPECT_THROW(render_geometry_nodes(graph, table, std::span(&key, 1),
                                       PlantFrame{1ull << 40, 1ull << 40}, kNoSkip),
                 engine::MemoryError);
    // The entry is replaced only once there is a result, so after a refusal the caller still has
    // the raster and the stamp it planted.
    EXPECT_EQ(table.at("use").image, raster);
    EXPECT_EQ(table.at("use").stamp, 3u);
}

// ---- the cache of aligned rasters ----

PlantedGeometrySection local_section(PlantedGeometryCache& cache) {
    // The section keeps a reference to the cache, so the cache has to outlive it. The body runs at
    // once, on the calling thread and without a lock, which is enough for a cache that belongs to
    // one test.
    return [&cache](const std::function<void(PlantedGeometryCache&)>& body) {
        body(cache);
        return true;
    };
}

TEST(PlantedGeometryCache, RepeatedAlignmentHitsAndANewBufferMisses) {
    const UiGraphWire graph =
        chain({node("c", "tervix.crop_rotate", R"({"crop_x":0.25,"crop_w":0.5,"angle":2})")});
    PlantedGeometryCache cache;
    const auto section = local_section(cache);
    const SharedImage raster = positions(64, 48);
    const std::vector<std::string> keys = {"use"};

    SourceValueMap first;
    first["use"] = {raster, 11, false};
    // The count of renders is kept outside the cache and goes on growing, so the checks compare it
    // with this starting value and not with fixed numbers.
    const std::uint64_t before = planted_geometry_renders();
    align_planted_rasters(graph, first, keys, section, PlantFrame{64, 48}, kNoSkip);
    EXPECT_EQ(planted_geometry_renders(), before + 1);
    ASSERT_EQ(cache.size(), 1u);
    // The key holds the types and settings of the steps, with the names of the settings in sorted
    // order, followed by the frame. The node's id is not in it, nor are the stamp and the source
    // buffer.
    EXPECT_EQ(
        cache.front().key,
        R"([["tervix.crop_rotate",{"angle":2,"crop_w":0.5,"crop_x":0.25}]]|frame Some((64, 48)))");

    // A fresh table is needed, because the first one now holds the aligned result in place of the
    // raster.
    SourceValueMap again;
    again["use"] = {raster, 11, false};
    align_planted_rasters(graph, again, keys, section, PlantFrame{64, 48}, kNoSkip);
    EXPECT_EQ(planted_geometry_renders(), before + 1);  // no warp
    // The hit hands out the first result's own buffer, so both tables share one picture.
    EXPECT_EQ(again.at("use").image, first.at("use").image);
    EXPECT_EQ(again.at("use").stamp, first.at("use").stamp);

    // An equal copy of the source is another buffer: a miss, and its entry joins the cache.
    SourceValueMap copy;
    // Key, stamp and pixels are all the same here; only the identity of the buffer differs, and
    // that is enough for a miss.
    copy["use"] = {std::make_shared<const RgbaImage>(raster->clone()), 11, false};
    align_planted_rasters(graph, copy, keys, section, PlantFrame{64, 48}, kNoSkip);
    EXPECT_EQ(planted_geometry_renders(), before + 2);
    EXPECT_EQ(cache.size(), 2u);

    // Another frame is another key.
    SourceValueMap other;
    other["use"] = {raster, 11, false};
    // The frame equals the raster's size in the earlier runs, yet leaving it out still counts as
    // another request, because the key spells the frame out.
    align_planted_rasters(graph, other, keys, section, std::nullopt, kNoSkip);
    EXPECT_EQ(planted_geometry_renders(), before + 3);
    // New entries join at the back, which is where the newest one is looked for here and the
    // oldest at the front.
    EXPECT_TRUE(cache.back().key.ends_with("|frame None"));
}

TEST(PlantedGeometryCache, UnchangedRastersAreNotKept) {
    PlantedGeometryCache cache;
    SourceValueMap table;
    table["use"] = {positions(8, 8), 1, false};
    const std::vector<std::string> keys = {"use"};
    // A crop without settings hands back the raster itself. Such a result would save no work
    // later, so it takes up no place in the cache.
    align_planted_rasters(chain({node("c", "tervix.crop_rotate")}), table, keys,
                          local_section(cache), std::nullopt, kNoSkip);
    EXPECT_TRUE(cache.empty());
}

TEST(PlantedGeometryCache, StoreDropsDeadSourcesThenTheOldest) {
    PlantedGeometryCache cache;
    // This vector keeps the source rasters alive. The cache does not own them, so clearing an
    // element here is what makes its entry a dead one.
    std::vector<SharedImage> sources;
    for (int i = 0; i < 5; ++i) {
        sources.push_back(positions(4, 4));
        planted_geometry_store(
            cache, {fmt::format("k{}", i), {positions(2, 2), 1, false}, sources.back(), 1});
    }
    // Five were stored and four fit, so k0, the oldest, had to go.
    ASSERT_EQ(cache.size(), kPlantedGeometryEntries);
    EXPECT_EQ(cache.front().key, "k1");
    // A released source's entry goes at the next store, before any live one.
    sources[2].reset();
    sources.push_back(positions(4, 4));
    planted_geometry_store(cache, {"k5", {positions(2, 2), 1, false}, sources.back(), 1});
    // Without the dead entry k1 would have been dropped as the oldest. Instead k2 goes and the
    // order is k1, k3, k4, k5.
    ASSERT_EQ(cache.size(), 4u);
    EXPECT_EQ(cache[0].key, "k1");
    EXPECT_EQ(cache[1].key, "k3");
    // A hit moves the entry to the newest end; a dead source never hits.
    EXPECT_TRUE(planted_geometry_lookup(cache, "k1", 1, sources[1]));
    // The hit leaves the order k3, k4, k5, k1, so k3 would now be the next live entry to be
    // dropped.
    EXPECT_EQ(cache.back().key, "k1");
    // The stamp has to match as well: the entry was stored under 1 and is asked for under 2.
    EXPECT_FALSE(planted_geometry_lookup(cache, "k1", 2, sources[1]));
    // The key and the stamp fit k3, but its source was another buffer than the one given here, so
    // there is no hit.
    EXPECT_FALSE(planted_geometry_lookup(cache, "k3", 1, sources[1]));
    // A result that is its source is never kept.
    planted_geometry_store(cache, {"same", {sources[0], 1, false}, sources[0], 1});
    EXPECT_FALSE(planted_geometry_lookup(cache, "same", 1, sources[0]));
}

TEST(PlantedGeometryCache, FrameOfTheFirstImageSource) {
    UiGraphWire graph = chain({});
    SourceValueMap table;
    // The graph has an image source but nothing is planted for it yet, so there is no frame; an
    // empty answer is a normal result here.
    EXPECT_FALSE(planted_frame(graph, table));
    table["src"] = {positions(6, 5), 1, false};
    EXPECT_EQ(planted_frame(graph, table), (PlantFrame{6, 5}));
}

// ---- the flower photograph ----

SharedImage flower_luminance(std::uint64_t long_side) {
    std::ifstream in("/usr/share/libjxl-testdata/jxl/flower/flower.png", std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto decoded = io::decode_image_bytes(bytes);
    EXPECT_TRUE(decoded);
    // The failure is already recorded above. Null is returned so that the decoded picture is not
    // touched, and the caller has to check for it.
    if (!decoded) return nullptr;
    // Shrinking comes before the loop, so the luminance is worked out on the fitted pixels.
    RgbaImage image = engine::fit_to_long_side(*decoded, long_side);
    for (std::uint64_t i = 0; i < image.width * image.height; ++i) {
        float* p = image.data.data() + i * 4;
        // The three weights add up to 1, so grey keeps its value and white stays white. The result
        // goes into all three colours, which makes an error in any channel visible in the
        // comparison.
        const float y = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
        p[0] = p[1] = p[2] = y;
        p[3] = 1.0f;
    }
    return std::make_shared<const RgbaImage>(std::move(image));
}

TEST(PlantedGeometryFlower, AlignedPlaneEqualsTheEngineRenderOfTheSameNodes) {
    const SharedImage plane = flower_luminance(1200);
    ASSERT_TRUE(plane);
    // The chain joins a lens warp, a quarter turn, a rotation and a crop, so the order of the
    // steps and the handling of the turned frame are all tried at once.
    const UiGraphWire graph = chain(
        {node("lens", "tervix.lens_correct", R"({"distortion":25,"vignette":40})"),
         node("crop", "tervix.crop_rotate",
              R"({"turn":1,"crop_x":0.25,"crop_y":0.25,"crop_w":0.5,"crop_h":0.5,"angle":3})")});
    PlantedGeometryCache cache;
    SourceValueMap table;
    table["use@mask"] = {plane, 77, false};
    const std::vector<std::string> keys = {"use@mask"};
    // The frame is the plane's own size, so the crop's rectangle means the same to the aligned
    // raster as to the engine, which knows nothing of the frame.
    const PlantFrame frame{plane->width, plane->height};
    align_planted_rasters(graph, table, keys, local_section(cache), frame, kNoSkip);
    // A copy of the entry is kept, as its buffer is compared again with the cached result further
    // down.
    const engine::RegisteredSource aligned = table.at("use@mask");

    // The engine's render of the plane through the same nodes (vignetting left out: only the
    // lens geometry moves planted rasters).
    UiGraphWire geometry = graph;
    // Node 0 is the source, so node 1 is the lens. The change is made on a copy of the graph; the
    // original keeps its vignette of 40, which the aligned plane has to ignore by itself.
    set_ui_param(geometry.nodes[1].params, "vignette", json_float(0.0));
    auto engine_graph = build_engine_graph(geometry, graph::engine_node_registry());
    ASSERT_TRUE(engine_graph) << engine_graph.error();
    SourceValueMap sources;
    sources["src"] = {plane, 0, false};
    engine::Executor executor;
    // Rendering ends at the crop node, so the exposure and the output below it have no part in the
    // expected picture.
    auto rendered = engine::render_graph(executor, *engine_graph, "crop", sources);
    ASSERT_TRUE(rendered);
    // This refers to the picture held by the render's result, so that result has to stay alive
    // through the comparison.
    const RgbaImage& expected = **engine::as_image(rendered->value);
    ASSERT_EQ(aligned.image->width, expected.width);
    ASSERT_EQ(aligned.image->height, expected.height);
    // The largest difference over all four channels is kept, so a single misplaced pixel is enough
    // to fail.
    float worst = 0.0f;
    for (std::uint64_t i = 0; i < expected.data.size(); ++i)
        worst = std::max(worst, std::fabs(aligned.image->data[i] - expected.data[i]));
    // The limit is one step of an 8-bit picture, about 0.0039. The two ways are held to the same
    // look here, not to identical floats.
    EXPECT_LE(worst, 1.0f / 255.0f);
    EXPECT_FALSE(aligned.measured);

    // The same render again takes the cache's result; a new decode of the same file misses.
    const std::uint64_t renders = planted_geometry_renders();
    // The planted raster, its stamp and the frame are the same as in the first run, and the table
    // is new.
    SourceValueMap again;
    again["use@mask"] = {plane, 77, false};
    align_planted_rasters(graph, again, keys, local_section(cache), frame, kNoSkip);
    EXPECT_EQ(planted_geometry_renders(), renders);
    EXPECT_EQ(again.at("use@mask").image, aligned.image);
    SourceValueMap decoded_again;
    // The file is read and reduced afresh, so the pixels and the stamp 77 agree but the buffer is
    // a new one; one more render is due.
    decoded_again["use@mask"] = {flower_luminance(1200), 77, false};
    align_planted_rasters(graph, decoded_again, keys, local_section(cache), frame, kNoSkip);
    EXPECT_EQ(planted_geometry_renders(), renders + 1);
}

TEST(LensIntoATurnedCrop, OnePassIsTheTwoStepsFloatForFloat) {
    // The pixel positions, so that any tap read from the wrong row or column shows; tall enough
    // for several blocks of rows.
    const SharedImage picture = positions(400, 2600);
    struct Case {
        const char* name;
        const char* lens;
        float angle;
        float aspect;
        engine::CropRect rect;
    };
    // The cases vary one thing after another: a plain angle, a negative one with a stretch, a turn
    // far past 90 degrees, and a warp given as JSON inside a JSON string, with its centre off the
    // middle.
    const Case cases[] = {
        {"3 degrees", R"({"distortion":25})", 3.0f, 0.0f, {0.05f, 0.05f, 0.9f, 0.9f}},
        {"the other way, stretched",
         R"({"distortion":-40})",
         -7.5f,
         20.0f,
         {0.1f, 0.2f, 0.6f, 0.7f}},
        // Turned past a right angle, each block reads rows above the last one's.
        {"upside down", R"({"distortion":10})", 170.0f, 0.0f, {0.0f, 0.0f, 1.0f, 1.0f}},
        {"a file's warp",
         R"({"dng_warp":"{\"cx\":0.45,\"cy\":0.55,\"planes\":[[1,0.02,0,0,0.001,0]]}"})",
         45.0f,
         0.0f,
         {0.25f, 0.25f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UiNode lens = node("lens", "tervix.lens_correct", c.lens);
        // The formatter writes the shortest decimal that reads back as the same float. The node
        // therefore carries exactly the numbers handed to the direct call below, without which a
        // bitwise comparison could not hold.
        const UiNode crop = node(
            "crop", "tervix.crop_rotate",
            fmt::format(
                R"({{"angle":{},"aspect":{},"crop_x":{},"crop_y":{},"crop_w":{},"crop_h":{}}})",
                c.angle, c.aspect, c.rect.x, c.rect.y, c.rect.w, c.rect.h));
        // Both nodes stand above the same key, so a single call has the chance to do them in one
        // resampling pass.
        const engine::RegisteredSource fused =
            align_one(chain({lens, crop}), "use@mask", {picture, 5, true});
        // The two steps one after the other.
        const SharedImage warped = render_lens_geometry(picture, lens);
        // A lens step that did nothing would hand back the picture itself, and the comparison
        // would then test the crop alone.
        ASSERT_NE(warped, picture);
        const SharedImage expected = engine::rotate_crop_rgba(warped, c.angle, c.aspect, c.rect);
        // Equal sizes are demanded first: the byte comparison takes its length from the expected
        // picture and would otherwise read past a smaller one.
        ASSERT_EQ(fused.image->width, expected->width);
        ASSERT_EQ(fused.image->height, expected->height);
        // Bytes are compared, not values within a tolerance, so even a zero with the other sign
        // counts as a difference.
        EXPECT_EQ(std::memcmp(fused.image->data.data(), expected->data.data(),
                              expected->data.size() * sizeof(float)),
                  0);
        EXPECT_FALSE(fused.measured);
    }
}

// ---- planes back onto the full frame ----

std::vector<float> ramp(std::uint64_t width, std::uint64_t height) {
    std::vector<float> values(width * height);
    // Counting starts at 1, which keeps 0 free to mean that nothing was placed there.
    for (std::uint64_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i + 1);
    return values;
}

TEST(CropRotateGeometry, NoGeometryCopiesOrResizes) {
    const UiGraphWire graph = chain({});
    // The numbers after the plane are its own width and height, then those of the full frame. When
    // they agree and nothing lies above the node, the values come back untouched.
    const auto same = crop_rotate_geometry(graph, "use", ramp(4, 2), 4, 2, 4, 2, nullptr);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, ramp(4, 2));
    // The centre of the first of four columns falls at 0.5 * 2 / 4 - 0.5 = -0.25 in the two-column
    // plane and is clamped to 0, so the corners keep 1 and 2 exactly.
    const auto up = crop_rotate_geometry(graph, "use", ramp(2, 1), 2, 1, 4, 2, nullptr);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->front(), 1.0f);
    EXPECT_EQ(up->back(), 2.0f);
}

TEST(CropRotateGeometry, CentreCropWithAndWithoutFallback) {
    // In a frame of 400 x 200 this crop keeps columns 100 to 299 and rows 50 to 149, which is 200
    // x 100, the size of the plane used below.
    const UiGraphWire graph = chain({node(
        "c", "tervix.crop_rotate", R"({"crop_x":0.25,"crop_y":0.25,"crop_w":0.5,"crop_h":0.5})")});
    const std::vector<float> plane(200 * 100, 0.75f);
    const auto bare = crop_rotate_geometry(graph, "use", plane, 200, 100, 400, 200, nullptr);
    ASSERT_TRUE(bare);
    // The index is row times 400 plus column: this is the pixel (200, 100) in the middle of the
    // crop, and the next one is (10, 10), near the corner.
    EXPECT_EQ((*bare)[100 * 400 + 200], 0.75f);  // inside
    EXPECT_EQ((*bare)[10 * 400 + 10], 0.0f);     // outside
    // The fallback is a tenth of the frame's size and has to be stretched over it. Its first
    // channel differs from the others, so the 0.25 expected below shows which one is read.
    RgbaImage back = RgbaImage::filled(40, 20, {0.25f, 0.5f, 0.5f, 1.0f});
    const auto filled = crop_rotate_geometry(graph, "use", plane, 200, 100, 400, 200,
                                             std::make_shared<const RgbaImage>(std::move(back)));
    ASSERT_TRUE(filled);
    EXPECT_EQ((*filled)[10 * 400 + 10], 0.25f);
    EXPECT_EQ((*filled)[100 * 400 + 200], 0.75f);
    // Fewer values than the stated size: no plane, nothing read past its end.
    const auto short_plane = crop_rotate_geometry(graph, "use", std::vector<float>(10, 0.75f), 200,
                                                  100, 400, 200, nullptr);
    // A plane that is too short is not an error: the call succeeds, and even the pixel inside the
    // crop holds 0.
    ASSERT_TRUE(short_plane);
    EXPECT_EQ((*short_plane)[100 * 400 + 200], 0.0f);
}

TEST(CropRotateGeometry, TurnsFlipsAndTwoCropsInSourceOrder) {
    // A quarter turn of a 400 x 200 frame: the output's top-left samples the plane's top right.
    const auto turned =
        crop_rotate_geometry(chain({node("c", "tervix.crop_rotate", R"({"turn":1})")}), "use",
                             ramp(200, 400), 200, 400, 400, 200, nullptr);
    ASSERT_TRUE(turned);
    EXPECT_EQ((*turned)[0], 200.0f);
    // A flip counts from 0.5 upward, the same limit as for the rasters above; the value just under
    // it is tried next.
    const auto flipped =
        crop_rotate_geometry(chain({node("c", "tervix.crop_rotate", R"({"flip_h":0.5})")}), "use",
                             ramp(4, 1), 4, 1, 4, 1, nullptr);
    ASSERT_TRUE(flipped);
    EXPECT_EQ(*flipped, (std::vector<float>{4, 3, 2, 1}));
    const auto kept =
        crop_rotate_geometry(chain({node("c", "tervix.crop_rotate", R"({"flip_h":0.4999})")}),
                             "use", ramp(4, 1), 4, 1, 4, 1, nullptr);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, ramp(4, 1));
    // Two halvings keep the left quarter of the frame.
    const auto twice =
        crop_rotate_geometry(chain({node("a", "tervix.crop_rotate", R"({"crop_w":0.5})"),
                                    node("b", "tervix.crop_rotate", R"({"crop_w":0.5})")}),
                             "use", std::vector<float>(10 * 10, 1.0f), 10, 10, 40, 10, nullptr);
    ASSERT_TRUE(twice);
    // Each crop halves what the one before it left: 40 columns become 20, then 10. Column 5 lies
    // in both, while column 15 lies in the first alone, so its 0 shows that the second crop was
    // applied as well.
    EXPECT_EQ((*twice)[5], 1.0f);
    EXPECT_EQ((*twice)[15], 0.0f);
}

TEST(CropRotateGeometry, RefusesWhatItCannotUndo) {
    const std::vector<float> plane(16, 1.0f);
    // There is no tolerance around zero: a ten-thousandth of a degree is refused just like a plain
    // stretch. The refusal is an error value with a fixed text.
    const char* refused[] = {R"({"angle":0.0001})", R"({"aspect":5})"};
    for (const char* params : refused) {
        const auto out = crop_rotate_geometry(chain({node("c", "tervix.crop_rotate", params)}),
                                              "use", plane, 4, 4, 4, 4, nullptr);
        ASSERT_FALSE(out) << params;
        EXPECT_EQ(out.error(), kUnsupportedGeometryText);
        // The length is checked beside the text because both sides of the comparison above use the
        // same constant, so a change to its wording would go unnoticed there.
        EXPECT_EQ(kUnsupportedGeometryText.size(), 127u);
    }
    // An angle given as a string does not count as a number, so there is no rotation to undo and
    // the plane goes through.
    EXPECT_TRUE(crop_rotate_geometry(chain({node("c", "tervix.crop_rotate", R"({"angle":"3"})")}),
                                     "use", plane, 4, 4, 4, 4, nullptr));
    // Vignetting changes brightness and moves no pixel, so a lens node with that setting alone is
    // no obstacle. With distortion, as in the next check, it is.
    EXPECT_TRUE(
        crop_rotate_geometry(chain({node("l", "tervix.lens_correct", R"({"vignette":30})")}), "use",
                             plane, 4, 4, 4, 4, nullptr));
    EXPECT_FALSE(
        crop_rotate_geometry(chain({node("l", "tervix.lens_correct", R"({"distortion":30})")}),
                             "use", plane, 4, 4, 4, 4, nullptr));
    // A grid warp is refused by its type, even without settings that would bend anything. This
    // differs from the raster path, where the same node simply leaves the raster alone.
    EXPECT_FALSE(crop_rotate_geometry(chain({node("w", "tervix.grid_warp")}), "use", plane, 4, 4, 4,
                                      4, nullptr));
}

TEST(ApplyUpstreamGeometry, SkipAndShare) {
    const UiGraphWire graph = chain({node("c", "tervix.crop_rotate", R"({"crop_w":0.5})")});
    const SharedImage image = positions(8, 4);
    // With its one step skipped there is nothing to do, and the caller gets the same shared
    // picture back, not a copy.
    EXPECT_EQ(apply_upstream_geometry(graph, "use", {"c"}, image), image);
    // Half of the 8 columns are left when the crop is applied.
    EXPECT_EQ(apply_upstream_geometry(graph, "use", kNoSkip, image)->width, 4u);
}

// ---- the depth model's graph ----

TEST(GraphWithoutDepthGeometry, BridgesBypassableGeometry) {
    UiGraphWire graph = chain({node("c", "tervix.crop_rotate", R"({"crop_w":0.5})"),
                               node("l", "tervix.lens_correct", R"({"distortion":5})"),
                               node("d", "tervix.depth_map")});
    const UiGraphWire bridged = graph_without_depth_geometry(graph);
    ASSERT_EQ(bridged.nodes.size(), graph.nodes.size() - 2);
    // After the crop and the lens are taken out, the wire into the depth node has to be joined to
    // the last node left above them, here the source.
    const auto into_depth = std::ranges::find_if(
        bridged.connections, [](const UiConnection& c) { return c.to_node() == "d"; });
    ASSERT_NE(into_depth, bridged.connections.end());
    EXPECT_EQ(into_depth->from_node(), "src");
    for (const UiConnection& c : bridged.connections) {
        EXPECT_NE(c.to_node(), "c");
        EXPECT_NE(c.from_node(), "l");
    }

    // The shape warp between the crop and the depth node cannot be bridged, and then the crop
    // stays too: the graph comes back with all its nodes, not half changed.
    const UiGraphWire warped =
        chain({node("c", "tervix.crop_rotate", R"({"crop_w":0.5})"), node("w", "tervix.shape_warp"),
               node("d", "tervix.depth_map")});
    EXPECT_EQ(graph_without_depth_geometry(warped).nodes.size(), warped.nodes.size());
    // With its depth node switched off the graph has nothing to bridge for, so the crop stays in
    // it.
    const UiGraphWire off = chain({node("c", "tervix.crop_rotate", R"({"crop_w":0.5})"),
                                   node("d", "tervix.depth_map", "{}", false)});
    EXPECT_EQ(graph_without_depth_geometry(off).nodes.size(), off.nodes.size());
}

// ---- one geometry node on its own ----

TEST(DngWarpParams, KeepsDistortionAndOnePlane) {
    struct Case {
        const char* params;
        const char* expected;
    };
    // Of three planes the middle one is kept, a single plane is kept as it is, and a warp text
    // that does not parse is dropped altogether. Settings for distortion pass through, while
    // vignetting and colour fringes go.
    const Case cases[] = {
        {R"({"distortion":5,"vignette":20,"ca_red":3,"dng_warp":"{\"cx\":0.5,\"cy\":0.5,\"planes\":[[1,0,0,0,0,0],[2,0,0,0,0,0],[3,0,0,0,0,0]]}"})",
         R"({"distortion":5,"dng_warp":"{\"cx\":0.5,\"cy\":0.5,\"planes\":[[2.0,0.0,0.0,0.0,0.0,0.0]]}"})"},
        {R"({"dist_model":"poly3","dist_a":0.1,"dng_warp":"{\"cx\":0.5,\"cy\":0.4,\"planes\":[[1,0,0,0,0,0]]}"})",
         R"({"dist_a":0.1,"dist_model":"poly3","dng_warp":"{\"cx\":0.5,\"cy\":0.4,\"planes\":[[1.0,0.0,0.0,0.0,0.0,0.0]]}"})"},
        {R"({"dist_scale":1.2,"dng_warp":"not json","vignette_mid":30})", R"({"dist_scale":1.2})"},
    };
    for (const Case& c : cases) {
        // The node goes in disabled and must come out enabled, with its id kept.
        const UiNode lens = dng_warp_params(node("lens", "tervix.lens_correct", c.params, false));
        EXPECT_TRUE(lens.enabled);
        EXPECT_EQ(lens.id, "lens");
        const auto expected = params_of(c.expected);
        // Both sides pass through the same writer, so the order of the settings does not matter.
        // The warp is a string inside them and has to match letter for letter, hence 2.0 and not 2
        // in the expected text.
        EXPECT_EQ(json::to_json_text(lens.params), json::to_json_text(expected)) << c.params;
    }
}

// The warp a DNG file carries, as the lens profile hands it to the page and the page stores it in
// the lens node, bends the picture; the same coefficients written as named members do not read.
TEST(DngWarpParams, TheFileWarpTextBendsThePicture) {
    io::WarpRectilinear warp;
    // The first number, 1, keeps the scale, and 0.08 adds a shift that grows with the distance
    // from the centre: the corners move and the middle hardly does.
    warp.planes.push_back(io::WarpPlane{1.0, 0.08, 0.0, 0.0, 0.0, 0.0});
    const SharedImage picture = positions(48, 32);
    // The warp is stored as a string that itself contains JSON, so its text has to be quoted and
    // escaped before it goes into the settings.
    const auto lens_with = [&](const std::string& text) {
        return node("lens", "tervix.lens_correct",
                    fmt::format(R"({{"dng_warp":{}}})", json::json_string_literal(text)));
    };
    const SharedImage bent = render_lens_geometry(picture, lens_with(dng_warp_json(warp)));
    ASSERT_NE(bent, nullptr);
    ASSERT_EQ(bent->width, 48u);
    // In the flat picture pixel (2, 2) holds the values 2 and 2, so what it holds now, less 2, is
    // how far the sample was taken from there.
    const float* corner = pixel(*bent, 2, 2);
    EXPECT_GT(std::abs(corner[0] - 2.0f) + std::abs(corner[1] - 2.0f), 0.5f);
    const float* centre = pixel(*bent, 24, 16);
    EXPECT_NEAR(centre[0], 24.0f, 0.75f);

    // These are the same coefficients under names instead of in a plain list. They are not
    // accepted as a warp, and the corner still holds its own position.
    const SharedImage named = render_lens_geometry(
        picture,
        lens_with(
            R"({"cx":0.5,"cy":0.5,"planes":[{"kr0":1,"kr1":0.08,"kr2":0,"kr3":0,"kt0":0,"kt1":0}]})"));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(pixel(*named, 2, 2)[0], 2.0f);
    EXPECT_EQ(pixel(*named, 2, 2)[1], 2.0f);
}

TEST(TraceGeometryPoint, CoordinatesThroughTheNode) {
    // A picture of one pixel has no width to divide by, as width - 1 is 0, and the answer has to
    // be 0 and not a NaN. The result has two layers: the outer one tells of an error, the inner
    // one whether there is a point.
    const auto one = trace_geometry_point(node("c", "tervix.crop_rotate"), 1, 1, 0.5, 0.5);
    ASSERT_TRUE(one);
    ASSERT_TRUE(*one);
    EXPECT_EQ(**one, (std::pair{0.0f, 0.0f}));
    // A horizontal flip shows the right edge at the left; positions outside 0..1 are clamped.
    const auto flipped =
        trace_geometry_point(node("c", "tervix.crop_rotate", R"({"flip_h":1})"), 11, 5, -3.0, 2.0);
    ASSERT_TRUE(flipped && *flipped);
    EXPECT_FLOAT_EQ((*flipped)->first, 1.0f);
    EXPECT_FLOAT_EQ((*flipped)->second, 1.0f);
    // A disabled node hands its input on.
    const auto off = trace_geometry_point(node("c", "tervix.crop_rotate", R"({"flip_h":1})", false),
                                          11, 5, 0.0, 0.5);
    ASSERT_TRUE(off && *off);
    EXPECT_FLOAT_EQ((*off)->first, 0.0f);
    EXPECT_FLOAT_EQ((*off)->second, 0.5f);
    // A rotation brings transparent corners in: none there.
    const auto corner =
        trace_geometry_point(node("c", "tervix.crop_rotate", R"({"angle":40})"), 20, 20, 0.0, 0.0);
    ASSERT_TRUE(corner);
    EXPECT_FALSE(*corner);
    // A picture of 2^40 by 2^40 cannot be held in memory. Here the refusal comes back as error
    // text and is not thrown, unlike in the raster alignment above, and callers tell it apart by
    // that text.
    const auto huge =
        trace_geometry_point(node("c", "tervix.crop_rotate"), 1ull << 40, 1ull << 40, 0, 0);
    ASSERT_FALSE(huge);
    EXPECT_TRUE(engine::is_out_of_memory_text(huge.error()));
}

}  // namespace
}  // namespace tervix::app
