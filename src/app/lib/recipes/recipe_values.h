// Small pieces shared by the recipe reader, its controls step and the writer: the refusal record,
// the lookup of a field by key and a builder of JSON objects in the document's member order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/lib/frame/yaml_dialect.h"
#include "base/json.h"

namespace tervix::app {

inline std::unexpected<YamlLoadError> refuse_recipe(std::string message, std::uint64_t line) {
    return std::unexpected(YamlLoadError{std::move(message), line});
}

// The entry of that key in a set of fields (file order, keys unique), or nullptr.
inline const YamlEntry* find_entry(std::span<const YamlEntry> fields, std::string_view key) {
    for (const YamlEntry& entry : fields) {
        if (entry.key == key) return &entry;
    }
    return nullptr;
}

inline json::JsonValue json_text(std::string text) {
    return json::JsonValue{std::move(text)};
}

// Members gathered in any order and handed out in ascending byte order of their names (the names
// put are unique).
class ObjectBuilder {
public:
    void put(std::string_view name, json::JsonValue value) {
        members_.emplace_back(std::string(name), std::move(value));
    }
    json::JsonValue take() {
        std::ranges::sort(members_, {}, &std::pair<std::string, json::JsonValue>::first);
        return json::JsonValue{std::move(members_)};
    }

private:
    json::JsonValue::Object members_;
};

}  // namespace tervix::app
