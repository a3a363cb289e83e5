#include "app/lib/library/open_folder.h"

#include <atomic>
#include <chrono>
#include <filesystem>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_state.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/folder_sync.h"
#include "app/shell/opener.h"
#include "catalog/scan.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// A folder that is not on disk: its catalog listing, or "{} is not there".
std::expected<FolderListing, std::string> missing_folder_listing(const AppHooks& app,
                                                                 const std::string& path,
                                                                 std::uint64_t queued) {
    ImagePathPairs pairs;
    auto listing = with_catalog_queued(app, queued, [&](catalog::Catalog& catalog) {
        return listing_from_catalog(catalog, fs::path(path), pairs);
    });
    if (auto stored = store_folder_listing(app, queued, std::move(pairs)); !stored) {
        return std::unexpected(std::move(stored.error()));
    }
    if (!listing) return std::unexpected(std::move(listing.error()));
    if (!*listing) return std::unexpected(fmt::format("{} is not there", path));
    return std::move(**listing);
}

std::atomic<FolderSyncHook> g_folder_sync_hook{nullptr};

}  // namespace

void set_folder_sync_hook(FolderSyncHook hook) {
    g_folder_sync_hook.store(hook);
}

std::expected<FolderListing, std::string> open_folder_body(const AppHooks& app,
                                                           std::optional<std::string> path,
                                                           std::uint64_t queued) {
    std::string_view mode = "tree";
    if (!path) {
        if (!app.pick_path) {
            return std::unexpected(std::string("the application handle is not available"));
        }
        shell::DialogRequest request;
        request.kind = shell::DialogKind::OpenFolder;
        auto picked = app.pick_path(request);
        if (!picked) return std::unexpected(std::move(picked.error()));
        if (!*picked) return FolderListing{};
        path = std::move(**picked);
        mode = "picked";
    }
    // An empty choice (sent, or picked by a page's prompt) is a cancel: nothing is opened.
    if (path->empty()) return FolderListing{};
    const fs::path folder(*path);
    if (!stat_is_directory(*path)) return missing_folder_listing(app, *path, queued);
    // The sub-folders (and the pictures the listing leaves out) before anything else.
    auto entries = catalog::list_folder_entries(folder);
    if (!entries) return std::unexpected(db_error_to_string(std::move(entries.error())));
    const auto start = std::chrono::steady_clock::now();
    auto spelling = folder_rows_for_path(app, queued, folder);
    if (!spelling) return std::unexpected(std::move(spelling.error()));
    // The photographs are read with the catalog lock held, so that no catalog change (a move to
    // the trash marking its photograph) falls between the reading and the synchronisation.
    auto synced = with_catalog_queued(
        app, queued, [&](catalog::Catalog& catalog) -> std::expected<FolderSyncOutcome, std::string> {
            if (FolderSyncHook hook = g_folder_sync_hook.load()) hook(folder);
            auto files = list_folder_files(folder);
            if (!files) return std::unexpected(db_error_to_string(std::move(files.error())));
            return sync_folder_images(catalog, folder, *spelling, *files);
        });
    if (!synced) return std::unexpected(std::move(synced.error()));
    if (auto stored = store_folder_listing(app, queued, std::move(synced->pairs)); !stored) {
        return std::unexpected(std::move(stored.error()));
    }
    if (!synced->rows) return std::unexpected(std::move(synced->rows.error()));
    FolderListing listing;
    listing.name = folder_display_name(folder);
    listing.path = *path;
    listing.images = image_rows_by_name(*synced->rows, synced->missing);
    listing.subfolders = subfolder_rows_of(entries->folders);
    listing.unlisted = entries->unlisted_pictures;
    if (debug_flag()) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        const OpenFolderCounts& c = synced->counts;
        emit_log(
            app, "debug",
            fmt::format("open folder: {} ({}), {} images, {} subfolders, scanned in {}ms ({} "
                        "on disk: {} new, {} healed, {} untrashed; {} hidden skipped, {} "
                        "missing)",
                        *path, mode, listing.images.size(), listing.subfolders.size(), ms,
                        c.on_disk, c.added, c.healed, c.untrashed, c.hidden_skipped, c.missing));
    }
    if (mode == "picked") {
        auto marked =
            with_catalog(app, [&](catalog::Catalog& catalog) -> catalog::CatalogResult<int64_t> {
                auto id = catalog.upsert_folder(folder);
                if (!id) return id;
                return catalog.set_folder_picked_at(*id);
            });
        if (!marked) return std::unexpected(std::move(marked.error()));
    }
    return listing;
}

std::expected<std::vector<SubfolderRow>, std::string> list_subfolders_body(
    const AppHooks& app, const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    if (debug_flag()) emit_log(app, "debug", fmt::format("subfolders: start path={}", path));
    std::expected<std::vector<SubfolderRow>, std::string> result =
        stat_is_directory(path) ? child_folder_entries(fs::path(path))
                                : std::unexpected(fmt::format("{} is not there", path));
    if (debug_flag()) {
        const std::chrono::duration<double, std::milli> ms =
            std::chrono::steady_clock::now() - start;
        emit_log(app, "debug", fmt::format("subfolders: total {:.3f}ms path={}", ms.count(), path));
    }
    return result;
}

std::expected<std::vector<FolderRow>, std::string> list_folders_body(const AppHooks& app,
                                                                     std::uint64_t queued) {
    return with_catalog_queued(app, queued, &picked_folder_rows);
}

std::expected<std::vector<std::string>, std::string> edited_folders_body(const AppHooks& app,
                                                                         std::uint64_t queued) {
    return with_catalog_queued(
        app, queued, [](catalog::Catalog& catalog) { return catalog.folders_with_edited(); });
}

std::expected<CatalogCounts, std::string> catalog_summary_body(const AppHooks& app,
                                                               std::uint64_t queued) {
    return with_catalog_queued(
        app, queued, [](catalog::Catalog& catalog) -> catalog::CatalogResult<CatalogCounts> {
            auto counts = catalog.counts();
            if (!counts) return std::unexpected(std::move(counts.error()));
            return CatalogCounts{counts->images, counts->folders, counts->collections};
        });
}

std::expected<void, std::string> reveal_file_body(const std::string& path) {
    if (!stat_is_regular_file(path)) return std::unexpected(fmt::format("{} is not a file", path));
    // The desktop opener shows folders, not a selected file: the file's folder is shown.
    const fs::path parent = fs::path(path).parent_path();
    return shell::open_with_desktop(parent.empty() ? std::string(".") : parent.string());
}

}  // namespace tervix::app
