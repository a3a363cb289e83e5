/*
 * Reads panorama recipes from JSON or the line form and writes them back as either. A file passes
 * a size bound in load_pano_manifest_file, then read_pano_manifest lets manifest_from_text pick
 * the form; the line form becomes a JSON value and goes through pano_manifest_from_json. Writing
 * starts from pano_manifest_json, whose text is parsed back into the value that the line form is
 * printed from. pano_settings_json stands beside this as a snapshot for comparing stitches.
 */
#include "app/lib/readers/pano_manifest.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "app/lib/frame/yaml_dialect.h"
#include "app/lib/frame/yaml_write.h"
#include "app/lib/readers/manifest_text.h"
#include "app/lib/readers/value_read.h"
#include "base/json_write.h"

namespace tervix::app {

using manifest_text::flag_json;
using manifest_text::manifest_from_text;
using manifest_text::members_json;

const json::JsonRecordDesc& json_description(PanoManifest*) {
    // The order of the entries is the order of the array form, so an entry added before "members"
    // shifts it and the count below must follow.
    static constexpr json::JsonField kFields[] = {
        json::json_field<&PanoManifest::version>("version"),
        json::json_field<&PanoManifest::surface>("surface"),
        json::json_field<&PanoManifest::gain_compensation>("gain_compensation"),
        json::json_field<&PanoManifest::straighten>("straighten"),
        json::json_field<&PanoManifest::bands>("bands"),
        json::json_field<&PanoManifest::members>("members", json::FieldNeed::Required),
        json::json_field<&PanoManifest::lens_correction>("lens_correction"),
        json::json_field<&PanoManifest::auto_crop>("auto_crop"),
    };
    // The array form must reach "members"; the two fields after it may be left off.
    static constexpr json::JsonRecordDesc kDesc{"struct PanoManifest", kFields, 6};
    return kDesc;
}

namespace {

// A read recipe with its bands held to the range a change would hold them to.
PanoManifest with_held_bands(PanoManifest manifest) {
    // Out of range is not an error: 0 becomes 1 and 40 becomes 6.
    manifest.bands = std::clamp(manifest.bands, kMinPanoBands, kMaxPanoBands);
    return manifest;
}

}  // namespace

json::JsonResult<PanoManifest> pano_manifest_from_json(const json::JsonValue& value) {
    auto record = read_record_from_value<PanoManifest>(value);
    if (!record) return record;
    return with_held_bands(std::move(*record));
}

std::expected<PanoManifest, std::string> read_pano_manifest(std::string_view text) {
    auto record =
        manifest_from_text<PanoManifest>(text, kPanoramaManifestLimits, &pano_manifest_from_json);
    if (!record) return record;
    // The JSON branch of manifest_from_text parses the record without calling
    // pano_manifest_from_json, so the bands must be held here too. For the line form they are held
    // already and a second clamp changes nothing.
    return with_held_bands(std::move(*record));
}

std::expected<PanoManifest, std::string> load_pano_manifest_file(
    const std::filesystem::path& path) {
    auto text = read_text_file_bounded(path, kManifestFileMaxBytes, kPanoramaManifestLimits.kind);
    if (!text) return std::unexpected(std::move(text.error()));
    return read_pano_manifest(*text);
}

json::JsonValue pano_manifest_to_json_value(const PanoManifest& manifest) {
    auto value = json::parse_json_value(pano_manifest_json(manifest));
    // There is no error to return here, so a failed parse would show up as a default JsonValue.
    return value ? std::move(*value) : json::JsonValue{};
}

std::expected<std::string, std::string> format_pano_manifest(std::string_view header,
                                                             const PanoManifest& manifest) {
    std::string text(header);
    // kManifestKeyOrder sets the order of the written keys, so the order in the JSON text does not
    // matter here.
    write_yaml_text(text, pano_manifest_to_json_value(manifest), 0, kManifestKeyOrder);
    return text;
}

std::string pano_manifest_json(const PanoManifest& manifest) {
    // Doubled braces are fmt's escape for a literal one. "members" is written last, after
    // "auto_crop", unlike in pano_settings_json.
    return fmt::format(R"({{"version":{},"surface":{},"gain_compensation":{},"straighten":{},)"
                       R"("bands":{},"lens_correction":{},"auto_crop":{},"members":{}}})",
                       manifest.version, json::json_string_literal(manifest.surface),
                       flag_json(manifest.gain_compensation), flag_json(manifest.straighten),
                       manifest.bands, flag_json(manifest.lens_correction),
                       flag_json(manifest.auto_crop), members_json(manifest.members));
}

std::string pano_settings_json(const PanoManifest& manifest) {
    // Snapshots compared as text depend on key order and spacing, so a change to this format makes
    // stored ones differ for equal settings.
    return fmt::format(R"({{"version":{},"surface":{},"gain_compensation":{},"straighten":{},)"
                       R"("bands":{},"members":{},"lens_correction":{},"auto_crop":true}})",
                       manifest.version, json::json_string_literal(manifest.surface),
                       flag_json(manifest.gain_compensation), flag_json(manifest.straighten),
                       manifest.bands, members_json(manifest.members),
                       flag_json(manifest.lens_correction));
}

std::optional<std::string> pano_settings_json(std::string_view recipe_text) {
    // Reading the text first evens out its form: a recipe with 9 bands and one with 6, otherwise
    // equal, give the same snapshot.
    auto manifest = read_pano_manifest(recipe_text);
    if (!manifest) return std::nullopt;
    return pano_settings_json(*manifest);
}

std::string panorama_recipe_file_text(const PanoManifest& manifest) {
    // Writing a record as the line form cannot fail.
    return *format_pano_manifest(kPanoramaRecipeHeader, manifest);
}

std::expected<void, std::string> panorama_recipe_text(const std::filesystem::path& path,
                                                      const PanoManifest& manifest) {
    return write_text_file_atomic(path, panorama_recipe_file_text(manifest));
}

}  // namespace tervix::app
