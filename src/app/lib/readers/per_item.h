// Steps that commands apply to each element of a list with one fixed rule: the crop parameters of
// a region render, the File nodes of a graph, the lookup of cached captioning answers by key and
// the decode of a document's members. The commands decide what happens with the result. Pure
// functions; any thread (the answer lookup runs under the caller's session lock and only reads
// the entries it is given).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json.h"

namespace tervix::app {

struct UiGraphWire;

// One named number of a region's crop.
struct CropParam {
    std::string_view name;
    double value = 0.0;
};

// A parameter object with one member per pair: the number as a float, or null when it is not
// finite (so a reader takes its default instead of an infinite crop); "angle" 0 added when asked.
// A name given twice keeps its last value.
json::JsonValue region_crop_params(std::span<const CropParam> pairs, bool with_angle);

// The ids of the graph's nodes whose type is exactly "tervix.file"; other nodes add nothing.
std::unordered_set<std::string> file_source_node_ids(const UiGraphWire& graph);

// For each key in order, a copy of the answer of the first entry (from the start of `entries`)
// whose key is equal byte for byte; nothing where no entry matches. `entries` holds
// (key text, answer) pairs. An empty key list searches nothing.
template <class Entries>
auto cached_answers_for_keys(const Entries& entries, std::span<const std::string> keys)
    -> std::vector<std::optional<typename Entries::value_type::second_type>> {
    std::vector<std::optional<typename Entries::value_type::second_type>> found(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (const auto& [key, answer] : entries) {
            if (std::string_view(key) != keys[i]) continue;
            found[i] = answer;
            break;
        }
    }
    return found;
}

// Each member's file name joined onto `folder` and handed to `decode`, in member order: one
// result per member, success or failure, for the caller to judge. Every member is handed over.
template <class Decode>
auto decode_members(const std::filesystem::path& folder, std::span<const std::string> members,
                    Decode&& decode)
    -> std::vector<std::invoke_result_t<Decode&, const std::filesystem::path&>> {
    std::vector<std::invoke_result_t<Decode&, const std::filesystem::path&>> results;
    results.reserve(members.size());
    for (const std::string& member : members) results.push_back(decode(folder / member));
    return results;
}

}  // namespace tervix::app
