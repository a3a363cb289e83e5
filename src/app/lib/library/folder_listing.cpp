/*
 * Turns catalog rows and folder paths into the rows the UI shows, and keeps track of where each
 * listed photograph's file lies. The listing functions collect (id, path) pairs beside their rows;
 * store_folder_listing puts such pairs into the session's table, and photo_source_path reads that
 * table before it asks the catalog. Rows are built by photo_file_row, which opens a file only when
 * its extension can carry rendered flags. folder_rows_for_path stands apart: it looks for the
 * spelling under which the catalog holds a directory.
 */
#include "app/lib/library/folder_listing.h"

#include <algorithm>
#include <system_error>

#include "app/lib/catalog/catalog_state.h"
#include "app/lib/catalog/catalog_access.h"
#include "app/lib/library/rendered_files.h"
#include "app/lib/library/path_matching.h"
#include "app/lib/library/list_orders.h"
#include "app/lib/library/session_access.h"
#include "base/text.h"
#include "catalog/path_text.h"
#include "catalog/scan.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// The file name's last dot suffix is one whose files can carry rendered flags (a DNG, a
// panorama or a stack document); the others need not be opened or parsed.
bool may_be_rendered(std::string_view path) {
    // The name is cut off first so that a dot in a folder's name does not count. With no slash,
    // npos + 1 wraps to 0 and the whole text is the name. "/p/a.DNG" gives "a.DNG", then "DNG",
    // which matches once lowered.
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = name.substr(dot + 1);
    return base::ascii_lower(extension) == "dng" || catalog::is_pano_extension(extension) ||
           catalog::is_stack_extension(extension);
}

}  // namespace

ImageRow scan_photo_file(const catalog::CatalogImage& row) {
    // The check follows links, so a link whose target is gone counts as missing.
    return photo_file_row(row, !path_can_stat(row.path));
}

ImageRow photo_file_row(const catalog::CatalogImage& row, bool missing) {
    ImageRow out;
    out.missing = missing;
    // For other extensions the rendered fields keep their defaults and the file is not opened,
    // which keeps listing a large folder cheap.
    if (may_be_rendered(row.path)) {
        const fs::path path(row.path);
        io::ExportMetadata bake = read_bake_metadata(path);
        out.rendered_bake = bake.rendered;
        out.baked_from = std::move(bake.raw_file_name);
        out.phone_rendered = is_phone_rendered(path);
        out.rendered_frames = document_frames_rendered(path);
    }
    out.id = row.id;
    out.name = row.file_name;
    out.stars = row.rating;
    switch (row.flag) {
        case catalog::ImageFlag::None:
            break;
        case catalog::ImageFlag::Pick:
            out.flag = "pick";
            break;
        // Every flag other than None and Pick is shown as a reject, so a new ImageFlag value would
        // land here unless it gets its own case.
        default:
            out.flag = "reject";
            break;
    }
    out.edited = row.edited;
    out.link_group = row.link_group;
    return out;
}

namespace {

void sort_rows_by_name(std::vector<ImageRow>& rows) {
    // The catalog lists by file name already: most listings arrive sorted.
    if (!std::ranges::is_sorted(rows, {}, &ImageRow::name)) sort_image_rows_by_name(rows);
}

}  // namespace

std::vector<ImageRow> image_rows_by_name(const std::vector<catalog::CatalogImage>& rows) {
    std::vector<ImageRow> out;
    out.reserve(rows.size());
    for (const catalog::CatalogImage& row : rows) out.push_back(scan_photo_file(row));
    sort_rows_by_name(out);
    return out;
}

std::vector<ImageRow> image_rows_by_name(const std::vector<catalog::CatalogImage>& rows,
                                         const std::vector<bool>& missing) {
    std::vector<ImageRow> out;
    out.reserve(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // A row beyond the end of `missing` has its file checked instead. With 3 rows and 2 marks,
        // rows 0 and 1 use their marks and row 2 is looked up on disk.
        out.push_back(photo_file_row(
            rows[k], k < missing.size() ? missing[k] : !path_can_stat(rows[k].path)));
    }
    sort_rows_by_name(out);
    return out;
}

std::string folder_display_name(const fs::path& path) {
    const std::string text = catalog::path_text(path);
    std::string name = catalog::file_name_of(text);
    // A path such as "/" has no last component, so its whole text is the name and the UI never
    // gets an empty one for it.
    return name.empty() ? text : name;
}

std::vector<SubfolderRow> subfolder_rows_of(const std::vector<fs::path>& children) {
    std::vector<SubfolderRow> out;
    out.reserve(children.size());
    for (const fs::path& child : children) {
        out.push_back({folder_display_name(child), catalog::path_text(child)});
    }
    return out;
}

std::expected<std::vector<SubfolderRow>, std::string> child_folder_entries(const fs::path& folder) {
    auto children = catalog::list_child_folders(folder);
    if (!children) return std::unexpected(db_error_to_string(std::move(children.error())));
    return subfolder_rows_of(*children);
}

catalog::CatalogResult<std::vector<FolderRow>> picked_folder_rows(catalog::Catalog& catalog) {
    auto picked = catalog.picked_folders(kPickedFoldersLimit);
    if (!picked) return std::unexpected(std::move(picked.error()));
    std::vector<FolderRow> out;
    out.reserve(picked->size());
    // Each summary is moved into its row, so `picked` holds only emptied entries afterwards.
    for (catalog::FolderSummary& folder : *picked) out.push_back(folder_row_of(std::move(folder)));
    return out;
}

FolderRow folder_row_of(catalog::FolderSummary folder) {
    FolderRow row;
    row.id = folder.id;
    // The name must be taken before the next line moves the path out of `folder`; the other way
    // round it would be read from a moved-from string.
    row.name = folder_display_name(fs::path(folder.path));
    row.path = std::move(folder.path);
    row.count = folder.image_count;
    row.last_opened = folder.last_opened;
    return row;
}

catalog::CatalogResult<std::vector<ImageRow>> collection_image_rows(catalog::Catalog& catalog,
                                                                    std::int64_t collection_id,
                                                                    ImagePathPairs& pairs) {
    catalog::ImageFilter filter;
    filter.collection_id = collection_id;
    auto rows = catalog.list_images(filter);
    // A failed query returns before the loop, leaving `pairs` as the caller passed it.
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<ImageRow> out;
    out.reserve(rows->size());
    for (const catalog::CatalogImage& row : *rows) {
        pairs.emplace_back(row.id, row.path);
        // The rows are not sorted again here, unlike a folder's: they keep the order in which the
        // catalog lists them.
        out.push_back(scan_photo_file(row));
    }
    return out;
}

catalog::CatalogResult<std::optional<FolderListing>> listing_from_catalog(catalog::Catalog& catalog,
                                                                          const fs::path& folder,
                                                                          ImagePathPairs& pairs) {
    auto id = catalog.folder_id_by_path(folder);
    if (!id) return std::unexpected(std::move(id.error()));
    // An unknown folder is a success with an empty optional, not an error, and adds nothing to
    // `pairs`.
    if (!*id) return std::optional<FolderListing>();
    catalog::ImageFilter filter;
    filter.folder_id = **id;
    auto rows = catalog.list_images(filter);
    if (!rows) return std::unexpected(std::move(rows.error()));
    // The pairs follow the catalog's order while the images are sorted separately, so the two must
    // be matched by id and not by position.
    for (const catalog::CatalogImage& row : *rows) pairs.emplace_back(row.id, row.path);
    FolderListing listing;
    listing.name = folder_display_name(folder);
    listing.path = catalog::path_text(folder);
    listing.images = image_rows_by_name(*rows);
    return std::optional<FolderListing>(std::move(listing));
}

std::expected<void, std::string> store_folder_listing(const AppHooks& app, std::uint64_t queued,
                                                      ImagePathPairs pairs) {
    auto stored = put_unless_catalog_switched(app, queued, [&](Session& session) {
        // The pairs are moved out of this function's own copy, so the step can fill the table only
        // once. Only a failure is passed on below; whether the pairs were stored or dropped is not
        // reported.
        for (auto& [id, path] : pairs) {
            session_add_listed_photo(session, std::move(id), std::move(path));
        }
    });
    if (!stored) return std::unexpected(std::move(stored.error()));
    return {};
}

std::optional<PhotoPathEntry> photo_source_path(const AppHooks& app, std::string_view id) {
    auto listed = with_session(app, [&](Session& session) {
        const auto it = session.photo_path_table.find(std::string(id));
        return it == session.photo_path_table.end() ? std::optional<PhotoPathEntry>()
                                                    : std::optional(it->second);
    });
    // A session lock failure and an id that is not in the table are treated alike: both go on to
    // the catalog.
    if (listed && *listed) return std::move(**listed);
    auto stored = with_catalog_inner(app, [&](CatalogInner& inner) -> std::optional<std::string> {
        // No open catalog, a failed lookup and an unknown id all end as an empty answer.
        if (!inner.catalog) return std::nullopt;
        auto row = inner.catalog->image_by_id(id);
        if (!row) return std::nullopt;
        return std::move(row->path);
    });
    if (!stored || !*stored) return std::nullopt;
    // The true marks a path that came from the catalog and not from the session's table.
    return PhotoPathEntry{std::move(**stored), true};
}

std::expected<std::optional<std::string>, std::string> folder_rows_for_path(
    const AppHooks& app, std::uint64_t queued, const fs::path& folder) {
    using Found = std::expected<std::optional<std::vector<std::string>>, std::string>;
    // The alias candidates of a path, or none when the catalog holds exactly this path.
    const auto candidates = [&](const fs::path& path) -> Found {
        // Each call takes the catalog anew and gives it back, so resolving links on disk below
        // happens between the two lookups and not under the lock.
        return with_catalog_queued(
            app, queued,
            [&](catalog::Catalog& catalog)
                -> std::expected<std::optional<std::vector<std::string>>, std::string> {
                auto exact = catalog.folder_id_by_path(path);
                if (!exact) return std::unexpected(db_error_to_string(std::move(exact.error())));
                // The empty optional means an exact match. It differs from an empty list, which
                // means that the folder is not held and has no alias candidates.
                if (*exact) return std::optional<std::vector<std::string>>();
                auto aliases = catalog.same_name_folder_paths(path);
                if (!aliases)
                    return std::unexpected(db_error_to_string(std::move(aliases.error())));
                return std::optional(std::move(*aliases));
            });
    };
    auto first = candidates(folder);
    if (!first) return std::unexpected(std::move(first.error()));
    // The catalog already uses the caller's spelling, so there is no other one to report.
    if (!*first) return std::optional<std::string>();
    std::vector<std::string> list = std::move(**first);
    std::error_code ec;
    const fs::path canonical = fs::canonical(folder, ec);
    // A folder that cannot be resolved, for instance because it is gone, gives no spelling instead
    // of an error.
    if (ec) return std::optional<std::string>();
    // The catalog stores ordinary path forms, never the verbatim one.
    const fs::path stripped(strip_verbatim_prefix(canonical.native()));
    // The second lookup is needed only when resolving changed the path. If "/tmp/link" leads to
    // "/data/p" and the catalog holds "/data/p" exactly, that path is the answer at once;
    // otherwise its candidates join those found for "/tmp/link".
    if (stripped != folder) {
        auto second = candidates(stripped);
        if (!second) return std::unexpected(std::move(second.error()));
        if (!*second) return std::optional<std::string>(catalog::path_text(stripped));
        list.insert(list.end(), (*second)->begin(), (*second)->end());
    }
    // Sharing a name is not enough: a candidate is answered only if it resolves to the same
    // canonical directory.
    return find_path_resolving_to(std::move(list), canonical);
}

}  // namespace tervix::app
