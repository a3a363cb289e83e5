// The executor's fusing of pointwise chains: the same bits as evaluating the nodes one at a time
// for a table of chains (neutral, disabled, masked and shared nodes included) at one and four
// threads, only the last node of a fused chain cached, and cached nodes never fused.
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/band_state.h"
#include "engine/cache_key.h"
#include "engine/executor.h"
#include "engine/ops/color_ops.h"
#include "engine/pointwise.h"
#include "executor_fixtures.h"

namespace tervix::engine::test {
namespace {

using P = graph::ParamValue;
using Params = std::vector<std::pair<const char*, P>>;

// Values over the ranges the kernels branch on (darks, mid tones, above 1, negatives, zeros,
// NaN), 3100 pixels wide so that a thread's rows go through the steps in several blocks.
SharedImage varied_image(std::uint64_t w, std::uint64_t h) {
    RgbaImage im = RgbaImage::create(w, h);
    std::uint32_t state = 777;
    for (float& v : im.values()) {
        state = state * 1664525u + 1013904223u;
        const float u = static_cast<float>(state >> 8) / 16777216.0f;
        v = u * u * 2.5f - 0.1f;
        if (state % 97 == 0) v = 0.0f;
        if (state % 389 == 0) v = std::numeric_limits<float>::quiet_NaN();
    }
    return std::make_shared<const RgbaImage>(std::move(im));
}

struct Link {
    const char* type;
    Params params;
    bool enabled = true;
    bool masked = false;  // its "mask" port fed by the source's luminance
};

struct ChainCase {
    const char* name;
    std::vector<Link> links;
    int shared = 0;  // when above 0, node n<shared> is also the "base" of the rendered test.add
};

const Params kEverySlider = {{"exposure", P::Number(0.3)},     {"contrast", P::Number(25)},
                             {"highlights", P::Number(-40)},   {"shadows", P::Number(30)},
                             {"whites", P::Number(20)},        {"blacks", P::Number(-15)},
                             {"color_contrast", P::Number(15)}};
const Params kLevels = {{"black", P::Number(0.03)},
                        {"gamma", P::Number(1.2)},
                        {"black_soft", P::Number(20)},
                        {"white_soft", P::Number(20)}};
const Params kWhiteBalance = {{"temperature", P::Number(5200)}, {"tint", P::Number(8)}};
const Params kMixer = {{"mix_rg", P::Number(10)}, {"mix_bb", P::Number(90)}};

const ChainCase kCases[] = {
    {"develop chain",
     {{"tervix.white_balance", kWhiteBalance},
      {"tervix.exposure", kEverySlider},
      {"tervix.levels", kLevels},
      {"tervix.channel_mixer", kMixer}}},
    {"neutral node inside",
     {{"tervix.white_balance", kWhiteBalance},
      {"tervix.exposure", {}},
      {"tervix.levels", kLevels},
      {"tervix.channel_mixer", kMixer}}},
    {"every node neutral", {{"tervix.exposure", {}}, {"tervix.levels", {}}}},
    {"disabled node inside",
     {{"tervix.exposure", kEverySlider},
      {"tervix.levels", kLevels, false},
      {"tervix.channel_mixer", kMixer}}},
    {"masked node inside",
     {{"tervix.exposure", kEverySlider},
      {"tervix.levels", kLevels, true, true},
      {"tervix.channel_mixer", kMixer}}},
    {"mask weight inside",
     {{"tervix.exposure", kEverySlider},
      {"tervix.levels", {{"gamma", P::Number(0.8)}, {"mask_weight", P::Number(0.5)}}},
      {"tervix.white_balance", kWhiteBalance}}},
    {"node read twice",
     {{"tervix.white_balance", kWhiteBalance},
      {"tervix.exposure", kEverySlider},
      {"tervix.levels", kLevels}},
     2},
};

// source "src" -> n1 -> ... -> n<count> (-> "sum", test.add with base n<shared>); "lum" is the
// source's luminance for masked links. Returns the id to render.
std::string build_chain(graph::Graph& g, const ChainCase& c) {
    (void)g.add_node(catalog_node("tervix.image_source", "src"));
    (void)g.add_node(catalog_node("tervix.luminance_extract", "lum"));
    EXPECT_TRUE(g.connect("src", "out", "lum", "in"));
    std::string prev = "src";
    for (std::size_t i = 0; i < c.links.size(); ++i) {
        const Link& link = c.links[i];
        graph::Node n = catalog_node(link.type, fmt::format("n{}", i + 1));
        for (const auto& [k, v] : link.params) n.params.insert_or_assign(k, v);
        n.enabled = link.enabled;
        EXPECT_TRUE(g.add_node(std::move(n)));
        EXPECT_TRUE(g.connect(prev, "out", fmt::format("n{}", i + 1), "in"));
        if (link.masked) {
            EXPECT_TRUE(g.connect("lum", "out", fmt::format("n{}", i + 1), "mask"));
        }
        prev = fmt::format("n{}", i + 1);
    }
    if (c.shared == 0) return prev;
    EXPECT_TRUE(g.add_node(make_node(
        "sum", "test.add", {{"in", PortKind::Image, false}, {"base", PortKind::Image, true}},
        {{"out", PortKind::Image, false}}, {{"gain", P::Number(0.5)}})));
    EXPECT_TRUE(g.connect(prev, "out", "sum", "in"));
    EXPECT_TRUE(g.connect(fmt::format("n{}", c.shared), "out", "sum", "base"));
    return "sum";
}

bool same_bits(const RgbaImage& a, const RgbaImage& b) {
    return a.width == b.width && a.height == b.height &&
           std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

TEST(PointwiseFusion, FusedChainsGiveTheBitsOfNodeByNodeAtAnyThreadCount) {
    ScopedTestBudget budget(1ull << 30);
    SourceTable sources;
    sources["src"] = RegisteredSource{varied_image(3100, 11), 1, false};
    for (const ChainCase& c : kCases) {
        graph::Graph g;
        const std::string target = build_chain(g, c);
        Executor one_by_one(test_ops());
        auto want = render_graph(one_by_one, g, target, sources);
        ASSERT_TRUE(want) << c.name << ": " << want.error().message();
        for (int threads : {1, 4}) {
            tbb::task_arena arena(threads);
            Executor fused(test_ops());
            fused.set_fuse_pointwise(true);
            std::optional<std::expected<RenderedValue, EngineError>> rendered;
            arena.execute([&] { rendered.emplace(render_graph(fused, g, target, sources)); });
            auto& got = *rendered;
            ASSERT_TRUE(got) << c.name << ": " << got.error().message();
            EXPECT_EQ(got->key, want->key) << c.name;
            EXPECT_TRUE(same_bits(**as_image(got->value), **as_image(want->value)))
                << c.name << " at " << threads << " threads";
            // Every node counts as evaluated once, fused or not.
            for (const auto& [id, count] : one_by_one.node_eval_counts)
                EXPECT_EQ(fused.node_eval_counts[id], count) << c.name << " " << id;
        }
    }
}

TEST(PointwiseFusion, AllNeutralChainHandsTheSourceBufferOn) {
    ScopedTestBudget budget;
    SourceTable sources;
    const SharedImage picture = varied_image(20, 3);
    sources["src"] = RegisteredSource{picture, 1, false};
    graph::Graph g;
    const std::string target = build_chain(g, kCases[2]);
    Executor ex;
    ex.set_fuse_pointwise(true);
    auto out = render_graph(ex, g, target, sources);
    ASSERT_TRUE(out);
    EXPECT_EQ(as_image(out->value)->get(), picture.get());
}

TEST(PointwiseFusion, OnlyTheLastNodeIsCachedAndCachedNodesAreNotFused) {
    ScopedTestBudget budget;
    SourceTable sources;
    sources["src"] = RegisteredSource{varied_image(40, 6), 1, false};
    graph::Graph g;
    (void)build_chain(g, kCases[0]);
    const auto key = [&](const char* id) { return *fresh_node_cache_key(g, id, sources); };
    Executor ex;
    ex.set_fuse_pointwise(true);

    ASSERT_TRUE(render_graph(ex, g, "n2", sources));
    EXPECT_TRUE(ex.results().contains(key("n2")));
    EXPECT_FALSE(ex.results().contains(key("n1")));
    EXPECT_EQ(ex.node_eval_counts["n1"], 1u);

    // n2 is cached now: the chain above n4 stops there, n1 and n2 are not evaluated again.
    auto last = render_graph(ex, g, "n4", sources);
    ASSERT_TRUE(last);
    EXPECT_EQ(ex.node_eval_counts["n1"], 1u);
    EXPECT_EQ(ex.node_eval_counts["n2"], 1u);
    EXPECT_EQ(ex.node_eval_counts["n3"], 1u);
    EXPECT_EQ(ex.node_eval_counts["n4"], 1u);
    EXPECT_TRUE(ex.results().contains(key("n4")));
    EXPECT_FALSE(ex.results().contains(key("n3")));
    EXPECT_TRUE(ex.pending_consumers.empty());

    // A second render is served from the cache.
    const auto hits = ex.cache_hits;
    auto again = render_graph(ex, g, "n4", sources);
    ASSERT_TRUE(again);
    EXPECT_EQ(ex.cache_hits, hits + 1);
    EXPECT_EQ(value_buffer(again->value), value_buffer(last->value));
}

// Levels reads its table of one channel in frames of kLevelsTableLeastPixels or more and computes
// the formula in smaller ones; the count is the whole frame's, so a band of a large frame reads the
// table as the full frame does.
TEST(PointwiseFusion, LevelsReadsItsTableOnlyInLargeFrames) {
    const graph::ParamMap params{
        {"black", P::Number(0.08)}, {"gamma", P::Number(1.3)}, {"black_soft", P::Number(20)}};
    const SharedImage in = varied_image(61, 7);
    std::vector<SharedImage> outs;
    for (const std::uint64_t frame : {kLevelsTableLeastPixels - 1, kLevelsTableLeastPixels}) {
        const bool table = frame >= kLevelsTableLeastPixels;
        const LevelsSettings s = levels_settings(params, table);
        ASSERT_EQ(s.table != nullptr, table);
        const PointwiseStep step = levels_step(params, frame);
        outs.push_back(run_pointwise_steps(in, {&step, 1}));
        std::uint64_t differing = 0;
        for (std::uint64_t i = 0; i < in->pixel_count(); ++i) {
            const RgbaPixel want = levels_pixel(s, in->pixel(i % in->width, i / in->width));
            differing +=
                std::memcmp(want.data(), outs.back()->data.data() + 4 * i, sizeof(float) * 4) != 0;
        }
        EXPECT_EQ(differing, 0u) << frame;
    }
    // The table is within its tolerance of the formula, not always on the same float.
    EXPECT_NE(std::memcmp(outs[0]->data.data(), outs[1]->data.data(),
                          outs[0]->data.size() * sizeof(float)),
              0);
}

TEST(PointwiseFusion, TheFramePixelsOfABandAreTheWholeFrames) {
    const SharedImage band = varied_image(3000, 4);
    EXPECT_EQ(pointwise_frame_pixels(*band), 12000u);
    {
        BandFrameGuard frame(BandFrame{3000, 2000, 400, 4, false, false});
        EXPECT_EQ(pointwise_frame_pixels(*band), 6000000u);
    }
    EXPECT_EQ(pointwise_frame_pixels(*band), 12000u);
}

TEST(PointwiseFusion, TheTableNamesOnlyOperationsWithSteps) {
    const std::pair<const char*, PreparePointwise> kSteps[] = {
        {"tervix.white_balance", white_balance_step},
        {"tervix.exposure", exposure_step},
        {"tervix.levels", levels_step},
        {"tervix.channel_mixer", channel_mixer_step},
    };
    for (const auto& [type, step] : kSteps) EXPECT_EQ(find_pointwise(type), step) << type;
    // Every operation with a step is per-pixel: fusing it keeps every pixel where it was.
    for (const OpFacts& row : op_table()) {
        if (row.pointwise) {
            EXPECT_EQ(row.band_class, kOpPerPixel) << row.id;
        }
    }
    EXPECT_EQ(find_pointwise("tervix.channel_gain"), nullptr);  // weighted by an image input
    EXPECT_EQ(find_pointwise("tervix.exposure "), nullptr);
}

}  // namespace
}  // namespace tervix::engine::test
