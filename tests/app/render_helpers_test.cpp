// Small render helpers: cache eviction by key prefix and the denoise result limit, crop-and-rotate
// chain folding, graph pruning and depth inputs, plane extraction and matte quantisation, and the
// tone-profile and stack-merge helpers.
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "app/lib/graph/crop_chain.h"
#include "app/lib/graph/graph_prune.h"
#include "app/lib/graph/planes.h"
#include "app/lib/library/render_cache.h"
#include "app/lib/services/profile_stack_helpers.h"

namespace tervix::app {
namespace {

using Strings = std::vector<std::string>;
// Given to the matte test because NaN fails every ordered comparison, so a clamp must settle where
// it goes; the expected byte there is 0.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- cache eviction and the denoise limit ----

TEST(EvictByKeyPrefix, RemovesTheKeyAndItsLongerKinOnly) {
    Session session;
    // The bar belongs to the prefix. "doc1" is shorter than "doc1|" and "doc1/" differs from it in
    // the last character, so both must stay, while "doc1|" itself and "doc1|a" go.
    for (const char* key : {"doc1|", "doc1|a", "doc1", "doc1/", "doc2|a"}) {
        session.render_cache_a.emplace(key, nullptr);
        session.render_cache_b.emplace(key, nullptr);
        session.render_cache_a_order.push_back(key);
        session.render_cache_b_order.push_back(key);
    }
    const auto held = std::make_shared<const engine::RgbaImage>();
    // This key goes into the map but not into its order list, so it is evicted only if the map's
    // own keys are searched too. The picture then has two owners, this variable and the cache, and
    // eviction must bring that down to one.
    session.render_cache_a["doc1|held"] = held;
    session_cache_visit(session, "doc1|");
    // The survivors keep the order in which they were pushed, and both lists must lose the same
    // keys as their maps, or an order list would name an entry that no longer exists.
    EXPECT_EQ(session.render_cache_a_order, (Strings{"doc1", "doc1/", "doc2|a"}));
    EXPECT_EQ(session.render_cache_b_order, (Strings{"doc1", "doc1/", "doc2|a"}));
    EXPECT_EQ(session.render_cache_a.size(), 3u);
    EXPECT_FALSE(session.render_cache_b.contains("doc1|a"));
    EXPECT_EQ(held.use_count(), 1);  // the cache let go; a user elsewhere keeps the result

    session_cache_visit(session, "");
    EXPECT_TRUE(session.render_cache_a.empty() && session.render_cache_b.empty() &&
                session.render_cache_a_order.empty() && session.render_cache_b_order.empty());
}

TEST(DenoiseLimit, KeysAreThoseThatBeginWithTheMark) {
    // The match is tied to the start of the key, minds letter case and needs the @ sign, so
    // "denoise" alone does not count.
    const std::pair<std::string_view, bool> cases[] = {{"denoise@", true},
                                                       {"denoise@x|n@0000000000000001", true},
                                                       {"denoise", false},
                                                       {"Denoise@x", false},
                                                       {"xdenoise@", false}};
    for (const auto& [key, is_denoise] : cases) EXPECT_EQ(is_denoise_key(key), is_denoise) << key;
}

// A picture of width x height as a vision-raster entry (its values are never read here).
SharedRasterEntry picture_entry(std::uint64_t width, std::uint64_t height) {
    // The pixels can stay uninitialised because the limit tests use the picture's dimensions and
    // not its contents.
    return SharedRasterEntry{
        std::make_shared<const engine::RgbaImage>(engine::RgbaImage::create_uninit(width, height)),
        0};
}

// Tests the limit on the number of results. A 1024 x 1024 picture at 16 bytes a pixel is 16 MiB,
// so eight make 128 MiB, half of the byte limit; the purge at the ninth can therefore come only
// from the count.
TEST(DenoiseLimit, EightResultsAreKeptAndTheNinthPurges) {
    // One 16 MiB picture shared by every entry: the limit counts each entry's size.
    const SharedRasterEntry sixteen_mib = picture_entry(1024, 1024);
    DenoiseResults results;
    // Put in directly, not through store_denoise_result, so the map holds one more entry than the
    // denoise count: after the first store the map has two entries and the count is 1.
    results["other"] = sixteen_mib;
    for (int i = 0; i < 8; ++i) {
        store_denoise_result(results, "denoise@x|n@" + std::to_string(i), sixteen_mib);
        EXPECT_EQ(count_denoise_entries(results), static_cast<std::size_t>(i + 1));
    }
    // The sum leaves out the 16 MiB of "other", just as the count does.
    EXPECT_EQ(denoise_entries_bytes(results), 8u * (16u << 20));
    store_denoise_result(results, "denoise@x|n@8", sixteen_mib);
    // The ninth store drops all eight earlier results, not just the oldest, and then adds its own,
    // which leaves a count of 1.
    EXPECT_EQ(count_denoise_entries(results), 1u);
    EXPECT_TRUE(results.contains("denoise@x|n@8"));
    EXPECT_TRUE(results.contains("other"));  // not a denoise key, never purged
}

TEST(DenoiseLimit, TheByteLimitPurgesBeforeAResultThatWouldPassIt) {
    // 4096 x 2048 pixels at 16 bytes each. Two such pictures add up to 256 MiB, which the check
    // below shows to be the byte limit.
    const SharedRasterEntry half = picture_entry(4096, 2048);  // 128 MiB
    DenoiseResults results;
    store_denoise_result(results, "denoise@a", half);
    store_denoise_result(results, "denoise@b", half);
    EXPECT_EQ(denoise_entries_bytes(results), kMostDenoiseBytes);  // exactly the limit is kept
    // A single pixel adds 16 bytes to a total already at the limit, so both large results are
    // purged although the count is far below eight.
    store_denoise_result(results, "denoise@c", picture_entry(1, 1));
    EXPECT_EQ(count_denoise_entries(results), 1u);
    // A result larger than the limit on its own is still stored, after the purge.
    const SharedRasterEntry huge = picture_entry(4096, 4097);
    // 4096 x 4097 pixels are one row, or 65536 bytes, more than 256 MiB. No purge could make room
    // for that, so refusing it would mean that such a picture is never cached.
    EXPECT_GT(denoise_result_bytes(huge), kMostDenoiseBytes);
    store_denoise_result(results, "denoise@d", huge);
    EXPECT_EQ(count_denoise_entries(results), 1u);
    EXPECT_TRUE(results.contains("denoise@d"));
}

// ---- crop chain ----

struct Node {
    // The helpers accept this local struct, so they are templates that find their data by the
    // member names id, type and params; renaming one of these here would stop the tests from
    // compiling.
    std::string id;
    std::string type;
    json::JsonValue params;
};

Node node(std::string id, std::string type, std::string_view params) {
    // Parameters are given as JSON text so that a case can hold a wrong type or an extreme number
    // just as a document could.
    return {std::move(id), std::move(type), json::parse_json_value(params).value()};
}

TEST(CropChain, OutputSizeOfOneCropRotateNode) {
    struct Case {
        const char* params;
        std::uint64_t width, height;
    };
    // The turn comes before the crop: with turn 1 the 6000 x 4000 source becomes 4000 x 6000, and
    // crop_w is then a share of 4000. With crop_x 0.5 a crop_w of 0.8 is cut to 0.5, which gives
    // 2000. Shares below 0.05 are raised to it, so crop_w 0.01 gives 300 of 6000. Turns wrap at
    // four, so 5 acts as 1 and -1 as 3, and a turn given as a string counts as none.
    const Case cases[] = {
        {R"({})", 6000, 4000},
        {R"({"turn":1})", 4000, 6000},
        {R"({"turn":1,"crop_x":0.5,"crop_w":0.8})", 2000, 6000},
        {R"({"crop_w":0.01})", 300, 4000},
        {R"({"turn":1,"crop_w":0.01})", 200, 6000},
        {R"({"turn":"1"})", 6000, 4000},
        {R"({"turn":-1})", 4000, 6000},
        {R"({"turn":5})", 4000, 6000},
        {R"({"turn":1.5})", 6000, 4000},    // rounds to 2
        {R"({"turn":-0.5})", 4000, 6000},   // rounds away from zero to -1
        {R"({"turn":1e300})", 4000, 6000},  // saturates to the largest 64-bit value: 3
        {R"({"crop_w":1,"crop_h":0})", 6000, 200},
        {R"({"crop_x":2,"crop_w":1})", 300, 4000},  // x clamped to 0.95, w to 0.05
    };
    for (const Case& c : cases) {
        const std::vector nodes = {node("c", "tervix.crop_rotate", c.params)};
        EXPECT_EQ(crop_chain_output_size(nodes, 6000, 4000), (std::pair(c.width, c.height)))
            << c.params;
    }
}

// A crop node counts only if its type matches exactly and it carries no splice mark such as
// "__roi12" or "__roi_m3"; a bare "__roi" is no such mark. Counting either roi or near by mistake
// would add a turn before the crop and give 6000 x 2000.
TEST(CropChain, SplicedAndOtherNodesAreIgnoredByAllThreeFolds) {
    const std::vector nodes = {
        node("lens", "tervix.lens_correction", R"({})"),
        node("roi", "tervix.crop_rotate", R"({"__spliced":"__roi12","turn":1})"),
        node("near", "tervix.crop_rotate_x", R"({"turn":1})"),
        node("crop", "tervix.crop_rotate", R"({"crop_w":0.5})"),
        node("roim", "tervix.mask_crop", R"({"__spliced":"__roi_m3"})"),
        node("notroi", "tervix.crop_rotate", R"({"__spliced":"__roi","turn":1})"),
    };
    // crop halves the width (3000 x 4000), then notroi turns it (4000 x 3000).
    EXPECT_EQ(crop_chain_output_size(nodes, 6000, 4000),
              (std::pair<std::uint64_t, std::uint64_t>(4000, 3000)));
    // The set starts with one of the ids to be found, which shows that the fold adds to what the
    // caller passes, without clearing it and without trouble over a repeat.
    std::unordered_set<std::string> crops = {"crop"};
    collect_crop_node_ids(nodes, crops);
    EXPECT_EQ(crops, (std::unordered_set<std::string>{"crop", "notroi"}));
    std::unordered_set<std::string> others;
    // Leaves out lens, which the given set names, and the two spliced nodes; near is kept because
    // this fold does not ask for a crop type.
    collect_ids_not_in(nodes, std::unordered_set<std::string>{"lens"}, others);
    EXPECT_EQ(others, (std::unordered_set<std::string>{"near", "crop", "notroi"}));
}

TEST(CropChain, CropRectPixelsClampsAndPlaces) {
    // The left edge lies at 4000 * 0.9 = 3600, so a width of 0.5 would pass the right edge. It is
    // cut to 0.1, or 400 pixels, and the rectangle ends exactly at 4000.
    const CropRect rect = crop_rect_pixels(4000, 3000, 0.9f, 0.5f, 0.5f, 0.1f);
    EXPECT_EQ(rect.width, 400u);  // w clamped to 1 - 0.9
    EXPECT_EQ(rect.height, 300u);
    EXPECT_EQ(rect.x, 3600u);
    EXPECT_EQ(rect.y, 1500u);
    // Even a source without pixels gives a rectangle of one pixel at the origin, so code that
    // divides by its sides never meets zero.
    const CropRect empty = crop_rect_pixels(0, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    EXPECT_EQ(empty.width, 1u);
    EXPECT_EQ(empty.height, 1u);
    EXPECT_EQ(empty.x, 0u);
    EXPECT_EQ(empty.y, 0u);
}

// ---- graph pruning and depth inputs ----

struct Wire {
    // Index 0 is the node's id and index 1 the port's name, at both ends of a wire.
    std::array<std::string, 2> from;
    std::array<std::string, 2> to;
};

// The wire out of b stays although its node is gone, so after pruning a wire may name a source
// that is no longer in the node list.
TEST(GraphPruning, RemovingANodeDropsTheWiresIntoItOnly) {
    std::vector<Node> nodes = {node("a", "t", "{}"), node("b", "t", "{}"), node("c", "t", "{}")};
    std::vector<Wire> wires = {{{"a", "out"}, {"b", "in"}}, {{"b", "out"}, {"c", "in"}}};
    // The views point at literals, not at the ids inside the nodes, so they stay valid while nodes
    // are moved and destroyed during the removal.
    const std::unordered_set<std::string_view> gone = {"b"};
    remove_nodes_in(nodes, gone);
    remove_wires_into(wires, gone);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].id + nodes[1].id, "ac");
    ASSERT_EQ(wires.size(), 1u);
    EXPECT_EQ(wires[0].to[0], "c");

    // An id that matches nothing leaves both lists as they were. This set owns its strings where
    // the first one held views; the helpers take both.
    const std::unordered_set<std::string> nobody = {"zz"};
    remove_nodes_in(nodes, nobody);
    remove_wires_into(wires, nobody);
    EXPECT_EQ(nodes.size(), 2u);
    EXPECT_EQ(wires.size(), 1u);
}

TEST(GraphPruning, DepthSourcesAreTheConnectionsIntoExactlyTheDepthPort) {
    const std::vector<Wire> wires = {{{"d1", "out"}, {"n", "depth"}},
                                     {{"x", "out"}, {"n", "Depth"}},
                                     {{"y", "out"}, {"n", "depth2"}},
                                     {{"d2", "out"}, {"m", "depth"}},
                                     {{"d1", "alt"}, {"n", "depth"}}};
    // d1 feeds the port through two of its outputs and is listed twice: the result has one entry
    // per wire, and the output port plays no part.
    EXPECT_EQ(depth_sources_of(wires, "n"), (Strings{"d1", "d1"}));
    EXPECT_EQ(depth_sources_of(wires, "m"), (Strings{"d2"}));
    EXPECT_TRUE(depth_sources_of(wires, "none").empty());
}

// ---- planes and mattes ----

TEST(Planes, ChannelsAlphaLumaAndNormalComponents) {
    // At four values a pixel the trailing 9 starts a third pixel that is never completed, so it
    // must not appear in a result.
    const std::vector<float> rgba = {1, 0, 0, 0.25f, 1, 1, 1, 0.75f, 9};  // 9 values: 2 pixels
    EXPECT_EQ(take_alpha(rgba, 4), (std::vector<float>{0.25f, 0.75f}));
    EXPECT_EQ(take_channel(rgba, 4, 1), (std::vector<float>{0, 1}));
    const std::vector<float> luma = take_luma(rgba, 4);
    ASSERT_EQ(luma.size(), 2u);
    EXPECT_FLOAT_EQ(luma[0], 0.2126f);
    // The three weights add up to 1 only within float rounding, hence a tolerance here instead of
    // an exact match.
    EXPECT_NEAR(luma[1], 1.0f, 1e-6f);
    // Three values a pixel work as well as four, and luma is not clamped: -0.2126 + 1.4304 =
    // 1.2178, from a negative red and a green above 1.
    EXPECT_FLOAT_EQ(take_luma(std::vector<float>{-1, 2, 0}, 3)[0], -0.2126f + 2 * 0.7152f);
    EXPECT_TRUE(take_alpha(std::vector<float>{1, 2, 3}, 4).empty());
    const std::vector<std::array<float, 3>> normals = {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}};
    EXPECT_EQ(take_rgb_channel(normals, 2), (std::vector<float>{0.3f, 0.6f}));
}

TEST(Planes, ChannelOfWholePixelsOnly) {
    const std::vector<float> samples = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Sample 9 sits where channel 1 of a third pixel would be, yet it is left out because that
    // pixel is incomplete; an index check on the sample alone would let it in.
    EXPECT_EQ(take_channel(samples, 4, 1), (std::vector<float>{1, 5}));
    EXPECT_EQ(take_channel(samples, 4, 3), (std::vector<float>{3, 7}));
    // Channel 4 of a four-channel pixel does not exist. The answer is empty, not the first value
    // of the next pixel.
    EXPECT_TRUE(take_channel(samples, 4, 4).empty());
    EXPECT_TRUE(take_channel({}, 4, 0).empty());
}

TEST(Planes, AlphaOfALargeImageKeepsSourceOrder) {
    std::vector<float> rgba(4 * 100003);
    // Each alpha holds its own pixel index, so a value that lands in the wrong place shows at
    // once. The indices stay below 2^24 and are exact as floats, and the odd pixel count leaves a
    // remainder for work split into even blocks.
    for (std::size_t i = 0; i < 100003; ++i) rgba[4 * i + 3] = static_cast<float>(i);
    const std::vector<float> alpha = take_alpha(rgba, 4);
    ASSERT_EQ(alpha.size(), 100003u);
    // ASSERT ends the test at the first mismatch, where EXPECT could print a hundred thousand of
    // them.
    for (std::size_t i = 0; i < alpha.size(); ++i) ASSERT_EQ(alpha[i], static_cast<float>(i));
}

TEST(Planes, QuantiseMatteClampsScalesAndRoundsHalvesUp) {
    // 0.5 * 255 = 127.5 goes up to 128, 0.498 * 255 = 126.99 gives 127, 0.003 * 255 = 0.765 gives
    // 1 and 0.001 * 255 = 0.255 gives 0. Values outside 0 to 1 end at 0 or 255.
    const std::vector<float> matte = {-0.5f, 0.0f, 0.5f, 1.0f, 2.0f, 0.001f, 0.003f, kNaN, 0.498f};
    EXPECT_EQ(quantise_matte(matte),
              (std::vector<std::uint8_t>{0, 0, 128, 255, 255, 0, 1, 0, 127}));
}

// ---- tone-profile and stack-merge helpers ----

TEST(ProfileAndStackHelpers, TonePointsErrorLeadsWithTheSentence) {
    // The two numbers are the line and the column, which the helper appends after the message.
    json::JsonError error{"invalid type: string \"x\", expected a sequence", 1, 12};
    EXPECT_EQ(tone_points_error(error),
              "the points are not a list of [stops, display] pairs: invalid type: string \"x\", "
              "expected a sequence at line 1 column 12");
}

TEST(ProfileAndStackHelpers, StackMemberSamplesViewTheTableWithEmptyRunsForFailedMembers) {
    StackMemberTable table;
    table.push_back(DecodedStackMember{1, 1, {1, 2, 3}});
    table.push_back(std::nullopt);
    table.push_back(DecodedStackMember{1, 1, {4, 5, 6}});
    // Runs follow this list and not the table, so member 0 is asked for twice and both runs share
    // its storage.
    const std::size_t indices[] = {0, 1, 2, 0};
    const auto runs = stack_member_samples(indices, table);
    ASSERT_EQ(runs.size(), 4u);
    // As the runs point into the table's samples, they may not be used after the table is gone.
    EXPECT_EQ(runs[0].data(), table[0]->samples.data());  // a view, not a copy
    // A member that failed to decode keeps its place as an empty run, so run i still belongs to
    // index i.
    EXPECT_TRUE(runs[1].empty());
    EXPECT_EQ(runs[2][2], 6.0f);
    EXPECT_EQ(runs[3].data(), runs[0].data());
}

}  // namespace
}  // namespace tervix::app
