/*
 * Holds back the schema migration of an older active catalog until its path has been approved. The
 * check reads the file's schema version without opening the catalog; the approval can first take a
 * snapshot, then adds the path to the approved list under the catalog lock and, in the same hold,
 * opens the catalog if it is the active one. Both sides compare paths through canonical_or_same,
 * so different spellings of one file share one approval. The standing choice to take a snapshot
 * lives in a small JSON file that reads as false whenever it is in doubt.
 */
#include "app/lib/catalog/catalog_upgrade.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/leftovers.h"
#include "app/lib/frame/kill_points.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/version.h"
#include "catalog/path_text.h"

namespace tervix::app {
namespace fs = std::filesystem;

std::expected<std::optional<PendingUpgrade>, std::string> check_catalog_upgrade(
    const AppHooks& app) {
    auto active = active_catalog_path(app);
    if (!active) return std::unexpected(std::move(active.error()));
    std::error_code ec;
    // The error code is not looked at: a path that cannot be examined reads as no regular file
    // and, like a missing one, leaves nothing pending.
    if (!fs::is_regular_file(*active, ec)) return std::optional<PendingUpgrade>();
    const fs::path key = canonical_or_same(*active);
    // The lock is held for this lookup only. The version below is read from the file after the
    // lock is released, and not at all for an approved catalog.
    auto approved = with_catalog_inner(app, [&](CatalogInner& inner) {
        return std::ranges::find(inner.approved_upgrades, key) != inner.approved_upgrades.end();
    });
    if (!approved) return std::unexpected(std::move(approved.error()));
    if (*approved) return std::optional<PendingUpgrade>();
    auto version = catalog::catalog_schema_version(*active);
    // With a current schema of 7, a file at 5 that needs the upgrade answers from 5 to 7, while
    // one at 9 answers nothing. A version that cannot be read is no error here either, so the gate
    // does not block a damaged file.
    if (!version || !version->needs_upgrade || version->version > catalog::kCurrentSchemaVersion) {
        return std::optional<PendingUpgrade>();
    }
    return std::optional<PendingUpgrade>(
        PendingUpgrade{catalog::path_text(*active), version->version,
                       catalog::kCurrentSchemaVersion, std::string(base::kProgramVersion)});
}

fs::path upgrade_snapshot_path(const fs::path& catalog, std::int64_t seconds) {
    const fs::path plain =
        catalog_sibling(catalog, fmt::format(".before-{}.sqlite", base::kProgramVersion));
    // An earlier snapshot keeps its name. For program version 2.0, "catalog.sqlite" gives
    // "catalog.sqlite.before-2.0.sqlite" first, and "catalog.sqlite.before-2.0-1700000000.sqlite"
    // when that entry exists.
    if (!entry_present(plain)) return plain;
    return catalog_sibling(catalog,
                           fmt::format(".before-{}-{}.sqlite", base::kProgramVersion, seconds));
}

std::expected<std::optional<BackupInfo>, std::string> approve_catalog_upgrade(
    const AppHooks& app, const std::string& path, bool backup) {
    const fs::path catalog_path(path);
    std::optional<BackupInfo> snapshot;
    if (backup) {
        const fs::path target = upgrade_snapshot_path(catalog_path, unix_seconds_now());
        // The lambda bounds the life of the note: its destructor runs as soon as the copy returns,
        // when the partial file has either been renamed away or been left behind.
        auto copied = [&] {
            // A copy stopped half way leaves its ".partial" for the next start to remove.
            const WorkPathNote note(app_data_folder(app), catalog::partial_copy_path(target));
            return catalog::backup_catalog_file(catalog_path, target, false);
        }();
        // A failed snapshot ends the call before the path is approved, so the catalog is not
        // migrated without the backup that was asked for.
        if (!copied) return std::unexpected(db_error_to_string(std::move(copied.error())));
        snapshot = backup_info_of(*copied);
        if (debug_flag()) {
            emit_log(
                app, "debug",
                fmt::format("catalog: pre-update snapshot at {} ({} photographs in {} "
                            "folders, {} bytes)",
                            snapshot->path, snapshot->images, snapshot->folders, snapshot->bytes));
        }
        kill_point(kKillApproveSnapshot);
    }
    const fs::path key = canonical_or_same(catalog_path);
    auto approved =
        with_catalog_inner(app, [&](CatalogInner& inner) -> std::expected<void, std::string> {
            // The path goes on the list before the open below, which is the step that migrates. It
            // stays there when that open fails, and approving it twice adds it once.
            if (std::ranges::find(inner.approved_upgrades, key) == inner.approved_upgrades.end()) {
                inner.approved_upgrades.push_back(key);
            }
            // The active path is read again inside the lock, so it is compared and opened in one
            // hold. Approving a catalog that is not the active one succeeds without opening
            // anything.
            auto active = active_catalog_path(app);
            if (!active || canonical_or_same(*active) != key) return {};
            return ensure_catalog_open(app, inner);
        });
    if (!approved) return std::unexpected(std::move(approved.error()));
    return snapshot;
}

std::string upgrade_check_outcome_text(
    const std::expected<std::optional<PendingUpgrade>, std::string>& outcome) {
    if (outcome) {
        if (!*outcome) return "Ok(None)";
        return fmt::format("Ok(Some(({}, {})))", (*outcome)->from, (*outcome)->to);
    }
    std::string text = "Err(\"";
    for (char c : outcome.error()) {
        // A backslash goes before each quote and backslash, so the error no "x" becomes Err("no
        // \"x\"").
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    text += "\")";
    return text;
}

std::string upgrade_check_line(std::string_view outcome, std::int64_t ms) {
    return fmt::format("boot: catalog update check answered {} in {} ms", outcome, ms);
}

std::string upgrade_approve_line(bool backup, std::int64_t ms) {
    return fmt::format("boot: catalog update {} in {} ms",
                       backup ? "backed up and approved" : "approved without backup", ms);
}

bool read_upgrade_policy(const fs::path& folder) {
    const fs::path file = folder / kUpgradePolicyFile;
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    // The size is checked before the read, so an oversized file is not loaded into memory. A
    // missing file ends here too, through the error code.
    if (ec || size > kMaxCatalogCompanionBytes) return false;
    auto bytes = base::read_file(file);
    return bytes && parse_upgrade_policy(*bytes);
}

bool parse_upgrade_policy(std::string_view text) {
    // The limit is applied again to the text itself, because the file may have grown since its
    // size was taken and callers can pass text of their own.
    if (text.size() > kMaxCatalogCompanionBytes) return false;
    auto value = json::parse_json_value(text);
    if (!value || value->if_object() == nullptr) return false;
    const json::JsonValue* member = value->find("always_backup");
    // Only a JSON boolean counts: {"always_backup":1} and {"always_backup":"true"} both read as
    // false.
    const bool* flag = member != nullptr ? member->if_bool() : nullptr;
    return flag != nullptr && *flag;
}

std::expected<void, std::string> write_upgrade_policy(const fs::path& folder, bool always_backup) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
    auto written = base::write_file_atomic(
        folder / kUpgradePolicyFile,
        always_backup ? "{\"always_backup\":true}" : "{\"always_backup\":false}");
    if (!written) return std::unexpected(written.error().text());
    kill_point(kKillPolicyWritten);
    return {};
}

}  // namespace tervix::app
