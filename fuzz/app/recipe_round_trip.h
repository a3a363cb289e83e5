// The round trip every recipe that reads must survive: its document written by the recipe writer
// reads back as the same document, but for a node's empty `params`, which the writer leaves out.
// The read-back may refuse the text only when its escapes carry it past the recipe size limit, or
// when the document holds a block the writer writes as a heading with nothing below (an empty
// `curves`, `curve_tangents` or `curve_handles` object, an empty `options` or `set` list): the
// reader refuses those, so such a recipe is neither saved nor exported again. A failure aborts, for
// the fuzzer to keep.
#pragma once

#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "app/lib/frame/yaml_dialect.h"
#include "app/lib/frame/yaml_write.h"
#include "app/lib/recipes/recipe_read.h"
#include "app/lib/recipes/recipe_write.h"

namespace tervix::fuzz {

// The document as the writer keeps it: nodes without an empty `params` member.
inline json::JsonValue without_empty_params(json::JsonValue doc) {
    auto* top = std::get_if<json::JsonValue::Object>(&doc.data);
    if (top == nullptr) return doc;
    for (auto& [key, value] : *top) {
        auto* nodes = std::get_if<json::JsonValue::Array>(&value.data);
        if (key != "nodes" || nodes == nullptr) continue;
        for (json::JsonValue& node : *nodes) {
            auto* members = std::get_if<json::JsonValue::Object>(&node.data);
            if (members == nullptr) continue;
            std::erase_if(*members, [](const auto& member) {
                const json::JsonValue::Object* params = member.second.if_object();
                return member.first == "params" && params != nullptr && params->empty();
            });
        }
    }
    return doc;
}

// Whether `value` has a member `name` holding an empty object (or, with kList, an empty list).
template <bool kList>
bool empty_block(const json::JsonValue& value, std::string_view name) {
    const json::JsonValue* member = value.find(name);
    if (member == nullptr) return false;
    if constexpr (kList) {
        return member->if_array() != nullptr && member->if_array()->empty();
    } else {
        return member->if_object() != nullptr && member->if_object()->empty();
    }
}

// Whether the document holds a block the writer leaves bare (see above).
inline bool has_bare_block(const json::JsonValue& doc) {
    if (const json::JsonValue* nodes = doc.find("nodes"); nodes && nodes->if_array()) {
        for (const json::JsonValue& node : *nodes->if_array())
            for (const std::string_view key : {"curves", "curve_tangents", "curve_handles"})
                if (empty_block<false>(node, key)) return true;
    }
    if (const json::JsonValue* controls = doc.find("controls"); controls && controls->if_array()) {
        for (const json::JsonValue& control : *controls->if_array()) {
            if (empty_block<true>(control, "options")) return true;
            const json::JsonValue* options = control.find("options");
            if (options == nullptr || options->if_array() == nullptr) continue;
            for (const json::JsonValue& choice : *options->if_array())
                if (empty_block<true>(choice, "set")) return true;
        }
    }
    return false;
}

inline void check_recipe_round_trip(const app::ParsedRecipe& read) {
    auto written = app::write_recipe(read.doc);
    if (!written) std::abort();
    auto again = app::read_recipe(*written);
    if (!again) {
        if (written->size() <= app::kRecipeLimits.max_bytes && !has_bare_block(read.doc))
            std::abort();
        return;
    }
    if (!app::same_yaml_value(without_empty_params(read.doc), again->doc)) std::abort();
}

}  // namespace tervix::fuzz
