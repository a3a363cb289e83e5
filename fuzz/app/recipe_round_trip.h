// The round trip every recipe that reads must survive: its document written by the recipe writer
// reads back as the same document (unless the escapes of the written text carry it past the
// recipe size limit), but for a node's empty `params`, which the writer leaves out as it leaves
// out every setting-less block. A failure aborts, for the fuzzer to keep.
#pragma once

#include <cstdlib>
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

inline void check_recipe_round_trip(const app::ParsedRecipe& read) {
    auto written = app::write_recipe(read.doc);
    if (!written) std::abort();
    auto again = app::read_recipe(*written);
    if (!again) {
        if (written->size() <= app::kRecipeLimits.max_bytes) std::abort();
        return;
    }
    if (!app::same_yaml_value(without_empty_params(read.doc), again->doc)) std::abort();
}

}  // namespace tervix::fuzz
