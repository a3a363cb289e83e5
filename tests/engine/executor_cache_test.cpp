// The executor's result cache: shared inputs, awaited results, limits, the running total and
// the keys.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "engine/executor.h"
#include "executor_fixtures.h"
#include "executor_test_fixture.h"

namespace tervix::engine::test {
namespace {

graph::Node two_input_gain(std::string id) {
    return make_node(std::move(id), "test.gain",
                     {{"in", PortKind::Image, false}, {"base", PortKind::Image, true}},
                     {{"out", PortKind::Image, false}});
}

TEST_F(ExecutorTest, SharedInputStaysCachedUntilItsLastConsumerRead) {
    // Diamond: n1 feeds b and c, which both feed j.
    graph::Graph g = gain_chain(1);
    (void)g.add_node(gain_node("b", 2.0));
    (void)g.add_node(gain_node("c", 3.0));
    (void)g.add_node(two_input_gain("j"));
    ASSERT_TRUE(g.connect("n1", "out", "b", "in"));
    ASSERT_TRUE(g.connect("n1", "out", "c", "in"));
    ASSERT_TRUE(g.connect("b", "out", "j", "in"));
    ASSERT_TRUE(g.connect("c", "out", "j", "base"));
    auto counts = count_pending_consumers(g, "j");
    EXPECT_EQ(counts.at("n1"), 2u);
    EXPECT_EQ(counts.at("b"), 1u);
    EXPECT_EQ(counts.at("src"), 1u);

    ex_.set_cache_limit(1);
    auto r = render_graph(ex_, g, "j", sources_);
    ASSERT_TRUE(r);
    EXPECT_EQ(evals("n1"), 1u);
    EXPECT_EQ(ex_.cache_hits, 1u);  // c read n1 from the cache
    ASSERT_EQ(ex_.results().size(), 1u);
    EXPECT_TRUE(ex_.results().contains(r->key));
}

// A diamond: src -> n1, whose result two branches read: b1 -> ... -> b<branch> (gain 2) into j's
// "in" and c (gain 3) into j's "base".
graph::Graph diamond(int branch, double c_gain = 3.0) {
    graph::Graph g = gain_chain(1);
    std::string prev = "n1";
    for (int i = 1; i <= branch; ++i) {
        std::string id = fmt::format("b{}", i);
        (void)g.add_node(gain_node(id, 2.0));
        (void)g.connect(prev, "out", id, "in");
        prev = id;
    }
    (void)g.add_node(gain_node("c", c_gain));
    (void)g.add_node(two_input_gain("j"));
    (void)g.connect("n1", "out", "c", "in");
    (void)g.connect(prev, "out", "j", "in");
    (void)g.connect("c", "out", "j", "base");
    return g;
}

// The keys of the listed nodes, in a set to compare with a cache's.
std::unordered_set<std::uint64_t> keys_of(const graph::Graph& g, const SourceTable& sources,
                                          std::initializer_list<const char*> ids) {
    std::unordered_set<std::uint64_t> keys;
    for (const char* id : ids) keys.insert(*fresh_node_cache_key(g, id, sources));
    return keys;
}

std::unordered_set<std::uint64_t> cached_keys(const Executor& ex) {
    std::unordered_set<std::uint64_t> keys;
    for (const auto& [key, value] : ex.results()) keys.insert(key);
    return keys;
}

// Every 8 x 4 result takes 512 bytes: a limit of n results is n x 512. Evaluation runs producers
// first in port order; each store drops the least recently used results until the cache fits,
// never the one just stored nor one that a node still to run in this render reads. The cases
// follow that rule store by store, so a protected set that drifts from the pending reads (a
// result dropped while awaited, or one kept after its last read) shows as a different cache.
TEST_F(ExecutorTest, AResultTwoNodesShareStaysCachedWhileTheOtherIsAwaited) {
    // b and c are the same gain over n1, so they share one key; j1 reads b and then x (whose store
    // trims the cache), j2 reads j1 and then c. c must find b's result still cached although b's
    // own reader is done.
    graph::Graph g = gain_chain(1);
    (void)g.add_node(gain_node("b", 2.0));
    (void)g.add_node(gain_node("c", 2.0));
    (void)g.add_node(gain_node("x", 5.0));
    (void)g.add_node(two_input_gain("j1"));
    (void)g.add_node(two_input_gain("j2"));
    ASSERT_TRUE(g.connect("n1", "out", "b", "in"));
    ASSERT_TRUE(g.connect("n1", "out", "c", "in"));
    ASSERT_TRUE(g.connect("n1", "out", "x", "in"));
    ASSERT_TRUE(g.connect("b", "out", "j1", "in"));
    ASSERT_TRUE(g.connect("x", "out", "j1", "base"));
    ASSERT_TRUE(g.connect("j1", "out", "j2", "in"));
    ASSERT_TRUE(g.connect("c", "out", "j2", "base"));

    ex_.set_cache_limit(1);
    auto r = render_graph(ex_, g, "j2", sources_);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(evals("b"), 1u);
    EXPECT_EQ(evals("c"), 0u);  // served b's result
    EXPECT_EQ(evals("x"), 1u);
    EXPECT_EQ(ex_.cache_hits, 2u);  // x read n1, c read b's result
    EXPECT_TRUE(ex_.results().contains(r->key));
}

TEST_F(ExecutorTest, FullCacheKeepsExactlyTheRecentAndTheAwaitedResults) {
    struct Case {
        const char* name;
        graph::Graph graph;
        const char* output;
        std::uint64_t results;
        std::initializer_list<const char*> cached;
        std::uint64_t hits;
    };
    const Case cases[] = {
        // A chain reads each result once, at once: only the last stores stay.
        {"chain of 6, room for 1", gain_chain(6), "n6", 1, {"n6"}, 0},
        {"chain of 6, room for 3", gain_chain(6), "n6", 3, {"n4", "n5", "n6"}, 0},
        {"chain of 6, room for 7", gain_chain(6), "n6", 7,
         {"src", "n1", "n2", "n3", "n4", "n5", "n6"}, 0},
        // n1 is read by b1, then by c (a cache hit that makes n1 recent again).
        {"diamond, room for 1", diamond(1), "j", 1, {"j"}, 1},
        {"diamond, room for 2", diamond(1), "j", 2, {"c", "j"}, 1},
        // The hit on n1 also touches src, cached under it, so src outlives n1.
        {"diamond, room for 3", diamond(1), "j", 3, {"src", "c", "j"}, 1},
        {"diamond, room for 4", diamond(1), "j", 4, {"n1", "src", "c", "j"}, 1},
        // n1 stays over the cache's room while the long branch runs past it.
        {"long branch, room for 1", diamond(3), "j", 1, {"j"}, 1},
        {"long branch, room for 2", diamond(3), "j", 2, {"c", "j"}, 1},
        {"long branch, room for 3", diamond(3), "j", 3, {"n1", "c", "j"}, 1},
        // b1 and c have one key: c is served b1's result, so it never reads n1, whose pending
        // read keeps it to the end of the render.
        {"twin branches, room for 1", diamond(1, 2.0), "j", 1, {"n1", "j"}, 1},
        // b2 is stored after b1's read and before c's: the key b1 and c share stays awaited.
        {"twin of a longer branch, room for 1", diamond(2, 2.0), "j", 1, {"n1", "j"}, 1},
    };
    for (const Case& c : cases) {
        Executor unlimited{test_ops()};
        auto expected = render_graph(unlimited, c.graph, c.output, sources_);
        ASSERT_TRUE(expected) << c.name;

        Executor ex{test_ops()};
        ex.set_cache_limit(c.results * 512);
        auto r = render_graph(ex, c.graph, c.output, sources_);
        ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        EXPECT_EQ(cached_keys(ex), keys_of(c.graph, sources_, c.cached)) << c.name;
        EXPECT_EQ(ex.cache_hits, c.hits) << c.name;
        for (const auto& [id, count] : ex.node_eval_counts)
            EXPECT_EQ(count, 1u) << c.name << ": " << id;
        EXPECT_EQ(r->key, expected->key) << c.name;
        const RgbaImage& got = **as_image(r->value);
        const RgbaImage& want = **as_image(expected->value);
        ASSERT_EQ(got.data.size(), want.data.size()) << c.name;
        EXPECT_EQ(std::memcmp(got.data.data(), want.data.data(), got.data.size() * sizeof(float)),
                  0)
            << c.name;
        EXPECT_TRUE(ex.pending_consumers.empty()) << c.name;
    }
}

TEST_F(ExecutorTest, AResultCachedByAnEarlierRenderIsKeptWhileThisRenderAwaitsIt) {
    // The first render leaves src, c and j, oldest first. Changing b1 makes b1 and j new; n1 runs
    // again over the cached src and its store finds the cache over its room with c the oldest
    // result. This render reads c later, so the old j goes and c stays: c is served from the
    // cache, never run again.
    ex_.set_cache_limit(3 * 512);
    const graph::Graph first = diamond(1);
    ASSERT_TRUE(render_graph(ex_, first, "j", sources_));
    ASSERT_EQ(cached_keys(ex_), keys_of(first, sources_, {"src", "c", "j"}));

    graph::Graph second = diamond(1);
    second.node_mut("b1")->params["gain"] = graph::ParamValue::Number(5.0);
    const std::uint64_t hits_before = ex_.cache_hits;
    auto r = render_graph(ex_, second, "j", sources_);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(cached_keys(ex_), keys_of(second, sources_, {"n1", "c", "j"}));
    EXPECT_EQ(ex_.cache_hits - hits_before, 2u);  // src for n1, c for j
    EXPECT_EQ(evals("c"), 1u);
    EXPECT_EQ(evals("n1"), 2u);
    EXPECT_EQ(evals("b1"), 2u);
    EXPECT_EQ(evals("j"), 2u);
}

TEST_F(ExecutorTest, SharedAncestorsAreWalkedOnceOnACacheHit) {
    // A ladder whose every level reads the level below twice: 2^40 paths, 41 nodes.
    graph::Graph g = gain_chain(1);
    std::string prev = "n1";
    for (int i = 0; i < 40; ++i) {
        std::string id = fmt::format("l{}", i);
        (void)g.add_node(two_input_gain(id));
        ASSERT_TRUE(g.connect(prev, "out", id, "in"));
        ASSERT_TRUE(g.connect(prev, "out", id, "base"));
        prev = id;
    }
    ASSERT_TRUE(render_graph(ex_, g, prev, sources_));
    auto again = render_graph(ex_, g, prev, sources_);
    ASSERT_TRUE(again);
    EXPECT_EQ(evals("l39"), 1u);
    EXPECT_EQ(ex_.results().size(), 42u);
}

TEST_F(ExecutorTest, RandomGraphsRenderTheSameUnderAnyCacheLimit) {
    std::uint32_t seed = 7;
    const auto next = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 8; ++round) {
        graph::Graph g = gain_chain(0);
        std::vector<std::string> ids{"src"};
        for (int i = 0; i < 30; ++i) {
            std::string id = "a";
            id += std::to_string(i);
            graph::Node n = make_node(
                id, "test.add", {{"in", PortKind::Image, false}, {"base", PortKind::Image, true}},
                {{"out", PortKind::Image, false}},
                {{"gain", graph::ParamValue::Number(0.5 + next(4))}});
            ASSERT_TRUE(g.add_node(std::move(n)));
            ASSERT_TRUE(g.connect(ids[next(ids.size())], "out", id, "in"));
            if (next(2) == 0) {
                ASSERT_TRUE(g.connect(ids[next(ids.size())], "out", id, "base"));
            }
            ids.push_back(id);
        }
        Executor unlimited{test_ops()};
        auto expected = render_graph(unlimited, g, ids.back(), sources_);
        ASSERT_TRUE(expected);
        for (std::uint64_t limit : {std::uint64_t{1}, std::uint64_t{600}}) {
            Executor limited{test_ops()};
            limited.set_cache_limit(limit);
            auto got = render_graph(limited, g, ids.back(), sources_);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->key, expected->key);
            const auto& a = **as_image(got->value);
            const auto& b = **as_image(expected->value);
            ASSERT_EQ(a.data.size(), b.data.size());
            for (std::size_t i = 0; i < a.data.size(); ++i) ASSERT_EQ(a.data[i], b.data[i]);
            // Awaited results are protected, so no node runs twice within one render.
            for (const auto& [id, count] : limited.node_eval_counts)
                EXPECT_EQ(count, 1u) << "round " << round << " node " << id;
        }
    }
}

TEST_F(ExecutorTest, SetCacheLimitZeroKeepsTheMostRecentResult) {
    graph::Graph g = gain_chain(2);
    auto r = render_graph(ex_, g, "n2", sources_);
    ASSERT_TRUE(r);
    ASSERT_EQ(ex_.results().size(), 3u);
    ex_.set_cache_limit(0);
    ASSERT_EQ(ex_.results().size(), 1u);
    EXPECT_TRUE(ex_.results().contains(r->key));
    EXPECT_EQ(ex_.use_order().size(), 1u);
    ex_.clear_cache();
    EXPECT_TRUE(ex_.results().empty());
    EXPECT_EQ(ex_.cached_bytes(), 0u);
}

TEST(ExecutorCache, RunningTotalAndLeastRecentlyUsedOrder) {
    Executor ex{test_ops()};
    const auto small = NodeValue{solid_image(1, 1, {1, 1, 1, 1})};  // 16 bytes
    const auto mid = NodeValue{solid_mask(4, 4, 1)};                // 64 bytes
    const auto big = NodeValue{solid_image(4, 4, {1, 1, 1, 1})};    // 256 bytes
    ex.store_result(1, small);
    ex.store_result(2, mid);
    ex.store_result(3, big);
    EXPECT_EQ(ex.cached_bytes(), 336u);
    ex.store_result(1, NodeValue{solid_mask(4, 4, 1)});  // replaced: 64 of its own instead of 16
    EXPECT_EQ(ex.cached_bytes(), 384u);
    EXPECT_EQ(ex.use_order().at(1), 4u);
    EXPECT_EQ(ex.use_stamp(), 4u);
    ASSERT_TRUE(ex.cached_result(2));
    EXPECT_EQ(ex.use_order().at(2), 2u);  // reading does not touch

    // Key 2 is the least recently used; trimming to 320 drops it alone.
    ex.set_cache_limit(320);
    EXPECT_FALSE(ex.results().contains(2));
    EXPECT_EQ(ex.cached_bytes(), 320u);
    // Touching 3 makes 1 the oldest.
    ex.touch(3);
    ex.set_cache_limit(300);
    EXPECT_FALSE(ex.results().contains(1));
    EXPECT_TRUE(ex.results().contains(3));
    // At least one result always stays.
    ex.set_cache_limit(0);
    EXPECT_EQ(ex.results().size(), 1u);
    EXPECT_EQ(ex.cached_bytes(), 256u);

    // After a store, the stored key and protected keys stay whatever their age.
    ex.clear_cache();
    EXPECT_EQ(ex.cached_bytes(), 0u);
    ex.store_result(10, big);
    ex.store_result(11, big);
    ex.store_result(12, small);
    ex.trim_after_store(12, {10});
    EXPECT_EQ(ex.results().size(), 2u);
    EXPECT_TRUE(ex.results().contains(10));
    EXPECT_TRUE(ex.results().contains(12));
    EXPECT_EQ(ex.cached_bytes(), 272u);
}

TEST(ExecutorCache, EveryResultCountsItsValueAlsoWhenItSharesTheBuffer) {
    Executor ex{test_ops()};
    const auto picture = NodeValue{solid_image(4, 4, {1, 1, 1, 1})};  // 256 bytes
    const auto other = NodeValue{solid_image(2, 2, {1, 1, 1, 1})};    // 64 bytes
    // A pass-through node's result is its input's buffer under a second key: both count.
    ex.store_result(1, picture);
    ex.store_result(2, picture);
    EXPECT_EQ(ex.cached_bytes(), 512u);
    // Replacing one share counts the new value instead of the old one.
    ex.store_result(2, other);
    EXPECT_EQ(ex.cached_bytes(), 320u);
    ex.store_result(2, picture);
    EXPECT_EQ(ex.cached_bytes(), 512u);
    // Storing the same value again under its key changes nothing.
    ex.store_result(1, picture);
    EXPECT_EQ(ex.cached_bytes(), 512u);
    ex.store_result(3, other);
    EXPECT_EQ(ex.cached_bytes(), 576u);
    // The limit holds the sum over the results: the oldest share goes although its buffer stays.
    ex.set_cache_limit(400);
    EXPECT_EQ(ex.results().size(), 2u);
    EXPECT_FALSE(ex.results().contains(2));
    EXPECT_EQ(ex.cached_bytes(), 320u);
    // After a store the same sum is trimmed: the stored key stays, the oldest other result goes.
    ex.store_result(4, picture);
    EXPECT_EQ(ex.cached_bytes(), 576u);
    ex.trim_after_store(4, std::unordered_set<std::uint64_t>{});
    EXPECT_EQ(ex.results().size(), 2u);
    EXPECT_TRUE(ex.results().contains(3));
    EXPECT_TRUE(ex.results().contains(4));
    EXPECT_EQ(ex.cached_bytes(), 320u);
    ex.clear_cache();
    EXPECT_EQ(ex.cached_bytes(), 0u);
}

TEST_F(ExecutorTest, CacheHitTouchesCachedAncestors) {
    graph::Graph g = gain_chain(3);
    ASSERT_TRUE(render_graph(ex_, g, "n3", sources_));
    KeyMemo memo;
    const auto k1 = *node_cache_key(g, "n1", sources_, memo);
    const auto k3 = *node_cache_key(g, "n3", sources_, memo);
    ASSERT_TRUE(render_graph(ex_, g, "n3", sources_));
    // The hit node is touched first, its ancestors after it.
    EXPECT_GT(ex_.use_order().at(k1), ex_.use_order().at(k3));
}

TEST_F(ExecutorTest, PlantedPortsComeFromTheSourceTable) {
    graph::Graph g;
    (void)g.add_node(catalog_node("tervix.depth_map", "d"));
    auto depth = solid_image(4, 2, {3.0f, 0, 0, 1});
    sources_["d@depth"] = RegisteredSource{depth, 9, true};
    auto out = render_node_output(ex_, g, {"d", "depth"}, sources_);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->key);
    const auto& m = **as_mask(out->value);
    EXPECT_EQ(m.width, 4u);
    EXPECT_FLOAT_EQ(m.data[0], 1.0f);
    EXPECT_TRUE(ex_.node_eval_counts.empty());

    // Unregistered planted port: a 0 x 0 mask.
    auto none = render_node_output(ex_, g, {"d", "other"}, sources_);
    ASSERT_TRUE(none);
    EXPECT_EQ(value_width(none->value), 0u);
}

TEST_F(ExecutorTest, ExportLayerPortsCarryTheEvaluatedLayer) {
    graph::Graph g = gain_chain(1);
    (void)g.add_node(catalog_node("tervix.export_layer", "L"));
    (void)g.add_node(gain_node("after", 2.0));
    ASSERT_TRUE(g.connect("n1", "out", "L", "image"));
    ASSERT_TRUE(g.connect("L", "image", "after", "in"));
    EXPECT_TRUE(is_export_layer_port(g, "L", "image"));
    EXPECT_TRUE(is_export_layer_port(g, "L", "mask"));
    EXPECT_FALSE(is_export_layer_port(g, "L", "alpha"));
    EXPECT_FALSE(is_export_layer_port(g, "n1", "image"));

    auto r = render_graph(ex_, g, "after", sources_);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(evals("L"), 1u);
    EXPECT_FLOAT_EQ((*as_image(r->value))->pixel(0, 0)[0], 1.0f);

    auto layer = render_node_output(ex_, g, {"L", "image"}, sources_);
    ASSERT_TRUE(layer);
    ASSERT_TRUE(layer->key);
    EXPECT_EQ(evals("L"), 1u);  // served from the cache
    EXPECT_EQ(value_width(layer->value), 8u);
}

TEST_F(ExecutorTest, CacheKeysFollowContentNotIds) {
    graph::Graph a = gain_chain(2);
    graph::Graph b;
    (void)b.add_node(
        make_node("src", "tervix.image_source", {}, {{"out", PortKind::Image, false}}));
    (void)b.add_node(gain_node("x"));
    (void)b.add_node(gain_node("y"));
    ASSERT_TRUE(b.connect("src", "out", "x", "in"));
    ASSERT_TRUE(b.connect("x", "out", "y", "in"));
    EXPECT_EQ(*fresh_node_cache_key(a, "n2", sources_), *fresh_node_cache_key(b, "y", sources_));

    // The source's stamp and the enabled flag enter the key.
    SourceTable other = sources_;
    other["src"].stamp = 8;
    EXPECT_NE(*fresh_node_cache_key(a, "n2", sources_), *fresh_node_cache_key(a, "n2", other));
    graph::Graph c = gain_chain(2);
    c.node_mut("n1")->enabled = false;
    EXPECT_NE(*fresh_node_cache_key(a, "n2", sources_), *fresh_node_cache_key(c, "n2", sources_));
}

TEST(CacheKey, PlantedPortWithoutEntryHashesItsFixedBytes) {
    graph::Graph g;
    auto consumer = make_node("m", "test.gain", {{"mask", PortKind::Mask, false}},
                              {{"out", PortKind::Image, false}});
    (void)g.add_node(catalog_node("tervix.depth_map", "d"));
    (void)g.add_node(consumer);
    ASSERT_TRUE(g.connect("d", "depth", "m", "mask"));
    SourceTable empty;
    Fnv1a h;
    h.text("test.gain");
    h.text(g.node("m")->params_json());
    h.byte(1);
    h.text("mask");
    h.text("@planted-port");
    h.text("d@depth");
    h.byte(0);
    h.u64(0);
    h.byte(0);
    EXPECT_EQ(*fresh_node_cache_key(g, "m", empty), h.h);
}

}  // namespace
}  // namespace tervix::engine::test
