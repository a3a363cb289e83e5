/*
 * Steps through the wires into a node's "in" port with a cursor the caller holds, and spells
 * chosen parameters as a text key in which an absent number still leaves its mark.
 */
#include "app/lib/graph/node_lookups.h"

#include <variant>

#include "base/json.h"

namespace tervix::app {

const graph::Wire* find_wire_into_in(std::span<const graph::Wire> wires, std::size_t& position,
                                     std::string_view node_id) {
    while (position < wires.size()) {
        // The cursor moves before the test, so a call after a match resumes behind it instead of
        // returning the same wire again.
        const graph::Wire& wire = wires[position++];
        if (wire.to_node == node_id && wire.to_port == "in") return &wire;
    }
    return nullptr;
}

std::string node_analysis_key_part(const graph::ParamMap& params, std::string_view name) {
    const auto it = params.find(name);
    const double* number = it == params.end() ? nullptr : it->second.as_number();
    std::string part(name);
    if (number == nullptr) return part + "=None";
    return part + "=Some(" + json::float_text(*number, json::FloatLayout::Exponent) + ")";
}

// The order of `names` is part of the key, and an empty list gives just "tone|" for kind "tone".
std::string node_analysis_key(std::string_view kind, const graph::ParamMap& params,
                              std::span<const std::string_view> names) {
    std::string key(kind);
    key += '|';
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) key += ',';
        key += node_analysis_key_part(params, names[i]);
    }
    return key;
}

}  // namespace tervix::app
