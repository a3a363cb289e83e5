/*
 * Finds node types, ports and parameter declarations by name, makes nodes from types, and checks
 * parameter values against their declarations. from_type and check_param both start with
 * NodeRegistry::get and turn its null into UnknownNodeType. The lookups return pointers into the
 * searched object's own containers, so a result is valid only while that element stays in place.
 */
#include "graph/node.h"

#include <algorithm>

namespace tervix::graph {

namespace {

const PortSpec* find_port(const std::vector<PortSpec>& ports, std::string_view name) {
    auto it = std::ranges::find(ports, name, &PortSpec::name);
    return it == ports.end() ? nullptr : &*it;
}

}  // namespace

const ParamSpec* NodeType::param(std::string_view name) const {
    auto it = std::ranges::find(params, name, &ParamSpec::name);
    return it == params.end() ? nullptr : &*it;
}

std::expected<Node, GraphError> Node::from_type(const NodeRegistry& registry,
                                                std::string_view type_id, std::string id,
                                                bool creation_flag) {
    const NodeType* type = registry.get(type_id);
    if (type == nullptr)
        return std::unexpected(GraphError::unknown_node_type(std::string(type_id)));
    // Everything taken from the type is copied, so the node holds no pointer into the registry.
    // type_id comes from the type's own id field, not from the lookup key; insert does not compare
    // the two, so whoever fills the registry must keep them equal.
    return Node{.id = std::move(id),
                .type_id = type->id,
                .label = type->label,
                .inputs = type->inputs,
                .outputs = type->outputs,
                .params = default_params(type->params),
                .version = type->version,
                .enabled = true,
                .creation_flag = creation_flag};
}

std::string Node::params_json() const {
    // The qualifier is needed: inside this member the plain name would find the member itself,
    // which takes no argument.
    return graph::params_json(params);
}

const PortSpec* Node::input_port(std::string_view name) const {
    return find_port(inputs, name);
}

const PortSpec* Node::output_port(std::string_view name) const {
    return find_port(outputs, name);
}

const NodeType* NodeRegistry::get(std::string_view type_id) const {
    // The map's transparent comparator lets a string_view be searched without building a
    // std::string.
    auto it = types.find(type_id);
    return it == types.end() ? nullptr : &it->second;
}

std::optional<NodeType> NodeRegistry::insert(std::string id, NodeType type) {
    auto it = types.find(id);
    if (it == types.end()) {
        types.emplace(std::move(id), std::move(type));
        return std::nullopt;
    }
    // The old type must be moved out before the assignment overwrites it. The map element stays
    // where it is, so a pointer obtained earlier from get now sees the new type.
    std::optional<NodeType> old = std::move(it->second);
    it->second = std::move(type);
    return old;
}

std::expected<ParamValue, GraphError> NodeRegistry::check_param(std::string_view type_id,
                                                                std::string_view name,
                                                                ParamValue value) const {
    const NodeType* type = get(type_id);
    if (type == nullptr)
        return std::unexpected(GraphError::unknown_node_type(std::string(type_id)));
    const ParamSpec* spec = type->param(name);
    if (spec == nullptr) {
        return std::unexpected(
            GraphError::unknown_parameter(std::string(type_id), std::string(name)));
    }
    // Values are not converted: the text "5" for a number parameter is refused.
    if (value.kind() != spec->kind()) {
        return std::unexpected(GraphError::param_kind_mismatch(std::string(name), spec->kind()));
    }
    // Only the hard minimum of 0 is enforced; NaN is not below 0 and passes unchanged.
    if (const double* n = value.as_number(); n != nullptr && spec->hard_min() && *n < 0.0) {
        // The floor is 0, not the declared minimum: with min 0.5, -3 becomes 0 while 0.2 is kept.
        // With min -1 there is no hard minimum and -3 passes.
        return ParamValue::Number(0.0);
    }
    return value;
}

}  // namespace tervix::graph
