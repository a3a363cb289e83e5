// Stack and panorama documents: small text files beside their frames that name them. Reading
// them as records, from JSON text or from the restricted line form, with the readers' own error
// texts ("bad stack manifest: …", "bad panorama manifest: …").
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/text_files.h"
#include "base/json_record.h"

namespace tervix::app {

// A stack document's record; absent keys take these defaults, "mode" and "members" are required.
struct StackManifest {
    std::uint32_t version = 1;
    std::string mode;
    bool align = true;
    std::vector<std::string> members;  // file names in the document's folder, merge order
};
const json::JsonRecordDesc& json_description(StackManifest*);

// A panorama recipe's record; "members" is required.
struct PanoManifest {
    std::uint32_t version = 1;
    std::string surface = "auto";
    bool gain_compensation = true;
    bool straighten = true;
    std::uint32_t bands = 4;
    std::vector<std::string> members;  // file names in the recipe's folder, recipe order
    bool lens_correction = true;
    bool auto_crop = true;
};
const json::JsonRecordDesc& json_description(PanoManifest*);
// A recipe's blending bands, held to this range when it is read and when it is changed: each band
// below the last doubles its blur's width, so a hand-edited count could otherwise ask for blurs
// many times the canvas.
inline constexpr std::uint32_t kMinPanoBands = 1;
inline constexpr std::uint32_t kMaxPanoBands = 6;

// A manifest file larger than this is refused before it is read (the line form refuses more than
// 1 MiB on its own; this bounds the JSON form).
inline constexpr std::uint64_t kManifestFileMaxBytes = 64ull << 20;

// The stack document at `path`; the system's text when it cannot be read as UTF-8 text, else
// "bad stack manifest: {cause}".
std::expected<StackManifest, std::string> read_stack_manifest(const std::filesystem::path& path);
// A stack document's text as its record ("bad stack manifest: {cause}").
std::expected<StackManifest, std::string> stack_manifest_from_text(std::string_view text);
// The record from a parsed value: an object (version and align default, then "mode" and
// "members" required in that order) or the array of all four fields. The reader's message, with
// no position.
json::JsonResult<StackManifest> stack_manifest_from_json(const json::JsonValue& value);
// The record as an object of its four keys.
json::JsonValue stack_manifest_to_json_value(const StackManifest& manifest);

// The comment header of a written stack document (129 bytes).
inline constexpr std::string_view kStackManifestHeader =
    "# Tervix stack: the frames beside it, merged when it opens. Edit it in\n"
    "# any text editor; members are file names in this folder.\n";
// The record as compact JSON, every field in declared order.
std::string stack_manifest_json(const StackManifest& manifest);
// The text of a stack document: the header, then version, mode, align and members as block YAML.
std::string stack_manifest_file_text(const StackManifest& manifest);
// The text of a stack document when it reads back as the same record; the reader's message for a
// record whose text would not (texts that are not UTF-8), which must not be written.
std::expected<std::string, std::string> checked_stack_manifest_text(const StackManifest& manifest);
// Writes the document to `path` whole or not at all (a temporary sibling, then a rename), so that
// a crash while it is written never leaves a stack that no longer names its frames. A record whose
// text would not read back (texts that are not UTF-8) is refused with the reader's message and
// nothing is written.
std::expected<void, std::string> write_stack_manifest(const std::filesystem::path& path,
                                                      const StackManifest& manifest);

// A panorama recipe's text as its record ("bad panorama manifest: {cause}"): JSON text when its
// first non-blank character is "{" (the reader's message with its position), else the line form
// (messages without a position). Bands outside kMinPanoBands..kMaxPanoBands are held to it.
std::expected<PanoManifest, std::string> read_pano_manifest(std::string_view text);
// The record from a parsed value: an object ("members" required, every other key defaulted) or
// the array of its fields in order, reaching "members" at least. The reader's message, with no
// position. Bands are held as read_pano_manifest holds them.
json::JsonResult<PanoManifest> pano_manifest_from_json(const json::JsonValue& value);
// The record as an object of its eight keys.
json::JsonValue pano_manifest_to_json_value(const PanoManifest& manifest);
// The header (copied as it is; it carries its own line break), then the record in the line form
// in the manifests' key order: version first, members last.
std::expected<std::string, std::string> format_pano_manifest(std::string_view header,
                                                             const PanoManifest& manifest);
// The panorama recipe at `path`: the system's text when it cannot be read as UTF-8 text, else
// read_pano_manifest's answer.
std::expected<PanoManifest, std::string> load_pano_manifest_file(const std::filesystem::path& path);

// The comment header of a written panorama recipe (134 bytes).
inline constexpr std::string_view kPanoramaRecipeHeader =
    "# Tervix panorama: the frames beside it, stitched when it opens. Edit it\n"
    "# in any text editor; members are file names in this folder.\n";
// The record as compact JSON, every field in declared order.
std::string pano_manifest_json(const PanoManifest& manifest);
// The text of a panorama recipe: the header, then the record as block YAML in the manifests' key
// order.
std::string panorama_recipe_file_text(const PanoManifest& manifest);
// Writes the recipe to `path` (whole or not at all: a temporary sibling, then a rename).
std::expected<void, std::string> panorama_recipe_text(const std::filesystem::path& path,
                                                      const PanoManifest& manifest);

}  // namespace tervix::app
