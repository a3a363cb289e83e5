// Node parameters: values, declarations and the shared parameter lists of the catalogue.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tervix::graph {

// ---- Values ----

// The kind of a parameter value, in variant order.
enum class ParamKind : std::uint8_t { Bool = 0, Number = 1, Text = 2 };

// "boolean", "number" or "text": the kind word used in messages.
std::string_view param_kind_word(ParamKind kind);

// The value of one node parameter: a boolean, a 64-bit float or a text. Structured parameters
// (curves, point lists, strokes) and colours ("#rrggbb") are texts.
struct ParamValue {
    std::variant<bool, double, std::string> value;

    static ParamValue Bool(bool b) { return ParamValue{b}; }
    static ParamValue Number(double n) { return ParamValue{n}; }
    static ParamValue Text(std::string t) { return ParamValue{std::move(t)}; }

    ParamKind kind() const { return static_cast<ParamKind>(value.index()); }
    // The payload when the value is of that kind, else null.
    const bool* as_bool() const { return std::get_if<bool>(&value); }
    const double* as_number() const { return std::get_if<double>(&value); }
    const std::string* as_text() const { return std::get_if<std::string>(&value); }

    // Equal kind and payload (NaN numbers are never equal).
    bool operator==(const ParamValue&) const = default;
};

// A node's parameters: name to value, iterated in ascending byte order of the names.
using ParamMap = std::map<std::string, ParamValue, std::less<>>;

// ---- Declarations ----

// One parameter of a node type. Its shape is one of: number (Number default, min and max as
// declared), boolean (Bool default), text (Text default), choice (Text default plus options).
// `strict` matters only for choices: a value outside `options` is refused (true) or read as the
// default (false) by the engine's text reader.
struct ParamSpec {
    std::string name{};
    ParamValue default_value{};
    std::optional<double> min{};
    std::optional<double> max{};
    std::vector<std::string> options{};
    bool strict = false;

    // A text parameter: Text default, no range, no options, not strict.
    static ParamSpec text(std::string_view name, std::string_view default_text);
    // A choice parameter: Text default (not checked against the options), options copied in
    // their order, no range, not strict (the catalogue sets `strict` afterwards).
    static ParamSpec choice(std::string_view name, std::string_view default_text,
                            std::span<const std::string_view> options);
    // A number parameter with both ends of its nominal range.
    static ParamSpec number(std::string_view name, double default_number, double min, double max);
    // A boolean parameter.
    static ParamSpec boolean(std::string_view name, bool default_flag);

    ParamKind kind() const { return default_value.kind(); }
    // True when a value set through the registry is held to 0 from below: `min` present and
    // not negative. There is never a hard maximum.
    bool hard_min() const { return min.has_value() && *min >= 0.0; }

    bool operator==(const ParamSpec&) const = default;
};

// ---- Shared parameter lists ----

// One new list holding copies of every declaration of every list, first list first.
std::vector<ParamSpec> join_param_specs(std::span<const std::vector<ParamSpec>> lists);
// The eleven declarations of the layer-warp types (cols, rows, cols_u, rows_v, mesh, lattice,
// shapes, edges, space, room, kind); every call builds a new list.
std::vector<ParamSpec> warp_params();
inline std::vector<ParamSpec> layer_warp_params() {
    return warp_params();
}
// The three key-colour numbers (key_r, key_g, key_b) that open both chroma-key types.
std::vector<ParamSpec> key_color_params();

// ---- Parameter maps ----

// A new node's parameters: each declaration's (name, default) in order, sorted by name; when a
// name repeats, the later declaration's default wins.
ParamMap default_params(std::span<const ParamSpec> specs);

// The map as compact JSON: "{", members in name order as "name":value joined by ",", "}".
// Booleans as true/false, numbers in their shortest round-trip form (null when not finite),
// texts as JSON strings with the standard escapes. Never fails.
std::string params_json(const ParamMap& params);

}  // namespace tervix::graph
