#include "engine/cache_key.h"

#include <cmath>
#include <unordered_set>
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
    const graph::Node* node = nullptr;
    Fnv1a hash;
    std::size_t port = 0;
};

// The node's own part of its key (type, parameters, enabled flag, sources, LUT file stamp), or
// NodeNotFound / InvalidParam / NoSource.
WalkEntry<std::uint64_t, KeyFrame> enter_key(const graph::Graph& graph, std::string_view node_id,
                                             const SourceTable& sources, const KeyMemo& memo) {
    if (auto it = memo.find(node_id); it != memo.end()) return it->second;
    const graph::Node* node = graph.node(node_id);
    if (!node) return EngineError::node_not_found(node_id);

    for (const auto& [name, value] : node->params)
        if (const double* n = value.as_number(); n && !std::isfinite(*n))
            return EngineError::invalid_param(node->id, name, "must be a finite number");

    KeyFrame frame{node, {}, 0};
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
WalkStep<std::uint64_t> step_key(const graph::Graph& graph, const SourceTable& sources,
                                 KeyMemo& memo, KeyFrame& frame,
                                 std::optional<std::uint64_t>& produced) {
    const graph::Node& node = *frame.node;
    Fnv1a& h = frame.hash;
    for (; frame.port < node.inputs.size(); ++frame.port) {
        const graph::PortSpec& port = node.inputs[frame.port];
        const graph::Wire* wire = graph.wire_into(node.id, port.name);
        if (!wire) {
            if (port.optional) continue;
            return EngineError::input_not_connected(node.id, port.name);
        }
        if (is_evaluated_wire(graph, *wire)) {
            if (!produced) return NeedProducer{wire->from_node};
            h.text(port.name);
            h.u64(*produced);
            produced.reset();
        } else {
            h.text(port.name);
            h.text("@planted-port");
            const RegisteredSource* entry =
                hash_registered_source(h, sources, wire->from_node + "@" + wire->from_port);
            h.byte(entry && entry->measured ? 1 : 0);
        }
    }
    memo.emplace(node.id, h.h);
    return h.h;
}

}  // namespace

std::expected<std::uint64_t, EngineError> node_cache_key(const graph::Graph& graph,
                                                         std::string_view node_id,
                                                         const SourceTable& sources,
                                                         KeyMemo& memo) {
    return walk_producers_first<std::uint64_t, KeyFrame>(
        node_id, [&](std::string_view id) { return enter_key(graph, id, sources, memo); },
        [&](KeyFrame& frame, std::optional<std::uint64_t>& produced) {
            return step_key(graph, sources, memo, frame, produced);
        });
}

std::expected<std::uint64_t, EngineError> fresh_node_cache_key(const graph::Graph& graph,
                                                               std::string_view node_id,
                                                               const SourceTable& sources) {
    KeyMemo memo;
    return node_cache_key(graph, node_id, sources, memo);
}

TextMap<std::uint64_t> count_pending_consumers(const graph::Graph& graph,
                                               std::string_view node_id) {
    TextMap<std::uint64_t> counts;
    std::unordered_set<std::string_view> visited;
    std::vector<std::string_view> stack{node_id};
    while (!stack.empty()) {
        const std::string_view id = stack.back();
        stack.pop_back();
        if (!visited.insert(id).second) continue;
        const graph::Node* node = graph.node(id);
        if (!node) continue;
        for (const graph::PortSpec& port : node->inputs) {
            const graph::Wire* wire = graph.wire_into(node->id, port.name);
            if (!wire) continue;
            if (!is_evaluated_wire(graph, *wire)) continue;
            counts[wire->from_node] += 1;
            stack.push_back(wire->from_node);
        }
    }
    return counts;
}

}  // namespace tervix::engine
