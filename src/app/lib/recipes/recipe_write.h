// The recipe writer: a recipe document (as the node editor builds it for a group, or as the
// reader gave it) as the text of a recipe file in one fixed layout under a fixed comment header,
// and the read-back check that every written recipe passes before it reaches the disk.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tervix::app {

// The six comment lines every written recipe starts with.
inline constexpr std::string_view kRecipeFileHeader =
    "# Tervix node recipe. Edit it in any text editor; Tervix reads it again\n"
    "# when the node palette opens. Every field is explained in the user\n"
    "# guide: Graph > Node recipes > Recipe files.\n"
    "# Tervix keeps your comments when it imports this file, but not when it\n"
    "# writes the file itself (Rename, Save as Recipe), so keep notes in\n"
    "# `description:` or a node's `note:`.\n";

// The document as file text (the header, "tervix_recipe: 1", then name, description, category,
// keywords, inputs, output, nodes, wires and controls; settings and curve channels in byte order
// of their keys; no comments kept; a node id, setting, input port or write target that is not a
// plain word is quoted). Refuses only what cannot be laid out at all, the first met in
// layout order: "a recipe needs a name", "an input needs a port", "a recipe needs an output", "a
// recipe needs nodes", "a node needs an id", "a node needs a type", "a wire needs from", "a wire
// needs to", "a control needs a label", "a choice needs a label", "a choice needs set", "a write
// needs a target". Everything else is judged by the read-back check.
std::expected<std::string, std::string> write_recipe(const json::JsonValue& doc);

// What the read-back check's refusal names as left undone.
enum class RecipeWriteKind { Save, Export };

// write_recipe, then read_recipe over the text: the text, the writer's refusal, or "Tervix wrote
// a recipe it cannot read back ({reader's error text}); nothing was saved" (or "exported").
std::expected<std::string, std::string> checked_recipe_text(const json::JsonValue& doc,
                                                            RecipeWriteKind kind);

// Writes the checked text to `path`, replacing a file there whole; nothing is touched when the
// document is refused.
std::expected<void, std::string> export_recipe(const json::JsonValue& doc,
                                               const std::filesystem::path& path);

}  // namespace tervix::app
