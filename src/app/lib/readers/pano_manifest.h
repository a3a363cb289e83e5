// Panorama recipes: small text files beside their frames that name them and the stitch's
// settings. Read as records from JSON text or from the restricted line form, with the reader's own
// error texts ("bad panorama manifest: …"), and written back with their header.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/text_files.h"
#include "app/lib/readers/manifest_frames.h"
#include "base/json_record.h"

namespace tervix::app {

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
// The stitch settings of a recipe as one compact JSON object, the comparable snapshot of what a
// stitch used: "version", "surface", "gain_compensation", "straighten", "bands", "members",
// "lens_correction", then "auto_crop" always true (the crop is offered after the stitch and does
// not change it, so turning it on or off leaves the stitch's outcome current).
std::string pano_settings_json(const PanoManifest& manifest);
// The same of a recipe's text; none when the text does not read as a recipe.
std::optional<std::string> pano_settings_json(std::string_view recipe_text);
// The text of a panorama recipe: the header, then the record as block YAML in the manifests' key
// order.
std::string panorama_recipe_file_text(const PanoManifest& manifest);
// Writes the recipe to `path` (whole or not at all: a temporary sibling, then a rename).
std::expected<void, std::string> panorama_recipe_text(const std::filesystem::path& path,
                                                      const PanoManifest& manifest);

}  // namespace tervix::app
