// Graphs far deeper than any thread's stack allows recursion for: a chain of a hundred thousand
// neutral exposure nodes is keyed, estimated, rendered and served from the cache on the calling
// thread and on a pool worker, and a chain too deep for the memory budget gets the memory refusal.
#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/banded.h"
#include "engine/cache_key.h"
#include "engine/estimate.h"
#include "engine/executor.h"
#include "engine/graph_walk.h"
#include "engine/memory.h"
#include "executor_fixtures.h"

namespace tervix::engine::test {
namespace {

constexpr int kDeepChain = 100'000;

std::string chain_id(int i) {
    return i == 0 ? std::string("src") : fmt::format("e{}", i);
}

// "src" -> "e1" -> ... -> "e<count>", every node a catalogue exposure at its neutral settings.
// Built once and shared by the tests below.
const graph::Graph& deep_exposure_chain() {
    static const graph::Graph chain = [] {
        graph::Graph g;
        EXPECT_TRUE(g.add_node(catalog_node("tervix.image_source", "src")));
        for (int i = 1; i <= kDeepChain; ++i) {
            EXPECT_TRUE(g.add_node(catalog_node("tervix.exposure", chain_id(i))));
            EXPECT_TRUE(g.connect(chain_id(i - 1), "out", chain_id(i), "in"));
        }
        return g;
    }();
    return chain;
}

SourceTable small_source() {
    SourceTable sources;
    sources["src"] = RegisteredSource{ramp_image(6, 3), 11, false};
    return sources;
}

struct DeepRender {
    std::expected<std::uint64_t, EngineError> key;
    std::expected<std::uint64_t, EngineError> estimate;
    std::expected<RenderedValue, EngineError> first;
    std::expected<RenderedValue, EngineError> again;
    std::uint64_t evaluated_nodes = 0;
    std::uint64_t hits_after_again = 0;
    std::thread::id thread;
};

// Keys, estimates and renders the top of the chain twice (the second from the cache) under a
// budget of its own, on whichever thread calls it.
DeepRender render_deep_chain() {
    ScopedTestBudget budget(1ull << 30);
    const graph::Graph& g = deep_exposure_chain();
    const SourceTable sources = small_source();
    const std::string top = chain_id(kDeepChain);
    Executor ex;
    DeepRender out;
    out.thread = std::this_thread::get_id();
    out.key = fresh_node_cache_key(g, top, sources);
    out.estimate = estimate_render_bytes(ex, g, top, sources);
    out.first = render_graph(ex, g, top, sources);
    out.evaluated_nodes = ex.node_eval_counts.size();
    out.again = render_graph(ex, g, top, sources);
    out.hits_after_again = ex.cache_hits;
    EXPECT_EQ(budget.budget->reserved_bytes(), 0u);
    return out;
}

void expect_rendered_whole(const DeepRender& r) {
    ASSERT_TRUE(r.key) << r.key.error().message();
    ASSERT_TRUE(r.estimate) << r.estimate.error().message();
    ASSERT_TRUE(r.first) << r.first.error().message();
    ASSERT_TRUE(r.again) << r.again.error().message();
    EXPECT_EQ(r.first->key, *r.key);
    EXPECT_GT(*r.estimate, 0u);
    EXPECT_EQ(r.evaluated_nodes, static_cast<std::uint64_t>(kDeepChain) + 1);
    EXPECT_EQ(r.hits_after_again, 1u);
    EXPECT_EQ(r.again->key, r.first->key);
    // Neutral exposure leaves every value as it was.
    const SharedImage source = ramp_image(6, 3);
    const SharedImage* image = as_image(r.first->value);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ((*image)->width, 6u);
    ASSERT_EQ((*image)->height, 3u);
    for (std::size_t i = 0; i < source->data.size(); ++i)
        ASSERT_NEAR((*image)->data[i], source->data[i], 1e-6f) << i;
}

TEST(DeepGraph, HundredThousandNodeChainRendersOnTheCallingThread) {
    expect_rendered_whole(render_deep_chain());
}

TEST(DeepGraph, HundredThousandNodeChainRendersOnAPoolWorker) {
    (void)deep_exposure_chain();
    // An enqueued task runs on a worker of the arena; this thread only waits for its answer.
    tbb::task_arena arena(2);
    std::promise<DeepRender> done;
    auto answer = done.get_future();
    arena.enqueue([&done] { done.set_value(render_deep_chain()); });
    const DeepRender r = answer.get();
    EXPECT_NE(r.thread, std::this_thread::get_id());
    expect_rendered_whole(r);
}

TEST(DeepGraph, HundredThousandNodeChainRendersInBands) {
    ScopedTestBudget budget(1ull << 30);
    const SourceTable sources = small_source();
    const std::vector<std::string> outputs = {chain_id(kDeepChain)};
    auto rows =
        choose_band_rows(deep_exposure_chain(), outputs, sources, 0, {kBandedAllowance, 1, false});
    ASSERT_TRUE(rows) << rows.error().message();
    std::uint64_t delivered = 0;
    auto report = render_banded(deep_exposure_chain(), outputs, sources, rows->value_or(1),
                                [&](std::uint64_t, std::uint64_t,
                                    const NodeValue& band) -> std::expected<void, EngineError> {
                                    delivered += value_height(band);
                                    return {};
                                });
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(delivered, 3u);
}

TEST(DeepGraph, ChainOnTopOfACachedDeepChainTouchesItsAncestorsAndRenders) {
    ScopedTestBudget budget(1ull << 30);
    graph::Graph g = deep_exposure_chain();
    const SourceTable sources = small_source();
    Executor ex;
    ASSERT_TRUE(render_graph(ex, g, chain_id(kDeepChain), sources));
    const std::uint64_t stamp = ex.use_stamp();
    // A new node reading the cached top: its input is served from the cache, and every cached
    // ancestor below it is touched (so the cache keeps them over older results).
    ASSERT_TRUE(g.add_node(catalog_node("tervix.exposure", "top")));
    ASSERT_TRUE(g.connect(chain_id(kDeepChain), "out", "top", "in"));
    auto top = render_graph(ex, g, "top", sources);
    ASSERT_TRUE(top) << top.error().message();
    EXPECT_EQ(ex.cache_hits, 1u);
    KeyMemo memo;
    auto bottom = node_cache_key(g, chain_id(1), sources, memo);
    ASSERT_TRUE(bottom);
    EXPECT_GT(ex.use_order().at(*bottom), stamp);
}

TEST(DeepGraph, ChainTooDeepForTheBudgetGetsTheMemoryRefusal) {
    // The first thousand frames of a walk are free; the stack's growth past them is reserved
    // from a budget that cannot hold it.
    ScopedTestBudget budget(16u << 10);
    const SourceTable sources = small_source();
    Executor ex;
    auto key = fresh_node_cache_key(deep_exposure_chain(), chain_id(kDeepChain), sources);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind, EngineError::Kind::Memory);
    EXPECT_NE(key.error().message().find(kGraphWalkLabel), std::string::npos)
        << key.error().message();
    auto rendered = render_graph(ex, deep_exposure_chain(), chain_id(kDeepChain), sources);
    ASSERT_FALSE(rendered);
    EXPECT_EQ(rendered.error().kind, EngineError::Kind::Memory);
    EXPECT_EQ(budget.budget->reserved_bytes(), 0u);
    // A chain within the free frames needs no reservation: its key is found under the same budget.
    graph::Graph shallow;
    ASSERT_TRUE(shallow.add_node(catalog_node("tervix.image_source", "src")));
    for (int i = 1; i <= 1000; ++i) {
        ASSERT_TRUE(shallow.add_node(catalog_node("tervix.exposure", chain_id(i))));
        ASSERT_TRUE(shallow.connect(chain_id(i - 1), "out", chain_id(i), "in"));
    }
    auto shallow_key = fresh_node_cache_key(shallow, chain_id(1000), sources);
    EXPECT_TRUE(shallow_key) << shallow_key.error().message();
}

}  // namespace
}  // namespace tervix::engine::test
