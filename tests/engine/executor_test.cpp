/*
 * Renders small graphs of test operations and checks what ran, what came from the cache and how a
 * render ends when it is canceled, refused memory or stopped by an exception. Two counts are
 * compared: op_calls() counts real calls of the gain operation across all executors, while evals()
 * and node_eval_counts show what an executor recorded per node. Most cases render more than once
 * on the fixture's ex_, so the cache and statistics left by one render are the starting point of
 * the next. Cases that need an empty cache or another budget make their own Executor.
 */
#include "engine/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "engine/memory.h"
#include "engine/parallel.h"
#include "executor_fixtures.h"
#include "executor_test_fixture.h"
#include "worker_joins.h"

namespace tervix::engine::test {
namespace {

TEST_F(ExecutorTest, ChainEvaluatesOnceThenServesFromCache) {
    graph::Graph g = gain_chain(50);
    auto first = render_graph(ex_, g, "n50", sources_);
    ASSERT_TRUE(first) << first.error().message();
    for (int i = 1; i <= 50; ++i) EXPECT_EQ(evals(fmt::format("n{}", i)), 1u) << i;
    // The source counts as an evaluated node but never reaches gain_op, so there are 51
    // evaluations and 50 gain calls.
    EXPECT_EQ(evals("src"), 1u);
    EXPECT_EQ(op_calls().gain, 50);
    EXPECT_EQ(ex_.cache_hits, 0u);

    auto second = render_graph(ex_, g, "n50", sources_);
    ASSERT_TRUE(second);
    EXPECT_EQ(op_calls().gain, 50);
    // One hit, not 51: the lookup succeeds at the requested output, so no input has to be fetched.
    EXPECT_EQ(ex_.cache_hits, 1u);
    EXPECT_EQ(second->key, first->key);
    // The very same buffer is served, not an equal copy.
    EXPECT_EQ(value_buffer(second->value), value_buffer(first->value));
    EXPECT_TRUE(ex_.pending_consumers.empty());
    // Cached results keep counting against the budget after the render.
    for (const auto& [key, value] : ex_.results())
        EXPECT_TRUE(budget_->counts_retained(*as_image(value)));
    // Read while the cache still holds the chain. The buffer of n50 is shared by the cache, first
    // and second, so all three must let go before its bytes can return.
    const std::uint64_t free_with_cache = budget_->free_bytes();
    ex_.clear_cache();
    first->value = {};
    second->value = {};
    EXPECT_GT(budget_->free_bytes(), free_with_cache);
}

TEST_F(ExecutorTest, ChangedParameterReevaluatesOnlyDownstream) {
    graph::Graph g = gain_chain(50);
    ASSERT_TRUE(render_graph(ex_, g, "n50", sources_));
    // A node's key covers its parameters and its inputs' keys, so this edit gives n25 to n50 new
    // keys, 26 nodes, and leaves n1 to n24 as they were.
    g.node_mut("n25")->params["gain"] = graph::ParamValue::Number(2.0);
    auto again = render_graph(ex_, g, "n50", sources_);
    ASSERT_TRUE(again);
    for (int i = 1; i <= 50; ++i) EXPECT_EQ(evals(fmt::format("n{}", i)), i < 25 ? 1u : 2u) << i;
    EXPECT_EQ(op_calls().gain, 50 + 26);
    // n24 came from the cache, touched by the hit.
    const auto& img = **as_image(again->value);
    // The source's red is 0.5 and only n25 has a gain other than 1, so the output is 0.5 x 2.
    EXPECT_FLOAT_EQ(img.pixel(0, 0)[0], 1.0f);
}

TEST_F(ExecutorTest, CancelCheckEndsTheRender) {
    graph::Graph g = gain_chain(3);
    // True from the first poll, so the render ends before any operation is called.
    ex_.set_cancel_check([] { return true; });
    auto r = render_graph(ex_, g, "n3", sources_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "render canceled");
    EXPECT_EQ(op_calls().gain, 0);

    // Canceled between nodes: what finished stays cached, nothing after runs.
    int polls = 0;
    // The first five polls pass and every later one cancels. How many nodes that lets through
    // depends on how often the executor polls, so the check below only asks for fewer than all
    // three.
    ex_.set_cancel_check([&polls] { return ++polls > 5; });
    r = render_graph(ex_, g, "n3", sources_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, EngineError::Kind::Canceled);
    EXPECT_LT(op_calls().gain, 3);
    // Replaces the check that refers to the local polls, and lets the next render run to its end.
    ex_.set_cancel_check({});
    EXPECT_TRUE(render_graph(ex_, g, "n3", sources_));
}

TEST_F(ExecutorTest, MemoryRefusalInsideAnOperationBecomesEngineError) {
    graph::Graph g = gain_chain(1);
    (void)g.add_node(make_node("big", "test.alloc", {{"in", PortKind::Image, false}},
                               {{"out", PortKind::Image, false}},
                               {{"factor", graph::ParamValue::Number(1000.0)}}));
    ASSERT_TRUE(g.connect("n1", "out", "big", "in"));
    auto r = render_graph(ex_, g, "big", sources_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, EngineError::Kind::Memory);
    // rfind with position 0 matches only at the start, so this is a prefix test. The wording names
    // the image, which tells this refusal from the one made on the estimate for the whole render.
    EXPECT_EQ(r.error().message().rfind("Not enough memory for RGBA image", 0), 0u)
        << r.error().message();
    // The completed input stays cached; the failing node stored nothing.
    EXPECT_EQ(ex_.results().size(), 2u);
}

TEST_F(ExecutorTest, MemoryRefusalOnAPoolWorkerBecomesEngineError) {
    graph::Graph g = gain_chain(1);
    (void)g.add_node(make_node("w", "test.worker_alloc", {{"in", PortKind::Image, false}},
                               {{"out", PortKind::Image, false}}));
    ASSERT_TRUE(g.connect("n1", "out", "w", "in"));
    auto r = render_graph(ex_, g, "w", sources_);
    // Skips only when the render succeeded because no worker took part. If a worker did allocate
    // and the render still succeeded, the assertion below fails.
    if (r && !worker_ran_alloc()) GTEST_SKIP() << "the pool ran every chunk on the caller";
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, EngineError::Kind::Memory);
    EXPECT_TRUE(is_out_of_memory_text(r.error().message())) << r.error().message();
}

TEST_F(ExecutorTest, HandedOperationsAnswerOnPoolWorkers) {
    // Renders started on pool workers: the executor's rows travel with it, whatever the thread.
    const graph::Graph g = gain_chain(3);
    const auto caller = std::this_thread::get_id();
    // Atomic because several workers may finish a render at the same time.
    std::atomic<int> rendered{0};
    std::atomic<int> failed{0};
    WorkerJoins worker_joins;
    parallel_rows(16, 1, [&](std::uint64_t, std::uint64_t) {
        worker_joins();
        // The renders are left to the workers.
        if (std::this_thread::get_id() == caller) return;
        // Each chunk has its own executor and so an empty cache; only the graph and the source
        // table are shared, and both are just read.
        Executor ex{test_ops()};
        auto r = render_graph(ex, g, "n3", sources_);
        // (7, 3) is the last pixel of the 8 x 4 image, and unit gains leave the source's 0.5
        // unchanged.
        if (r && (*as_image(r->value))->pixel(7, 3)[0] == 0.5f)
            rendered += 1;
        else
            failed += 1;
    });
    if (rendered == 0 && failed == 0) GTEST_SKIP() << "the pool ran every chunk on the caller";
    EXPECT_EQ(failed, 0);
    // With no cache in common, every render calls all three gains: 5 renders make 15 calls.
    EXPECT_EQ(op_calls().gain, 3 * rendered);
}

TEST_F(ExecutorTest, OtherExceptionsPassThroughTheBoundary) {
    graph::Graph g = gain_chain(1);
    (void)g.add_node(make_node("t", "test.throw_text", {{"in", PortKind::Image, false}},
                               {{"out", PortKind::Image, false}}));
    ASSERT_TRUE(g.connect("n1", "out", "t", "in"));
    // Unlike a memory refusal, this exception is not turned into an EngineError but reaches the
    // caller as thrown.
    EXPECT_THROW((void)render_graph(ex_, g, "t", sources_), std::runtime_error);
    // The counts of awaited reads are cleared on the way out as well; left behind, they would
    // describe nodes of a render that is over.
    EXPECT_TRUE(ex_.pending_consumers.empty());
    // The executor stays usable.
    EXPECT_TRUE(render_graph(ex_, g, "n1", sources_));
}

TEST_F(ExecutorTest, EveryRenderAddsItsEvaluationsToTheHeldStatistics) {
    // Ids whose byte order differs from the chain's order (n10 before n2).
    graph::Graph g = gain_chain(12);
    ASSERT_TRUE(render_graph(ex_, g, "n12", sources_));
    // Twelve gain nodes and the source.
    ASSERT_EQ(ex_.node_eval_counts.size(), 13u);
    ASSERT_EQ(ex_.node_timings.size(), 13u);
    std::string previous;
    for (const auto& [id, count] : ex_.node_eval_counts) {
        EXPECT_EQ(count, 1u) << id;
        // The ids must come in strict byte order, n1, n10, n11, n12, n2 and so on, which also
        // rules out an id listed twice.
        EXPECT_LT(previous, id);
        EXPECT_NE(ex_.node_timings.find(id), ex_.node_timings.end()) << id;
        previous = id;
    }

    // Only what changed runs again, and its counts grow.
    graph::Node* n5 = g.node_mut("n5");
    n5->params["gain"] = graph::ParamValue::Number(2.0);
    ASSERT_TRUE(render_graph(ex_, g, "n12", sources_));
    EXPECT_EQ(evals("n4"), 1u);
    // n5 and the seven nodes below it have new keys. Their ids are already held, so the counts
    // grow and the number of entries does not.
    for (int i = 5; i <= 12; ++i) EXPECT_EQ(evals("n" + std::to_string(i)), 2u) << i;
    EXPECT_EQ(ex_.node_eval_counts.size(), 13u);

    // Another graph's ids join the held ones in their place (a gain of its own, so its result is
    // not the first chain's n3 from the cache).
    graph::Graph other = gain_chain(2);
    ASSERT_TRUE(other.add_node(gain_node("a0", 4.0)));
    ASSERT_TRUE(other.connect("n2", "out", "a0", "in"));
    ASSERT_TRUE(render_graph(ex_, other, "a0", sources_));
    EXPECT_EQ(evals("a0"), 1u);
    // "a0" sorts before "n1", so it has to appear at the front and not at the end where a plain
    // append would put it.
    EXPECT_EQ(ex_.node_eval_counts.begin()->first, "a0");
    EXPECT_EQ(ex_.node_eval_counts.size(), 14u);
}

TEST_F(ExecutorTest, AFailedRenderKeepsTheStatisticsOfWhatRan) {
    graph::Graph g = gain_chain(2);
    (void)g.add_node(make_node("t", "test.throw_text", {{"in", PortKind::Image, false}},
                               {{"out", PortKind::Image, false}}));
    ASSERT_TRUE(g.connect("n2", "out", "t", "in"));
    EXPECT_THROW((void)render_graph(ex_, g, "t", sources_), std::runtime_error);
    EXPECT_EQ(evals("src"), 1u);
    EXPECT_EQ(evals("n1"), 1u);
    EXPECT_EQ(evals("n2"), 1u);
    // An operation that throws is not counted as an evaluation.
    EXPECT_EQ(evals("t"), 0u);

    // Canceled once the changed n1 has run: n1 gains its second evaluation, nothing below runs.
    op_calls().gain = 0;
    ex_.set_cancel_check([] { return op_calls().gain >= 1; });
    graph::Graph chain = gain_chain(4);
    // The new gain gives n1 a new key. With the old one it would be served from the cache, and the
    // counter would not move at n1.
    chain.node_mut("n1")->params["gain"] = graph::ParamValue::Number(3.0);
    auto r = render_graph(ex_, chain, "n4", sources_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, EngineError::Kind::Canceled);
    EXPECT_EQ(evals("n1"), 2u);
    // This one evaluation is from the first render.
    EXPECT_EQ(evals("n2"), 1u);
    EXPECT_EQ(evals("n3"), 0u);
    // Counts and timings stay paired after an exception and after a cancel.
    EXPECT_EQ(ex_.node_eval_counts.size(), ex_.node_timings.size());
}

TEST(ExecutorBudget, EstimateAboveTheBudgetIsRefusedBeforeAnyPixel) {
    // The source is decoded outside the small budget; the render must fit inside it.
    SourceTable sources;
    // Made before the override below takes effect: 1000 x 1000 pixels of 16 bytes are 16,000,000
    // bytes, more than the 10,485,760 of the small budget.
    sources["src"] = RegisteredSource{solid_image(1000, 1000, {1, 1, 1, 1}), 1, false};
    auto budget = MemoryBudget::create(10ull << 20);
    MemoryBudgetOverride use(budget);
    // This test has no fixture, and the counter is shared by the process, so it is reset by hand.
    op_calls().gain = 0;
    graph::Graph g = gain_chain(2);
    Executor ex{test_ops()};
    auto r = render_graph(ex, g, "n2", sources);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, EngineError::Kind::Memory);
    EXPECT_EQ(r.error().message().rfind("Not enough memory for graph render and intermediates", 0),
              0u)
        << r.error().message();
    EXPECT_EQ(op_calls().gain, 0);
    EXPECT_TRUE(ex.node_eval_counts.empty());
    // A refused estimate must leave nothing reserved.
    EXPECT_EQ(budget->reserved_bytes(), 0u);
}

TEST_F(ExecutorTest, KeyErrorsStopTheRenderBeforeEvaluation) {
    struct Case {
        const char* name;
        // Edits a fresh graph and a copy of the source table, so no case sees the changes of
        // another.
        void (*edit)(graph::Graph&, SourceTable&);
        const char* message;
    };
    const Case cases[] = {
        {"nan parameter",
         [](graph::Graph& g, SourceTable&) {
             g.node_mut("n2")->params["gain"] = graph::ParamValue::Number(std::nan(""));
         },
         "invalid parameter 'gain' on node 'n2': must be a finite number"},
        {"missing source", [](graph::Graph&, SourceTable& s) { s.clear(); },
         "no source image registered for source node 'src'"},
        {"unconnected required port",
         [](graph::Graph& g, SourceTable&) { (void)g.disconnect_input("n1", "in"); },
         "required input 'in' on node 'n1' is not connected"},
    };
    for (const Case& c : cases) {
        graph::Graph g = gain_chain(2);
        SourceTable s = sources_;
        c.edit(g, s);
        Executor ex{test_ops()};
        auto r = render_graph(ex, g, "n2", s);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
        // Even nodes that are valid themselves, such as src and n1 in the first case, must not
        // have run: keys are worked out for the whole graph before the first evaluation.
        EXPECT_TRUE(ex.node_eval_counts.empty()) << c.name;
    }
    EXPECT_EQ(op_calls().gain, 0);
}

TEST_F(ExecutorTest, CacheLimitOfOneByteKeepsOnlyTheOutput) {
    graph::Graph g = gain_chain(5);
    // No result fits in one byte, but the one just stored is never dropped, so the cache ends with
    // n5 alone.
    ex_.set_cache_limit(1);
    auto r = render_graph(ex_, g, "n5", sources_);
    ASSERT_TRUE(r);
    ASSERT_EQ(ex_.results().size(), 1u);
    EXPECT_TRUE(ex_.results().contains(r->key));
    EXPECT_EQ(ex_.cached_bytes(), value_byte_size(r->value));
}

// A long chain over a cache that holds far fewer results than the chain has nodes, so every
// store trims: each node runs once, the cache never holds more than its limit allows, and the
// output is the chain's. (That its time grows in proportion to its length is
// BM_ChainOverFullCacheGrowth in bench/engine/executor_bench.cpp.)
TEST_F(ExecutorTest, AChainOverAFullCacheRunsEachNodeOnceWithinTheLimit) {
    constexpr int kNodes = 8000;
    const graph::Graph g = gain_chain(kNodes);
    // 8192 bytes, at 16 bytes a pixel, while the whole chain would need about 4 MB.
    ex_.set_cache_limit(16 * 8 * 4 * 16);  // sixteen 8 x 4 results
    auto r = render_graph(ex_, g, fmt::format("n{}", kNodes), sources_);
    ASSERT_TRUE(r) << r.error().message();
    // The source is not a gain call, so the count is exactly the chain's length; a result dropped
    // before its reader ran would push it higher.
    EXPECT_EQ(op_calls().gain, kNodes);
    EXPECT_LE(ex_.results().size(), 17u);
    EXPECT_EQ((*as_image(r->value))->pixel(7, 3)[0], 0.5f);
}

}  // namespace
}  // namespace tervix::engine::test
