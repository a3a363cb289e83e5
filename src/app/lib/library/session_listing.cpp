/*
 * Answers listing and session questions from an open catalog: which photographs a folder or
 * keyword holds, and which folder and photograph to reopen for a tree. The listing calls fill a
 * filter, run a catalog query and move the strings of its rows into smaller results. Session state
 * sits in the meta table twice, as window-wide keys and as one JSON record per root;
 * last_session_location tries the record before the window-wide keys, and store_ui_session writes
 * both. Catalog errors are passed up, while an empty optional inside a successful result means
 * that nothing was found.
 */
#include "app/lib/library/session_listing.h"

#include "base/json_write.h"

#include "app/lib/catalog/catalog_files.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/path_matching.h"
#include "base/json.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// The result is a view into the caller's text, which must outlive it. A path made of separators
// alone comes back empty, so callers have to allow for that.
std::string_view trim_separators(std::string_view path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    return path;
}

// An absent member and one that is not a string give the same empty answer, so a caller handles
// both as "not recorded".
std::optional<std::string> string_member(const json::JsonValue& value, std::string_view name) {
    const json::JsonValue* member = value.find(name);
    if (member == nullptr || member->if_string() == nullptr) return std::nullopt;
    return *member->if_string();
}

}  // namespace

std::string session_record_key(std::string_view root) {
    const std::string_view trimmed = trim_separators(root);
    // The fallback keeps a root of separators distinct from an empty one: "//" gives "session:/",
    // while an empty root gives the bare prefix.
    return std::string(kSessionRecordPrefix) +
           std::string(trimmed.empty() ? root.substr(0, 1) : trimmed);
}

std::string session_record_text(std::string_view active_folder, std::string_view active_image) {
    std::string value = R"({"active_folder":)";
    json::append_json(value, active_folder);
    value += R"(,"active_image":)";
    json::append_json(value, active_image);
    value += '}';
    return value;
}

bool session_path_at_or_below(std::string_view folder, std::string_view root) {
    folder = trim_separators(folder);
    root = trim_separators(root);
    if (folder == root) return true;
    // The size test comes first so that the index root.size() is in range. With root "/photos",
    // "/photos/a" has a separator at index 7 and passes, while "/photos2" has a '2' there and
    // fails. Root "/" is trimmed to nothing, so index 0 is tested and "/a" passes.
    return folder.size() > root.size() && folder.starts_with(root) &&
           (folder[root.size()] == '/' || folder[root.size()] == '\\');
}

catalog::CatalogResult<std::vector<CatalogImageRow>> image_briefs(
    catalog::Catalog& catalog, std::optional<std::int64_t> folder_id) {
    return catalog_image_briefs(catalog, CatalogImagesArgs{.folder_id = folder_id});
}

catalog::CatalogResult<std::vector<CatalogImageRow>> catalog_image_briefs(
    catalog::Catalog& catalog, const CatalogImagesArgs& args) {
    catalog::ImageFilter filter;
    filter.folder_id = args.folder_id;
    filter.min_rating = args.min_rating;
    filter.flag = args.flag;
    auto rows = catalog.list_image_briefs(filter, args.offset, args.limit);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<CatalogImageRow> out;
    out.reserve(rows->size());
    // The loop takes rows by mutable reference to move their strings out, so rows must not be read
    // for them afterwards.
    for (catalog::ImageBrief& row : *rows) {
        out.push_back({std::move(row.id), std::move(row.file_name), row.folder_id, row.edited});
    }
    return out;
}

catalog::CatalogResult<std::optional<std::int64_t>> catalog_folder_id(catalog::Catalog& catalog,
                                                                      const fs::path& canonical,
                                                                      std::string_view text) {
    auto folders = catalog.list_folders();
    if (!folders) return std::unexpected(std::move(folders.error()));
    for (const catalog::FolderRef& folder : *folders) {
        // The text test comes first, so a folder whose stored path equals text is accepted without
        // being canonicalized.
        if (folder.path == text || canonical_or_same(fs::path(folder.path)) == canonical)
            return std::optional<std::int64_t>(folder.id);
    }
    return std::optional<std::int64_t>();
}

catalog::CatalogResult<std::optional<std::vector<CatalogImageRow>>> folder_image_briefs(
    catalog::Catalog& catalog, const fs::path& canonical, std::string_view text) {
    auto id = catalog_folder_id(catalog, canonical, text);
    if (!id) return std::unexpected(std::move(id.error()));
    // This return must stay ahead of image_briefs: an empty id passed on would list the whole
    // catalog instead of one folder. A folder that matches but holds no photographs gives an empty
    // list, not an empty optional.
    if (!*id) return std::optional<std::vector<CatalogImageRow>>();
    auto briefs = image_briefs(catalog, **id);
    if (!briefs) return std::unexpected(std::move(briefs.error()));
    return std::optional(std::move(*briefs));
}

catalog::CatalogResult<std::vector<std::string>> keyword_image_ids(catalog::Catalog& catalog,
                                                                   const std::string& keyword) {
    catalog::ImageFilter filter;
    filter.keyword = keyword;
    auto rows = catalog.list_images(filter);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<std::string> ids;
    ids.reserve(rows->size());
    for (catalog::CatalogImage& row : *rows) ids.push_back(std::move(row.id));
    return ids;
}

catalog::CatalogResult<std::optional<UiSession>> load_ui_session(catalog::Catalog& catalog) {
    auto root = catalog.get_meta("tree_root");
    if (!root) return std::unexpected(std::move(root.error()));
    auto folder = catalog.get_meta("active_folder");
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto image = catalog.get_meta("active_image");
    if (!image) return std::unexpected(std::move(image.error()));
    // The photograph is not tested here: a session without one is still valid and gets an empty
    // active_image.
    if (!*root || !*folder) return std::optional<UiSession>();
    return std::optional(UiSession{std::move(**root), std::move(**folder), image->value_or("")});
}

catalog::CatalogResult<std::optional<UiSession>> last_session_location(catalog::Catalog& catalog,
                                                                       std::string_view root) {
    const std::string_view trimmed = trim_separators(root);
    auto stored = catalog.get_meta(session_record_key(root));
    if (!stored) return std::unexpected(std::move(stored.error()));
    // A record that does not parse, or has no string under "active_folder", does not fail the
    // call; control falls through to the window-wide keys and then to the recent folders.
    if (*stored) {
        auto value = json::parse_json_value(**stored);
        if (value) {
            if (auto folder = string_member(*value, "active_folder")) {
                return std::optional(UiSession{std::string(root), std::move(*folder),
                                               string_member(*value, "active_image").value_or("")});
            }
        }
    }
    auto active = catalog.get_meta("active_folder");
    if (!active) return std::unexpected(std::move(active.error()));
    // The window-wide folder may belong to another tree, so it counts only when it lies at or
    // below root. The photograph is read after that test because it goes with that folder.
    if (*active && session_path_at_or_below(**active, root)) {
        auto image = catalog.get_meta("active_image");
        if (!image) return std::unexpected(std::move(image.error()));
        return std::optional(
            UiSession{std::string(root), std::move(**active), image->value_or("")});
    }
    auto recent = catalog.recent_folders();
    if (!recent) return std::unexpected(std::move(recent.error()));
    // Only folders the user has opened count as a place to go back to.
    std::erase_if(*recent, [](const catalog::FolderSummary& f) { return f.last_opened <= 0; });
    // No photograph is known for a folder found this way, so the field stays empty. The session
    // carries root as the caller gave it, not the trimmed form.
    if (auto inside = find_folder_within(*recent, trimmed, trimmed)) {
        return std::optional(UiSession{std::string(root), std::move(inside->path), ""});
    }
    return std::optional<UiSession>();
}

catalog::CatalogResult<> store_ui_session(catalog::Catalog& catalog, std::string_view tree_root,
                                          std::string_view active_folder,
                                          std::optional<std::string_view> active_image) {
    if (auto r = catalog.set_meta("tree_root", tree_root); !r) return r;
    if (auto r = catalog.set_meta("active_folder", active_folder); !r) return r;
    std::string image;
    if (active_image && !active_image->empty()) {
        if (auto r = catalog.set_meta("active_image", *active_image); !r) return r;
        image = *active_image;
    } else {
        // The lookup has to run before the record is overwritten below, since that record is where
        // the photograph comes from first. With a record of "/photos/a" and photograph "7",
        // storing "/photos/b" without a photograph writes "/photos/b" with "7".
        auto known = last_session_location(catalog, tree_root);
        if (!known) return std::unexpected(std::move(known.error()));
        if (*known) image = std::move((*known)->active_image);
    }
    return catalog.set_meta(session_record_key(tree_root),
                            session_record_text(active_folder, image));
}

catalog::CatalogResult<std::optional<FolderRow>> last_opened_folder(catalog::Catalog& catalog) {
    auto recent = catalog.recent_folders();
    if (!recent) return std::unexpected(std::move(recent.error()));
    for (catalog::FolderSummary& folder : *recent) {
        // The first folder with a positive last_opened wins, so the answer rests on the order in
        // which recent_folders lists them.
        if (folder.last_opened > 0) return std::optional(folder_row_of(std::move(folder)));
    }
    return std::optional<FolderRow>();
}

}  // namespace tervix::app
