// The UI graph record read from a JSON value that the JSON reader already parsed (its nesting is
// bounded there): every render, export, bake, probe and thumbnail command's "graph", stored edit
// graphs, batch scripts and the local API. Each reader comes in two modes that accept the same
// documents and give the same records and messages: in place (the value stays whole for the
// caller) and consuming (texts and parameter values are moved out of it). A record is read from
// its object form (exact member names, other members skipped) or from the array of its fields in
// order; the first fault ends the read and no record is left behind. Messages carry no position:
// the value has no text of its own. Pure functions; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/lib/graph/ui_graph.h"
#include "base/json.h"

namespace tervix::app {

// Parameter keys the back end writes itself when it renders at preview scale or renders a region.
// A graph read from outside never carries them: they are removed on reading.
inline constexpr std::array<std::string_view, 9> kReservedRegionParams = {
    "px_scale",    "roi_x",       "roi_y",       "roi_w",       "roi_h",
    "depth_roi_x", "depth_roi_y", "depth_roi_w", "depth_roi_h",
};
bool is_reserved_region_param(std::string_view key);

// The graph: "graph_id" (string), "nodes" and "connections" (arrays), all required, or
// [graph_id, nodes, connections]. Other kinds: "invalid type: …, expected struct UiGraphWire".
json::JsonResult<UiGraphWire> read_ui_graph(const json::JsonValue& value);
json::JsonResult<UiGraphWire> read_ui_graph(json::JsonValue&& value);

// One node: "id", "type" (strings), "enabled" (true or false), "params" (an object), all required,
// or [id, type, enabled, params] ("… expected struct UiNode with 4 elements" when short).
json::JsonResult<UiNode> read_ui_node(const json::JsonValue& value);
json::JsonResult<UiNode> read_ui_node(json::JsonValue&& value);

// One wire: "from" and "to", both wire ends, or [from, to].
json::JsonResult<UiConnection> read_ui_connection(const json::JsonValue& value);
json::JsonResult<UiConnection> read_ui_connection(json::JsonValue&& value);

// The value of "nodes" or "connections": an array ("a sequence") read item by item in order; the
// first refused item's message is theirs.
json::JsonResult<std::vector<UiNode>> read_ui_nodes(const json::JsonValue& value);
json::JsonResult<std::vector<UiNode>> read_ui_nodes(json::JsonValue&& value);
json::JsonResult<std::vector<UiConnection>> read_ui_connections(const json::JsonValue& value);
json::JsonResult<std::vector<UiConnection>> read_ui_connections(json::JsonValue&& value);

// [node id, port]: an array of exactly two strings ("a tuple of size 2"; a longer one is "invalid
// length n, expected fewer elements in array").
json::JsonResult<std::array<std::string, 2>> read_wire_end(const json::JsonValue& value);
json::JsonResult<std::array<std::string, 2>> read_wire_end(json::JsonValue&& value);

// The value of "params": an object ("a map") whose members are kept with their values as sent,
// less the reserved region keys.
json::JsonResult<json::JsonValue> read_ui_node_params(const json::JsonValue& value);
json::JsonResult<json::JsonValue> read_ui_node_params(json::JsonValue&& value);

// How a message names a value found where another was expected: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_found(const json::JsonValue& value);
// "invalid type: {describe_found(value)}, expected {expecting}", without a position.
json::JsonError invalid_type_of(const json::JsonValue& value, std::string_view expecting);

}  // namespace tervix::app
