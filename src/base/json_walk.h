// Visiting every object of a parsed JSON value, depth first, parent before children: array
// elements in order, object members in their stored (byte) order. An explicit stack carries the
// walk, so a value's depth never becomes call depth.
#pragma once

#include <type_traits>
#include <vector>

#include "base/json.h"

namespace tervix::json {

// Calls visit(object) for every object value inside `root` (itself included), `root` const or
// not. A visit that answers false (when it answers bool) ends the walk, which then answers false.
template <class Value, class Visit>
requires std::is_same_v<std::remove_const_t<Value>, JsonValue>
bool for_each_object(Value& root, Visit&& visit) {
    using Array =
        std::conditional_t<std::is_const_v<Value>, const JsonValue::Array, JsonValue::Array>;
    using Object =
        std::conditional_t<std::is_const_v<Value>, const JsonValue::Object, JsonValue::Object>;
    std::vector<Value*> pending{&root};
    while (!pending.empty()) {
        Value* value = pending.back();
        pending.pop_back();
        if (Array* items = std::get_if<JsonValue::Array>(&value->data)) {
            for (auto it = items->rbegin(); it != items->rend(); ++it) pending.push_back(&*it);
            continue;
        }
        Object* members = std::get_if<JsonValue::Object>(&value->data);
        if (members == nullptr) continue;
        if constexpr (std::is_same_v<std::invoke_result_t<Visit&, Value&>, bool>) {
            if (!visit(*value)) return false;
        } else {
            visit(*value);
        }
        for (auto it = members->rbegin(); it != members->rend(); ++it) {
            pending.push_back(&it->second);
        }
    }
    return true;
}

}  // namespace tervix::json
