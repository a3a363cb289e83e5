// Path keys, parameter renames and the colour-node types: small shared rules that routines apply
// while they walk folders, graphs and catalog rows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tervix::app {

// The text two paths are compared under: the path's text (invalid UTF-8 as U+FFFD), brought to
// Unicode Normalization Form C when `normalize`, lower-cased with the full Unicode mapping when
// `lower_case`.
std::string normalize_path_key(std::string_view path, bool lower_case, bool normalize);

// The current name of a parameter set by an older name on that node type; none when the
// parameter was dropped. The number passes through.
std::optional<std::pair<std::string, double>> upgrade_param_name(std::string_view node_type,
                                                                 std::string_view name,
                                                                 double value);

// True for the seven colour-adjustment node types.
bool is_color_node_type(std::string_view node_type);

}  // namespace tervix::app
