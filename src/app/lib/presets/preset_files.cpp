/*
 * Turns preset texts, YAML or JSON, into one checked JSON document and keeps user presets as YAML
 * files below the presets folder. Reading, saving, exporting and importing go through
 * parse_preset_graph, and what is about to be written is also read back and compared first.
 * Built-in presets live in an embedded list and are addressed by their position, user presets by a
 * path that must resolve inside the folder. Saving writes to the plain name, while importing and
 * trashing look for a free numbered name and never replace a file.
 */
#include "app/lib/presets/preset_files.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "app/lib/frame/layer_ids.h"
#include "app/lib/frame/names.h"
#include "app/lib/frame/picked_paths.h"
#include "app/lib/frame/text_files.h"
#include "app/lib/frame/yaml_dialect.h"
#include "app/lib/frame/yaml_write.h"
#include "app/lib/library/list_orders.h"
#include "base/fs.h"
#include "base/json_write.h"
#include "base/text.h"
#include "catalog/path_text.h"
#include "graph/node.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotAPresetPrefix = "not a preset file: ";
constexpr std::string_view kNoNodesText = "not a preset file: no nodes";
constexpr std::string_view kNoOutputText = "not a preset file: no output node";
constexpr std::string_view kNewerSchemaText =
    "made by a newer Tervix: update the app to use this preset";
constexpr std::string_view kPresetOutputType = "tervix.output";
// Accepted by parse_preset_graph even when the node registry has no such type.
constexpr std::string_view kPresetGroupType = "tervix.group";

// Numbered names ("Look 2", "Look 3", ...) are tried this far before a save gives up.
constexpr std::uint64_t kMaxNumberedName = 100000;

std::string not_a_preset(std::string_view why) {
    return std::string(kNotAPresetPrefix) + std::string(why);
}

// The byte offset of the first character that is not Unicode white space.
std::size_t first_non_white(std::string_view text) {
    // Moves on by whole characters, not bytes. A malformed sequence ends the scan, so the returned
    // offset then points at it; a text of white space alone gives its full length.
    std::size_t at = 0;
    while (at < text.size()) {
        const auto cp = base::decode_utf8_at(text, at);
        if (!cp || !base::is_white_space(cp->value)) break;
        at += cp->length;
    }
    return at;
}

// True when every number of the value is finite (the JSON reader reads 1e999 as an infinity,
// which a preset file cannot hold). Walked with an explicit stack.
bool all_numbers_finite(const json::JsonValue& root) {
    std::vector<const json::JsonValue*> stack{&root};
    while (!stack.empty()) {
        const json::JsonValue* value = stack.back();
        stack.pop_back();
        if (const json::JsonNumber* number = value->if_number()) {
            // Only the Float kind can hold an infinity or NaN; the other kinds are whole numbers
            // and need no test.
            if (number->kind == json::JsonNumber::Kind::Float && !std::isfinite(number->f)) {
                return false;
            }
        } else if (const auto* array = value->if_array()) {
            for (const json::JsonValue& item : *array) stack.push_back(&item);
        } else if (const auto* object = value->if_object()) {
            for (const auto& member : *object) stack.push_back(&member.second);
        }
    }
    return true;
}

// Sets a member of an object read in byte order, keeping that order.
void set_member(json::JsonValue::Object& object, std::string_view name, json::JsonValue value) {
    // The search is binary, so the members must already be in byte order. An existing member is
    // overwritten in place. A new one goes in at the found position, which may move the other
    // members, so pointers into the object must not be used afterwards.
    auto at = std::lower_bound(object.begin(), object.end(), name,
                               [](const auto& member, std::string_view key) {
                                   return std::string_view(member.first) < key;
                               });
    if (at != object.end() && at->first == name) {
        at->second = std::move(value);
    } else {
        object.emplace(at, std::string(name), std::move(value));
    }
}

// "schema" of a preset: true when it names a version above 1 (a whole number, however written).
bool is_newer_schema(const json::JsonValue* schema) {
    if (schema == nullptr) return false;
    const json::JsonNumber* number = schema->if_number();
    if (number == nullptr) return false;
    switch (number->kind) {
        case json::JsonNumber::Kind::Unsigned:
            return number->u > 1;
        case json::JsonNumber::Kind::Negative:
            return false;
        case json::JsonNumber::Kind::Float:
            // Whole floats count as versions: 2.0 is newer, while 1.0 and 1.5 are not. The finite
            // test comes first because an infinity equals its own floor and would pass as a whole
            // number.
            return std::isfinite(number->f) && number->f > 1.0 &&
                   std::floor(number->f) == number->f;
    }
    return false;
}

// Stricter than the test for newer versions: 1 written as a float gives false, so
// parse_preset_graph replaces it with the plain whole number.
bool is_schema_one(const json::JsonValue* schema) {
    if (schema == nullptr) return false;
    const json::JsonNumber* number = schema->if_number();
    return number != nullptr && number->kind == json::JsonNumber::Kind::Unsigned && number->u == 1;
}

json::JsonValue schema_one() {
    json::JsonValue one;
    one.data = json::JsonNumber{json::JsonNumber::Kind::Unsigned, 1, 0, 0.0};
    return one;
}

// Numbers below 2 give the bare name, so a series runs "Look", "Look 2", "Look 3", each with the
// preset extension.
std::string numbered_preset_name(std::string_view stem, std::uint64_t n) {
    if (n < 2) return fmt::format("{}.{}", stem, kPresetExtension);
    return fmt::format("{} {}.{}", stem, n, kPresetExtension);
}

std::string os_text_of(const std::error_code& ec) {
    return os_error_text(ec.value());
}

// A built-in index: an optional "+", then one or more decimal digits, no 64-bit overflow.
std::optional<std::uint64_t> builtin_index(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the sum cannot wrap. With 1844674407370955161 read so far,
        // a next digit 5 is accepted and gives exactly UINT64_MAX; a next digit 6 lowers the bound
        // to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Parses the embedded document anew on each call. Refusing anything but a list here lets the
// callers dereference if_array() without a test of their own.
std::expected<json::JsonValue, std::string> parsed_builtin_document() {
    auto document = json::parse_json_value(builtin_preset_document());
    if (!document) return std::unexpected(document.error().text());
    if (document->if_array() == nullptr) {
        return std::unexpected(std::string("the built-in preset document is not a list"));
    }
    return std::move(*document);
}

// The file text of an accepted document, refused when it would not read back as the same preset
// (a JSON preset nested deeper, or with a longer value, than the YAML dialect allows): a preset
// file is never written that the program cannot open again.
std::expected<std::string, std::string> checked_preset_file_text(const json::JsonValue& document) {
    std::string text = preset_file_text(document);
    auto again = yaml_text_to_json(text);
    if (!again) return std::unexpected(std::move(again.error()));
    // Parsing without an error is not enough: the values must match too, because a text can be
    // valid and still read back as something else.
    if (!same_yaml_value(*again, document)) {
        return std::unexpected(not_a_preset("it does not read back as written"));
    }
    return text;
}

// Answers the accepted document written out as JSON, not the text that came in. The caller
// therefore gets JSON with the schema member set, whether the source was YAML or JSON.
std::expected<std::string, std::string> accepted_json_text(std::string_view text) {
    auto parsed = parse_preset_graph(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return json::to_json_text(parsed->document);
}

}  // namespace

// ---- the file format ----

std::expected<json::JsonValue, std::string> yaml_text_to_json(std::string_view text) {
    const std::size_t start = first_non_white(text);
    // The first visible character picks the reader. A text that opens with "{" is held to JSON
    // rules, even if it was meant as a YAML flow mapping; anything else, a blank text included,
    // goes to the YAML loader.
    if (start < text.size() && text[start] == '{') {
        // The YAML loader checks its own size; the JSON reader gets the same bound first.
        if (text.size() > kPresetLimits.max_bytes) {
            return std::unexpected(not_a_preset(
                fmt::format("the file is {} KB; a {} file may be at most {} KB", text.size() / 1024,
                            kPresetLimits.kind, kPresetLimits.max_bytes / 1024)));
        }
        auto value = json::parse_json_value(text);
        if (!value) return std::unexpected(not_a_preset(value.error().text()));
        // The finite check is needed on this branch because such a number would be accepted by the
        // JSON reader yet could not be stored.
        if (!all_numbers_finite(*value)) {
            return std::unexpected(not_a_preset("numbers must be finite, not infinity or NaN"));
        }
        return std::move(*value);
    }
    auto tree = load_yaml_document(text, kPresetLimits);
    if (!tree) return std::unexpected(not_a_preset(tree.error().text()));
    auto value = yaml_node_to_json(std::move(*tree));
    if (!value) return std::unexpected(not_a_preset(value.error().text()));
    return std::move(*value);
}

bool is_reserved_preset_node_id(std::string_view id) {
    // Two ids are matched whole and two by prefix, so "art" and "art_2" are reserved, while
    // "artist" matches none of these tests and goes on to the layer id test.
    if (id == "sel_doc" || id == "art" || id.starts_with("art_") || id.starts_with("inpaint_")) {
        return true;
    }
    return is_layer_node_id(id);
}

std::expected<ParsedPreset, std::string> parse_preset_graph(std::string_view text) {
    auto value = yaml_text_to_json(text);
    if (!value) return std::unexpected(std::move(value.error()));
    auto* object = std::get_if<json::JsonValue::Object>(&value->data);
    if (object == nullptr) return std::unexpected(std::string(kNoNodesText));
    const json::JsonValue* schema = value->find("schema");
    // Tested before the nodes, so a preset from a newer version gets the advice to update and not
    // a complaint about a node type that this version lacks.
    if (is_newer_schema(schema)) return std::unexpected(std::string(kNewerSchemaText));
    // A missing schema, or one that is neither 1 nor newer, is set to 1, so an accepted document
    // carries the same schema value whatever was written.
    if (!is_schema_one(schema)) set_member(*object, "schema", schema_one());

    const graph::NodeRegistry& registry = graph::engine_node_registry();
    // Looked up only after the schema is settled, since inserting that member can move the others
    // and leave an earlier pointer dangling.
    const json::JsonValue* nodes = value->find("nodes");
    if (nodes == nullptr || nodes->if_array() == nullptr) {
        return std::unexpected(std::string(kNoNodesText));
    }
    bool has_output = false;
    for (const json::JsonValue& node : *nodes->if_array()) {
        // A node whose type is missing or not a string passes this test, but it cannot count as
        // the output node. The id below is treated alike: it is checked only when it is a string.
        if (const json::JsonValue* type = node.find("type"); type && type->if_string()) {
            const std::string& id = *type->if_string();
            if (registry.get(id) != nullptr) {
                // Once an output node was seen the flag stays set; the loop still goes through the
                // remaining nodes, as a later one may be refused.
                has_output = has_output || id == kPresetOutputType;
            } else if (id != kPresetGroupType) {
                return std::unexpected("uses a node this Tervix does not know: " +
                                       std::string(base::clip_for_message(id)));
            }
        }
        if (const json::JsonValue* id = node.find("id"); id && id->if_string()) {
            if (is_reserved_preset_node_id(*id->if_string())) {
                return std::unexpected(
                    "carries a node id reserved for the photograph's own state: " +
                    std::string(base::clip_for_message(*id->if_string())));
            }
        }
    }
    if (!has_output) return std::unexpected(std::string(kNoOutputText));
    ParsedPreset parsed;
    const json::JsonValue* name = value->find("name");
    // The name is copied before the document is moved out, because `name` points into that
    // document. A missing name, or one that is not a string, becomes "Preset"; an empty string is
    // kept as it is.
    parsed.name = (name && name->if_string()) ? *name->if_string() : std::string("Preset");
    parsed.document = std::move(*value);
    return parsed;
}

std::string preset_file_text(const json::JsonValue& document) {
    std::string out(kPresetFileHeader);
    // Writing starts at indent 0, right behind the header, with the members arranged by the preset
    // key order and not by the byte order they have in memory.
    write_yaml_text(out, document, 0, kPresetKeyOrder);
    return out;
}

std::expected<fs::path, std::string> resolve_preset_path(const fs::path& presets_folder,
                                                         const fs::path& path) {
    // Whatever the reason a path is refused, the caller gets one and the same text.
    auto resolved = canonical_path_inside(presets_folder, path);
    if (!resolved) return std::unexpected(std::string(kNotAPresetFileText));
    return std::move(resolved->file);
}

// ---- built-in presets ----

std::expected<std::vector<PresetEntry>, std::string> list_builtin_presets() {
    // Each record yields an entry, even one without a category or name, because the position
    // serves as the entry's path. Leaving a record out would make the later positions point at the
    // wrong preset in read_preset_text.
    auto document = parsed_builtin_document();
    if (!document) return std::unexpected(std::move(document.error()));
    std::vector<PresetEntry> entries;
    const auto& records = *document->if_array();
    entries.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        PresetEntry entry;
        if (const json::JsonValue* category = records[i].find("category");
            category && category->if_string()) {
            entry.category = *category->if_string();
        }
        entry.name = "Preset";
        if (const json::JsonValue* preset = records[i].find("preset")) {
            if (const json::JsonValue* name = preset->find("name"); name && name->if_string()) {
                entry.name = *name->if_string();
            }
        }
        entry.path = std::to_string(i);
        entry.builtin = true;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::expected<std::string, std::string> read_preset_text(const fs::path& presets_folder,
                                                         bool builtin, std::string_view path) {
    if (builtin) {
        auto document = parsed_builtin_document();
        if (!document) return std::unexpected(std::move(document.error()));
        const auto index = builtin_index(path);
        if (!index) return std::unexpected(std::string("bad builtin index"));
        const auto& records = *document->if_array();
        const json::JsonValue* preset =
            *index < records.size() ? records[*index].find("preset") : nullptr;
        // An index past the end and a record without a "preset" member are answered alike. With 5
        // records, "4" is the last valid index and "5" gives this text.
        if (preset == nullptr) return std::unexpected(std::string("no such preset"));
        // The built-in preset is written out as text and parsed again, so it passes the same
        // checks as a user's file.
        return accepted_json_text(json::to_json_text(*preset));
    }
    // The path is resolved first and only the resolved file is opened, which keeps reads inside
    // the presets folder.
    auto file = resolve_preset_path(presets_folder, fs::path(std::string(path)));
    if (!file) return std::unexpected(std::move(file.error()));
    auto text = read_text_file_bounded(*file, kPresetLimits.max_bytes, kPresetLimits.kind);
    if (!text) return std::unexpected(std::move(text.error()));
    return accepted_json_text(*text);
}

// ---- user preset files ----

fs::path preset_category_folder(const fs::path& presets_folder, std::string_view category) {
    fs::path folder = presets_folder;
    while (true) {
        // Each part is sanitized by itself, so the slashes stay folder separators, and empty parts
        // are dropped: "Looks//Warm/" gives the parts "Looks" and "Warm". An empty category gives
        // the presets folder itself.
        const std::size_t slash = category.find('/');
        const std::string_view part = category.substr(0, slash);
        if (!part.empty()) folder /= sanitized_export_name(part);
        if (slash == std::string_view::npos) break;
        category.remove_prefix(slash + 1);
    }
    return folder;
}

std::expected<void, std::string> make_real_preset_folders(const fs::path& presets_folder,
                                                          const fs::path& folder) {
    std::error_code ec;
    // The presets folder may itself be reached through a link; the strict test below covers only
    // the folders beneath it.
    fs::create_directories(presets_folder, ec);
    if (ec) return std::unexpected(os_text_of(ec));
    fs::path at = presets_folder;
    for (const fs::path& part : folder.lexically_relative(presets_folder)) {
        if (part.empty() || part == ".") continue;
        at /= part;
        // symlink_status looks at the entry itself and does not follow it, so a link to a folder
        // shows up as a link and is refused further down.
        const fs::file_status status = fs::symlink_status(at, ec);
        // Must come before the test of `ec`, because a missing entry can set the error code as
        // well. If another writer makes the folder meanwhile, create_directory returns false
        // without an error, and that is accepted.
        if (status.type() == fs::file_type::not_found) {
            if (!fs::create_directory(at, ec) && ec) return std::unexpected(os_text_of(ec));
            continue;
        }
        if (ec) return std::unexpected(os_text_of(ec));
        if (status.type() != fs::file_type::directory) {
            return std::unexpected(fmt::format(
                "the preset folder {} is a link or a file, not a folder of its own; presets are "
                "kept only in real folders inside the presets folder. Remove it, or choose "
                "another category",
                catalog::path_text(at)));
        }
    }
    return {};
}

std::expected<std::string, std::string> save_preset_file(const fs::path& presets_folder,
                                                         std::string_view category,
                                                         std::string_view name,
                                                         std::string_view graph_json) {
    // The graph is parsed and its file text checked before any folder is made, so a refused preset
    // leaves no empty category folder behind.
    auto parsed = parse_preset_graph(graph_json);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    auto body = checked_preset_file_text(parsed->document);
    if (!body) return std::unexpected(std::move(body.error()));
    const fs::path folder = preset_category_folder(presets_folder, category);
    if (auto made = make_real_preset_folders(presets_folder, folder); !made) {
        return std::unexpected(std::move(made.error()));
    }
    // The number 1 gives the plain name and no free one is sought, so saving under the same
    // category and name goes to the same file again.
    const fs::path file = folder / numbered_preset_name(sanitized_export_name(name), 1);
    if (auto written = write_text_file_atomic(file, *body); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return catalog::path_text(file);
}

std::expected<void, std::string> export_preset_file(const fs::path& presets_folder, bool builtin,
                                                    std::string_view path, const fs::path& target) {
    // The text comes back as JSON for both kinds of preset and is rendered as YAML again, so an
    // exported file is a fresh rendering and not a byte copy of the stored one.
    auto text = read_preset_text(presets_folder, builtin, path);
    if (!text) return std::unexpected(std::move(text.error()));
    auto parsed = parse_preset_graph(*text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    auto body = checked_preset_file_text(parsed->document);
    if (!body) return std::unexpected(std::move(body.error()));
    return write_text_file_atomic(target, *body);
}

ImportFilesResult import_preset_files(const fs::path& presets_folder,
                                      std::span<const fs::path> files) {
    ImportFilesResult result;
    // Picking nothing returns before the import folder would be made.
    if (files.empty()) return result;
    const fs::path folder = presets_folder / kPresetImportFolder;
    // Without the folder no import can succeed, so each picked file is listed as failed with the
    // same reason.
    if (auto made = make_real_preset_folders(presets_folder, folder); !made) {
        for (const fs::path& file : files) {
            result.failed.push_back({catalog::path_text(file), made.error()});
        }
        return result;
    }
    for (const fs::path& file : files) {
        const std::string label = catalog::path_text(file);
        auto text = read_text_file_bounded(file, kPresetLimits.max_bytes, kPresetLimits.kind);
        if (!text) {
            result.failed.push_back({label, std::move(text.error())});
            continue;
        }
        auto parsed = parse_preset_graph(*text);
        if (!parsed) {
            result.failed.push_back({label, std::move(parsed.error())});
            continue;
        }
        // The stored file is named after the name inside the preset, not after the picked file.
        const std::string stem = sanitized_export_name(parsed->name);
        auto body = checked_preset_file_text(parsed->document);
        if (!body) {
            result.failed.push_back({label, std::move(body.error())});
            continue;
        }
        // A name taken meanwhile by another writer is skipped, never replaced.
        std::optional<std::string> failure;
        bool written = false;
        for (std::uint64_t n = 1; n <= kMaxNumberedName && !written; ++n) {
            const fs::path target = folder / numbered_preset_name(stem, n);
            // Spares a write attempt for names already in use. The decision lies with
            // write_file_new below, which reports EEXIST when the name was taken in between, and
            // the loop then tries the next number.
            if (file_name_taken(target)) continue;
            auto made = base::write_file_new(target, *body);
            if (made) {
                written = true;
            } else if (made.error().code != EEXIST) {
                // The file the import was to write, never its temporary.
                failure = file_error_text(target, made.error().code);
                break;
            }
        }
        if (written) {
            // Reports the preset's own name, so a preset "Look" stored as "Look 2" still appears
            // as "Look".
            result.imported.push_back(std::move(parsed->name));
        } else {
            result.failed.push_back(
                {label, failure.value_or(fmt::format("no free name for {} in {}", stem,
                                                     catalog::path_text(folder)))});
        }
    }
    return result;
}

std::vector<PresetEntry> list_preset_files(const fs::path& presets_folder) {
    std::vector<PresetEntry> entries;
    const std::string extension = "." + std::string(kPresetExtension);
    // The trash folder beside the presets is not listed; other files and folders are.
    walk_user_folder(
        presets_folder, [](const fs::path& path) { return path.filename() != kPresetTrashFolder; },
        [&](const fs::path& path) {
            // The comparison is case-sensitive, so an extension in capitals is not listed.
            if (path.extension() != extension) return;
            PresetEntry entry;
            const fs::path parent = path.parent_path().lexically_relative(presets_folder);
            // A file directly in the presets folder has the relative parent "." and keeps an empty
            // category. Deeper folders are joined with "/", the separator preset_category_folder
            // splits on.
            if (!parent.empty() && parent != ".") {
                entry.category = catalog::path_text(parent);
                std::replace(entry.category.begin(), entry.category.end(), '\\', '/');
            }
            entry.name = catalog::path_text(path.stem());
            // The file's own path, not its name, is what the read, export and trash steps take
            // back later.
            entry.path = catalog::path_text(path);
            entries.push_back(std::move(entry));
        });
    sort_preset_entries(entries);
    return entries;
}

std::expected<void, std::string> trash_preset_file(const fs::path& presets_folder,
                                                   const fs::path& path) {
    // Resolved before the trash folder is made, so a path that is refused changes nothing on disk.
    auto file = resolve_preset_path(presets_folder, path);
    if (!file) return std::unexpected(std::move(file.error()));
    const fs::path trash = presets_folder / kPresetTrashFolder;
    std::error_code ec;
    fs::create_directories(trash, ec);
    if (ec) return std::unexpected(os_text_of(ec));
    if (!file->has_filename()) return std::unexpected(std::string("not a file"));
    const std::string stem = catalog::path_text(file->stem());
    for (std::uint64_t n = 1; n <= kMaxNumberedName; ++n) {
        const fs::path target =
            n == 1 ? trash / file->filename() : trash / numbered_preset_name(stem, n);
        if (file_name_taken(target)) continue;
        auto moved = base::move_no_replace(*file, target);
        if (moved) return {};
        // A name taken between the test and the move leads to the next number; any other error
        // ends the search, since another number is not tried for it.
        if (moved.error().code != EEXIST) return std::unexpected(os_error_text(moved.error().code));
    }
    return std::unexpected(
        fmt::format("no free name for {} in {}", stem, catalog::path_text(trash)));
}

}  // namespace tervix::app
