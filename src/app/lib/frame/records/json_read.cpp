#include "app/lib/frame/records/json_read.h"

#include <array>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json_record.h"
#include "base/json_write.h"
#include "base/text.h"

namespace tervix::app {

// ---- descriptions: fields in declared order, which is also the array form's order ----

const json::JsonRecordDesc& json_description(TrashEntry*) {
    using json::FieldNeed;
    static constexpr json::JsonField kFields[] = {
        json::json_field<&TrashEntry::file>("file", FieldNeed::Required),
        json::json_field<&TrashEntry::original>("original", FieldNeed::Required),
        json::json_field<&TrashEntry::image_id>("image_id", FieldNeed::Required),
        json::json_field<&TrashEntry::trashed_at>("trashed_at", FieldNeed::Required),
        json::json_field<&TrashEntry::pending>("pending"),
    };
    static constexpr json::JsonRecordDesc kDesc{"struct TrashEntry", kFields, 4};
    return kDesc;
}

constexpr auto json_fields(std::type_identity<TrashEntry>) {
    using R = TrashEntry;
    return std::tuple{json::field("file", &R::file), json::field("original", &R::original),
                      json::field("image_id", &R::image_id),
                      json::field("trashed_at", &R::trashed_at),
                      json::field("pending", &R::pending)};
}

namespace trash {

const json::JsonRecordDesc& json_description(Manifest*) {
    static constexpr json::JsonField kFields[] = {
        json::json_field<&Manifest::note>("note"),
        json::json_field<&Manifest::items>("items"),
    };
    static constexpr json::JsonRecordDesc kDesc{"struct Manifest", kFields, 0};
    return kDesc;
}

constexpr auto json_fields(std::type_identity<Manifest>) {
    return std::tuple{json::field("note", &Manifest::note), json::field("items", &Manifest::items)};
}

}  // namespace trash

namespace recovery {

const json::JsonRecordDesc& json_description(Entry*) {
    using json::FieldNeed;
    static constexpr json::JsonField kFields[] = {
        json::json_field<&Entry::path>("path", FieldNeed::Required),
        json::json_field<&Entry::bytes>("bytes", FieldNeed::Required),
        json::json_field<&Entry::sha256>("sha256", FieldNeed::Required),
        json::json_field<&Entry::source>("source", FieldNeed::Required),
    };
    static constexpr json::JsonRecordDesc kDesc{"struct Entry", kFields, 4};
    return kDesc;
}

constexpr auto json_fields(std::type_identity<Entry>) {
    return std::tuple{json::field("path", &Entry::path), json::field("bytes", &Entry::bytes),
                      json::field("sha256", &Entry::sha256), json::field("source", &Entry::source)};
}

// The optional values have no default in the array form: all five positions are required there.
const json::JsonRecordDesc& json_description(Asset*) {
    using json::FieldNeed;
    static constexpr json::JsonField kFields[] = {
        json::json_field<&Asset::path>("path", FieldNeed::Required),
        json::json_field<&Asset::references>("references", FieldNeed::Required),
        json::json_field<&Asset::bytes>("bytes"),
        json::json_field<&Asset::sha256>("sha256"),
        json::json_field<&Asset::error>("error"),
    };
    static constexpr json::JsonRecordDesc kDesc{"struct Asset", kFields, 5};
    return kDesc;
}

constexpr auto json_fields(std::type_identity<Asset>) {
    return std::tuple{json::field("path", &Asset::path),
                      json::field("references", &Asset::references),
                      json::field("bytes", &Asset::bytes), json::field("sha256", &Asset::sha256),
                      json::field("error", &Asset::error)};
}

const json::JsonRecordDesc& json_description(Manifest*) {
    using json::FieldNeed;
    using M = Manifest;
    static constexpr json::JsonField kFields[] = {
        json::json_field<&M::schema>("schema", FieldNeed::Required),
        json::json_field<&M::catalog_schema>("catalog_schema", FieldNeed::Required),
        json::json_field<&M::app_version>("app_version", FieldNeed::Required),
        json::json_field<&M::source_catalog>("source_catalog", FieldNeed::Required),
        json::json_field<&M::source_app_data>("source_app_data", FieldNeed::Required),
        json::json_field<&M::files>("files", FieldNeed::Required),
        json::json_field<&M::assets>("assets", FieldNeed::Required),
        json::json_field<&M::optional_caches_omitted>("optional_caches_omitted",
                                                      FieldNeed::Required),
        json::json_field<&M::images>("images", FieldNeed::Required),
        json::json_field<&M::graphs>("graphs", FieldNeed::Required),
        json::json_field<&M::takes>("takes", FieldNeed::Required),
        json::json_field<&M::presets>("presets", FieldNeed::Required),
        json::json_field<&M::finish_pictures_kept>("finish_pictures_kept"),
    };
    static constexpr json::JsonRecordDesc kDesc{"struct Manifest", kFields, 12};
    return kDesc;
}

constexpr auto json_fields(std::type_identity<Manifest>) {
    using M = Manifest;
    return std::tuple{json::field("schema", &M::schema),
                      json::field("catalog_schema", &M::catalog_schema),
                      json::field("app_version", &M::app_version),
                      json::field("source_catalog", &M::source_catalog),
                      json::field("source_app_data", &M::source_app_data),
                      json::field("files", &M::files),
                      json::field("assets", &M::assets),
                      json::field("optional_caches_omitted", &M::optional_caches_omitted),
                      json::field("images", &M::images),
                      json::field("graphs", &M::graphs),
                      json::field("takes", &M::takes),
                      json::field("presets", &M::presets),
                      json::field("finish_pictures_kept", &M::finish_pictures_kept)};
}

}  // namespace recovery

namespace {

template <class T>
std::expected<T, std::string> parse_strict(std::string_view text) {
    auto record = json::parse_json_as<T>(text);
    if (!record) return std::unexpected(record.error().text());
    return std::move(*record);
}

template <class T>
std::expected<std::string, std::string> record_as_json(std::string_view text) {
    auto record = parse_strict<T>(text);
    if (!record) return std::unexpected(std::move(record.error()));
    return json::write_json_text(*record);
}

struct ReadKind {
    std::string_view name;
    std::expected<std::string, std::string> (*read)(std::string_view text);
};

constexpr std::array kRecordKinds{
    ReadKind{"trash-manifest", &record_as_json<trash::Manifest>},
    ReadKind{"trash-entry", &record_as_json<TrashEntry>},
    ReadKind{"recovery-manifest", &record_as_json<recovery::Manifest>},
    ReadKind{"recovery-entry", &record_as_json<recovery::Entry>},
    ReadKind{"recovery-asset", &record_as_json<recovery::Asset>},
};

}  // namespace

std::expected<trash::Manifest, std::string> parse_trash_manifest(std::string_view bytes) {
    return parse_strict<trash::Manifest>(bytes);
}

std::expected<TrashEntry, std::string> read_trash_entry(std::string_view text) {
    return parse_strict<TrashEntry>(text);
}

std::expected<recovery::Manifest, std::string> parse_recovery_manifest(std::string_view bytes) {
    return parse_strict<recovery::Manifest>(bytes);
}

std::expected<recovery::Entry, std::string> read_recovery_entry(std::string_view text) {
    return parse_strict<recovery::Entry>(text);
}

std::expected<recovery::Asset, std::string> read_recovery_asset(std::string_view text) {
    return parse_strict<recovery::Asset>(text);
}

std::string write_recovery_manifest(const recovery::Manifest& manifest) {
    return indent_json_text(json::write_json_text(manifest));
}

std::string indent_json_text(std::string_view compact, std::size_t indent) {
    std::string out;
    out.reserve(compact.size() + compact.size() / 2);
    std::size_t depth = 0;
    const auto new_line = [&] {
        out += '\n';
        out.append(depth * indent, ' ');
    };
    for (std::size_t at = 0; at < compact.size(); ++at) {
        const char c = compact[at];
        if (c == '"') {
            // Copy the whole string literal, escapes included.
            const std::size_t start = at++;
            while (at < compact.size() && compact[at] != '"') at += compact[at] == '\\' ? 2 : 1;
            out.append(compact.substr(start, at - start + 1));
            continue;
        }
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            if (at + 1 < compact.size() && compact[at + 1] == close) {
                out += c;
                out += close;
                ++at;
                continue;
            }
            out += c;
            ++depth;
            new_line();
        } else if (c == '}' || c == ']') {
            if (depth > 0) --depth;
            new_line();
            out += c;
        } else if (c == ',') {
            out += c;
            new_line();
        } else if (c == ':') {
            out += ": ";
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::string_view> strict_record_kinds() {
    std::vector<std::string_view> names;
    for (const ReadKind& kind : kRecordKinds) names.push_back(kind.name);
    return names;
}

std::expected<std::string, std::string> read_record_text(std::string_view kind,
                                                         std::string_view text) {
    for (const ReadKind& k : kRecordKinds)
        if (k.name == kind) return k.read(text);
    return std::unexpected(fmt::format("unknown record kind `{}`; known kinds: {}",
                                       base::clip_for_message(kind),
                                       fmt::join(strict_record_kinds(), ", ")));
}

}  // namespace tervix::app
