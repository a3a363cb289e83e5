#include "app/lib/frame/result_writers.h"

#include <tuple>
#include <type_traits>

#include "base/json_write.h"

namespace tervix::app {

// ---- field tables: the keys of each record, in writing order ----

constexpr auto json_fields(std::type_identity<ImageRow>) {
    using R = ImageRow;
    return std::tuple{json::field("renderedBake", &R::rendered_bake),
                      json::field("phoneRendered", &R::phone_rendered),
                      json::field("renderedFrames", &R::rendered_frames),
                      json::field("bakedFrom", &R::baked_from),
                      json::field("id", &R::id),
                      json::field("name", &R::name),
                      json::field("stars", &R::stars),
                      json::field("flag", &R::flag),
                      json::field("edited", &R::edited),
                      json::field("missing", &R::missing),
                      json::field("link_group", &R::link_group)};
}

constexpr auto json_fields(std::type_identity<CatalogImageRow>) {
    using R = CatalogImageRow;
    return std::tuple{json::field("id", &R::id), json::field("name", &R::name),
                      json::field("folder_id", &R::folder_id), json::field("edited", &R::edited)};
}

constexpr auto json_fields(std::type_identity<ImageMetadata>) {
    using R = ImageMetadata;
    return std::tuple{json::field("baked_from", &R::baked_from),
                      json::field("id", &R::id),
                      json::field("name", &R::name),
                      json::field("path", &R::path),
                      json::field("size", &R::size),
                      json::field("modified", &R::modified),
                      json::field("width", &R::width),
                      json::field("height", &R::height),
                      json::field("stars", &R::stars),
                      json::field("flag", &R::flag),
                      json::field("edited", &R::edited),
                      json::field("camera", &R::camera),
                      json::field("lens", &R::lens),
                      json::field("shot_at", &R::shot_at),
                      json::field("iso", &R::iso),
                      json::field("aperture", &R::aperture),
                      json::field("shutter", &R::shutter),
                      json::field("focal", &R::focal),
                      json::field("exposure_bias", &R::exposure_bias),
                      json::field("artist", &R::artist),
                      json::field("copyright", &R::copyright),
                      json::field("sidecar", &R::sidecar)};
}

constexpr auto json_fields(std::type_identity<MetadataField>) {
    using R = MetadataField;
    return std::tuple{json::field("group", &R::group), json::field("name", &R::name),
                      json::field("value", &R::value)};
}

constexpr auto json_fields(std::type_identity<SubfolderRow>) {
    using R = SubfolderRow;
    return std::tuple{json::field("name", &R::name), json::field("path", &R::path)};
}

constexpr auto json_fields(std::type_identity<FolderListing>) {
    using R = FolderListing;
    return std::tuple{json::field("name", &R::name), json::field("path", &R::path),
                      json::field("images", &R::images), json::field("subfolders", &R::subfolders),
                      json::field("unlisted", &R::unlisted)};
}

constexpr auto json_fields(std::type_identity<UiSession>) {
    using R = UiSession;
    return std::tuple{json::field("tree_root", &R::tree_root),
                      json::field("active_folder", &R::active_folder),
                      json::field("active_image", &R::active_image)};
}

constexpr auto json_fields(std::type_identity<CatalogCounts>) {
    using R = CatalogCounts;
    return std::tuple{json::field("images", &R::images), json::field("folders", &R::folders),
                      json::field("collections", &R::collections)};
}

constexpr auto json_fields(std::type_identity<FolderRow>) {
    using R = FolderRow;
    return std::tuple{json::field("id", &R::id), json::field("name", &R::name),
                      json::field("path", &R::path), json::field("count", &R::count),
                      json::field("last_opened", &R::last_opened)};
}

constexpr auto json_fields(std::type_identity<MissingFolderRow>) {
    using R = MissingFolderRow;
    return std::tuple{json::field("path", &R::path), json::field("missing", &R::missing)};
}

constexpr auto json_fields(std::type_identity<CollectionRow>) {
    using R = CollectionRow;
    return std::tuple{json::field("id", &R::id), json::field("name", &R::name),
                      json::field("count", &R::count), json::field("has_look", &R::has_look)};
}

constexpr auto json_fields(std::type_identity<RecentCatalog>) {
    using R = RecentCatalog;
    return std::tuple{json::field("path", &R::path), json::field("name", &R::name),
                      json::field("exists", &R::exists), json::field("active", &R::active)};
}

constexpr auto json_fields(std::type_identity<DocEntry>) {
    using R = DocEntry;
    return std::tuple{json::field("file", &R::file), json::field("title", &R::title)};
}

constexpr auto json_fields(std::type_identity<PresetEntry>) {
    using R = PresetEntry;
    return std::tuple{json::field("category", &R::category), json::field("name", &R::name),
                      json::field("path", &R::path), json::field("builtin", &R::builtin)};
}

constexpr auto json_fields(std::type_identity<ToneProfileEntry>) {
    using R = ToneProfileEntry;
    return std::tuple{json::field("path", &R::path), json::field("file", &R::file),
                      json::field("name", &R::name), json::field("curve", &R::curve),
                      json::field("error", &R::error)};
}

constexpr auto json_fields(std::type_identity<TraceColor>) {
    using R = TraceColor;
    return std::tuple{json::field("r", &R::r), json::field("g", &R::g), json::field("b", &R::b),
                      json::field("luma", &R::luma)};
}

constexpr auto json_fields(std::type_identity<TraceStep>) {
    using R = TraceStep;
    return std::tuple{json::field("id", &R::id),           json::field("node_type", &R::node_type),
                      json::field("enabled", &R::enabled), json::field("input", &R::input),
                      json::field("output", &R::output),   json::field("coverage", &R::coverage),
                      json::field("moves", &R::moves)};
}

constexpr auto json_fields(std::type_identity<DenoiseProgress>) {
    using R = DenoiseProgress;
    return std::tuple{json::field("image_id", &R::image_id), json::field("done", &R::done),
                      json::field("total", &R::total), json::field("full", &R::full)};
}

std::string denoise_progress_payload(const DenoiseProgress& progress) {
    return json::write_json_text(progress);
}

template <class T>
std::string write_command_result(std::vector<T> values) {
    return json::write_json_text(values);  // `values` is released on return
}

std::string write_folder_listing(const FolderListing& listing) {
    return json::write_json_text(listing);
}

std::string write_catalog_counts(const CatalogCounts& counts) {
    return json::write_json_text(counts);
}

std::string write_ui_session(const std::optional<UiSession>& session) {
    return json::write_json_text(session);
}

std::string write_image_metadata_reply(const std::optional<ImageMetadata>& record) {
    return json::write_json_text(record);
}

std::string write_folder_row(const std::optional<FolderRow>& folder) {
    return json::write_json_text(folder);
}

std::string write_catalog_image_columns(const std::vector<CatalogImageRow>& rows) {
    std::string out;
    std::size_t text = 0;
    for (const CatalogImageRow& row : rows) text += row.id.size() + row.name.size();
    out.reserve(64 + text + 16 * rows.size());
    const auto column = [&](std::string_view key, auto&& write) {
        out += out.empty() ? "{\"" : "],\"";
        out += key;
        out += "\":[";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i != 0) out += ',';
            write(rows[i]);
        }
    };
    column("ids", [&](const CatalogImageRow& r) { json::append_json_string(out, r.id); });
    column("names", [&](const CatalogImageRow& r) { json::append_json_string(out, r.name); });
    column("folder_ids", [&](const CatalogImageRow& r) {
        if (r.folder_id)
            json::append_json(out, *r.folder_id);
        else
            out += "null";
    });
    column("edited", [&](const CatalogImageRow& r) { out += r.edited ? '1' : '0'; });
    out += "]}";
    return out;
}

std::string write_image_row(const ImageRow& row) {
    return json::write_json_text(row);
}

template std::string write_command_result(std::vector<PresetEntry>);
template std::string write_command_result(std::vector<CatalogImageRow>);
template std::string write_command_result(std::vector<ImageRow>);
template std::string write_command_result(std::vector<MissingFolderRow>);
template std::string write_command_result(std::vector<RecentCatalog>);
template std::string write_command_result(std::vector<FolderRow>);
template std::string write_command_result(std::vector<CollectionRow>);
template std::string write_command_result(std::vector<DocEntry>);
template std::string write_command_result(std::vector<MetadataField>);
template std::string write_command_result(std::vector<ImageMetadata>);
template std::string write_command_result(std::vector<SubfolderRow>);
template std::string write_command_result(std::vector<TraceStep>);
template std::string write_command_result(std::vector<ToneProfileEntry>);
template std::string write_command_result(std::vector<std::string>);
template std::string write_command_result(std::vector<float>);
template std::string write_command_result(std::vector<std::uint8_t>);

}  // namespace tervix::app
