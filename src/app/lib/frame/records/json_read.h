// The records the program writes for itself and reads back strictly: the trash manifest of a
// ".trash" folder and the manifest of a recovery bundle, with the one set of reading rules every
// such reader follows (base/json_record.h underneath):
//
//   - strict JSON: no comments, no trailing commas, only white space after the one value;
//   - a record is an object (keys in any order; an unknown key is skipped with its value, which
//     must still be well-formed; a known key given twice is "duplicate field `k`"; the first
//     missing required key in declared order is "missing field `k`") or an array of its values in
//     declared order (stopping early only where the rest have defaults: "invalid length n,
//     expected struct R with N elements"; more values: "trailing characters");
//   - a present key holds a value of its kind even where it has a default (null only for the
//     optional values); integers take JSON integers only (a fraction or exponent is an invalid
//     type, a negative value for an unsigned field or one past the field's range an invalid
//     value);
//   - nesting, skipped values included, is bounded at 127 levels ("recursion limit exceeded");
//     nothing recurses on the input's depth beyond that.
//
// Every refusal is "<message> at line <line> column <column>". The readers open no file and judge
// no value: schema numbers, paths and checksums are their callers' business.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace tervix::app {

// ---- the trash manifest ----

// One trashed file of a trash folder.
struct TrashEntry {
    std::string file;        // name inside the trash folder (a plain file name)
    std::string original;    // full path it came from
    std::string image_id;    // catalog image key, or a retired "<id>~replaced<k>"
    int64_t trashed_at = 0;  // seconds since 1970 (UTC)
    bool pending = false;    // written before the move was known to have happened
    bool operator==(const TrashEntry&) const = default;
};

namespace trash {

// "manifest.json" of a ".trash" folder: {note, items}, or [note, items] (both optional).
struct Manifest {
    std::string note;
    std::vector<TrashEntry> items;
};

}  // namespace trash

// A trash manifest's bytes (or text: the same rules) as its record.
std::expected<trash::Manifest, std::string> parse_trash_manifest(std::string_view bytes);
// One trash entry as a whole text: file, original, image_id and trashed_at required, pending
// false when left out.
std::expected<TrashEntry, std::string> read_trash_entry(std::string_view text);

// ---- the recovery bundle manifest ----

namespace recovery {

// One file kept in a bundle (every field required).
struct Entry {
    std::string path;  // relative to the bundle folder
    std::uint64_t bytes = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
    std::string source;  // where it was copied from
    bool operator==(const Entry&) const = default;
};

// One file outside the application data that saved edits refer to: measured (bytes and sha256)
// or not (error).
struct Asset {
    std::string path;
    std::vector<std::string> references;  // ascending, without repeats
    std::optional<std::uint64_t> bytes;
    std::optional<std::string> sha256;
    std::optional<std::string> error;
    bool operator==(const Asset&) const = default;
};

// "manifest.json" of a bundle: every field required but finish_pictures_kept, which reads as
// true when absent (bundles written before the preference existed kept every picture).
struct Manifest {
    std::uint32_t schema = 0;
    std::int64_t catalog_schema = 0;
    std::string app_version;
    std::string source_catalog;
    std::string source_app_data;
    std::vector<Entry> files;
    std::vector<Asset> assets;
    std::vector<std::string> optional_caches_omitted;
    std::uint64_t images = 0;
    std::uint64_t graphs = 0;
    std::uint64_t takes = 0;
    std::uint64_t presets = 0;
    bool finish_pictures_kept = true;
    bool operator==(const Manifest&) const = default;
};

}  // namespace recovery

std::expected<recovery::Manifest, std::string> parse_recovery_manifest(std::string_view bytes);
std::expected<recovery::Entry, std::string> read_recovery_entry(std::string_view text);
std::expected<recovery::Asset, std::string> read_recovery_asset(std::string_view text);

// The bundle manifest as the bundle stores it: two spaces per level, one key per line.
std::string write_recovery_manifest(const recovery::Manifest& manifest);

// ---- layout ----

// Compact JSON text laid out with `indent` spaces per level, one member or element per line, ": "
// after each key, empty arrays and objects as "[]" and "{}". The text must be one valid compact
// value; the walk keeps no stack.
std::string indent_json_text(std::string_view compact, std::size_t indent = 2);

// ---- the kinds the record tools know ----

// Names of the records `read_record_text` reads ("trash-manifest", "trash-entry",
// "recovery-manifest", "recovery-entry", "recovery-asset").
std::vector<std::string_view> strict_record_kinds();
// Reads `text` as the record `kind` and answers its compact JSON text (every field, declared
// order), or the refusal; an unknown kind is refused with the list of known ones.
std::expected<std::string, std::string> read_record_text(std::string_view kind,
                                                         std::string_view text);

}  // namespace tervix::app
