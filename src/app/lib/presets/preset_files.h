// Preset files: the looks people save from the Presets tab and may edit by hand. The file format
// (a three-line comment header over the preset graph in the restricted YAML dialect; JSON is read
// too), its reader and the containment check of the presets folder; the 25 built-in presets
// shipped inside the program; and the file-side work of the preset commands: save, export,
// import, list and trash.
//
// Every preset file is outside input: it is read under the "preset" limits (4 MiB of text, 1 MiB
// per value) before it is parsed, and every path is checked to lie inside the presets folder after
// links and ".." are resolved. Writes go through a temporary sibling and a rename; an import or a
// trash never replaces a file that is already there.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/records/results_library.h"
#include "app/lib/frame/result_writers.h"
#include "base/json.h"

namespace tervix::app {

// ---- the file format ----

inline constexpr std::string_view kPresetExtension = "tervixpreset";
// The comment header every written preset file starts with (186 bytes).
inline constexpr std::string_view kPresetFileHeader =
    "# Tervix preset: a look, saved from the Presets tab. Edit it in any text\n"
    "# editor; Tervix reads it again when you apply it. The user guide\n"
    "# explains the fields: Presets > Preset files.\n";
// The folders inside the presets folder where imports land and trashed presets go.
inline constexpr std::string_view kPresetImportFolder = "Imported";
inline constexpr std::string_view kPresetTrashFolder = ".trash";

inline constexpr std::string_view kNotAPresetFileText = "not a preset file";

// A preset accepted by the reader: its display name and its document ("schema" set to 1).
struct ParsedPreset {
    std::string name;
    json::JsonValue document;
};

// The body of a preset file as JSON: a text whose first non-white character is "{" is read as
// JSON, any other with the YAML dialect under the "preset" limits (both size-checked first).
// Failures: "not a preset file: " and the reader's message.
std::expected<json::JsonValue, std::string> yaml_text_to_json(std::string_view text);

// Reads and checks a whole preset text, the first failing check deciding: the body; an object;
// "schema" above 1 ("made by a newer Tervix: update the app to use this preset"); "nodes" an
// array ("not a preset file: no nodes"); each node's "type" known to the node-type registry (or
// "tervix.group") and its "id" not reserved; one "tervix.output" node at least.
std::expected<ParsedPreset, std::string> parse_preset_graph(std::string_view text);

// True for the node ids a photograph's own graph keeps for its state: "sel_doc", "art", "art_*",
// "inpaint_*" and "layer_{digits}_*".
bool is_reserved_preset_node_id(std::string_view id);

// The whole file text of a preset document: the header, then the document as block YAML with
// the preset key order.
std::string preset_file_text(const json::JsonValue& document);

// The canonical path of `path` when it names an existing entry strictly inside the presets
// folder (both resolved, links and ".." included; compared component by component), else
// "not a preset file".
std::expected<std::filesystem::path, std::string> resolve_preset_path(
    const std::filesystem::path& presets_folder, const std::filesystem::path& path);

// ---- built-in presets ----

// The embedded JSON array of the 25 built-in presets ({"category", "preset"} records).
std::string_view builtin_preset_document();

// The built-in presets in document order: their category, name ("Preset" when the preset has no
// name text), index text as path, and builtin true. Fails with the JSON reader's text.
std::expected<std::vector<PresetEntry>, std::string> list_builtin_presets();

// A preset's graph as compact JSON text, accepted by parse_preset_graph. Built-in: `path` is the
// index ("+" allowed, decimal digits only, else "bad builtin index"; past the end "no such
// preset"). User: `path` is a file inside the presets folder (resolve_preset_path).
std::expected<std::string, std::string> read_preset_text(
    const std::filesystem::path& presets_folder, bool builtin, std::string_view path);

// ---- user preset files ----

// The folder a category saves into: one sanitized folder per non-empty "/"-separated part.
std::filesystem::path preset_category_folder(const std::filesystem::path& presets_folder,
                                             std::string_view category);

// Creates `folder` (inside the presets folder) and what is missing above it, one folder at a
// time; a link (or a file) on the way is refused, never written through, so a category folder
// planted as a link to another place keeps presets from landing there.
std::expected<void, std::string> make_real_preset_folders(
    const std::filesystem::path& presets_folder, const std::filesystem::path& folder);

// Saves the graph JSON under the category as "{sanitized name}.tervixpreset", replacing a preset
// of that file name (folders made by make_real_preset_folders). Answers the written path as text.
std::expected<std::string, std::string> save_preset_file(
    const std::filesystem::path& presets_folder, std::string_view category, std::string_view name,
    std::string_view graph_json);

// Writes a built-in or user preset (addressed as in read_preset_text) as a preset file at
// `target`.
std::expected<void, std::string> export_preset_file(const std::filesystem::path& presets_folder,
                                                    bool builtin, std::string_view path,
                                                    const std::filesystem::path& target);

// Copies the chosen files into "Imported" as preset files under the names of their presets
// ("Warm.tervixpreset", then "Warm 2.tervixpreset", ...). Never fails as a whole: each file that
// cannot be read, parsed or written gets a [path, reason] entry and the others still import.
ImportFilesResult import_preset_files(const std::filesystem::path& presets_folder,
                                      std::span<const std::filesystem::path> files);

// The ".tervixpreset" files of the folder and its sub-folders (links followed, each folder once;
// ".trash" skipped), sorted by category then name, byte-wise. Unreadable entries are left out.
std::vector<PresetEntry> list_preset_files(const std::filesystem::path& presets_folder);

// Moves one preset file into ".trash" ("Look.tervixpreset", then "Look 2.tervixpreset", ...);
// "not a preset file" for a path outside the folder, else the system's text. The file stays where
// it was on failure.
std::expected<void, std::string> trash_preset_file(const std::filesystem::path& presets_folder,
                                                   const std::filesystem::path& path);

}  // namespace tervix::app
