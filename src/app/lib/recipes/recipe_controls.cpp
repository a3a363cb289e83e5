#include "app/lib/recipes/recipe_controls.h"

#include <utility>

#include <fmt/core.h>

#include "app/lib/recipes/recipe_values.h"
#include "base/text.h"

namespace tervix::app {

namespace {

constexpr std::string_view kControlKeys[] = {"label",   "drives",  "range",
                                             "default", "options", "reads"};
constexpr std::string_view kChoiceKeys[] = {"label", "set"};

// A value a menu choice writes: true or false as 1 or 0, a finite number, or a word.
std::expected<json::JsonValue, YamlLoadError> read_set_value(const YamlNode& value,
                                                             std::string_view target) {
    switch (value.kind) {
        case YamlNodeKind::Bool:
            return yaml_number_json(value.boolean ? 1.0 : 0.0);
        case YamlNodeKind::Number: {
            auto number = expect_finite_number(value, target);
            if (!number) return std::unexpected(std::move(number.error()));
            return yaml_number_json(*number);
        }
        case YamlNodeKind::Text:
            return json_text(value.text);
        default:
            return refuse_recipe(fmt::format("{} should be a number or a word", target),
                                 value.line);
    }
}

std::expected<json::JsonValue, YamlLoadError> read_choice(const YamlNode& choice,
                                                          const std::string& prefix,
                                                          std::string_view label,
                                                          const RecipeNodeNames& names,
                                                          RecipeLineTable& lines) {
    record_field_line(lines, prefix, choice.line);
    auto fields = expect_fields(choice, lines, prefix, "a menu choice", kChoiceKeys);
    if (!fields) return std::unexpected(std::move(fields.error()));
    const YamlNode* choice_label = find_field(*fields, "label");
    if (choice_label == nullptr)
        return refuse_recipe("a menu choice needs a `label:`", choice.line);
    const YamlNode* set = find_field(*fields, "set");
    if (set == nullptr) {
        return refuse_recipe("a menu choice needs `set:`, the settings it writes", choice.line);
    }
    if (set->kind != YamlNodeKind::Map) {
        return refuse_recipe("set should list each setting it writes (node.setting: value)",
                             set->line);
    }
    json::JsonValue::Array writes;
    writes.reserve(set->entries.size());
    for (const YamlEntry& entry : set->entries) {
        YamlNode key;
        key.kind = YamlNodeKind::Text;
        key.text = entry.key;
        key.line = entry.key_line;
        auto target = check_recipe_control_targets(names, label, lines, key,
                                                   fmt::format("{}.set.{}", prefix, entry.key));
        if (!target) return std::unexpected(std::move(target.error()));
        auto value = read_set_value(entry.value, entry.key);
        if (!value) return std::unexpected(std::move(value.error()));
        ObjectBuilder write;
        write.put("target", json_text(std::move(*target)));
        write.put("value", std::move(*value));
        writes.push_back(write.take());
    }
    if (writes.empty()) return refuse_recipe("this choice sets nothing", set->line);
    auto label_text = expect_text(*choice_label, "label");
    if (!label_text) return std::unexpected(std::move(label_text.error()));
    ObjectBuilder out;
    out.put("label", json_text(std::move(*label_text)));
    out.put("set", json::JsonValue{std::move(writes)});
    return out.take();
}

// A control with `options`.
std::expected<void, YamlLoadError> read_menu(std::span<const YamlEntry> fields,
                                             const std::string& prefix, const std::string& label,
                                             const RecipeNodeNames& names, RecipeLineTable& lines,
                                             ObjectBuilder& control) {
    for (const std::string_view key : {"drives", "range", "default"}) {
        if (const YamlNode* value = find_field(fields, key)) {
            return refuse_recipe(
                fmt::format("{} is a menu (it has options), so it takes no {}", label, key),
                value->line);
        }
    }
    const YamlNode& options_value = *find_field(fields, "options");
    auto options = expect_list(options_value, "options");
    if (!options) return std::unexpected(std::move(options.error()));
    json::JsonValue::Array choices;
    choices.reserve(options->size());
    for (std::size_t j = 0; j < options->size(); ++j) {
        auto choice = read_choice((*options)[j], fmt::format("{}.options.{}", prefix, j), label,
                                  names, lines);
        if (!choice) return std::unexpected(std::move(choice.error()));
        choices.push_back(std::move(*choice));
    }
    if (choices.empty()) {
        return refuse_recipe(fmt::format("{} has no options", label), options_value.line);
    }
    if (const YamlNode* reads = find_field(fields, "reads")) {
        auto target = check_recipe_control_targets(names, label, lines, *reads, prefix + ".reads");
        if (!target) return std::unexpected(std::move(target.error()));
        control.put("reads", json_text(std::move(*target)));
    }
    control.put("options", json::JsonValue{std::move(choices)});
    return {};
}

// A control without `options`.
std::expected<void, YamlLoadError> read_slider(std::span<const YamlEntry> fields,
                                               const YamlNode& item, const std::string& prefix,
                                               const std::string& label,
                                               const RecipeNodeNames& names, RecipeLineTable& lines,
                                               ObjectBuilder& control) {
    if (const YamlNode* reads = find_field(fields, "reads")) {
        return refuse_recipe(fmt::format("reads belongs to a menu; {} is a slider, whose first "
                                         "drives entry is what it reads",
                                         label),
                             reads->line);
    }
    const YamlNode* drives = find_field(fields, "drives");
    if (drives == nullptr) {
        return refuse_recipe(fmt::format("{} needs `drives:`, the settings it moves "
                                         "(node.setting), or `options:` for a menu",
                                         label),
                             item.line);
    }
    const std::span<const YamlNode> items = drives->kind == YamlNodeKind::List
                                                ? std::span<const YamlNode>(drives->items)
                                                : std::span<const YamlNode>(drives, 1);
    if (items.empty()) return refuse_recipe(fmt::format("{} drives nothing", label), drives->line);
    json::JsonValue::Array targets;
    targets.reserve(items.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
        auto target = check_recipe_control_targets(names, label, lines, items[k],
                                                   fmt::format("{}.drives.{}", prefix, k));
        if (!target) return std::unexpected(std::move(target.error()));
        targets.push_back(json_text(std::move(*target)));
    }
    control.put("drives", json::JsonValue{std::move(targets)});
    if (const YamlNode* range = find_field(fields, "range")) {
        auto pair = expect_number_pair(*range, "range");
        if (!pair) return std::unexpected(std::move(pair.error()));
        if (!((*pair)[1] > (*pair)[0])) {
            return refuse_recipe(
                fmt::format("{}'s range runs from {} to {}; the first number must "
                            "be the smaller",
                            label, number_text((*pair)[0]), number_text((*pair)[1])),
                range->line);
        }
        json::JsonValue::Array bounds{yaml_number_json((*pair)[0]), yaml_number_json((*pair)[1])};
        control.put("range", json::JsonValue{std::move(bounds)});
    }
    if (const YamlNode* value = find_field(fields, "default")) {
        auto number = expect_finite_number(*value, "default");
        if (!number) return std::unexpected(std::move(number.error()));
        control.put("default", yaml_number_json(*number));
    }
    return {};
}

}  // namespace

std::expected<std::string, YamlLoadError> check_recipe_control_targets(const RecipeNodeNames& names,
                                                                       std::string_view label,
                                                                       RecipeLineTable& lines,
                                                                       const YamlNode& value,
                                                                       std::string_view path) {
    auto text = expect_text(value, "a control's setting");
    if (!text) return std::unexpected(std::move(text.error()));
    auto target = parse_recipe_target(*text, value.line, "the control's setting");
    if (!target) return std::unexpected(std::move(target.error()));
    if (target->part.empty()) {
        return refuse_recipe(fmt::format("\"{}\" names a node; a control drives a setting of it: "
                                         "write {}.<setting>",
                                         *text, *text),
                             value.line);
    }
    if (auto known =
            require_recipe_node(names, target->node, fmt::format("control {}", label), value.line);
        !known) {
        return std::unexpected(std::move(known.error()));
    }
    record_field_line(lines, path, value.line);
    return std::move(*text);
}

std::expected<json::JsonValue, YamlLoadError> read_recipe_controls(const YamlNode& value,
                                                                   const RecipeNodeNames& names,
                                                                   RecipeLineTable& lines) {
    auto items = expect_list(value, "controls");
    if (!items) return std::unexpected(std::move(items.error()));
    if (items->size() > kMaxRecipeControls) {
        return refuse_recipe(fmt::format("the recipe has {} controls; a recipe may have at most {}",
                                         items->size(), kMaxRecipeControls),
                             value.line);
    }
    std::set<std::string, std::less<>> labels;
    json::JsonValue::Array controls;
    controls.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
        const YamlNode& item = (*items)[i];
        const std::string prefix = fmt::format("controls.{}", i);
        record_field_line(lines, prefix, item.line);
        auto fields = expect_fields(item, lines, prefix, "a control", kControlKeys);
        if (!fields) return std::unexpected(std::move(fields.error()));
        const YamlNode* label_value = find_field(*fields, "label");
        if (label_value == nullptr) {
            return refuse_recipe("a control needs a `label:`, its name on the group", item.line);
        }
        auto label_text = expect_text(*label_value, "label");
        if (!label_text) return std::unexpected(std::move(label_text.error()));
        const std::string label(base::trim_white_space(*label_text));
        if (label.empty()) return refuse_recipe("the control's label is empty", label_value->line);
        if (!labels.insert(label).second) {
            return refuse_recipe(fmt::format("two controls are called {}; publish the second under "
                                             "its own name, or list both settings under one "
                                             "control's drives",
                                             label),
                                 label_value->line);
        }
        ObjectBuilder control;
        control.put("label", json_text(label));
        auto read = find_field(*fields, "options") != nullptr
                        ? read_menu(*fields, prefix, label, names, lines, control)
                        : read_slider(*fields, item, prefix, label, names, lines, control);
        if (!read) return std::unexpected(std::move(read.error()));
        controls.push_back(control.take());
    }
    return json::JsonValue{std::move(controls)};
}

}  // namespace tervix::app
