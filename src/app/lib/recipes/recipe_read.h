// Node recipe files: a group of nodes (its nodes with their settings and curves, the group's
// inputs and one output, the wires between the nodes and the controls on its face) as a text in
// the restricted YAML dialect, written to be edited by hand. This header holds the format's limits,
// the recipe document and line table that a file becomes, the value readers every step uses, and
// `read_recipe` itself.
//
// The reader checks shape and references only: node types, ports and setting names are checked
// by whoever builds a group from the document. A file breaking any rule is refused as a whole with
// one message and the line it is about, worded for the person who edits the file.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/yaml_dialect.h"
#include "base/json.h"

namespace tervix::app {

// ---- the format ----

inline constexpr std::string_view kRecipeExtension = "tervixrecipe";
// The one version of the format this program reads and writes.
inline constexpr std::uint64_t kRecipeVersion = 1;
inline constexpr std::size_t kMaxRecipeNodes = 500;
inline constexpr std::size_t kMaxRecipeWires = 5000;
inline constexpr std::size_t kMaxRecipeControls = 200;

// A field path ("nodes.blur.params.radius") to the line of the file it stands on.
using RecipeLineTable = std::map<std::string, std::uint64_t, std::less<>>;
// The short names of a recipe's nodes.
using RecipeNodeNames = std::set<std::string, std::less<>>;

// A file accepted by the reader: the recipe document (members in byte order of their names) and
// its line table.
struct ParsedRecipe {
    json::JsonValue doc;
    RecipeLineTable lines;
};

// The whole text of a recipe file as its document and line table, or the first refusal (the
// dialect's own, or one of the format's, each with its line).
std::expected<ParsedRecipe, YamlLoadError> read_recipe(std::string_view text);

// ---- names and targets ----

// One or more ASCII letters, digits and underscores, not starting with a digit.
bool is_recipe_identifier(std::string_view text);

// A target split at its first dot: the node's name and the port or setting (empty without a dot).
struct RecipeTarget {
    std::string_view node;
    std::string_view part;
};
// Both parts identifiers, else "{label} \"{text}\" should be a node's name, or a node's name, a
// dot and {a port | a setting}" ("a setting" when the label holds the word "control").
std::expected<RecipeTarget, YamlLoadError> parse_recipe_target(std::string_view text,
                                                               std::uint64_t line,
                                                               std::string_view label);
// The node must be one of the recipe's: else "{label} names node \"{node}\", which this recipe
// does not have".
std::expected<void, YamlLoadError> require_recipe_node(const RecipeNodeNames& names,
                                                       std::string_view node,
                                                       std::string_view label, std::uint64_t line);

// ---- value readers ----
// Each refuses at the value's own line unless its contract says otherwise.

// "nothing", "true or false", "a number", "text", "a list", "a set of fields".
std::string_view yaml_kind_name(YamlNodeKind kind);

// Text unchanged, a number through number_text; else "{label} should be text, not {kind}".
std::expected<std::string, YamlLoadError> expect_text(const YamlNode& value,
                                                      std::string_view label);
// A list's items; else "{label} should be a list, not {kind}".
std::expected<std::span<const YamlNode>, YamlLoadError> expect_list(const YamlNode& value,
                                                                    std::string_view label);
// A finite number; else "{label} must be a finite number, not infinity or NaN" or "{label}
// should be a number, not {kind}".
std::expected<double, YamlLoadError> expect_finite_number(const YamlNode& value,
                                                          std::string_view label);
// A list of exactly two finite numbers; else "{label} should be two numbers in brackets, like
// [0, 1]", or an item's own refusal at that item's line.
std::expected<std::array<double, 2>, YamlLoadError> expect_number_pair(const YamlNode& value,
                                                                       std::string_view label);
// A set of fields whose keys are all allowed; each key's line is recorded under "{prefix}.{key}"
// (the bare key when the prefix is empty). Refusals: "{what} should be a set of fields (name: value
// lines), not {kind}"; at the first other key's line: "\"{key}\" is not a field of {what}; {what}
// has {the allowed keys, "a, b and c"}".
std::expected<std::span<const YamlEntry>, YamlLoadError> expect_fields(
    const YamlNode& value, RecipeLineTable& lines, std::string_view prefix, std::string_view what,
    std::span<const std::string_view> allowed);
// Records the path's line, replacing an earlier entry.
void record_field_line(RecipeLineTable& lines, std::string_view path, std::uint64_t line);

// A value with everything below it as JSON (the dialect's one rule: whole numbers below 2^53 as
// integers); a number inside that is infinite or NaN is refused at its line with "numbers must be
// finite, not infinity or NaN".
std::expected<json::JsonValue, YamlLoadError> recipe_number_field(const YamlNode& value);

// The member of that name in a set of fields, or nullptr.
const YamlNode* find_field(std::span<const YamlEntry> fields, std::string_view key);

// "a", "a and b", "a, b and c".
std::string join_with_and(std::span<const std::string_view> words);

}  // namespace tervix::app
