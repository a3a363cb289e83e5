// Path keys, parameter renames and the colour-node types: small shared rules that routines apply
// while they walk folders, graphs and catalog rows.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalog.h"

namespace tervix::graph {
class Graph;
struct Node;
}  // namespace tervix::graph

namespace tervix::app {

// The text two paths are compared under: the path's text (invalid UTF-8 as U+FFFD), brought to
// Unicode Normalization Form C when `normalize`, lower-cased with the full Unicode mapping when
// `lower_case`.
std::string normalize_path_key(std::string_view path, bool lower_case, bool normalize);
// The text (invalid UTF-8 as U+FFFD) in Unicode Normalization Form D (`decomposed`) or C.
std::string unicode_normal_form(std::string_view text, bool decomposed);

// The current name of a parameter set by an older name on that node type; none when the
// parameter was dropped. The number passes through.
std::optional<std::pair<std::string, double>> upgrade_param_name(std::string_view node_type,
                                                                 std::string_view name,
                                                                 double value);

// True for the colour-adjustment node types (the operation table's colour adjustments).
bool is_color_node_type(std::string_view node_type);
// The nodes of `graph` named by `ids` that are enabled and of a colour-adjustment type, in id
// order; ids without a node add nothing. They point into the graph, which the caller keeps alive.
std::vector<const graph::Node*> enabled_color_nodes(std::span<const std::string> ids,
                                                    const graph::Graph& graph);

// ---- rules applied to each element of a list (elements that give nothing are left out) ----

// (The session's photograph paths of a list of ids: document_member_paths_step and
// folder_metadata_paths_step of session_access.h.)
// True when `folder` joined with the member's file name can be queried on disk.
bool member_file_exists(const std::filesystem::path& folder, std::string_view name);
// The path's last normal component as text (invalid UTF-8 as U+FFFD): a trailing "/" or "/."
// keeps the name before it ("a/b/" gives "b"); none without one ("/", "a/..").
std::optional<std::string> member_file_name(const std::filesystem::path& path);
// A folder entry (its path and its other path) is the one sought when the full path key of its
// path (lower-cased and normalised) is `key` and both its other path and `sought` can be queried
// on disk.
bool same_folder_entry(const std::filesystem::path& entry_path,
                       const std::filesystem::path& entry_other_path, std::string_view key,
                       const std::filesystem::path& sought);
// The catalog records of the ids the catalog knows, in the ids' order.
std::vector<catalog::CatalogImage> catalog_records_of(catalog::Catalog& catalog,
                                                      std::span<const std::string> ids);

}  // namespace tervix::app
