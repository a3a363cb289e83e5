/*
 * Turns stack and panorama manifests from text into records, and panorama records back into text.
 * Text in either form ends at the same JSON record reader: JSON goes there directly, while YAML is
 * first loaded under the kind's limits and converted to a JSON value, so one field table per
 * record governs both forms. The path-taking readers put a byte cap in front of that. The writer
 * runs the other way, from record to JSON value to YAML.
 */
#include "app/lib/services/recipe_manifests.h"

#include <utility>

#include <fmt/format.h>

#include "app/lib/frame/yaml_dialect.h"
#include "app/lib/frame/yaml_write.h"
#include "base/json_write.h"

namespace tervix::app {

// The unnamed pointer is never read; its type alone picks the overload for the record.
const json::JsonRecordDesc& json_description(StackManifest*) {
    static constexpr json::JsonField kFields[] = {
        json::json_field<&StackManifest::version>("version"),
        json::json_field<&StackManifest::mode>("mode", json::FieldNeed::Required),
        json::json_field<&StackManifest::align>("align"),
        json::json_field<&StackManifest::members>("members", json::FieldNeed::Required),
    };
    // The last argument equals the number of rows in kFields, 4 here and 8 for the panorama, so
    // adding a field means changing both.
    static constexpr json::JsonRecordDesc kDesc{"struct StackManifest", kFields, 4};
    return kDesc;
}

// Only "members" is marked required here, whereas a stack manifest must also name its "mode".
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
    static constexpr json::JsonRecordDesc kDesc{"struct PanoManifest", kFields, 8};
    return kDesc;
}

namespace {

// A manifest's text as its record: JSON when it starts with "{" after white space, else the line
// form under the kind's limits. Every refusal is "bad {kind}: {cause}".
template <class Manifest>
std::expected<Manifest, std::string> manifest_from_text(std::string_view text,
                                                        const YamlLimits& limits) {
    const auto bad = [&](const std::string& cause) {
        return std::unexpected(fmt::format("bad {}: {}", limits.kind, cause));
    };
    // Empty or all-blank text gives npos, which has to be ruled out before text[start] is read;
    // such text goes on to the YAML branch. For a line break, two spaces and "{", start is 3 and
    // the text is taken as JSON.
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start != std::string_view::npos && text[start] == '{') {
        auto record = json::parse_json_as<Manifest>(text);
        if (!record) return bad(record.error().text());
        return std::move(*record);
    }
    auto tree = load_yaml_document(text, limits);
    if (!tree) return bad(tree.error().text());
    auto value = yaml_node_to_json(std::move(*tree));
    if (!value) return bad(value.error().text());
    // Positions inside the JSON text built here would mean nothing to the file's editor.
    auto record = json::parse_json_as<Manifest>(json::to_json_text(*value));
    if (!record) return bad(record.error().message);
    return std::move(*record);
}

}  // namespace

std::expected<StackManifest, std::string> stack_manifest_from_text(std::string_view text) {
    return manifest_from_text<StackManifest>(text, kStackManifestLimits);
}

std::expected<StackManifest, std::string> read_stack_manifest(const std::filesystem::path& path) {
    auto text = read_text_file_bounded(path, kManifestFileMaxBytes, kStackManifestLimits.kind);
    // A read failure is passed on as worded by the reader, without the "bad {kind}" lead that
    // parse failures get.
    if (!text) return std::unexpected(std::move(text.error()));
    return stack_manifest_from_text(*text);
}

std::expected<PanoManifest, std::string> read_pano_manifest(std::string_view text) {
    return manifest_from_text<PanoManifest>(text, kPanoramaManifestLimits);
}

std::expected<PanoManifest, std::string> load_pano_manifest_file(
    const std::filesystem::path& path) {
    auto text = read_text_file_bounded(path, kManifestFileMaxBytes, kPanoramaManifestLimits.kind);
    if (!text) return std::unexpected(std::move(text.error()));
    return read_pano_manifest(*text);
}

// The header comes first and the YAML is appended to it. Strings pass through json_string_literal,
// so a quote or backslash in a member's name cannot break the JSON built below.
std::string panorama_recipe_file_text(const PanoManifest& manifest) {
    std::string text(kPanoramaRecipeHeader);
    std::string members;
    for (const std::string& member : manifest.members) {
        // The comma goes before each member but the first. The test holds even for an empty name,
        // because its literal is still two quote marks; a.tif and b.tif give "a.tif","b.tif".
        if (!members.empty()) members += ',';
        members += json::json_string_literal(member);
    }
    const auto flag = [](bool b) { return b ? "true" : "false"; };
    // Built from the record itself, so it always reads.
    auto value = json::parse_json_value(
        fmt::format(R"({{"version":{},"surface":{},"gain_compensation":{},"straighten":{},)"
                    R"("bands":{},"lens_correction":{},"auto_crop":{},"members":[{}]}})",
                    manifest.version, json::json_string_literal(manifest.surface),
                    flag(manifest.gain_compensation), flag(manifest.straighten), manifest.bands,
                    flag(manifest.lens_correction), flag(manifest.auto_crop), members));
    if (value) write_yaml_text(text, *value, 0, kManifestKeyOrder);
    return text;
}

std::expected<void, std::string> panorama_recipe_text(const std::filesystem::path& path,
                                                      const PanoManifest& manifest) {
    return write_text_file_atomic(path, panorama_recipe_file_text(manifest));
}

}  // namespace tervix::app
