#include "app/lib/recipes/recipe_read.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/core.h>

#include "app/lib/recipes/recipe_controls.h"
#include "app/lib/recipes/recipe_values.h"
#include "base/text.h"

namespace tervix::app {

namespace {

constexpr std::string_view kTopKeys[] = {"tervix_recipe", "name",    "description", "category",
                                         "keywords",      "inputs",  "output",      "nodes",
                                         "wires",         "controls"};
constexpr std::string_view kNodeKeys[] = {
    "type",   "name",   "at",           "enabled",        "note",         "tint",
    "params", "curves", "curve_interp", "curve_tangents", "curve_handles"};
constexpr std::string_view kInputNames[] = {"in", "in2", "in3", "mask", "depth"};
constexpr std::string_view kWireKeys[] = {"from", "to"};

std::string field_path(std::string_view prefix, std::string_view key) {
    if (prefix.empty()) return std::string(key);
    std::string path;
    path.reserve(prefix.size() + 1 + key.size());
    path.append(prefix).append(".").append(key);
    return path;
}

// The version field: the number 1 (1.0 included).
std::expected<void, YamlLoadError> read_version(const YamlNode* value, std::uint64_t doc_line) {
    if (value == nullptr) {
        return refuse_recipe(
            "this is not a Tervix recipe: the first line should be `tervix_recipe: 1`", doc_line);
    }
    const double x = value->number;
    const bool whole_number =
        value->kind == YamlNodeKind::Number && std::isfinite(x) && x >= 1.0 && std::trunc(x) == x;
    if (!whole_number) {
        return refuse_recipe(fmt::format("tervix_recipe should be {}", kRecipeVersion),
                             value->line);
    }
    if (x > static_cast<double>(kRecipeVersion)) {
        return refuse_recipe(fmt::format("this recipe is version {}; this version of Tervix reads "
                                         "version {}. A newer Tervix made it",
                                         number_text(x), kRecipeVersion),
                             value->line);
    }
    return {};
}

// A setting's value in `params`: true or false, a finite number or a word.
std::expected<json::JsonValue, YamlLoadError> read_param_value(const YamlNode& value,
                                                               std::string_view setting) {
    json::JsonValue out;
    switch (value.kind) {
        case YamlNodeKind::Bool:
            out.data = value.boolean;
            return out;
        case YamlNodeKind::Number: {
            auto number = expect_finite_number(value, setting);
            if (!number) return std::unexpected(std::move(number.error()));
            return yaml_number_json(*number);
        }
        case YamlNodeKind::Text:
            out.data = value.text;
            return out;
        default:
            return refuse_recipe(fmt::format("{} should be a number, a word, or true or false, "
                                             "not {}",
                                             setting, yaml_kind_name(value.kind)),
                                 value.line);
    }
}

// One field of `nodes`: the node object.
std::expected<json::JsonValue, YamlLoadError> read_node(const YamlEntry& entry,
                                                        RecipeNodeNames& names,
                                                        RecipeLineTable& lines) {
    const std::string& id = entry.key;
    if (!is_recipe_identifier(id)) {
        return refuse_recipe(fmt::format("\"{}\" cannot name a node: use letters, digits and "
                                         "underscores, starting with a letter",
                                         id),
                             entry.key_line);
    }
    names.insert(id);
    const std::string prefix = field_path("nodes", id);
    record_field_line(lines, prefix, entry.key_line);
    const std::string what = fmt::format("node \"{}\"", id);
    auto fields = expect_fields(entry.value, lines, prefix, what, kNodeKeys);
    if (!fields) return std::unexpected(std::move(fields.error()));

    ObjectBuilder node;
    node.put("id", json_text(id));
    const YamlNode* type = find_field(*fields, "type");
    if (type == nullptr) {
        return refuse_recipe(fmt::format("{} needs a `type:`, such as tervix.blur", what),
                             entry.key_line);
    }
    auto type_text = expect_text(*type, "type");
    if (!type_text) return std::unexpected(std::move(type_text.error()));
    node.put("type", json_text(std::move(*type_text)));

    for (const std::string_view key : {"name", "note", "tint", "curve_interp"}) {
        const YamlNode* value = find_field(*fields, key);
        if (value == nullptr) continue;
        auto text = expect_text(*value, key);
        if (!text) return std::unexpected(std::move(text.error()));
        node.put(key, json_text(std::move(*text)));
    }
    if (const YamlNode* at = find_field(*fields, "at")) {
        auto pair = expect_number_pair(*at, "at");
        if (!pair) return std::unexpected(std::move(pair.error()));
        json::JsonValue::Array xy{yaml_number_json((*pair)[0]), yaml_number_json((*pair)[1])};
        node.put("at", json::JsonValue{std::move(xy)});
    }
    if (const YamlNode* enabled = find_field(*fields, "enabled")) {
        if (enabled->kind != YamlNodeKind::Bool) {
            return refuse_recipe("enabled should be true or false", enabled->line);
        }
        node.put("enabled", json::JsonValue{enabled->boolean});
    }
    if (const YamlNode* params = find_field(*fields, "params")) {
        if (params->kind != YamlNodeKind::Map) {
            return refuse_recipe("params should list each setting by name, then its value",
                                 params->line);
        }
        ObjectBuilder settings;
        for (const YamlEntry& setting : params->entries) {
            if (!is_recipe_identifier(setting.key)) {
                return refuse_recipe(fmt::format("\"{}\" cannot name a setting", setting.key),
                                     setting.key_line);
            }
            record_field_line(lines, field_path(field_path(prefix, "params"), setting.key),
                              setting.key_line);
            auto value = read_param_value(setting.value, setting.key);
            if (!value) return std::unexpected(std::move(value.error()));
            settings.put(setting.key, std::move(*value));
        }
        node.put("params", settings.take());
    }
    for (const std::string_view key : {"curves", "curve_tangents", "curve_handles"}) {
        const YamlNode* value = find_field(*fields, key);
        if (value == nullptr) continue;
        auto curves = recipe_number_field(*value);
        if (!curves) return std::unexpected(std::move(curves.error()));
        if (curves->if_object() == nullptr) {
            return refuse_recipe(
                fmt::format("{} should list each channel by name, then its points", key),
                value->line);
        }
        node.put(key, std::move(*curves));
    }
    return node.take();
}

std::expected<json::JsonValue, YamlLoadError> read_nodes(const YamlNode* value,
                                                         std::uint64_t doc_line,
                                                         RecipeNodeNames& names,
                                                         RecipeLineTable& lines) {
    if (value == nullptr) {
        return refuse_recipe("the recipe needs `nodes:`, the nodes inside the group", doc_line);
    }
    if (value->kind != YamlNodeKind::Map) {
        return refuse_recipe("nodes should list each node by a short name, then its fields",
                             value->line);
    }
    if (value->entries.empty()) return refuse_recipe("the recipe has no nodes", value->line);
    if (value->entries.size() > kMaxRecipeNodes) {
        return refuse_recipe(fmt::format("the recipe has {} nodes; a recipe may have at most {}",
                                         value->entries.size(), kMaxRecipeNodes),
                             value->line);
    }
    json::JsonValue::Array nodes;
    nodes.reserve(value->entries.size());
    for (const YamlEntry& entry : value->entries) {
        auto node = read_node(entry, names, lines);
        if (!node) return std::unexpected(std::move(node.error()));
        nodes.push_back(std::move(*node));
    }
    return json::JsonValue{std::move(nodes)};
}

// A target of an input, the output or a wire: text, well formed, naming one of the nodes.
std::expected<std::string, YamlLoadError> read_node_target(
    const YamlNode& value, std::string_view text_label, std::string_view target_label,
    std::string_view node_label, const RecipeNodeNames& names, std::uint64_t line) {
    auto text = expect_text(value, text_label);
    if (!text) return std::unexpected(std::move(text.error()));
    auto target = parse_recipe_target(*text, line, target_label);
    if (!target) return std::unexpected(std::move(target.error()));
    if (auto known = require_recipe_node(names, target->node, node_label, line); !known) {
        return std::unexpected(std::move(known.error()));
    }
    return std::move(*text);
}

std::expected<json::JsonValue, YamlLoadError> read_inputs(const YamlNode& value,
                                                          const RecipeNodeNames& names,
                                                          RecipeLineTable& lines) {
    if (value.kind != YamlNodeKind::Map) {
        return refuse_recipe(
            "inputs should list each of the group's inputs (in, in2, in3, mask, "
            "depth) and the node it feeds",
            value.line);
    }
    json::JsonValue::Array inputs;
    for (const YamlEntry& entry : value.entries) {
        if (std::ranges::find(kInputNames, entry.key) == std::end(kInputNames)) {
            return refuse_recipe(
                fmt::format("\"{}\" is not one of a group's inputs; a group has {}", entry.key,
                            join_with_and(kInputNames)),
                entry.key_line);
        }
        const std::span<const YamlNode> items = entry.value.kind == YamlNodeKind::List
                                                    ? std::span<const YamlNode>(entry.value.items)
                                                    : std::span<const YamlNode>(&entry.value, 1);
        const std::string node_label = fmt::format("input {}", entry.key);
        json::JsonValue::Array to;
        to.reserve(items.size());
        for (std::size_t k = 0; k < items.size(); ++k) {
            auto target = read_node_target(items[k], "an input's node", "the input", node_label,
                                           names, items[k].line);
            if (!target) return std::unexpected(std::move(target.error()));
            record_field_line(lines, fmt::format("inputs.{}.{}", entry.key, k), items[k].line);
            to.push_back(json_text(std::move(*target)));
        }
        if (to.empty()) {
            return refuse_recipe(fmt::format("input {} feeds no node", entry.key),
                                 entry.value.line);
        }
        ObjectBuilder input;
        input.put("port", json_text(entry.key));
        input.put("to", json::JsonValue{std::move(to)});
        inputs.push_back(input.take());
    }
    return json::JsonValue{std::move(inputs)};
}

std::expected<json::JsonValue, YamlLoadError> read_wires(const YamlNode& value,
                                                         const RecipeNodeNames& names,
                                                         RecipeLineTable& lines) {
    auto items = expect_list(value, "wires");
    if (!items) return std::unexpected(std::move(items.error()));
    if (items->size() > kMaxRecipeWires) {
        return refuse_recipe(fmt::format("the recipe has {} wires; a recipe may have at most {}",
                                         items->size(), kMaxRecipeWires),
                             value.line);
    }
    json::JsonValue::Array wires;
    wires.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
        const YamlNode& wire = (*items)[i];
        const std::string prefix = fmt::format("wires.{}", i);
        record_field_line(lines, prefix, wire.line);
        auto fields = expect_fields(wire, lines, prefix, "a wire", kWireKeys);
        if (!fields) return std::unexpected(std::move(fields.error()));
        ObjectBuilder out;
        for (const std::string_view key : kWireKeys) {
            const YamlEntry* end = find_entry(*fields, key);
            if (end == nullptr) {
                return refuse_recipe(fmt::format("a wire needs `{}:`", key), wire.line);
            }
            auto target =
                read_node_target(end->value, key, fmt::format("the wire's {}", key),
                                 fmt::format("the wire's \"{}\"", key), names, end->key_line);
            if (!target) return std::unexpected(std::move(target.error()));
            out.put(key, json_text(std::move(*target)));
        }
        wires.push_back(out.take());
    }
    return json::JsonValue{std::move(wires)};
}

}  // namespace

// ---- value readers ----

std::string_view yaml_kind_name(YamlNodeKind kind) {
    switch (kind) {
        case YamlNodeKind::Null:
            return "nothing";
        case YamlNodeKind::Bool:
            return "true or false";
        case YamlNodeKind::Number:
            return "a number";
        case YamlNodeKind::Text:
            return "text";
        case YamlNodeKind::List:
            return "a list";
        case YamlNodeKind::Map:
            return "a set of fields";
    }
    return "text";
}

std::expected<std::string, YamlLoadError> expect_text(const YamlNode& value,
                                                      std::string_view label) {
    if (value.kind == YamlNodeKind::Text) return value.text;
    if (value.kind == YamlNodeKind::Number) return number_text(value.number);
    return refuse_recipe(
        fmt::format("{} should be text, not {}", label, yaml_kind_name(value.kind)), value.line);
}

std::expected<std::span<const YamlNode>, YamlLoadError> expect_list(const YamlNode& value,
                                                                    std::string_view label) {
    if (value.kind == YamlNodeKind::List) return std::span<const YamlNode>(value.items);
    return refuse_recipe(
        fmt::format("{} should be a list, not {}", label, yaml_kind_name(value.kind)), value.line);
}

std::expected<double, YamlLoadError> expect_finite_number(const YamlNode& value,
                                                          std::string_view label) {
    if (value.kind != YamlNodeKind::Number) {
        return refuse_recipe(
            fmt::format("{} should be a number, not {}", label, yaml_kind_name(value.kind)),
            value.line);
    }
    if (!std::isfinite(value.number)) {
        return refuse_recipe(fmt::format("{} must be a finite number, not infinity or NaN", label),
                             value.line);
    }
    return value.number;
}

std::expected<std::array<double, 2>, YamlLoadError> expect_number_pair(const YamlNode& value,
                                                                       std::string_view label) {
    if (value.kind != YamlNodeKind::List || value.items.size() != 2) {
        return refuse_recipe(
            fmt::format("{} should be two numbers in brackets, like [0, 1]", label), value.line);
    }
    std::array<double, 2> pair{};
    for (std::size_t i = 0; i < 2; ++i) {
        auto number = expect_finite_number(value.items[i], label);
        if (!number) return std::unexpected(std::move(number.error()));
        pair[i] = *number;
    }
    return pair;
}

std::expected<std::span<const YamlEntry>, YamlLoadError> expect_fields(
    const YamlNode& value, RecipeLineTable& lines, std::string_view prefix, std::string_view what,
    std::span<const std::string_view> allowed) {
    if (value.kind != YamlNodeKind::Map) {
        return refuse_recipe(fmt::format("{} should be a set of fields (name: value lines), not {}",
                                         what, yaml_kind_name(value.kind)),
                             value.line);
    }
    for (const YamlEntry& entry : value.entries) {
        if (std::ranges::find(allowed, entry.key) == allowed.end()) {
            return refuse_recipe(fmt::format("\"{}\" is not a field of {}; {} has {}", entry.key,
                                             what, what, join_with_and(allowed)),
                                 entry.key_line);
        }
        record_field_line(lines, field_path(prefix, entry.key), entry.key_line);
    }
    return std::span<const YamlEntry>(value.entries);
}

void record_field_line(RecipeLineTable& lines, std::string_view path, std::uint64_t line) {
    auto it = lines.find(path);
    if (it != lines.end()) {
        it->second = line;
    } else {
        lines.emplace(std::string(path), line);
    }
}

std::expected<json::JsonValue, YamlLoadError> recipe_number_field(const YamlNode& value) {
    return yaml_node_to_json(value);
}

const YamlNode* find_field(std::span<const YamlEntry> fields, std::string_view key) {
    const YamlEntry* entry = find_entry(fields, key);
    return entry == nullptr ? nullptr : &entry->value;
}

std::string join_with_and(std::span<const std::string_view> words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += i + 1 == words.size() ? " and " : ", ";
        out += words[i];
    }
    return out;
}

// ---- names and targets ----

bool is_recipe_identifier(std::string_view text) {
    if (text.empty()) return false;
    const auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (!letter(text.front())) return false;
    return std::ranges::all_of(text, [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

std::expected<RecipeTarget, YamlLoadError> parse_recipe_target(std::string_view text,
                                                               std::uint64_t line,
                                                               std::string_view label) {
    const std::size_t dot = text.find('.');
    RecipeTarget target{text.substr(0, dot), {}};
    bool valid = is_recipe_identifier(target.node);
    if (dot != std::string_view::npos) {
        target.part = text.substr(dot + 1);
        valid = valid && is_recipe_identifier(target.part);
    }
    if (!valid) {
        const bool control = label.find("control") != std::string_view::npos;
        return refuse_recipe(fmt::format("{} \"{}\" should be a node's name, or a node's name, a "
                                         "dot and {}",
                                         label, text, control ? "a setting" : "a port"),
                             line);
    }
    return target;
}

std::expected<void, YamlLoadError> require_recipe_node(const RecipeNodeNames& names,
                                                       std::string_view node,
                                                       std::string_view label, std::uint64_t line) {
    if (names.contains(node)) return {};
    return refuse_recipe(
        fmt::format("{} names node \"{}\", which this recipe does not have", label, node), line);
}

// ---- the reader ----

std::expected<ParsedRecipe, YamlLoadError> read_recipe(std::string_view text) {
    auto root = load_yaml_document(text, kRecipeLimits);
    if (!root) return std::unexpected(std::move(root.error()));
    ParsedRecipe parsed;
    RecipeLineTable& lines = parsed.lines;
    auto fields = expect_fields(*root, lines, "", "a recipe", kTopKeys);
    if (!fields) return std::unexpected(std::move(fields.error()));
    const std::uint64_t doc_line = root->line;
    ObjectBuilder doc;

    if (auto version = read_version(find_field(*fields, "tervix_recipe"), doc_line); !version) {
        return std::unexpected(std::move(version.error()));
    }
    doc.put("tervix_recipe", yaml_number_json(static_cast<double>(kRecipeVersion)));

    const YamlNode* name = find_field(*fields, "name");
    if (name == nullptr) {
        return refuse_recipe("the recipe needs a name: add a `name:` line", doc_line);
    }
    auto name_text = expect_text(*name, "name");
    if (!name_text) return std::unexpected(std::move(name_text.error()));
    const std::string_view trimmed = base::trim_white_space(*name_text);
    if (trimmed.empty()) return refuse_recipe("the name is empty", name->line);
    doc.put("name", json_text(std::string(trimmed)));

    for (const std::string_view key : {"description", "category", "keywords"}) {
        const YamlNode* value = find_field(*fields, key);
        if (value == nullptr || value->kind == YamlNodeKind::Null) continue;
        auto value_text = expect_text(*value, key);
        if (!value_text) return std::unexpected(std::move(value_text.error()));
        doc.put(key, json_text(std::move(*value_text)));
    }

    RecipeNodeNames names;
    auto nodes = read_nodes(find_field(*fields, "nodes"), doc_line, names, lines);
    if (!nodes) return std::unexpected(std::move(nodes.error()));
    doc.put("nodes", std::move(*nodes));

    if (const YamlNode* inputs = find_field(*fields, "inputs")) {
        auto read = read_inputs(*inputs, names, lines);
        if (!read) return std::unexpected(std::move(read.error()));
        doc.put("inputs", std::move(*read));
    }

    const YamlNode* output = find_field(*fields, "output");
    if (output == nullptr) {
        return refuse_recipe("the recipe needs `output:`, the node whose picture leaves the group",
                             doc_line);
    }
    auto output_target =
        read_node_target(*output, "output", "the output", "output", names, output->line);
    if (!output_target) return std::unexpected(std::move(output_target.error()));
    doc.put("output", json_text(std::move(*output_target)));

    if (const YamlNode* wires = find_field(*fields, "wires")) {
        auto read = read_wires(*wires, names, lines);
        if (!read) return std::unexpected(std::move(read.error()));
        doc.put("wires", std::move(*read));
    }
    if (const YamlNode* controls = find_field(*fields, "controls")) {
        auto read = read_recipe_controls(*controls, names, lines);
        if (!read) return std::unexpected(std::move(read.error()));
        doc.put("controls", std::move(*read));
    }
    parsed.doc = doc.take();
    return parsed;
}

}  // namespace tervix::app
