// The controls on a recipe group's face: sliders that move settings of the nodes inside, and
// menus whose choices write fixed values into such settings. Their part of the recipe reader, and
// the check every control target goes through.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "app/lib/frame/yaml_dialect.h"
#include "app/lib/recipes/recipe_read.h"
#include "base/json.h"

namespace tervix::app {

// One control target (an item of a slider's `drives`, a menu's `reads`, or a text node made from
// the key of a choice's `set` field, carrying that key's line): text naming a node of the recipe,
// a dot and one of its settings. Records `path` at the value's line and answers the text as
// written. Refusals, all at the value's line: the text rule with "a control's setting"; the
// target rule with "the control's setting"; "\"{t}\" names a node; a control drives a setting of
// it: write {t}.<setting>"; an unknown node with the label "control {label}".
std::expected<std::string, YamlLoadError> check_recipe_control_targets(const RecipeNodeNames& names,
                                                                       std::string_view label,
                                                                       RecipeLineTable& lines,
                                                                       const YamlNode& value,
                                                                       std::string_view path);

// The `controls` field's value as the document's array of control objects (sliders: label,
// drives, range, default; menus: label, options of {label, set of {target, value}}, reads), with
// every path under "controls.<i>" recorded; the node names are complete by then. The first
// refusal ends the reading.
std::expected<json::JsonValue, YamlLoadError> read_recipe_controls(const YamlNode& value,
                                                                   const RecipeNodeNames& names,
                                                                   RecipeLineTable& lines);

}  // namespace tervix::app
