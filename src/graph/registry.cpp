// Building node-type registries from the node-type tables.
#include <mutex>

#include "graph/node.h"
#include "graph/types_rows.h"

namespace tervix::graph {

namespace types {

// Only the fields that belong to the row's shape are read: a Number row with number 6, min 0 and
// max 30 becomes number(name, 6, 0, 30), and its flag, text and options are ignored.
ParamSpec make_spec(const ParamRow& row) {
    ParamSpec spec;
    switch (row.shape) {
        case RowShape::Number:
            spec = ParamSpec::number(row.name, row.number, row.min, row.max);
            break;
        case RowShape::Boolean:
            spec = ParamSpec::boolean(row.name, row.flag);
            break;
        case RowShape::Text:
            spec = ParamSpec::text(row.name, row.text);
            break;
        // A choice keeps its default in row.text, the same field that a text row uses, and adds
        // the list of accepted words.
        case RowShape::Choice:
            spec = ParamSpec::choice(row.name, row.text, row.options);
            break;
    }
    // Set after the switch because each case assigns a whole new spec, which would overwrite a
    // flag set earlier.
    spec.strict = row.strict;
    return spec;
}

std::vector<ParamSpec> make_specs(std::span<const ParamRow> rows) {
    std::vector<ParamSpec> specs;
    specs.reserve(rows.size());
    for (const auto& row : rows) specs.push_back(make_spec(row));
    return specs;
}

// The order of the four loops matters: params hold spans into out.options, and types hold spans
// into out.params and out.ports, so each vector must be complete before anything points into it. A
// later push_back that reallocates would leave those spans dangling. Text is not copied either;
// the views point into packed.text, which must outlive the result.
UnpackedCatalogue unpack_catalogue(const PackedCatalogueView& packed) {
    const auto text = [&](PackedText t) {
        return std::string_view(packed.text.data() + t.offset, t.size);
    };
    UnpackedCatalogue out;
    out.options.reserve(packed.options.size());
    for (const PackedText option : packed.options) out.options.push_back(text(option));
    out.params.reserve(packed.params.size());
    for (const PackedParam& p : packed.params) {
        out.params.push_back({.name = text(p.name),
                              .shape = p.shape,
                              .number = p.number,
                              .min = p.min,
                              .max = p.max,
                              .flag = p.flag,
                              .text = text(p.text),
                              .options = Options(out.options).subspan(p.first_option, p.options),
                              .strict = p.strict});
    }
    out.ports.reserve(packed.ports.size());
    for (const PackedPort& port : packed.ports)
        out.ports.push_back({text(port.name), port.kind, port.optional});
    out.types.reserve(packed.types.size());
    for (const PackedType& t : packed.types) {
        TypeRow row{.id = text(t.id), .label = text(t.label)};
        // Every segment slot is filled; one with a count of 0 becomes an empty span and adds no
        // parameters.
        for (std::size_t k = 0; k < kMaxSegments; ++k)
            row.params[k] =
                std::span<const ParamRow>(out.params).subspan(t.first_param[k], t.params[k]);
        row.inputs = std::span<const PortRow>(out.ports).subspan(t.first_input, t.inputs);
        row.outputs = std::span<const PortRow>(out.ports).subspan(t.first_output, t.outputs);
        out.types.push_back(row);
    }
    // The spans stay valid when the result is moved, since the vectors keep their buffers. The
    // spans in a copy would still point into the source's vectors.
    return out;
}

}  // namespace types

namespace {

using types::TypeRow;

std::vector<PortSpec> make_ports(std::span<const types::PortRow> rows) {
    std::vector<PortSpec> ports;
    ports.reserve(rows.size());
    for (const auto& row : rows) ports.push_back({std::string(row.name), row.kind, row.optional});
    return ports;
}

// Flattens the segments into one parameter list in segment order, so segments of 6 and 1 rows give
// 7 params after a single reservation. Names are copied into strings, so the NodeType does not
// depend on the row's text.
NodeType make_type(const TypeRow& row) {
    std::size_t total = 0;
    for (auto segment : row.params) total += segment.size();
    NodeType type{.id = std::string(row.id), .label = std::string(row.label)};
    type.params.reserve(total);
    for (auto segment : row.params) {
        for (const auto& param : segment) type.params.push_back(types::make_spec(param));
    }
    type.inputs = make_ports(row.inputs);
    type.outputs = make_ports(row.outputs);
    type.version = 1;
    return type;
}

// The node-type tables (graph/types_*.cpp) in build order.
using TypeTable = std::span<const TypeRow> (*)();
// A table that is not listed here never reaches the registry, and moving an entry changes the
// order in which types are inserted.
constexpr TypeTable kTypeTables[] = {
    types::tone_types,  types::filter_types, types::mask_types,
    types::color_types, types::layer_types,
};

}  // namespace

NodeRegistry build_node_registry() {
    NodeRegistry registry;
    for (TypeTable table : kTypeTables) {
        for (const TypeRow& row : table()) registry.insert(std::string(row.id), make_type(row));
    }
    return registry;
}

// All callers share this one registry by const reference, whereas build_node_registry makes a
// separate one on each call.
const NodeRegistry& engine_node_registry() {
    // A function-local static is built by its first caller; concurrent callers wait for it.
    static const NodeRegistry kRegistry = build_node_registry();
    return kRegistry;
}

}  // namespace tervix::graph
