// Content keys of node results and the small graph walks shared by the evaluation and the memory
// estimate.
//
// A node's key is 64-bit FNV-1a over its type id, its parameters as JSON, its enabled flag, its
// registered sources with their stamps, the modification stamp of a LUT node's .cube file and the
// keys of its evaluated inputs (planted inputs by their stamps and flags). The node id enters only
// for source nodes and through source lookups, so equal nodes with equal inputs share one cached
// result across renders and graphs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/errors.h"
#include "engine/graph_index.h"
#include "engine/node_value.h"
#include "graph/graph.h"

namespace tervix::engine {

// Node id to key, fresh for each render or key computation.
using KeyMemo = TextMap<std::uint64_t>;
// The keys of one index's nodes by number, filled in as the walks of a render key them.
struct IndexedKeys {
    std::vector<std::optional<std::uint64_t>> of;
    std::size_t known = 0;  // the entries filled
};
IndexedKeys no_keys_yet(const GraphIndex& index);

// ---- node kinds ----

// The operation table's traits, by type id (false for an id without a row):
// served from the source table (file, catalog, image source);
bool is_source_type(std::string_view type_id);
// takes a planted raster from the source table;
bool takes_planted_raster(std::string_view type_id);
// takes its normal map from the source table (key light).
bool takes_normal_map(std::string_view type_id);
// True when the port is "image" or "mask" and the node exists and is an export layer.
bool is_export_layer_port(const graph::Graph& graph, std::string_view node_id,
                          std::string_view port);
// A wire from port "out", or from "image" / "mask" of an export layer, carries the producer's
// evaluated value. Any other wire is planted: its mask comes from the source table.
bool is_evaluated_wire(const graph::Graph& graph, const graph::Wire& wire);
// The planted raster's key: the `planted_as` text, else the node id.
std::string planted_raster_key(const graph::Node& node);

// ---- keys ----

// The node's cache key (memoised), or NodeNotFound, InvalidParam ("must be a finite number"),
// NoSource, InputNotConnected.
std::expected<std::uint64_t, EngineError> node_cache_key(const graph::Graph& graph,
                                                         std::string_view node_id,
                                                         const SourceTable& sources, KeyMemo& memo);
// The same with a new empty memo.
std::expected<std::uint64_t, EngineError> fresh_node_cache_key(const graph::Graph& graph,
                                                               std::string_view node_id,
                                                               const SourceTable& sources);
// The key of an indexed node (memoised in `keys`), with the same errors.
std::expected<std::uint64_t, EngineError> indexed_node_key(const GraphIndex& index, NodeNumber node,
                                                           const SourceTable& sources,
                                                           IndexedKeys& keys);

// ---- walks ----

// For every producing node reachable from `node_id`, the number of evaluated wires reading it
// (the index's pending reads by id).
TextMap<std::uint64_t> count_pending_consumers(const graph::Graph& graph, std::string_view node_id);

// ---- FNV-1a ----

inline constexpr std::uint64_t kCacheKeyBasis = 14695981039346656037ull;
inline constexpr std::uint64_t kCacheKeyPrime = 1099511628211ull;

struct Fnv1a {
    std::uint64_t h = kCacheKeyBasis;

    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        std::uint64_t x = h;
        for (std::size_t i = 0; i < n; ++i) x = (x ^ p[i]) * kCacheKeyPrime;
        h = x;
    }
    void text(std::string_view s) { bytes(s.data(), s.size()); }
    void byte(std::uint8_t b) { h = (h ^ b) * kCacheKeyPrime; }
    // The 8 bytes, least significant first.
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }
};

}  // namespace tervix::engine
