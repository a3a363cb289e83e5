#include "app/lib/catalog/catalog_access.h"

#include <atomic>
#include <chrono>
#include <system_error>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/catalog_switch.h"
#include "app/lib/catalog/leftovers.h"
#include "app/lib/frame/console_log.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "catalog/path_text.h"

namespace tervix::app {
namespace fs = std::filesystem;

std::string missing_catalog_state_text() {
    return "state() called before manage() for tervix_desktop_lib::CatalogState";
}

std::uint64_t queued_catalog_generation(const AppHooks& app) {
    return app.catalog ? app.catalog->generation.load(std::memory_order_acquire) : 0;
}

namespace {

std::atomic<CatalogOpenedStep> g_opened_step{nullptr};

// A catalog whose file is missing while a restore's staging copy or set-aside file lies beside it
// was caught between the two renames of a restore: creating a fresh catalog there (or opening the
// fallback one) would hide the user's catalog, so the opening stops and names the files.
std::optional<std::string> stranded_restore_text(const AppHooks& app, const fs::path& active) {
    std::vector<fs::path> candidates = {active};
    if (auto folder = app_data_folder(app)) {
        if (auto named = pointed_catalog_path(*folder)) candidates.push_back(*named);
    }
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (fs::exists(candidate, ec) || ec) continue;
        const std::vector<fs::path> leftovers = restore_leftovers(candidate);
        if (leftovers.empty()) continue;
        std::string names;
        for (const fs::path& leftover : leftovers) {
            if (!names.empty()) names += ", ";
            names += catalog::path_text(leftover);
        }
        return fmt::format(
            "the catalog file {} is missing, and a restore that did not finish left {} beside it; "
            "give the right one of these the catalog's name (or move them away) and try again",
            catalog::path_text(candidate), names);
    }
    return std::nullopt;
}

// The refusal of a file that must not become the active catalog, in the user's words.
std::string start_refusal_text(const fs::path& path, const catalog::CatalogStartRefusal& refusal) {
    const std::string shown = catalog::path_text(path);
    if (refusal.kind == catalog::CatalogStartRefusal::Kind::Truncated) {
        return fmt::format(
            "The catalog file {} is cut short: it holds {} of the {} bytes it should, so its "
            "photographs cannot be read. Tervix left it as it is. Restore it from a backup (Restore "
            "catalog from copy) or a recovery bundle in File > Catalogs and recovery, or open "
            "another catalog there.",
            shown, refusal.bytes, refusal.expected);
    }
    return fmt::format(
        "{}, so Tervix did not open it and wrote nothing into it (it may belong to another "
        "program). Open or create a catalog in File > Catalogs and recovery.",
        catalog::CatalogError::not_a_catalog(shown).message());
}

}  // namespace

std::optional<std::string> catalog_start_refusal_text(const fs::path& path) {
    const auto refusal = catalog::catalog_start_refusal(path);
    if (!refusal) return std::nullopt;
    return start_refusal_text(path, *refusal);
}

void set_catalog_opened_step(CatalogOpenedStep step) {
    g_opened_step.store(step, std::memory_order_release);
}

std::expected<void, std::string> ensure_catalog_open(const AppHooks& app, CatalogInner& inner) {
    if (inner.catalog) return {};
    // A folder a recovery restore did not finish filling is not opened as if it were whole.
    if (auto folder = app_data_folder(app)) {
        if (auto unfinished = recovery::unfinished_restore_text(*folder)) {
            return std::unexpected(std::move(*unfinished));
        }
    }
    auto path = active_catalog_path(app);
    if (!path) return std::unexpected(std::move(path.error()));
    if (auto stranded = stranded_restore_text(app, *path)) return std::unexpected(*stranded);
    if (path->has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path->parent_path(), ec);
        if (ec) return std::unexpected(ec.message());
    }
    const auto start = std::chrono::steady_clock::now();
    // A file that is there is opened only when it is a catalog (or the program's own new one):
    // another program's database is never written into, a cut-short catalog never migrated.
    if (auto refused = catalog_start_refusal_text(*path)) return std::unexpected(*refused);
    if (auto notice = catalog_upgrade_gate(inner.approved_upgrades, *path)) {
        return std::unexpected(std::move(*notice));
    }
    auto opened = catalog::Catalog::open(*path);
    if (!opened) return std::unexpected(db_error_to_string(std::move(opened.error())));
    refresh_rendered_thumbnails_marker(*opened);
    // Work cut short between the disk and the catalog is finished before any command reads the
    // records.
    if (app.catalog && app.catalog->open_repair) {
        for (const std::string& warning : app.catalog->open_repair(*opened)) {
            console_log(app, warning);
        }
    }
    const bool migrated = opened->migrated();
    const std::int64_t from = opened->from_version();
    const std::int64_t to = opened->schema_version();
    inner.catalog = std::move(*opened);
    if (auto folder = app_data_folder(app)) remember_recent_catalog(*folder, *path);
    if (const CatalogOpenedStep step = g_opened_step.load(std::memory_order_acquire))
        step(app, *inner.catalog);
    if (debug_flag()) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        emit_log(app, "debug",
                 fmt::format("catalog: opened {} in {}ms", catalog::path_text(*path), ms));
        if (migrated) {
            emit_log(
                app, "debug",
                fmt::format("catalog: migrated schema v{} to v{} ({} steps)", from, to, to - from));
        }
    }
    return {};
}

}  // namespace tervix::app
