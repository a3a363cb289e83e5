/*
 * Turns graph text into a UiGraphWire and back, and answers questions about single parameters,
 * mask nodes and stored graph texts. Reading parses the text to a JSON value and hands it to the
 * consuming reader; writing builds the object form piece by piece. The readers of numbers,
 * switches and texts look their key up through ui_param and fall back to a default when the value
 * has another kind. The functions that set and erase members find their place by binary search, so
 * they rely on members sorted by name and keep them so.
 */
#include "app/lib/graph/ui_graph.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/lib/graph/crop_chain.h"
#include "app/lib/graph/ui_graph_read.h"
#include "base/fs.h"
#include "base/json_write.h"
#include "base/text.h"
#include "io/decode.h"

namespace tervix::app {
namespace {

using json::JsonValue;

// Gives the member list for changing. Any other kind of value is first replaced by an empty
// object, so setting or erasing on a null, for example, discards it and leaves an object behind.
JsonValue::Object& members_of(JsonValue& params) {
    if (!params.if_object()) params.data = JsonValue::Object{};
    return std::get<JsonValue::Object>(params.data);
}

// The first member whose name is not less than the key: either the member itself or the place to
// insert it. The binary search holds only while the members are in ascending byte order.
auto member_position(JsonValue::Object& members, std::string_view key) {
    return std::lower_bound(
        members.begin(), members.end(), key,
        [](const auto& member, std::string_view k) { return member.first < k; });
}

// Points into params rather than copying, so the result is good only until that object is changed
// or destroyed. Null stands for both a missing key and a value that is not text.
const std::string* param_text(const JsonValue& params, std::string_view key) {
    const JsonValue* value = ui_param(params, key);
    return value ? value->if_string() : nullptr;
}

// Rounded half away from zero, then clamped to [lo, hi]; `fallback` when not a number.
int rounded_clamped(const UiNode& node, std::string_view key, int lo, int hi, int fallback) {
    const auto number = param_number(node.params, key);
    // NaN must leave here: std::clamp would pass it through, and converting it to int is
    // undefined.
    if (!number || std::isnan(*number)) return fallback;
    // Clamping happens while the value is still a double, so a number far beyond int, such as
    // 1e300, becomes hi before the cast. With the range 0 to 100, 49.5 rounds to 50 and -0.5
    // rounds to -1, which clamps to 0.
    return static_cast<int>(std::clamp(std::round(*number), double(lo), double(hi)));
}

// Accepts both letter cases; -1 marks any other character, and the caller has to test for it
// before shifting the digit in.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The default edit of a new photograph: a stored graph that still holds these is no edit at all.
struct DefaultValue {
    std::string_view node;
    std::string_view param;
    double value;
};
// Each row has to match for a graph to count as unedited, so a row added here makes
// graph_has_only_defaults stricter.
constexpr DefaultValue kDefaultValues[] = {
    {"exposure", "exposure", 0.62},
    {"stdcolor", "temperature", 5480},
    {"grain", "grain_amount", 14},
};

// Entries without a text id are passed over, not refused. With duplicate ids the first one
// decides.
const JsonValue* first_node_with_id(const JsonValue::Array& nodes, std::string_view id) {
    for (const JsonValue& node : nodes) {
        const JsonValue* node_id = node.find("id");
        if (node_id && node_id->if_string() && *node_id->if_string() == id) return &node;
    }
    return nullptr;
}

}  // namespace

// ---- the record ----

json::JsonResult<UiGraphWire> read_ui_graph(std::string_view text) {
    auto value = json::parse_json_value(text);
    if (!value) return std::unexpected(std::move(value.error()));
    // The parsed value is a temporary nobody else needs, so moving it selects the consuming
    // overload and its texts are not copied.
    return read_ui_graph(std::move(*value));
}

std::string ui_graph_json(const UiGraphWire& graph) {
    std::string out = "{\"graph_id\":";
    json::append_json_string(out, graph.graph_id);
    out += ",\"nodes\":[";
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
        const UiNode& node = graph.nodes[i];
        // The comma goes in front of each element but the first, so an empty list comes out as []
        // and no trailing comma can appear.
        out += i ? ",{\"id\":" : "{\"id\":";
        json::append_json_string(out, node.id);
        out += ",\"type\":";
        json::append_json_string(out, node.type);
        out += node.enabled ? ",\"enabled\":true,\"params\":" : ",\"enabled\":false,\"params\":";
        out += json::to_json_text(node.params);
        out += '}';
    }
    out += "],\"connections\":[";
    for (std::size_t i = 0; i < graph.connections.size(); ++i) {
        const UiConnection& c = graph.connections[i];
        out += i ? ",{\"from\":[" : "{\"from\":[";
        json::append_json_string(out, c.from_node());
        out += ',';
        json::append_json_string(out, c.from_port());
        out += "],\"to\":[";
        json::append_json_string(out, c.to_node());
        out += ',';
        json::append_json_string(out, c.to_port());
        out += "]}";
    }
    return out + "]}";
}

// ---- parameter maps ----

const JsonValue* ui_param(const JsonValue& params, std::string_view key) {
    return params.find(key);
}

void set_ui_param(JsonValue& params, std::string_view key, JsonValue value) {
    auto& members = members_of(params);
    auto at = member_position(members, key);
    // lower_bound may stop at a larger name or at the end, so the name is compared before the
    // member is taken as found.
    if (at != members.end() && at->first == key) {
        at->second = std::move(value);
        return;
    }
    // Inserting at the lower bound keeps the order: adding "b" to "a" and "c" puts it before "c".
    // It may move the other members, so pointers got earlier from ui_param must not be used
    // afterwards.
    members.emplace(at, std::string(key), std::move(value));
}

void erase_ui_param(JsonValue& params, std::string_view key) {
    auto& members = members_of(params);
    auto at = member_position(members, key);
    if (at != members.end() && at->first == key) members.erase(at);
}

bool ui_params_empty(const JsonValue& params) {
    // A value that is not an object counts as empty.
    const auto* members = params.if_object();
    return members == nullptr || members->empty();
}

JsonValue json_text(std::string text) {
    return JsonValue{std::move(text)};
}
JsonValue json_bool(bool value) {
    return JsonValue{value};
}
JsonValue json_float(double value) {
    // The kind stays Float even for a whole value such as 2.0; json_unsigned is the one that makes
    // an integer.
    return JsonValue{json::JsonNumber{.kind = json::JsonNumber::Kind::Float, .f = value}};
}
JsonValue json_unsigned(std::uint64_t value) {
    return JsonValue{json::JsonNumber{.kind = json::JsonNumber::Kind::Unsigned, .u = value}};
}

// ---- parameter readers ----

std::optional<double> param_number(const JsonValue& params, std::string_view key) {
    const JsonValue* value = ui_param(params, key);
    const json::JsonNumber* number = value ? value->if_number() : nullptr;
    if (number == nullptr) return std::nullopt;
    return number->as_f64();
}

bool param_switch(const JsonValue& params, std::string_view key) {
    const JsonValue* value = ui_param(params, key);
    if (value == nullptr) return false;
    if (const bool* flag = value->if_bool()) return *flag;
    // Numbers serve as switches too, so 1 and -0.5 are on and 0 is off. A text such as "true"
    // reaches the last return and is off.
    if (const json::JsonNumber* number = value->if_number()) return number->as_f64() != 0.0;
    return false;
}

std::string node_text_param(const UiNode& node, std::string_view key) {
    return param_text_value(node.params, key);
}

std::string param_text_value(const JsonValue& params, std::string_view key) {
    const std::string* text = param_text(params, key);
    return text ? *text : std::string();
}

std::string param_text_or_default(const JsonValue& params, std::string_view key,
                                  std::string_view fallback) {
    const std::string* text = param_text(params, key);
    return text ? *text : std::string(fallback);
}

std::string selection_regions_text(const UiNode& node) {
    return param_text_or_default(node.params, "regions", "[]");
}

std::string layer_param(const UiNode& node) {
    const std::string* text = param_text(node.params, "layer");
    return text ? std::string(base::trim_white_space(*text)) : std::string();
}

int crop_turn_param(const UiNode& node) {
    // Passing the parameter object instead of the node selects a different overload, so this call
    // does not recurse.
    return static_cast<int>(crop_turn_param(node.params));
}

int matte_reach_param(const UiNode& node) {
    return rounded_clamped(node, "matte_reach", 0, 100, 50);
}

int matte_contrast_param(const UiNode& node) {
    return rounded_clamped(node, "matte_contrast", 0, 100, 25);
}

std::vector<std::string> names_param(const UiNode& node) {
    // The list is stored as a text that itself holds JSON, so the value is the text ["a","b"]. A
    // real JSON array under this key is not text and gives an empty list.
    const std::string* text = param_text(node.params, "names");
    if (text == nullptr) return {};
    auto names = json::parse_json_as<std::vector<std::string>>(*text);
    return names ? std::move(*names) : std::vector<std::string>();
}

std::optional<std::uint64_t> hex_matte_id(std::string_view digits) {
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        const int digit = hex_digit(c);
        // A value above 0x0FFFFFFFFFFFFFFF would lose its top bits in the next shift. Testing the
        // value and not the count of digits lets any number of leading zeros through.
        if (digit < 0 || value > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
            return std::nullopt;
        }
        // Each digit moves the earlier ones up four bits: "1f" gives 1, then 1 * 16 + 15 = 31.
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

std::optional<std::uint64_t> matte_id_param(const UiNode& node) {
    constexpr std::string_view kPrefix = "baked:";
    const std::string* text = param_text(node.params, "matte_id");
    // The prefix has to match exactly, lower case included. "baked:1F" passes "1F" on and gives
    // 31; "baked:+" gets past this test but is refused by hex_matte_id once the sign is removed.
    if (text == nullptr || !text->starts_with(kPrefix) || text->size() == kPrefix.size()) {
        return std::nullopt;
    }
    return hex_matte_id(std::string_view(*text).substr(kPrefix.size()));
}

std::optional<UiNode> base_selection_param(const UiNode& node) {
    if (node.type != "tervix.brush_mask" || ui_params_empty(node.params)) return std::nullopt;
    const std::string* text = param_text(node.params, "base_selection");
    if (text == nullptr || text->empty()) return std::nullopt;
    auto parsed = json::parse_json_value(*text);
    if (!parsed || !parsed->if_object()) return std::nullopt;
    // The parsed object was created in this function, so it is moved into the new node; the brush
    // node itself stays unchanged.
    return UiNode{node.id, "tervix.selection_mask", node.enabled, std::move(*parsed)};
}

bool has_drawn_content(const UiNode& node, std::string_view key) {
    const std::string* text = param_text(node.params, key);
    if (text == nullptr) return false;
    const std::string_view trimmed = base::trim_white_space(*text);
    // Compares text and parses nothing: " [] " is trimmed and counts as empty, while other text
    // counts as drawn whether or not it is valid JSON.
    return !trimmed.empty() && trimmed != "[]";
}

bool mask_node_has_content(std::span<const UiNode> nodes, std::string_view id) {
    auto it = std::ranges::find(nodes, id, &UiNode::id);
    if (it == nodes.end()) return false;
    auto draws = [](const UiNode& node) {
        return has_drawn_content(node, "regions") || has_drawn_content(node, "strokes");
    };
    if (it->type == "tervix.brush_mask") {
        // The brush's own strokes are tested first, which spares parsing the base selection when
        // they already settle the answer.
        if (has_drawn_content(*it, "strokes")) return true;
        const auto base = base_selection_param(*it);
        return base && draws(*base);
    }
    return it->type == "tervix.selection_mask" && draws(*it);
}

// ---- stored graphs ----

bool graph_has_only_defaults(std::string_view text) {
    const auto document = json::parse_json_value(text);
    const JsonValue* nodes = document ? document->find("nodes") : nullptr;
    // Looks "nodes" up by name, so a graph stored in array form gives false.
    if (nodes == nullptr || !nodes->if_array()) return false;
    for (const DefaultValue& want : kDefaultValues) {
        const JsonValue* node = first_node_with_id(*nodes->if_array(), want.node);
        const JsonValue* params = node ? node->find("params") : nullptr;
        const JsonValue* value = params ? params->find(want.param) : nullptr;
        const json::JsonNumber* number = value ? value->if_number() : nullptr;
        // A missing node, parameter or number ends up as a null here, so one test covers them all.
        // Parameters outside the table are not looked at.
        if (number == nullptr || number->as_f64() != want.value) return false;
    }
    return true;
}

bool is_readable_image_file(const std::filesystem::path& path) {
    const auto bytes = base::read_file(path);
    if (!bytes || bytes->empty()) return false;
    // Decoding can fail in two ways: an empty result, which the return below tests, and a
    // MemoryError thrown while a buffer is built, which must not escape from a yes-or-no question.
    try {
        const auto image = io::decode_image_bytes(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
        return image && image->width > 0 && image->height > 0;
    } catch (const engine::MemoryError&) {
        // A memory refusal raised inside a buffer constructor: not readable now.
        return false;
    }
}

std::string ui_node_label(std::string_view node_id, const json::JsonValue& params) {
    const json::JsonValue* name = params.find("name");
    // The pointer is null both for a missing name and for one that is not text, so both fall
    // through to the id.
    if (const std::string* text = name ? name->if_string() : nullptr) {
        const std::string_view trimmed = base::trim_white_space(*text);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::string(node_id);
}

}  // namespace tervix::app
