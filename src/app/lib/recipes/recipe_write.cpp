#include "app/lib/recipes/recipe_write.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "app/lib/frame/text_files.h"
#include "app/lib/frame/yaml_write.h"
#include "app/lib/recipes/recipe_read.h"
#include "base/text.h"

namespace tervix::app {

namespace {

using Member = std::pair<std::string, json::JsonValue>;

// A name the document gives for a key of the file (a node id, a setting, an input port, a menu
// write's target). The names the reader accepts stand as they are (a setting called y or on
// too); any other is quoted, so that a line break or a colon inside cannot add fields the document
// does not have, and a word the loader would read as another kind (TRUE, Null) keeps its text;
// the read-back then judges the name.
std::string key_text(std::string_view name) {
    return yaml_key_text(name, false);
}

const std::string* text_member(const json::JsonValue& object, std::string_view name) {
    const json::JsonValue* value = object.find(name);
    return value == nullptr ? nullptr : value->if_string();
}

const json::JsonValue::Array* list_member(const json::JsonValue& object, std::string_view name) {
    const json::JsonValue* value = object.find(name);
    return value == nullptr ? nullptr : value->if_array();
}

const json::JsonValue::Object* object_member(const json::JsonValue& object, std::string_view name) {
    const json::JsonValue* value = object.find(name);
    return value == nullptr ? nullptr : value->if_object();
}

// The members in ascending byte order of their names, whatever order the object holds.
std::vector<const Member*> sorted_members(const json::JsonValue::Object& object) {
    std::vector<const Member*> members;
    members.reserve(object.size());
    for (const Member& member : object) members.push_back(&member);
    std::ranges::stable_sort(members, {},
                             [](const Member* m) { return std::string_view(m->first); });
    return members;
}

class Lines {
public:
    explicit Lines(std::string& out) : out_(out) {}

    // "{indent}{key}:" heading a block.
    void heading(std::size_t indent, std::string_view key) {
        out_.append(indent, ' ').append(key).append(":\n");
    }
    // "{indent}{key}: {value}" with the value as written.
    void field(std::size_t indent, std::string_view key, std::string_view value) {
        out_.append(indent, ' ').append(key).append(": ").append(value).append("\n");
    }
    void scalar(std::size_t indent, std::string_view key, std::string_view text) {
        field(indent, key, yaml_scalar_text(text, false));
    }
    void inline_value(std::size_t indent, std::string_view key, const json::JsonValue& value) {
        append_yaml_block_key(out_, key, indent);
        out_.append(": ");
        append_yaml_inline_value(out_, value);
        out_.append("\n");
    }
    std::string& text() { return out_; }

private:
    std::string& out_;
};

std::expected<void, std::string> write_inputs(Lines& out, const json::JsonValue& doc) {
    const json::JsonValue::Array* inputs = list_member(doc, "inputs");
    if (inputs == nullptr || inputs->empty()) return {};
    out.heading(0, "inputs");
    for (const json::JsonValue& input : *inputs) {
        const std::string* port = text_member(input, "port");
        if (port == nullptr) return std::unexpected(std::string("an input needs a port"));
        const json::JsonValue::Array* to = list_member(input, "to");
        if (to != nullptr && to->size() == 1) {
            out.inline_value(2, key_text(*port), to->front());
        } else {
            out.inline_value(
                2, key_text(*port),
                to != nullptr ? json::JsonValue{*to} : json::JsonValue{json::JsonValue::Array{}});
        }
    }
    return {};
}

void write_curves(Lines& out, const json::JsonValue& node, std::string_view key) {
    const json::JsonValue::Object* curves = object_member(node, key);
    if (curves == nullptr) return;
    out.heading(4, key);
    for (const Member* channel : sorted_members(*curves)) {
        out.inline_value(6, yaml_scalar_text(channel->first, false), channel->second);
    }
}

std::expected<void, std::string> write_node(Lines& out, const json::JsonValue& node) {
    const std::string* id = text_member(node, "id");
    if (id == nullptr) return std::unexpected(std::string("a node needs an id"));
    const std::string* type = text_member(node, "type");
    if (type == nullptr) return std::unexpected(std::string("a node needs a type"));
    out.heading(2, key_text(*id));
    out.scalar(4, "type", *type);
    for (const std::string_view key : {"name", "note", "tint"}) {
        if (const std::string* text = text_member(node, key)) out.scalar(4, key, *text);
    }
    if (const json::JsonValue* at = node.find("at")) out.inline_value(4, "at", *at);
    if (const json::JsonValue* enabled = node.find("enabled"); enabled && enabled->if_bool()) {
        out.field(4, "enabled", *enabled->if_bool() ? "true" : "false");
    }
    if (const json::JsonValue::Object* params = object_member(node, "params");
        params != nullptr && !params->empty()) {
        out.heading(4, "params");
        for (const Member* setting : sorted_members(*params)) {
            out.inline_value(6, key_text(setting->first), setting->second);
        }
    }
    if (const std::string* interp = text_member(node, "curve_interp")) {
        out.scalar(4, "curve_interp", *interp);
    }
    for (const std::string_view key : {"curves", "curve_tangents", "curve_handles"}) {
        write_curves(out, node, key);
    }
    return {};
}

std::expected<void, std::string> write_wires(Lines& out, const json::JsonValue& doc) {
    const json::JsonValue::Array* wires = list_member(doc, "wires");
    if (wires == nullptr || wires->empty()) return {};
    out.heading(0, "wires");
    for (const json::JsonValue& wire : *wires) {
        const std::string* from = text_member(wire, "from");
        if (from == nullptr) return std::unexpected(std::string("a wire needs from"));
        const std::string* to = text_member(wire, "to");
        if (to == nullptr) return std::unexpected(std::string("a wire needs to"));
        out.text()
            .append("  - { from: ")
            .append(yaml_scalar_text(*from, true))
            .append(", to: ")
            .append(yaml_scalar_text(*to, true))
            .append(" }\n");
    }
    return {};
}

std::expected<void, std::string> write_choice(Lines& out, const json::JsonValue& choice) {
    const std::string* label = text_member(choice, "label");
    if (label == nullptr) return std::unexpected(std::string("a choice needs a label"));
    out.scalar(6, "- label", *label);
    out.heading(8, "set");
    const json::JsonValue::Array* set = list_member(choice, "set");
    if (set == nullptr) return std::unexpected(std::string("a choice needs set"));
    static const json::JsonValue kNull;
    for (const json::JsonValue& write : *set) {
        const std::string* target = text_member(write, "target");
        if (target == nullptr) return std::unexpected(std::string("a write needs a target"));
        const json::JsonValue* value = write.find("value");
        out.inline_value(10, key_text(*target), value != nullptr ? *value : kNull);
    }
    return {};
}

std::expected<void, std::string> write_controls(Lines& out, const json::JsonValue& doc) {
    const json::JsonValue::Array* controls = list_member(doc, "controls");
    if (controls == nullptr || controls->empty()) return {};
    out.heading(0, "controls");
    for (const json::JsonValue& control : *controls) {
        const std::string* label = text_member(control, "label");
        if (label == nullptr) return std::unexpected(std::string("a control needs a label"));
        out.scalar(2, "- label", *label);
        for (const std::string_view key : {"drives", "range", "default"}) {
            if (const json::JsonValue* value = control.find(key)) out.inline_value(4, key, *value);
        }
        if (const std::string* reads = text_member(control, "reads"))
            out.scalar(4, "reads", *reads);
        if (const json::JsonValue::Array* options = list_member(control, "options")) {
            out.heading(4, "options");
            for (const json::JsonValue& choice : *options) {
                if (auto written = write_choice(out, choice); !written) return written;
            }
        }
    }
    return {};
}

}  // namespace

std::expected<std::string, std::string> write_recipe(const json::JsonValue& doc) {
    std::string text(kRecipeFileHeader);
    text += fmt::format("tervix_recipe: {}\n", kRecipeVersion);
    Lines out(text);
    const std::string* name = text_member(doc, "name");
    if (name == nullptr || base::trim_white_space(*name).empty()) {
        return std::unexpected(std::string("a recipe needs a name"));
    }
    out.scalar(0, "name", *name);
    for (const std::string_view key : {"description", "category", "keywords"}) {
        if (const std::string* value = text_member(doc, key)) out.scalar(0, key, *value);
    }
    if (auto written = write_inputs(out, doc); !written) return std::unexpected(written.error());
    const std::string* output = text_member(doc, "output");
    if (output == nullptr) return std::unexpected(std::string("a recipe needs an output"));
    out.scalar(0, "output", *output);
    const json::JsonValue::Array* nodes = list_member(doc, "nodes");
    if (nodes == nullptr) return std::unexpected(std::string("a recipe needs nodes"));
    out.heading(0, "nodes");
    for (const json::JsonValue& node : *nodes) {
        if (auto written = write_node(out, node); !written) return std::unexpected(written.error());
    }
    if (auto written = write_wires(out, doc); !written) return std::unexpected(written.error());
    if (auto written = write_controls(out, doc); !written) return std::unexpected(written.error());
    return text;
}

std::expected<std::string, std::string> checked_recipe_text(const json::JsonValue& doc,
                                                            RecipeWriteKind kind) {
    auto text = write_recipe(doc);
    if (!text) return text;
    if (auto back = read_recipe(*text); !back) {
        return std::unexpected(
            fmt::format("Tervix wrote a recipe it cannot read back ({}); nothing was {}",
                        back.error().text(), kind == RecipeWriteKind::Save ? "saved" : "exported"));
    }
    return text;
}

std::expected<void, std::string> export_recipe(const json::JsonValue& doc,
                                               const std::filesystem::path& path) {
    auto text = checked_recipe_text(doc, RecipeWriteKind::Export);
    if (!text) return std::unexpected(std::move(text.error()));
    return write_text_file_atomic(path, *text);
}

}  // namespace tervix::app
