/*
 * Makes catalog backups, either when a schedule says one is due or at once to a place the caller
 * names. The scheduled road reads the last backup time from the catalog, compares it with the
 * caller's clock, checks the folder, copies, and only then stores the new time. Both roads first
 * clear and note the copy's partial path, and both count on the caller holding the catalog lock
 * throughout.
 */
#include "app/lib/catalog/catalog_backups.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_steps.h"
#include "app/lib/catalog/leftovers.h"
#include "app/lib/frame/kill_points.h"
#include "base/text.h"
#include "catalog/path_text.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// What an earlier backup to `destination` left is removed (the caller holds the catalog lock, so
// none of this process is under way), then this copy's ".partial" is noted.
WorkPathNote note_backup_copy(const std::optional<fs::path>& app_data,
                              const fs::path& destination) {
    const fs::path partial = catalog::partial_copy_path(destination);
    // A failed removal does not stop the backup. Without an application-data folder nothing is
    // removed here, so an old partial copy stays where it is.
    if (app_data) (void)remove_left_work_path(*app_data, partial, true);
    return WorkPathNote(app_data, partial);
}

}  // namespace

// The name is unique only to the second: two backups into one folder with the same `now` get the
// same destination.
std::string scheduled_backup_file_name(std::int64_t now) {
    return fmt::format("tervix-catalog-{}.sqlite", now);
}

std::int64_t parse_backup_time(std::optional<std::string_view> stored) {
    if (!stored) return 0;
    std::string_view text = *stored;
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return 0;
    // Accumulated as a negative number so that the smallest value reads too.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. With value at
        // -922337203685477580, a next digit 8 passes and lands exactly on kMin, while 9 raises the
        // bound to -922337203685477579 and answers 0.
        if (value < (kMin + digit) / 10) return 0;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // 9223372036854775808 without a minus sign ends here: it has no positive counterpart in 64
    // bits, so negating it would overflow.
    if (value == kMin) return 0;
    return -value;
}

bool scheduled_backup_due(std::int64_t last, std::int64_t now, std::int64_t every_days) {
    if (last <= 0 || now < last) return true;
    if (every_days > std::numeric_limits<std::int64_t>::max() / kSecondsPerDay) return false;
    return now - last >= every_days * kSecondsPerDay;
}

std::expected<std::optional<catalog::BackupReport>, std::string> scheduled_catalog_backup(
    catalog::Catalog& catalog, const std::string& folder, std::int64_t every_days, std::int64_t now,
    const std::optional<fs::path>& app_data) {
    using Answer = std::optional<catalog::BackupReport>;
    // Trimming only decides whether the folder is blank; the path is used below exactly as given.
    if (every_days <= 0 || base::trim_white_space(folder).empty()) return Answer();
    auto stored = catalog.get_meta(kLastBackupAtKey);
    if (!stored) return std::unexpected(db_error_to_string(std::move(stored.error())));
    // An unreadable record becomes 0, which counts as due, so a damaged value leads to a new
    // backup instead of stopping the schedule.
    const std::int64_t last =
        parse_backup_time(*stored ? std::optional<std::string_view>(**stored) : std::nullopt);
    if (!scheduled_backup_due(last, now, every_days)) return Answer();
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        return std::unexpected(fmt::format(
            "Backup folder is unavailable: {} ({}). Reconnect the drive or choose an existing "
            "folder in Preferences > Backup.",
            folder, std::strerror(errno)));
    }
    if (!S_ISDIR(st.st_mode)) {
        return std::unexpected(fmt::format(
            "Backup location is not a folder: {}. Choose an existing folder in Preferences > "
            "Backup.",
            folder));
    }
    const fs::path destination = fs::path(folder) / scheduled_backup_file_name(now);
    // The lambda bounds the note's lifetime: it exists before the copy starts and is gone before
    // the result is examined.
    auto report = [&] {
        const WorkPathNote note = note_backup_copy(app_data, destination);
        return catalog.backup_direct(destination, false, [] { kill_point(kKillBackupVerified); });
    }();
    if (!report) {
        if (report.error().kind == catalog::CatalogError::Kind::BackupTargetExists) {
            return std::unexpected(fmt::format(
                "A file is already at {}. A backup from an earlier launch in the same second, or "
                "a leftover .partial copy; move it aside, or it is retried under a new name at "
                "the next launch.",
                report.error().text));
        }
        // The sentence names the file and says what to do; the catalog error stays its own.
        return std::unexpected(fmt::format(
            "Could not write the catalog backup at {}: {}. Check that the folder allows writing "
            "and has room, or choose another in Preferences > Backup.",
            catalog::path_text(destination), report.error().message()));
    }
    // Recorded only now that the copy exists: a failure here keeps the copy and leaves the next
    // run due again.
    kill_point(kKillBackupNamed);
    if (auto r = catalog.set_meta(kLastBackupAtKey, std::to_string(now)); !r) {
        return std::unexpected(
            fmt::format("Backup saved at {}, but its schedule could not be "
                        "recorded: {}",
                        report->path, db_error_to_string(std::move(r.error()))));
    }
    return Answer(std::move(*report));
}

// Neither reads nor writes the last backup time, so a backup made here does not postpone the
// scheduled one.
std::expected<catalog::BackupReport, std::string> backup_catalog_to(
    catalog::Catalog& catalog, const fs::path& destination, bool include_thumbnails,
    const catalog::CopyCancelCheck& progress, const std::optional<fs::path>& app_data) {
    auto report = [&] {
        const WorkPathNote note = note_backup_copy(app_data, destination);
        return catalog.backup_to(destination, include_thumbnails, progress,
                                 [] { kill_point(kKillBackupVerified); });
    }();
    if (!report) return std::unexpected(db_error_to_string(std::move(report.error())));
    kill_point(kKillBackupNamed);
    return std::move(*report);
}

}  // namespace tervix::app
