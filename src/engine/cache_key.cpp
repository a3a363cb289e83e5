#include "engine/cache_key.h"

#include <cmath>
#include <span>
#include <vector>

#include "engine/graph_walk.h"
#include "engine/op_table.h"
#include "engine/ops/lut.h"

namespace tervix::engine {

namespace {

// Looks the key text up and feeds it, a found byte and the stamp; returns the entry or null.
const RegisteredSource* hash_registered_source(Fnv1a& h, const SourceTable& sources,
                                               std::string_view key) {
    const RegisteredSource* entry = find_source(sources, key);
    h.text(key);
    h.byte(entry ? 1 : 0);
    h.u64(entry ? entry->stamp : 0);
    return entry;
}

}  // namespace

bool is_source_type(std::string_view type_id) {
    return (op_traits(type_id) & kServedFromSources) != 0;
}

bool takes_planted_raster(std::string_view type_id) {
    return (op_traits(type_id) & kPlantedRaster) != 0;
}

bool takes_normal_map(std::string_view type_id) {
    return (op_traits(type_id) & kNormalSource) != 0;
}

bool is_export_layer_port(const graph::Graph& graph, std::string_view node_id,
                          std::string_view port) {
    if (port != "image" && port != "mask") return false;
    const graph::Node* n = graph.node(node_id);
    return n && (op_traits(n->type_id) & kExportLayerPorts);
}

bool is_evaluated_wire(const graph::Graph& graph, const graph::Wire& wire) {
    return wire.from_port == "out" || is_export_layer_port(graph, wire.from_node, wire.from_port);
}

std::string planted_raster_key(const graph::Node& node) {
    auto it = node.params.find("planted_as");
    if (it != node.params.end())
        if (const std::string* t = it->second.as_text()) return *t;
    return node.id;
}

namespace {

// A node whose key is being hashed: the hash so far and the next input port to hash.
struct KeyFrame {
    NodeNumber number = kNoNode;
    const graph::Node* node = nullptr;
    Fnv1a hash;
    std::size_t port = 0;
};

// The node's own part of its key (type, parameters, enabled flag, sources, LUT file stamp), or
// NodeNotFound / InvalidParam / NoSource.
WalkEntry<std::uint64_t, KeyFrame> enter_key(const GraphIndex& index, NodeNumber number,
                                             const SourceTable& sources, const IndexedKeys& keys) {
    if (const auto& known = keys.of[number]) return *known;
    const graph::Node* node = index.nodes[number];
    if (!node) return EngineError::node_not_found(index.ids[number]);

    for (const auto& [name, value] : node->params)
        if (const double* n = value.as_number(); n && !std::isfinite(*n))
            return EngineError::invalid_param(node->id, name, "must be a finite number");

    KeyFrame frame{number, node, {}, 0};
    Fnv1a& h = frame.hash;
    h.text(node->type_id);
    h.text(node->params_json());
    h.byte(node->enabled ? 1 : 0);

    const std::uint16_t traits = op_traits(node->type_id);
    if (traits & kServedFromSources) {
        const RegisteredSource* entry = find_source(sources, node->id);
        if (!entry) return EngineError::no_source(node->id);
        h.text(node->id);
        h.u64(entry->stamp);
    } else if (traits & kPlantedRaster) {
        hash_registered_source(h, sources, planted_raster_key(*node));
    }
    if (traits & kNormalSource) hash_registered_source(h, sources, node->id + "@normal");
    if (traits & kLutFileStamp) {
        const LutFileStamp file = lut_file_stamp(node->params);
        h.byte(file.reads_file ? 1 : 0);
        h.byte(file.found ? 1 : 0);
        h.u64(file.stamp);
    }
    return frame;
}

// Hashes the frame's inputs in port order: an evaluated input by its producer's key (asked for
// first), a planted one by its source entry. Finishes with the key, memoised.
WalkStep<std::uint64_t> step_key(const GraphIndex& index, const SourceTable& sources,
                                 IndexedKeys& keys, KeyFrame& frame,
                                 std::optional<std::uint64_t>& produced) {
    const std::span<const IndexedInput> inputs = node_inputs(index, frame.number);
    Fnv1a& h = frame.hash;
    for (; frame.port < inputs.size(); ++frame.port) {
        const IndexedInput& input = inputs[frame.port];
        if (!input.wire) {
            if (input.port->optional) continue;
            return EngineError::input_not_connected(frame.node->id, input.port->name);
        }
        if (input.evaluated) {
            if (!produced) return NeedProducer{input.producer};
            h.text(input.port->name);
            h.u64(*produced);
            produced.reset();
        } else {
            h.text(input.port->name);
            h.text("@planted-port");
            const RegisteredSource* entry = hash_registered_source(
                h, sources, input.wire->from_node + "@" + input.wire->from_port);
            h.byte(entry && entry->measured ? 1 : 0);
        }
    }
    keys.of[frame.number] = h.h;
    keys.known += 1;
    return h.h;
}

}  // namespace

IndexedKeys no_keys_yet(const GraphIndex& index) {
    return IndexedKeys{std::vector<std::optional<std::uint64_t>>(node_count(index)), 0};
}

std::expected<std::uint64_t, EngineError> indexed_node_key(const GraphIndex& index,
                                                           NodeNumber node,
                                                           const SourceTable& sources,
                                                           IndexedKeys& keys) {
    return walk_producers_first<std::uint64_t, KeyFrame>(
        node, [&](NodeNumber n) { return enter_key(index, n, sources, keys); },
        [&](KeyFrame& frame, std::optional<std::uint64_t>& produced) {
            return step_key(index, sources, keys, frame, produced);
        });
}

std::expected<std::uint64_t, EngineError> node_cache_key(const graph::Graph& graph,
                                                         std::string_view node_id,
                                                         const SourceTable& sources,
                                                         KeyMemo& memo) {
    if (auto it = memo.find(node_id); it != memo.end()) return it->second;
    // The walk runs over an index of what the node reads, its keys seeded from the memo and the
    // new ones handed back to it (also when the walk fails part way).
    const GraphIndex index = index_graph(graph, node_id);
    IndexedKeys keys = no_keys_yet(index);
    for (std::size_t n = 0; n < node_count(index); ++n) {
        if (auto it = memo.find(index.ids[n]); it != memo.end()) {
            keys.of[n] = it->second;
            keys.known += 1;
        }
    }
    auto key = indexed_node_key(index, index.root, sources, keys);
    for (std::size_t n = 0; n < node_count(index); ++n)
        if (keys.of[n]) memo.try_emplace(std::string(index.ids[n]), *keys.of[n]);
    return key;
}

std::expected<std::uint64_t, EngineError> fresh_node_cache_key(const graph::Graph& graph,
                                                               std::string_view node_id,
                                                               const SourceTable& sources) {
    const GraphIndex index = index_graph(graph, node_id);
    IndexedKeys keys = no_keys_yet(index);
    return indexed_node_key(index, index.root, sources, keys);
}

TextMap<std::uint64_t> count_pending_consumers(const graph::Graph& graph,
                                               std::string_view node_id) {
    const GraphIndex index = index_graph(graph, node_id);
    TextMap<std::uint64_t> counts;
    for (std::size_t n = 0; n < node_count(index); ++n)
        if (index.pending_reads[n] != 0) counts.emplace(index.ids[n], index.pending_reads[n]);
    return counts;
}

}  // namespace tervix::engine
