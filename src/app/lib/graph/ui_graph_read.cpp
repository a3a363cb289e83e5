/*
 * Converts a parsed JSON value into graph, node and wire records, or into the first error met. The
 * public functions choose a mode by the constness of the value they pass, and one set of templates
 * serves both: const values are copied from, others are moved from. Records go through
 * read_fields, which matches members or array elements to field numbers and calls back with each
 * one; lists go through read_list, which calls the record readers in turn. Reserved region keys
 * are dropped where a node's parameters are read. Errors return upwards unchanged, and the partly
 * filled record is discarded.
 */
#include "app/lib/graph/ui_graph_read.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <type_traits>

#include "base/json_write.h"

namespace tervix::app {
namespace {

using json::JsonError;
using json::JsonResult;
using json::JsonValue;

// Both modes run one template: V is `const JsonValue` in place and `JsonValue` when consuming.
template <class V>
using ArrayOf = std::conditional_t<std::is_const_v<V>, const JsonValue::Array, JsonValue::Array>;
// Carries the constness of V over to the members, so the elements reached in a loop have type V
// again and the nested readers run in the same mode.
template <class V>
using ObjectOf = std::conditional_t<std::is_const_v<V>, const JsonValue::Object, JsonValue::Object>;

// A copy in place, a move when consuming.
template <class V, class X>
X take(std::conditional_t<std::is_const_v<V>, const X&, X&> x) {
    // V and X cannot be deduced from this parameter type, so callers write them out, as in take<V,
    // std::string>. After the move the source text is still valid but its content is unspecified.
    if constexpr (std::is_const_v<V>) {
        return x;
    } else {
        return std::move(x);
    }
}

std::unexpected<JsonError> fail(std::string message) {
    return std::unexpected(JsonError{std::move(message)});
}

// The names of a record's fields in order, its expectation and its array form's length text.
struct RecordShape {
    std::string_view expecting;      // "struct UiNode"
    std::string_view with_elements;  // "struct UiNode with 4 elements"
    // The position of a name here is the index given to read_field, and also its position in the
    // array form.
    std::span<const std::string_view> fields;
};

// The order is part of the format: graph_of, node_of and wire_of choose the target by index.
// Reordering or inserting a name means changing those callbacks and the element counts in the
// shapes below as well.
constexpr std::string_view kGraphFields[] = {"graph_id", "nodes", "connections"};
constexpr std::string_view kNodeFields[] = {"id", "type", "enabled", "params"};
constexpr std::string_view kWireFields[] = {"from", "to"};
constexpr RecordShape kGraphShape{"struct UiGraphWire", "struct UiGraphWire with 3 elements",
                                  kGraphFields};
constexpr RecordShape kNodeShape{"struct UiNode", "struct UiNode with 4 elements", kNodeFields};
constexpr RecordShape kWireShape{"struct UiConnection", "struct UiConnection with 2 elements",
                                 kWireFields};
constexpr std::string_view kTooLong = "fewer elements in array";
constexpr std::string_view kTuple = "a tuple of size 2";

// Reads a record's fields with read_field(index, value): members by name (others skipped, a
// field given twice refused, then the first unset field in field order missing), or elements by
// position (short: the invalid length at the first absent field; long: the element count).
template <class V, class ReadField>
JsonResult<void> read_fields(V& value, const RecordShape& shape, ReadField&& read_field) {
    const std::size_t n = shape.fields.size();
    if (auto* members = std::get_if<JsonValue::Object>(&value.data)) {
        // One mark per field, indexed like shape.fields, so a shape may have at most 8 fields; the
        // largest here has 4.
        bool set[8] = {};
        for (auto& member : static_cast<ObjectOf<V>&>(*members)) {
            const auto at = std::ranges::find(shape.fields, member.first);
            // Unknown names leave before the duplicate test, so a repeated unknown member is no
            // error.
            if (at == shape.fields.end()) continue;
            const auto i = static_cast<std::size_t>(at - shape.fields.begin());
            // Tested before reading, so a second "id" is refused as a duplicate even if its value
            // also has the wrong kind.
            if (set[i]) return fail(json::duplicate_field_message(*at));
            if (auto ok = read_field(i, member.second); !ok) return ok;
            set[i] = true;
        }
        // Runs only after all members were read, so a fault inside a present field is reported
        // ahead of a missing one.
        for (std::size_t i = 0; i < n; ++i) {
            if (!set[i]) return fail(json::missing_field_message(shape.fields[i]));
        }
        return {};
    }
    if (auto* items = std::get_if<JsonValue::Array>(&value.data)) {
        auto& elements = static_cast<ArrayOf<V>&>(*items);
        for (std::size_t i = 0; i < n; ++i) {
            // Tested inside the loop, so the elements present are read first and a fault in one of
            // them wins over the length. For a node given as ["a","t"], both texts are read, then
            // i = 2 equals the size and the message reports length 2.
            if (elements.size() == i)
                return fail(json::invalid_length_message(i, shape.with_elements));
            if (auto ok = read_field(i, elements[i]); !ok) return ok;
        }
        // The extra elements are never read. A node with 5 elements has its first four read and is
        // then refused with length 5.
        if (elements.size() > n)
            return fail(json::invalid_length_message(elements.size(), kTooLong));
        return {};
    }
    return std::unexpected(invalid_type_of(value, shape.expecting));
}

template <class V>
JsonResult<void> read_text(V& value, std::string& out) {
    // The pointer is const or not according to V, which is what lets take copy in one mode and
    // move in the other.
    auto* text = std::get_if<std::string>(&value.data);
    if (text == nullptr) return std::unexpected(invalid_type_of(value, "a string"));
    out = take<V, std::string>(*text);
    return {};
}

template <class V>
JsonResult<void> read_flag(V& value, bool& out) {
    const bool* flag = value.if_bool();
    if (flag == nullptr) return std::unexpected(invalid_type_of(value, "a boolean"));
    out = *flag;
    return {};
}

// An array read item by item with `item`; the first refusal is the list's.
template <class T, class V, class Item>
JsonResult<std::vector<T>> read_list(V& value, Item&& item) {
    auto* items = std::get_if<JsonValue::Array>(&value.data);
    if (items == nullptr) return std::unexpected(invalid_type_of(value, "a sequence"));
    std::vector<T> out;
    // The count is known beforehand, so the vector is allocated once and the records are not moved
    // again as it grows.
    out.reserve(items->size());
    for (auto& element : static_cast<ArrayOf<V>&>(*items)) {
        auto read = item(element);
        // Stops at the first refused element and drops the records read so far. In consuming mode
        // the earlier elements have already been emptied, so the caller cannot retry with the same
        // value.
        if (!read) return std::unexpected(std::move(read.error()));
        out.push_back(std::move(*read));
    }
    return out;
}

template <class V>
JsonResult<std::array<std::string, 2>> wire_end(V& value) {
    // A wire end has an array form only; an object is refused here, unlike for nodes and wires.
    auto* items = std::get_if<JsonValue::Array>(&value.data);
    if (items == nullptr) return std::unexpected(invalid_type_of(value, kTuple));
    auto& elements = static_cast<ArrayOf<V>&>(*items);
    std::array<std::string, 2> end;
    for (std::size_t i = 0; i < 2; ++i) {
        // The bound has to be tested before elements[i] is touched. ["a"] fails at i = 1 with
        // length 1, and ["a","b","c"] passes the loop and fails below with length 3.
        if (elements.size() == i) return fail(json::invalid_length_message(i, kTuple));
        if (auto ok = read_text(elements[i], end[i]); !ok) return std::unexpected(ok.error());
    }
    if (elements.size() > 2) return fail(json::invalid_length_message(elements.size(), kTooLong));
    return end;
}

template <class V>
JsonResult<JsonValue> node_params(V& value) {
    auto* members = std::get_if<JsonValue::Object>(&value.data);
    if (members == nullptr) return std::unexpected(invalid_type_of(value, "a map"));
    JsonValue::Object kept;
    if constexpr (std::is_const_v<V>) {
        // Filters while copying, so the values of reserved keys are never copied. The reservation
        // is an upper bound, since some members may be left out.
        kept.reserve(members->size());
        for (const auto& member : *members) {
            if (!is_reserved_region_param(member.first)) kept.push_back(member);
        }
    } else {
        // Takes the whole member list over first and then removes the reserved keys from it, so no
        // parameter value is copied. Both branches keep the remaining members in their order,
        // which the binary search in set_ui_param and erase_ui_param needs.
        kept = std::move(*members);
        std::erase_if(kept,
                      [](const auto& member) { return is_reserved_region_param(member.first); });
    }
    return JsonValue{std::move(kept)};
}

template <class V>
JsonResult<UiNode> node_of(V& value) {
    UiNode out;
    // The callback fills out by reference as fields arrive, in whatever order the object holds
    // them. A refused field leaves out half filled, but it is then dropped in favour of the error.
    auto ok = read_fields(value, kNodeShape, [&](std::size_t i, V& field) -> JsonResult<void> {
        switch (i) {
            case 0:
                return read_text(field, out.id);
            case 1:
                return read_text(field, out.type);
            case 2:
                return read_flag(field, out.enabled);
            // Index 3, "params": read_fields passes no index beyond the four names of kNodeFields.
            default: {
                auto params = node_params(field);
                if (!params) return std::unexpected(std::move(params.error()));
                out.params = std::move(*params);
                return {};
            }
        }
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

template <class V>
JsonResult<UiConnection> wire_of(V& value) {
    UiConnection out;
    auto ok = read_fields(value, kWireShape, [&](std::size_t i, V& field) -> JsonResult<void> {
        // Both ends have the same shape, so one reader serves them and the index only picks the
        // target: 0 is "from", 1 is "to".
        auto end = wire_end(field);
        if (!end) return std::unexpected(std::move(end.error()));
        (i == 0 ? out.from : out.to) = std::move(*end);
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

template <class V>
JsonResult<std::vector<UiNode>> nodes_of(V& value) {
    // The item parameter is V&, so const elements are copied and others moved without a second
    // version of the list code.
    return read_list<UiNode>(value, [](V& item) { return node_of(item); });
}

template <class V>
JsonResult<std::vector<UiConnection>> wires_of(V& value) {
    return read_list<UiConnection>(value, [](V& item) { return wire_of(item); });
}

template <class V>
JsonResult<UiGraphWire> graph_of(V& value) {
    UiGraphWire out;
    auto ok = read_fields(value, kGraphShape, [&](std::size_t i, V& field) -> JsonResult<void> {
        if (i == 0) return read_text(field, out.graph_id);
        if (i == 1) {
            auto read = nodes_of(field);
            if (!read) return std::unexpected(std::move(read.error()));
            out.nodes = std::move(*read);
            return {};
        }
        // Index 2, "connections", is what remains once the two tests above have returned.
        auto read = wires_of(field);
        if (!read) return std::unexpected(std::move(read.error()));
        out.connections = std::move(*read);
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

}  // namespace

bool is_reserved_region_param(std::string_view key) {
    // Compares whole names byte by byte, so "roi_x" is reserved while "ROI_X" and "roi_x2" are
    // kept.
    return std::ranges::find(kReservedRegionParams, key) != kReservedRegionParams.end();
}

JsonResult<UiGraphWire> read_ui_graph(const JsonValue& value) {
    // V is deduced as const JsonValue, which selects copying all the way down.
    return graph_of(value);
}
JsonResult<UiGraphWire> read_ui_graph(JsonValue&& value) {
    // A named rvalue reference is an lvalue, so V is deduced as plain JsonValue and the templates
    // move out of it. The value is emptied piece by piece during the read, and callers should not
    // rely on its content afterwards, even when the read fails. The other overload pairs below
    // work the same way.
    return graph_of(value);
}
JsonResult<UiNode> read_ui_node(const JsonValue& value) {
    return node_of(value);
}
JsonResult<UiNode> read_ui_node(JsonValue&& value) {
    return node_of(value);
}
JsonResult<UiConnection> read_ui_connection(const JsonValue& value) {
    return wire_of(value);
}
JsonResult<UiConnection> read_ui_connection(JsonValue&& value) {
    return wire_of(value);
}
JsonResult<std::vector<UiNode>> read_ui_nodes(const JsonValue& value) {
    return nodes_of(value);
}
JsonResult<std::vector<UiNode>> read_ui_nodes(JsonValue&& value) {
    return nodes_of(value);
}
JsonResult<std::vector<UiConnection>> read_ui_connections(const JsonValue& value) {
    return wires_of(value);
}
JsonResult<std::vector<UiConnection>> read_ui_connections(JsonValue&& value) {
    return wires_of(value);
}
JsonResult<std::array<std::string, 2>> read_wire_end(const JsonValue& value) {
    return wire_end(value);
}
JsonResult<std::array<std::string, 2>> read_wire_end(JsonValue&& value) {
    return wire_end(value);
}
JsonResult<JsonValue> read_ui_node_params(const JsonValue& value) {
    // Hands out the filtering that node_of applies, so parameters read on their own lose the
    // reserved keys too.
    return node_params(value);
}
JsonResult<JsonValue> read_ui_node_params(JsonValue&& value) {
    return node_params(value);
}

std::string describe_found(const JsonValue& value) {
    switch (value.kind()) {
        case json::JsonKind::Null:
            return "null";
        case json::JsonKind::Bool:
            return *value.if_bool() ? "boolean `true`" : "boolean `false`";
        case json::JsonKind::Number:
            return value.if_number()->describe();
        case json::JsonKind::String: {
            // The text reader's own quoting, so both paths word a string alike.
            const std::string literal = json::json_string_literal(*value.if_string());
            // Writes the text as a JSON literal and has the reader complain about it, then cuts
            // the wanted words out of the message.
            json::JsonReader reader(literal);
            std::string message = reader.invalid_type("").message;
            constexpr std::string_view kHead = "invalid type: ";
            // Searches from the end because the quoted text may itself contain ", expected ". For
            // the text x the message starts with invalid type: string "x", and the cut leaves
            // string "x".
            const std::size_t tail = message.rfind(", expected ");
            if (message.starts_with(kHead) && tail != std::string::npos)
                return message.substr(kHead.size(), tail - kHead.size());
            // Reached only if the reader's message lacks the head or the tail looked for; the kind
            // is then named without its content.
            return "string";
        }
        case json::JsonKind::Array:
            return "sequence";
        case json::JsonKind::Object:
            // Leaves the switch for the return after it, which names an object "map".
            break;
    }
    return "map";
}

JsonError invalid_type_of(const JsonValue& value, std::string_view expecting) {
    // Only the message is filled in; the words for the found value come from describe_found, so
    // both modes report a wrong kind alike.
    return JsonError{json::invalid_type_message(describe_found(value), expecting)};
}

}  // namespace tervix::app
