/*
 * Reads and writes stack documents around a single record type. A file is read within a size limit
 * and its text becomes a record; failures come back as text. For writing, the record becomes JSON
 * text, then a parsed value, then YAML under the header, and that text must pass the reader before
 * the atomic file write.
 */
#include "app/lib/readers/stack_manifest.h"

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

// Table order is also the order of the array form, so reordering fields changes how existing
// arrays are read.
const json::JsonRecordDesc& json_description(StackManifest*) {
    static constexpr json::JsonField kFields[] = {
        json::json_field<&StackManifest::version>("version"),
        json::json_field<&StackManifest::mode>("mode", json::FieldNeed::Required),
        json::json_field<&StackManifest::align>("align"),
        json::json_field<&StackManifest::members>("members", json::FieldNeed::Required),
    };
    static constexpr json::JsonRecordDesc kDesc{"struct StackManifest", kFields, 4};
    return kDesc;
}

std::expected<StackManifest, std::string> stack_manifest_from_text(std::string_view text) {
    return manifest_from_text<StackManifest>(text, kStackManifestLimits, &stack_manifest_from_json);
}

json::JsonResult<StackManifest> stack_manifest_from_json(const json::JsonValue& value) {
    return read_record_from_value<StackManifest>(value);
}

std::expected<StackManifest, std::string> read_stack_manifest(const std::filesystem::path& path) {
    auto text = read_text_file_bounded(path, kManifestFileMaxBytes, kStackManifestLimits.kind);
    if (!text) return std::unexpected(std::move(text.error()));
    return stack_manifest_from_text(*text);
}

json::JsonValue stack_manifest_to_json_value(const StackManifest& manifest) {
    // Built from the record's own JSON text, which always parses.
    auto value = json::parse_json_value(stack_manifest_json(manifest));
    // If the parse fails, the caller gets a default JsonValue and no error.
    return value ? std::move(*value) : json::JsonValue{};
}

std::string stack_manifest_json(const StackManifest& manifest) {
    // One member "a.jpg", mode "m" and defaults elsewhere give
    // {"version":1,"mode":"m","align":true,"members":["a.jpg"]}.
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
    // "mode" and "members" are required on reading, so a document that lost its record cannot
    // pass; the record read back serves only as this test.
    std::string text = stack_manifest_file_text(manifest);
    // A text that is not UTF-8 would leave a document naming no frames: refuse it unwritten.
    if (auto back = stack_manifest_from_text(text); !back) return std::unexpected(back.error());
    return text;
}

std::expected<void, std::string> write_stack_manifest(const std::filesystem::path& path,
                                                      const StackManifest& manifest) {
    auto text = checked_stack_manifest_text(manifest);
    // Returning here keeps an existing file at `path` untouched when the record is refused.
    if (!text) return std::unexpected(std::move(text.error()));
    return write_text_file_atomic(path, *text);
}

}  // namespace tervix::app
