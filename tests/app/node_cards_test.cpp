// Node cards without the program: their sizes, the cache of the session's executor and the
// render gate, mask cards; the mask rasters and the render paths' small helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/lib/graph/engine_graph.h"
#include "app/lib/library/session.h"
#include "app/lib/preview/mask_rasters.h"
#include "app/lib/preview/node_cards.h"
#include "app/lib/preview/render_path_helpers.h"
#include "app/lib/preview/vision_inputs.h"
#include "base/fnv.h"
#include "engine/memory.h"
#include "io/decode.h"
#include "support/card_bytes.h"
#include "support/temp_dir.h"
#include "ui_graph_fixtures.h"

namespace tervix::app {
namespace {
namespace node_cards_test {

using testing::registry;
using testing::ui_graph;
using testing::ui_node;
using testing::ui_wire;

// The picture inside a "data:image/jpeg;base64," card.
engine::RgbaImage card_picture(const std::string& card) {
    const std::vector<std::uint8_t> bytes = test_support::card_bytes(card);
    auto decoded = io::decode_image_bytes(bytes);
    EXPECT_TRUE(decoded);
    // A failed decode gives a 0 x 0 picture, so the size checks of the calling test fail as well.
    return decoded ? std::move(*decoded) : engine::RgbaImage::create(0, 0);
}

TEST(NodeCards, EdgesAreClamped) {
    // Each pair is the edge asked for and the edge used. No edge gives 160, values are held
    // between 64 and 400, and 200 lies inside and passes unchanged.
    const std::pair<std::optional<std::uint64_t>, std::uint64_t> cards[] = {
        {std::nullopt, 160}, {10, 64}, {1000, 400}, {200, 200}};
    for (const auto& [edge, expected] : cards) EXPECT_EQ(card_edge(edge), expected);
    // The source edge follows the same pattern with its own numbers: 2048 when none is given, and
    // a range from 512 to 4096.
    const std::pair<std::optional<std::uint64_t>, std::uint64_t> sources[] = {
        {std::nullopt, 2048}, {100, 512}, {10000, 4096}, {3000, 3000}};
    for (const auto& [edge, expected] : sources) EXPECT_EQ(card_source_edge(edge), expected);
}

TEST(NodeCards, APictureIsFittedNeverEnlargedAndAMaskIsGrey) {
    const engine::NodeValue wide{std::make_shared<const engine::RgbaImage>(
        engine::RgbaImage::filled(320, 160, {0.2f, 0.2f, 0.2f, 1.0f}))};
    // The long side decides the scale: 320 to 160 is one half, so the height of 160 becomes 80.
    const auto fitted = card_picture(*node_value_card(wide, 160));
    EXPECT_EQ(fitted.width, 160u);
    EXPECT_EQ(fitted.height, 80u);
    const engine::NodeValue small{std::make_shared<const engine::RgbaImage>(
        engine::RgbaImage::filled(40, 20, {0.2f, 0.2f, 0.2f, 1.0f}))};
    // At 40 x 20 the picture is already smaller than the edge of 160 and keeps its size.
    EXPECT_EQ(card_picture(*node_value_card(small, 160)).width, 40u);
    auto plane = engine::MaskPlane::create(100, 50);
    for (float& v : plane.values()) v = 1.0f;
    // A node value can hold a picture or a mask plane, and node_value_card takes both. A mask of
    // 1.0 throughout must come out nearly white; the bound of 0.9 leaves room for JPEG loss.
    const engine::NodeValue mask{std::make_shared<const engine::MaskPlane>(std::move(plane))};
    const auto grey = card_picture(*node_value_card(mask, 64));
    EXPECT_EQ(grey.width, 64u);
    EXPECT_GT(grey.data[0], 0.9f);
}

// A small graph of source, exposure and output with its session, source picture and gate, which is
// all that render_node_cards needs. The order of the members matters: graph is built from ui, so
// ui has to be declared before it.
struct CardsFixture {
    AppHooks app;
    UiGraphWire ui = ui_graph(
        {ui_node("src", "tervix.image_source"),
         ui_node("ex", "tervix.exposure", R"({"exposure":1})"), ui_node("out", "tervix.output")},
        {ui_wire("src", "ex"), ui_wire("ex", "out")});
    graph::Graph graph = *build_engine_graph(ui, registry());
    SourceValueMap sources;
    RenderGate gate;
    // Each test its own source stamp: made cards are remembered by the process.
    explicit CardsFixture(std::uint64_t stamp) {
        app.session = std::make_shared<SessionState>();
        // The key is the id of the source node in the graph. The picture is 64 x 32, so a card
        // with an edge of 64 or more stays 64 wide.
        sources["src"] = engine::RegisteredSource{
            std::make_shared<const engine::RgbaImage>(
                engine::RgbaImage::filled(64, 32, {0.1f, 0.2f, 0.3f, 1.0f})),
            stamp, false};
    }
};

// Walks one request through the ways a card can be had: rendered, taken from the executor's
// results, remembered after those are gone, and rendered again once the edge or the source stamp
// changes. The calls build on each other and cannot be reordered.
TEST(NodeCards, RenderedOnceThenServedFromTheSessionsExecutor) {
    CardsFixture f(41);
    // Two different nodes of the graph, one of them asked for twice, and one unknown id. The
    // counts of 2 below show that the repeat is dealt with once and that the unknown id is neither
    // counted nor given a card.
    const std::vector<std::string> ids{"ex", "nope", "out", "ex"};
    const NodeCards first = render_node_cards(f.app, ids, 64, f.gate, f.graph, f.sources);
    EXPECT_EQ(first.rendered, 2u);
    EXPECT_EQ(first.from_cache, 0u);
    EXPECT_EQ(first.cards.size(), 2u);
    EXPECT_FALSE(first.cards.contains("nope"));
    // The gate has to be free again after a render, or the next one could not get in.
    EXPECT_FALSE(f.gate.is_locked());
    EXPECT_EQ(card_picture(first.cards.at("ex")).width, 64u);
    // The line takes its first two numbers from the result; the depth count and the milliseconds
    // are passed in.
    EXPECT_EQ(node_cards_line(first, 0, 5),
              "node cards: 0 from the cache, 2 rendered, 0 depth, 5 ms");

    // Cached cards never wait for the gate: held here, they still come back.
    auto held = f.gate.try_lock();
    ASSERT_TRUE(held);
    const NodeCards again = render_node_cards(f.app, ids, 64, f.gate, f.graph, f.sources);
    EXPECT_EQ(again.from_cache, 2u);
    EXPECT_EQ(again.rendered, 0u);
    EXPECT_EQ(again.cards, first.cards);
    // Gives the gate back before the calls further down that have to render.
    held.reset();

    // Made cards are remembered: with the executor's results gone they still come back, and
    // another edge or another source is made anew.
    {
        // The guard lives only inside these braces, so the session is unlocked again before the
        // next call works with it.
        auto guard = f.app.session->session.lock();
        ASSERT_TRUE(guard);
        (*guard)->executor = engine::Executor();
    }
    const NodeCards remembered = render_node_cards(f.app, ids, 64, f.gate, f.graph, f.sources);
    // Remembered cards are counted as coming from the cache too, although the new executor holds
    // no results.
    EXPECT_EQ(remembered.from_cache, 2u);
    EXPECT_EQ(remembered.cards, first.cards);
    // The edge is part of what a card is remembered by, so 96 renders anew even though the picture
    // comes out at the same 64 pixels.
    const NodeCards wider = render_node_cards(f.app, ids, 96, f.gate, f.graph, f.sources);
    EXPECT_EQ(wider.rendered, 2u);
    EXPECT_EQ(card_picture(wider.cards.at("ex")).width, 64u);  // never enlarged
    // Only the stamp changes, not the pixels, so it is the stamp that tells sources apart. The
    // other fixtures here use 41, 42 and 44, which keeps 43 free of cards they left behind.
    f.sources["src"].stamp = 43;
    const NodeCards other = render_node_cards(f.app, ids, 64, f.gate, f.graph, f.sources);
    EXPECT_EQ(other.rendered, 2u);
}

TEST(NodeCards, WithoutASessionNoCardIsMadeAndTheGateIsFree) {
    CardsFixture f(42);
    // Leaves the rest of the fixture valid, so the missing session alone is the cause of the empty
    // result.
    f.app.session.reset();
    const std::vector<std::string> ids{"ex"};
    const NodeCards cards = render_node_cards(f.app, ids, 64, f.gate, f.graph, f.sources);
    EXPECT_TRUE(cards.cards.empty());
    EXPECT_EQ(cards.rendered, 0u);
    EXPECT_FALSE(f.gate.is_locked());
    // Ids go into the text as JSON strings, so the quote in the second key has to be escaped; an
    // empty map still gives a valid object.
    EXPECT_EQ(node_cards_json({{"a", "x"}, {"b\"", "y"}}), R"({"a":"x","b\"":"y"})");
    EXPECT_EQ(node_cards_json({}), "{}");
}

// ---- depth-map cards ----

// A w x h plane whose left half holds `left` and right half `right`.
std::shared_ptr<const engine::RgbaImage> halves(std::uint64_t w, std::uint64_t h, float left,
                                                float right) {
    auto plane = engine::RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            // Integer division sets the border: for a width of 16, columns 0 to 7 get left and 8
            // to 15 get right.
            const float v = x < w / 2 ? left : right;
            plane.set_pixel(x, y, {v, v, v, 1.0f});
        }
    return std::make_shared<const engine::RgbaImage>(std::move(plane));
}

TEST(DepthCards, OnlyDepthMapNodesWithAKeptPlaneGetACard) {
    // Each node stands for one case: "bare" will have no plane, "off" is disabled, "twin" is an id
    // used twice with the depth map second, and "near" has a type that merely begins like the
    // depth map's. Wires are not needed, since only the node list is passed on.
    const UiGraphWire ui = ui_graph(
        {ui_node("src", "tervix.image_source"), ui_node("d", "tervix.depth_map"),
         ui_node("e", "tervix.exposure"), ui_node("bare", "tervix.depth_map"),
         ui_node("off", "tervix.depth_map", "{}", false), ui_node("twin", "tervix.exposure"),
         ui_node("twin", "tervix.depth_map"), ui_node("near", "tervix.depth_map_x")});
    const auto plane = halves(16, 8, 0.0f, 1.0f);
    std::vector<std::string> asked;
    // Stands in for the plane cache and writes down each key it is asked for. That lets the cases
    // check which lookups were made and how many, not only which cards came out. A key is the node
    // id followed by "@depth".
    const DepthPlaneLookup planes = [&](const std::string& key) -> engine::SharedImage {
        asked.push_back(key);
        return key == "bare@depth" ? nullptr : plane;
    };
    // The ids asked for, the ids expected to get a card and the keys expected to be looked up, in
    // order.
    struct Case {
        std::vector<std::string> ids;
        std::vector<std::string> carded;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        // Another type adds nothing and its key is never looked up.
        {{"e", "near", "src"}, {}, {}},
        // A depth node without a plane adds nothing.
        {{"bare"}, {}, {"bare@depth"}},
        // The enabled flag is not looked at; the first node of the id that is a depth map counts.
        {{"off", "twin"}, {"off", "twin"}, {"off@depth", "twin@depth"}},
        // Asked twice, answered once; unknown ids skipped.
        {{"d", "nope", "d"}, {"d"}, {"d@depth"}},
    };
    for (const Case& c : cases) {
        // The lookup appends to one shared list, so it is emptied for each case.
        asked.clear();
        const auto cards = add_depth_map_thumbs(c.ids, ui.nodes, planes, 64);
        std::vector<std::string> carded;
        for (const auto& [id, card] : cards) carded.push_back(id);
        EXPECT_EQ(carded, c.carded) << c.ids.front();
        EXPECT_EQ(asked, c.asked) << c.ids.front();
        // The ids without a card, in the order asked: for "d", "nope", "d" only "nope" is left,
        // because both mentions of "d" are covered by one card.
        std::vector<std::string> left;
        for (const std::string& id : c.ids)
            if (std::ranges::find(c.carded, id) == c.carded.end()) left.push_back(id);
        EXPECT_EQ(remaining_node_ids(c.ids, cards), left);
    }
}

TEST(DepthCards, ThePlaneIsShownInvertedClampedAndFitted) {
    // Whole 8 x 8 blocks of one value come back from the JPEG exactly: near (0, and below it)
    // is white, far (1, and above it) black, NaN counts as near.
    struct Case {
        float left, right;
        float shown_left, shown_right;
    };
    const Case cases[] = {{0.0f, 1.0f, 1.0f, 0.0f},
                          {-0.5f, 2.0f, 1.0f, 0.0f},
                          {std::nanf(""), 1.0f, 1.0f, 0.0f}};
    for (const Case& c : cases) {
        // At 16 x 8 the border between the halves falls on column 8, where one JPEG block ends and
        // the next begins. Each block is therefore flat, which is what allows the exact
        // comparisons below.
        const auto url = depth_thumbnail_data_url(*halves(16, 8, c.left, c.right), 160);
        ASSERT_TRUE(url);
        EXPECT_TRUE(url->starts_with("data:image/jpeg;base64,/9j/")) << url->substr(0, 40);
        const auto card = card_picture(*url);
        ASSERT_EQ(card.width, 16u) << "never enlarged";
        ASSERT_EQ(card.height, 8u);
        for (const std::uint64_t x : {0u, 3u, 7u}) {
            // Red and blue are both checked, so a tinted card would fail.
            EXPECT_EQ(card.pixel(x, 4)[0], c.shown_left) << x;
            EXPECT_EQ(card.pixel(x, 4)[2], c.shown_left) << x;
        }
        for (const std::uint64_t x : {8u, 12u, 15u}) EXPECT_EQ(card.pixel(x, 4)[0], c.shown_right);
    }
    // 320 x 160 shrinks to 64 x 32, which puts the border at column 32. The columns read, 2 and
    // 61, lie far from it, and the bounds allow for what resampling and JPEG change.
    const auto fitted = card_picture(*depth_thumbnail_data_url(*halves(320, 160, 0, 1), 64));
    EXPECT_EQ(fitted.width, 64u);
    EXPECT_EQ(fitted.height, 32u);
    EXPECT_GT(fitted.pixel(2, 16)[0], 0.95f);
    EXPECT_LT(fitted.pixel(61, 16)[0], 0.05f);
    // A plane without pixels gives no card at all rather than an empty one.
    EXPECT_FALSE(depth_thumbnail_data_url(engine::RgbaImage::create(0, 0), 64));
}

// Telling the two orders apart needs values outside the range: for depths 2 and 0, averaging first
// gives 1, which is black, while clamping first gives the mean of black and white.
TEST(DepthCards, DepthsOutsideTheRangeAreClampedBeforeTheyAreAveragedIntoTheCard) {
    // Two pixels averaged into one: each depth is clamped first, so a depth beyond the far end
    // counts as the far end, one before the near end as the near end, and NaN as near; the card
    // shows the mean of the two shown values.
    const auto card_of = [](float first, float second) {
        auto plane = engine::RgbaImage::create(2, 1);
        plane.set_pixel(0, 0, {first, first, first, 1.0f});
        plane.set_pixel(1, 0, {second, second, second, 1.0f});
        // An edge of 1 forces the 2 x 1 plane into a single pixel, so the card is nothing but the
        // average.
        const auto url = depth_thumbnail_data_url(plane, 1);
        EXPECT_TRUE(url);
        const auto card = card_picture(url.value_or(""));
        EXPECT_EQ(card.width, 1u);
        EXPECT_EQ(card.height, 1u);
        // The expected shades lie between 0 and 1, so -1 fails the check that uses it without
        // reading a pixel that may not exist.
        return card.width == 1 && card.height == 1 ? card.pixel(0, 0)[0] : -1.0f;
    };
    // The shade is measured here and not assumed to be 0.5. The cases below compare with it, so
    // they hold whatever exact mean the scaling gives.
    const float grey = card_of(0.0f, 1.0f);  // one near and one far pixel
    EXPECT_GT(grey, 0.1f);
    EXPECT_LT(grey, 0.9f);
    struct Case {
        float first, second;
        float card;
    };
    // The first three have one pixel at the near end and one at the far end after clamping, so
    // they match the measured grey. In the last three both pixels land on the same end: 3 and 1
    // are far and black, while -2 and 0, like 0 and 0, are near and white.
    const Case cases[] = {{2.0f, 0.0f, grey}, {-1.0f, 1.0f, grey}, {std::nanf(""), 1.0f, grey},
                          {3.0f, 1.0f, 0.0f}, {-2.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}};
    for (const Case& c : cases)
        EXPECT_NEAR(card_of(c.first, c.second), c.card, 0.01f) << c.first << " " << c.second;
}

TEST(DepthCards, ADepthCardReplacesTheCardTheOtherStepsMade) {
    const UiGraphWire ui = ui_graph({ui_node("d", "tervix.depth_map")});
    const auto plane = halves(16, 8, 0.0f, 0.0f);
    const std::vector<std::string> ids{"d"};
    auto depth = add_depth_map_thumbs(
        ids, ui.nodes, [&](const std::string&) { return plane; }, 64);
    ASSERT_EQ(depth.size(), 1u);
    // Copied before the merge, because the map itself is moved into merge_depth_cards.
    const std::string card = depth.at("d");
    std::map<std::string, std::string> cards{{"d", "data:image/jpeg;base64,rendered"},
                                             {"x", "data:image/jpeg;base64,other"}};
    // Where both maps have the id the depth card wins, and ids known only to the other map stay as
    // they were.
    merge_depth_cards(cards, std::move(depth));
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards.at("d"), card);
    EXPECT_EQ(cards.at("x"), "data:image/jpeg;base64,other");
    // The plane is 0 throughout, the near end, so the card is white.
    EXPECT_EQ(card_picture(cards.at("d")).pixel(5, 5)[0], 1.0f);
}

TEST(DepthCards, ThePlaneCacheIsTheSessionsRasterMemoOfThePhotograph) {
    CardsFixture f(44);
    const auto plane = halves(4, 4, 0.5f, 0.5f);
    // The full key is the image id, a bar and the plane's key. The lookup made for "img_a" is
    // asked for "d@depth" alone and puts the image id in front itself.
    keep_session_raster(f.app, "img_a|d@depth", plane, 7);
    const DepthPlaneLookup a = session_depth_planes(f.app, "img_a");
    EXPECT_EQ(a("d@depth"), plane);
    EXPECT_EQ(a("e@depth"), nullptr);
    // The same plane key under another photograph finds nothing, so photographs do not see each
    // other's planes.
    EXPECT_EQ(session_depth_planes(f.app, "img_b")("d@depth"), nullptr);
    f.app.session.reset();
    // The lookup was made while the session existed but goes to it at each call, so once the
    // session is gone it answers with null.
    EXPECT_EQ(a("d@depth"), nullptr);
}

// ---- mask rasters ----

TEST(MaskRasters, GreyPicturesLeaveMissingValuesTransparent) {
    // Two values for a picture of four pixels: the first two become opaque grey, and the two
    // without a value become zero in all four channels, alpha included.
    const std::vector<float> values{0.25f, 1.0f};
    const auto grey = values_to_rgba(values, 2, 2);
    const std::vector<float> pixels(grey.data.begin(), grey.data.end());
    EXPECT_EQ(pixels,
              (std::vector<float>{0.25f, 0.25f, 0.25f, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    auto plane = engine::MaskPlane::create(1, 1);
    plane.values()[0] = 0.5f;
    // Index 2 is the blue channel of the single pixel, so the mask value has been copied beyond
    // red.
    EXPECT_EQ(mask_to_rgba(plane).data[2], 0.5f);
}

TEST(MaskRasters, ARasterBecomesAMaskOfTheRendersSize) {
    // The data holds four floats for each pixel, so index 0 is the red of the first pixel and
    // index 4 the red of the second.
    auto raster = engine::RgbaImage::create(2, 1);
    raster.data[0] = 0.25f;
    raster.data[1] = 9.0f;  // only red counts
    raster.data[4] = 0.75f;
    const auto same = mask_plane_for_render(raster, 2, 1);
    EXPECT_EQ(same->data[0], 0.25f);
    EXPECT_EQ(same->data[1], 0.75f);
    // Doubling the size keeps the end values at the ends of the row: index 0 is the first column
    // and index 3 the last of the four.
    const auto wider = mask_plane_for_render(raster, 4, 2);
    EXPECT_EQ(wider->width, 4u);
    EXPECT_EQ(wider->height, 2u);
    EXPECT_EQ(wider->data[0], 0.25f);
    EXPECT_EQ(wider->data[3], 0.75f);
}

TEST(MaskRasters, ThumbnailsAreInverted) {
    // One side of zero is enough for there to be no thumbnail.
    EXPECT_FALSE(mask_thumbnail_data_url(engine::RgbaImage::create(0, 4), 64));
    const auto all = mask_thumbnail_data_url(engine::RgbaImage::filled(200, 100, {1, 1, 1, 1}), 64);
    const auto none =
        mask_thumbnail_data_url(engine::RgbaImage::filled(200, 100, {0, 0, 0, 1}), 64);
    ASSERT_TRUE(all && none);
    // A full mask shows black and an empty one white; the small margins are for JPEG loss.
    const auto black = card_picture(*all);
    const auto white = card_picture(*none);
    EXPECT_EQ(black.width, 64u);
    EXPECT_LT(black.data[0], 0.02f);
    EXPECT_GT(white.data[0], 0.98f);
}

TEST(MaskRasters, Keys) {
    // The key is the hash of the five parts joined with bars.
    EXPECT_EQ(pipe_key5("a", "b", "c", "d", "e"), base::fnv1a64("a|b|c|d|e"));
    // An empty part still gets its bar: the left side hashes "a|b||c|d|e" and the right side
    // "a|b|c|d|e", so the two differ.
    EXPECT_NE(pipe_key5("a|b", "", "c", "d", "e"), pipe_key5("a", "b", "c", "d", "e"));
}

// ---- the render paths' helpers ----

TEST(RenderPathHelpers, PlaceholdersOnlyWhereNoPictureIs) {
    SourceValueMap sources;
    const auto kept = std::make_shared<const engine::RgbaImage>(engine::RgbaImage::create(3, 3));
    // This id has a picture before the placeholders are put in, and both the picture and its stamp
    // must survive.
    sources["c2"] = engine::RegisteredSource{kept, 9, true};
    insert_placeholder_source(sources, "c1");
    insert_placeholder_source(sources, "c2");
    insert_placeholder_source(sources, "c3");
    // The ids without a picture get a single transparent pixel with stamp 0, so later code finds
    // an entry for them.
    for (const char* id : {"c1", "c3"}) {
        const auto& entry = sources.at(id);
        ASSERT_TRUE(entry.image);
        EXPECT_EQ(entry.image->width, 1u);
        EXPECT_EQ(entry.image->height, 1u);
        EXPECT_EQ(std::vector<float>(entry.image->data.begin(), entry.image->data.end()),
                  (std::vector<float>{0, 0, 0, 0}));
        EXPECT_EQ(entry.stamp, 0u);
    }
    // Compares the pointers, so a copy with equal pixels would not pass.
    EXPECT_EQ(sources.at("c2").image, kept);
    EXPECT_EQ(sources.at("c2").stamp, 9u);
}

TEST(RenderPathHelpers, ARememberedSourceKeyIsKeptOnlyWhileCurrent) {
    const test_support::TempDir dir("source-key");
    const auto file = dir / "a.jpg";
    // The content is no picture, which shows that making a source key does not depend on decoding
    // the file.
    std::ofstream(file) << "not really a picture";
    AppHooks app;
    app.session = std::make_shared<SessionState>();
    {
        auto guard = app.session->session.lock();
        // source_identity_key gets only the image id, so the path has to be in the session's table
        // first.
        ASSERT_TRUE(guard);
        (*guard)->photo_path_table["img_a"] = PhotoPathEntry{file.string(), false};
    }
    const SourceDevelopOptions options;
    const std::string current = source_identity_key(app, "img_a", options);
    EXPECT_EQ(keep_if_current_source_key(current, app, "img_a", options), current);
    std::string changed = current;
    // Swaps the last character for one that is sure to differ: "0" becomes "1" and anything else
    // becomes "0". The length stays the same, so only the content can give the change away.
    changed.back() = changed.back() == '0' ? '1' : '0';
    EXPECT_EQ(keep_if_current_source_key(changed, app, "img_a", options), std::nullopt);
    // No key: nothing is computed (a program without a session would fail to).
    const AppHooks bare;
    EXPECT_EQ(keep_if_current_source_key(std::nullopt, bare, "img_a", options), std::nullopt);
}

// The amount is the only parameter set, so two nodes made with the same amount are equal and
// another amount changes nothing else.
graph::Node recolor_node(double amount) {
    graph::Node node;
    node.id = "r";
    node.type_id = "tervix.recolor";
    node.params["amount"] = graph::ParamValue(amount);
    return node;
}

// Each call makes a new picture object, even for the same shade; the memo tests rely on that to
// separate equal pixels from the same picture.
std::shared_ptr<const engine::RgbaImage> reference(float shade) {
    return std::make_shared<const engine::RgbaImage>(
        engine::RgbaImage::filled(16, 16, {shade, 0.2f, 0.1f, 1.0f}));
}

TEST(RenderPathHelpers, NeutralGuardMemoIsKeyedByThePictureObject) {
    NeutralGuardMemo memo;
    const auto picture = reference(0.4f);
    const auto first = cached_neutral_guard_histogram(memo, picture, recolor_node(1));
    // The node is built afresh for each call, so this hit shows that nodes are compared by
    // content, while pictures are compared by object.
    const auto second = cached_neutral_guard_histogram(memo, picture, recolor_node(1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(memo.entries.size(), 1u);
    // Equal pixels in another picture, or other parameters, compute again.
    const auto twin = reference(0.4f);
    ASSERT_TRUE(cached_neutral_guard_histogram(memo, twin, recolor_node(1)));
    ASSERT_TRUE(cached_neutral_guard_histogram(memo, picture, recolor_node(2)));
    // One entry for the first picture, one for its twin and one for the other amount.
    EXPECT_EQ(memo.entries.size(), 3u);
}

TEST(RenderPathHelpers, NeutralGuardMemoKeepsTheLastEightAndForgetsReleasedPictures) {
    NeutralGuardMemo memo;
    std::vector<std::shared_ptr<const engine::RgbaImage>> pictures;
    // Nine pictures are one more than the memo keeps. The vector holds on to all of them, so
    // entries leave only because the limit is reached and not because a picture was released.
    for (int i = 0; i < 9; ++i) {
        pictures.push_back(reference(0.1f * static_cast<float>(i)));
        ASSERT_TRUE(cached_neutral_guard_histogram(memo, pictures.back(), recolor_node(1)));
        // Asking for the first again: a hit while it is there, a new entry once it is gone.
        ASSERT_TRUE(cached_neutral_guard_histogram(memo, pictures.front(), recolor_node(1)));
    }
    EXPECT_EQ(memo.entries.size(), 8u);
    // After the loop the memo holds pictures 2 to 8 and then 0, so picture 1 is the one that is
    // out. The entries hold weak pointers, which is why they are locked to be compared and why the
    // memo does not keep a picture alive.
    EXPECT_EQ(memo.entries.front().picture.lock(), pictures[2]);
    EXPECT_EQ(memo.entries.back().picture.lock(), pictures[0]);
    // Drops the last owner of picture 3, so the weak pointer in its entry expires.
    pictures[3].reset();
    // Picture 4 is still remembered, so this call adds nothing, but it clears out the expired
    // entry and eight become seven.
    ASSERT_TRUE(cached_neutral_guard_histogram(memo, pictures[4], recolor_node(1)));
    EXPECT_EQ(memo.entries.size(), 7u);
}

}  // namespace node_cards_test
}  // namespace
}  // namespace tervix::app
