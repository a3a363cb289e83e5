/*
 * Turns stack and panorama documents into records and back. Reading goes from a size-limited file
 * to text to record: one template picks JSON or the line form by the first character, and the
 * field tables say which keys must be there. Writing goes through compact JSON, which is parsed
 * into a value and set out as YAML below a comment header. Panorama bands are clamped on reading,
 * and stack text is read back before it reaches the disk. No state is kept between calls.
 */
#include "app/lib/readers/recipe_manifests.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "app/lib/frame/yaml_dialect.h"
#include "app/lib/frame/yaml_write.h"
#include "app/lib/readers/value_read.h"
#include "base/json_write.h"

namespace tervix::app {

// The unnamed parameter only selects the overload by its type; its value is never read. The tables
// are static, so the returned reference stays valid.
const json::JsonRecordDesc& json_description(StackManifest*) {
    static constexpr json::JsonField kFields[] = {
        json::json_field<&StackManifest::version>("version"),
        json::json_field<&StackManifest::mode>("mode", json::FieldNeed::Required),
        json::json_field<&StackManifest::align>("align"),
        json::json_field<&StackManifest::members>("members", json::FieldNeed::Required),
    };
    // The count 4 takes in every field, so the array form must give all four values in table
    // order, as in [1,"m",true,["a.jpg"]].
    static constexpr json::JsonRecordDesc kDesc{"struct StackManifest", kFields, 4};
    return kDesc;
}

// "members" is the sixth field, so [1,"auto",true,true,4,["a.jpg"]] is long enough and the last
// two flags keep their default, true. Moving a field in the table changes what existing arrays
// mean.
const json::JsonRecordDesc& json_description(PanoManifest*) {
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

// A manifest's text as its record: JSON when it starts with "{" after white space, else the line
// form under the kind's limits. Every refusal is "bad {kind}: {cause}".
template <class Manifest>
std::expected<Manifest, std::string> manifest_from_text(
    std::string_view text, const YamlLimits& limits,
    json::JsonResult<Manifest> (*from_json)(const json::JsonValue&)) {
    const auto bad = [&](const std::string& cause) {
        return std::unexpected(fmt::format("bad {}: {}", limits.kind, cause));
    };
    // Blank or empty text gives npos, which must be tested before indexing; it goes on to the line
    // form, whose reader decides what an empty document is.
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start != std::string_view::npos && text[start] == '{') {
        // This path goes from text to record without calling `from_json`, so anything `from_json`
        // does beyond reading fields, such as clamping the bands, is left to the caller.
        auto record = json::parse_json_as<Manifest>(text);
        if (!record) return bad(record.error().text());
        return std::move(*record);
    }
    auto tree = load_yaml_document(text, limits);
    if (!tree) return bad(tree.error().text());
    // The line form becomes a JSON value so that the same field tables judge both forms.
    auto value = yaml_node_to_json(std::move(*tree));
    if (!value) return bad(value.error().text());
    auto record = from_json(*value);
    if (!record) return bad(record.error().message);
    return std::move(*record);
}

}  // namespace

std::expected<StackManifest, std::string> stack_manifest_from_text(std::string_view text) {
    return manifest_from_text<StackManifest>(text, kStackManifestLimits, &stack_manifest_from_json);
}

json::JsonResult<StackManifest> stack_manifest_from_json(const json::JsonValue& value) {
    return read_record_from_value<StackManifest>(value);
}

namespace {

// A read recipe with its bands held to the range a change would hold them to.
PanoManifest with_held_bands(PanoManifest manifest) {
    // A count out of range is corrected, not refused: 0 becomes 1, 9 becomes 6, 4 stays 4.
    // Clamping again changes nothing, so both panorama readers may apply it.
    manifest.bands = std::clamp(manifest.bands, kMinPanoBands, kMaxPanoBands);
    return manifest;
}

}  // namespace

json::JsonResult<PanoManifest> pano_manifest_from_json(const json::JsonValue& value) {
    auto record = read_record_from_value<PanoManifest>(value);
    if (!record) return record;
    return with_held_bands(std::move(*record));
}

std::expected<StackManifest, std::string> read_stack_manifest(const std::filesystem::path& path) {
    auto text = read_text_file_bounded(path, kManifestFileMaxBytes, kStackManifestLimits.kind);
    // A file error is passed on as it is; the "bad …" prefix is only for text that was read and
    // then refused.
    if (!text) return std::unexpected(std::move(text.error()));
    return stack_manifest_from_text(*text);
}

std::expected<PanoManifest, std::string> read_pano_manifest(std::string_view text) {
    auto record =
        manifest_from_text<PanoManifest>(text, kPanoramaManifestLimits, &pano_manifest_from_json);
    if (!record) return record;
    // Needed for JSON text, which does not pass through pano_manifest_from_json; a record from the
    // line form arrives here already clamped.
    return with_held_bands(std::move(*record));
}

std::expected<PanoManifest, std::string> load_pano_manifest_file(
    const std::filesystem::path& path) {
    auto text = read_text_file_bounded(path, kManifestFileMaxBytes, kPanoramaManifestLimits.kind);
    if (!text) return std::unexpected(std::move(text.error()));
    return read_pano_manifest(*text);
}

namespace {

// The members as a JSON list text.
std::string members_json(const std::vector<std::string>& members) {
    std::string out = "[";
    for (const std::string& member : members) {
        // A length above 1 means a name already follows the bracket. Even an empty name adds its
        // two quotes, so the test holds for it too; no members give "[]".
        if (out.size() > 1) out += ',';
        out += json::json_string_literal(member);
    }
    return out + "]";
}

const char* flag_json(bool b) {
    return b ? "true" : "false";
}

}  // namespace

json::JsonValue stack_manifest_to_json_value(const StackManifest& manifest) {
    // Built from the record's own JSON text, which always parses.
    auto value = json::parse_json_value(stack_manifest_json(manifest));
    // A failed parse gives a default JsonValue and no error, so a caller that must know has to
    // check the finished text, as checked_stack_manifest_text does.
    return value ? std::move(*value) : json::JsonValue{};
}

json::JsonValue pano_manifest_to_json_value(const PanoManifest& manifest) {
    auto value = json::parse_json_value(pano_manifest_json(manifest));
    return value ? std::move(*value) : json::JsonValue{};
}

std::expected<std::string, std::string> format_pano_manifest(std::string_view header,
                                                             const PanoManifest& manifest) {
    std::string text(header);
    // The record is appended to `text`, so the header has to be in place first, ending in its own
    // line break.
    write_yaml_text(text, pano_manifest_to_json_value(manifest), 0, kManifestKeyOrder);
    return text;
}

std::string pano_manifest_json(const PanoManifest& manifest) {
    // Doubled braces print as single ones; each plain pair takes the next argument, so arguments
    // must follow the order of the keys. json_string_literal supplies the quotes around text,
    // while numbers and flags stand bare.
    return fmt::format(R"({{"version":{},"surface":{},"gain_compensation":{},"straighten":{},)"
                       R"("bands":{},"lens_correction":{},"auto_crop":{},"members":{}}})",
                       manifest.version, json::json_string_literal(manifest.surface),
                       flag_json(manifest.gain_compensation), flag_json(manifest.straighten),
                       manifest.bands, flag_json(manifest.lens_correction),
                       flag_json(manifest.auto_crop), members_json(manifest.members));
}

// The result is dereferenced unchecked, which holds as long as format_pano_manifest has no path
// that returns an error.
std::string panorama_recipe_file_text(const PanoManifest& manifest) {
    // Writing a record as the line form cannot fail.
    return *format_pano_manifest(kPanoramaRecipeHeader, manifest);
}

std::string stack_manifest_json(const StackManifest& manifest) {
    return fmt::format(R"({{"version":{},"mode":{},"align":{},"members":{}}})", manifest.version,
                       json::json_string_literal(manifest.mode), flag_json(manifest.align),
                       members_json(manifest.members));
}

std::string stack_manifest_file_text(const StackManifest& manifest) {
    std::string text(kStackManifestHeader);
    write_yaml_text(text, stack_manifest_to_json_value(manifest), 0, kManifestKeyOrder);
    return text;
}

std::expected<std::string, std::string> checked_stack_manifest_text(const StackManifest& manifest) {
    // A record whose JSON did not parse ends up here as a document without the required "mode" and
    // "members", which is why reading it back exposes it.
    std::string text = stack_manifest_file_text(manifest);
    // A text that is not UTF-8 would leave a document naming no frames: refuse it unwritten.
    if (auto back = stack_manifest_from_text(text); !back) return std::unexpected(back.error());
    return text;
}

std::expected<void, std::string> write_stack_manifest(const std::filesystem::path& path,
                                                      const StackManifest& manifest) {
    // The check comes before the file is touched, so a refused record leaves whatever is at `path`
    // as it was.
    auto text = checked_stack_manifest_text(manifest);
    if (!text) return std::unexpected(std::move(text.error()));
    return write_text_file_atomic(path, *text);
}

std::expected<void, std::string> panorama_recipe_text(const std::filesystem::path& path,
                                                      const PanoManifest& manifest) {
    return write_text_file_atomic(path, panorama_recipe_file_text(manifest));
}

}  // namespace tervix::app
