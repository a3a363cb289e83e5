// Stack documents: small text files beside their frames that name them and the merge mode. Read
// as records from JSON text or from the restricted line form, with the reader's own error texts
// ("bad stack manifest: …"), and written back whole.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/text_files.h"
#include "app/lib/readers/manifest_frames.h"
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

}  // namespace tervix::app
