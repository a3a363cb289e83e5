// The web UI's edit graph as the back end reads it (`UiGraphWire`), its JSON form both ways, and
// the readers that fetch one parameter of a UI node with its default and its clamping, so that
// every caller reads a parameter alike. Readers never fail: a missing key, a value of another
// kind and an empty parameter object all give the default. Plain data; no lock, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_record.h"

namespace tervix::app {

// ---- the record ----

// One node: its id (unique within the graph; a duplicate fails the engine-graph build), its type
// id ("tervix.<op>"), whether it is on, and its parameters: always a JSON object, members in
// ascending byte order of their names (a repeated name keeps its last value).
struct UiNode {
    std::string id;
    std::string type;
    bool enabled = false;
    json::JsonValue params{json::JsonValue::Object{}};
};

// One wire: from [node id, output port] to [node id, input port].
struct UiConnection {
    std::array<std::string, 2> from;
    std::array<std::string, 2> to;

    const std::string& from_node() const { return from[0]; }
    const std::string& from_port() const { return from[1]; }
    const std::string& to_node() const { return to[0]; }
    const std::string& to_port() const { return to[1]; }
};

// The graph: its name, the nodes and the wires, each in the UI's order (every walk follows it).
struct UiGraphWire {
    std::string graph_id;
    std::vector<UiNode> nodes;
    std::vector<UiConnection> connections;
};

// A whole text holding one graph (object or array form): parsed, then read by the value readers
// of ui_graph_read.h; the parser's error (with its position) or the reader's otherwise.
json::JsonResult<UiGraphWire> read_ui_graph(std::string_view text);
// The graph as compact JSON in its object form (parameters as written by json::to_json_text).
std::string ui_graph_json(const UiGraphWire& graph);

// ---- parameter maps ----

// The member of that name of a parameter object, or null (also when `params` is no object).
const json::JsonValue* ui_param(const json::JsonValue& params, std::string_view key);
// Sets (adds or replaces) a member, keeping the members in name order.
void set_ui_param(json::JsonValue& params, std::string_view key, json::JsonValue value);
// Removes the member of that name, if any.
void erase_ui_param(json::JsonValue& params, std::string_view key);
// True when the parameter object has no member.
bool ui_params_empty(const json::JsonValue& params);

// JSON values built in code.
json::JsonValue json_text(std::string text);
json::JsonValue json_bool(bool value);
json::JsonValue json_float(double value);
json::JsonValue json_unsigned(std::uint64_t value);

// ---- parameter readers ----

// Any JSON number of that key as a 64-bit float; none for a missing key or another kind.
std::optional<double> param_number(const json::JsonValue& params, std::string_view key);
// A switch of that key: a boolean's value, true for a number other than 0; false otherwise.
bool param_switch(const json::JsonValue& params, std::string_view key);
// A copy of the text of that key; empty text otherwise.
std::string node_text_param(const UiNode& node, std::string_view key);
std::string param_text_value(const json::JsonValue& params, std::string_view key);
// A copy of the text of that key, else a copy of `fallback`.
std::string param_text_or_default(const json::JsonValue& params, std::string_view key,
                                  std::string_view fallback);
// A selection node's "regions" (the key exact): a copy of its text when it is a text, else "[]"
// (no regions), also when it is missing.
std::string selection_regions_text(const UiNode& node);
// "layer" without leading and trailing Unicode white space; empty otherwise.
std::string layer_param(const UiNode& node);
// "turn" as quarter turns 0..3: rounded half away from zero, saturated to the signed 64-bit range,
// taken modulo 4 in two's complement (-1 gives 3); 0 when not a number.
int crop_turn_param(const UiNode& node);
// "matte_reach" rounded half away from zero and clamped to 0..100; 50 when not a number.
int matte_reach_param(const UiNode& node);
// "matte_contrast" likewise; 25 when not a number.
int matte_contrast_param(const UiNode& node);
// "names" read as a JSON array of texts; empty when missing, not text or not such an array.
std::vector<std::string> names_param(const UiNode& node);
// "matte_id" of the form "baked:" + hexadecimal digits (one leading "+" allowed) as a number;
// none for any other text or a value beyond 64 bits.
std::optional<std::uint64_t> matte_id_param(const UiNode& node);
// The digits of such an id (one leading "+" allowed; at least one digit; within 64 bits).
std::optional<std::uint64_t> hex_matte_id(std::string_view digits);
// The selection a "tervix.brush_mask" starts from: a node with the same id and enabled flag, type
// "tervix.selection_mask" and the "base_selection" text parsed as its parameter object; none for
// other types, an empty parameter object, or a value that is not the text of a JSON object.
std::optional<UiNode> base_selection_param(const UiNode& node);
// True when the text of that key, trimmed of Unicode white space at both ends, is neither empty
// nor "[]".
bool has_drawn_content(const UiNode& node, std::string_view key);
// Whether the first node with that id draws something: a "tervix.brush_mask" with drawn "strokes"
// or a base selection with drawn "regions" or "strokes"; a "tervix.selection_mask" with drawn
// "regions" or "strokes". False for a missing node and every other type.
bool mask_node_has_content(std::span<const UiNode> nodes, std::string_view id);
// A UI node's layer name: its "name" parameter trimmed of white space when that is a text that is
// not blank, else the node's id.
std::string ui_node_label(std::string_view node_id, const json::JsonValue& params);

// ---- stored graphs ----

// True when the stored graph text still holds the untouched default edit: the first node of id
// "exposure" has "exposure" 0.62, "stdcolor" has "temperature" 5480 and "grain" has
// "grain_amount" 14 (compared exactly as 64-bit floats). False for text that is not such JSON.
bool graph_has_only_defaults(std::string_view text);
// True when the whole file reads and decodes to an image wider and taller than 0.
bool is_readable_image_file(const std::filesystem::path& path);

}  // namespace tervix::app
