// The text forms the stack and panorama documents share: the choice between JSON and the line
// form with the one "bad {kind}: {cause}" wording, and the pieces of their compact JSON. Included
// by those two readers only.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/lib/frame/yaml_dialect.h"
#include "base/json_record.h"
#include "base/text.h"

namespace tervix::app::manifest_text {

// A manifest's text as its record: JSON when it starts with "{" after Unicode white space, else
// the line form under the kind's limits. Every refusal is "bad {kind}: {cause}".
template <class Manifest>
std::expected<Manifest, std::string> manifest_from_text(
    std::string_view text, const YamlLimits& limits,
    json::JsonResult<Manifest> (*from_json)(const json::JsonValue&)) {
    const auto bad = [&](const std::string& cause) {
        return std::unexpected(fmt::format("bad {}: {}", limits.kind, cause));
    };
    // Any Unicode white space may stand before the brace; the JSON reader then decides.
    if (base::trim_white_space(text).starts_with('{')) {
        auto record = json::parse_json_as<Manifest>(text);
        if (!record) return bad(record.error().text());
        return std::move(*record);
    }
    auto tree = load_yaml_document(text, limits);
    if (!tree) return bad(tree.error().text());
    auto value = yaml_node_to_json(std::move(*tree));
    if (!value) return bad(value.error().text());
    auto record = from_json(*value);
    if (!record) return bad(record.error().message);
    return std::move(*record);
}

// The members as a JSON list text.
std::string members_json(const std::vector<std::string>& members);
// "true" or "false".
const char* flag_json(bool b);

}  // namespace tervix::app::manifest_text
