// The CPU graph executor: renders one output of an edit graph at full frame, depth-first on the
// calling thread, evaluating every node once and keeping finished results in a content-keyed
// result cache, so that a later render of the same or an edited graph re-evaluates only what
// changed. A render reserves its estimated memory first, polls a cancel check before each node,
// and turns a memory refusal thrown anywhere inside an operation (also on a pool worker) back
// into EngineError::Memory.
//
// An executor is used by one thread at a time. Cached buffers are shared and immutable, so values
// handed out may be read on other threads while the executor goes on.
//
// Operations come from the joined operation families (engine/dispatch.h); an executor may be
// handed extra rows that answer before them (test and benchmark operations). The rows travel with
// the executor's evaluation as data, so an evaluation on any thread sees the same rows.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "engine/cache_key.h"
#include "engine/errors.h"
#include "engine/graph_index.h"
#include "engine/node_stats.h"
#include "engine/node_value.h"
#include "engine/op_context.h"
#include "graph/graph.h"

namespace tervix::engine {

// Total evaluation time of a node.
struct NodeTiming {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;  // below 1,000,000,000
};

// Answers true when the render should stop; called on the rendering thread.
using CancelCheck = std::function<bool()>;

class Executor {
public:
    // `extra_ops`: rows looked up before the joined families, by exact id; the caller keeps them
    // alive as long as the executor.
    explicit Executor(std::span<const OpRow> extra_ops = {}) : extra_ops_(extra_ops) {}

    // ---- settings ----
    // Installs the check (an empty function removes it).
    void set_cancel_check(CancelCheck check) { cancel_check_ = std::move(check); }
    // Sets the byte limit and trims at once, least recently used first, keeping at least one.
    void set_cache_limit(std::uint64_t bytes);
    std::optional<std::uint64_t> cache_limit() const { return cache_limit_; }
    // True when a check is installed and answers true.
    bool cancel_requested() const { return cancel_check_ && cancel_check_(); }
    // The rows handed at construction.
    std::span<const OpRow> extra_ops() const { return extra_ops_; }
    // Fusing (off by default): a node of a pointwise operation (engine/pointwise.h) whose input
    // comes from a chain of such nodes, each read by no other node of the render and not cached,
    // runs the whole chain row block by row block into one new image. Only the last node's
    // result is cached: for renders that want no intermediate result again (exports, a fresh
    // executor), not for an editing session that re-renders after changing a node in the middle.
    // The pixels are the same bits as evaluating the nodes one at a time.
    void set_fuse_pointwise(bool on) { fuse_pointwise_ = on; }
    bool fuse_pointwise() const { return fuse_pointwise_; }

    // ---- result cache ----
    // Releases every cached result; limit, statistics, stamps and the check stay.
    void clear_cache();
    // A new reference to the cached value, or none; does not touch the use order.
    std::optional<NodeValue> cached_result(std::uint64_t key) const;
    // Stores (replacing) and touches; does not trim.
    void store_result(std::uint64_t key, NodeValue value);
    // Gives the key the next use stamp.
    void touch(std::uint64_t key);
    // After a store under a limit: drops least recently used results, never `just_stored` nor a
    // protected key, until the cached bytes fit. `protected_keys` is any set of keys with
    // contains(key).
    template <class KeySet>
    void trim_after_store(std::uint64_t just_stored, const KeySet& protected_keys);
    void trim_after_store(std::uint64_t just_stored,
                          const std::unordered_set<std::uint64_t>& protected_keys) {
        trim_after_store<std::unordered_set<std::uint64_t>>(just_stored, protected_keys);
    }

    const std::unordered_map<std::uint64_t, NodeValue>& results() const { return results_; }
    const std::unordered_map<std::uint64_t, std::uint64_t>& use_order() const { return use_order_; }
    // Sum of the byte sizes of the cached values, each result counted by its own value even when
    // it shares its buffer with another result (a pass-through node's result is its input's
    // buffer); a running total. The cache limit holds this sum.
    std::uint64_t cached_bytes() const { return cached_bytes_; }
    std::uint64_t use_stamp() const { return use_stamp_; }

    // ---- statistics and per-render state (maintained by the evaluation) ----
    // By node id; a render adds its figures when it ends, whether it succeeded or not.
    NodeStats<std::uint64_t> node_eval_counts;
    NodeStats<NodeTiming> node_timings;
    std::uint64_t cache_hits = 0;
    // By the number of the current render's index (engine/graph_index.h): the evaluated wires
    // that have yet to read the node's output. Empty between renders.
    std::vector<std::uint32_t> pending_consumers;

private:
    void remove(std::uint64_t key);

    std::optional<std::uint64_t> cache_limit_;
    std::unordered_map<std::uint64_t, NodeValue> results_;
    std::unordered_map<std::uint64_t, std::uint64_t> use_order_;  // key -> stamp
    std::map<std::uint64_t, std::uint64_t> by_stamp_;             // stamp -> key, oldest first
    std::uint64_t cached_bytes_ = 0;
    std::uint64_t use_stamp_ = 0;
    CancelCheck cancel_check_;
    std::span<const OpRow> extra_ops_;
    bool fuse_pointwise_ = false;
};

template <class KeySet>
void Executor::trim_after_store(std::uint64_t just_stored, const KeySet& protected_keys) {
    if (!cache_limit_) return;
    const std::uint64_t limit = *cache_limit_;
    auto it = by_stamp_.begin();
    while (it != by_stamp_.end() && cached_bytes_ > limit) {
        const std::uint64_t key = it->second;
        ++it;
        if (key == just_stored || protected_keys.contains(key)) continue;
        remove(key);
    }
}

// A rendered value and its cache key.
struct RenderedValue {
    NodeValue value;
    std::uint64_t key = 0;
};

// ---- the render boundary ----

// Renders a node's "out" value: reserves the estimate under "graph render and intermediates",
// evaluates, and leaves the reservation on every exit. A MemoryError thrown inside becomes
// EngineError::Memory; any other exception passes through unchanged.
std::expected<RenderedValue, EngineError> render_graph(Executor& executor,
                                                       const graph::Graph& graph,
                                                       std::string_view node_id,
                                                       const SourceTable& sources);

struct OutputRef {
    std::string node;
    std::string port;
};
struct RenderedOutput {
    NodeValue value;
    std::optional<std::uint64_t> key;  // none for a planted port
};
// Port "out" (and "image"/"mask" of an export layer) through render_graph; any other port gives
// its registered mask without rendering.
std::expected<RenderedOutput, EngineError> render_node_output(Executor& executor,
                                                              const graph::Graph& graph,
                                                              const OutputRef& output,
                                                              const SourceTable& sources);

struct EvalFailed {
    EngineError error;
};
struct EvalOutOfMemory {
    MemoryError error;
};
using EvalOutcome = std::variant<RenderedValue, EvalFailed, EvalOutOfMemory>;

// The evaluation of the index's output over `keys` (the keys of this index and source table
// gathered so far); a thrown MemoryError becomes EvalOutOfMemory, any other exception continues
// unchanged.
EvalOutcome evaluate_catching_memory_errors(Executor& executor, const GraphIndex& index,
                                            const SourceTable& sources, IndexedKeys& keys);

// ---- the recursive step ----

// Cancel check, key, cache hit or gathering (evaluated inputs by recursion, planted ones from the
// source table), the node-level mask wrapper, store, trim; for the index's output.
std::expected<RenderedValue, EngineError> evaluate_node(Executor& executor,
                                                        const GraphIndex& index,
                                                        const SourceTable& sources,
                                                        IndexedKeys& keys);

// Touches the cached ancestors of a node served from the cache (each once).
void touch_cached_inputs(Executor& executor, const GraphIndex& index, NodeNumber node,
                         const SourceTable& sources, IndexedKeys& keys);

// Registers every cached result with the thread's current budget.
void retain_executor_buffers(const Executor& executor);

}  // namespace tervix::engine
