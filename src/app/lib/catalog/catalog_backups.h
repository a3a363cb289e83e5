// Catalog backups on request and on a schedule. Both copy through the catalog's verified copy
// routine (a ".partial" file checked and synced, then moved into place without replacing
// anything), and run with the catalog lock held by their caller. The schedule keeps one record in
// the catalog itself: "last_backup_at", written only after the copy exists.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/catalog.h"

namespace tervix::app {

inline constexpr std::string_view kLastBackupAtKey = "last_backup_at";
inline constexpr std::int64_t kSecondsPerDay = 86'400;

// "tervix-catalog-<seconds>.sqlite".
std::string scheduled_backup_file_name(std::int64_t now);

// The stored "last_backup_at" as seconds: an optional sign and decimal digits; anything else
// (absent, empty, a lone sign, an overflow) is 0.
std::int64_t parse_backup_time(std::optional<std::string_view> stored);

// True when a backup is due `every_days` after `last` at `now`: never stored (0), a clock that
// went back, or the interval run out; never when the interval overflows.
bool scheduled_backup_due(std::int64_t last, std::int64_t now, std::int64_t every_days);

// Both are called with the catalog lock held, so no other backup of this process is under way.
// Given the application-data folder they note the copy's ".partial" while it exists (app/
// leftovers.h), and first remove what an earlier backup to the same place left there.

// Writes "tervix-catalog-<now>.sqlite" (no thumbnails) into `folder` when due, then records `now`;
// none when nothing was due (`every_days` not positive, a blank folder, or not yet time).
std::expected<std::optional<catalog::BackupReport>, std::string> scheduled_catalog_backup(
    catalog::Catalog& catalog, const std::string& folder, std::int64_t every_days, std::int64_t now,
    const std::optional<std::filesystem::path>& app_data = std::nullopt);

// A backup copy at `destination` (parent folders created); thumbnails dropped and the copy
// compacted unless `include_thumbnails`; `progress` sees the copy as it grows and stops it by
// answering false. The error is the catalog failure's sentence.
std::expected<catalog::BackupReport, std::string> backup_catalog_to(
    catalog::Catalog& catalog, const std::filesystem::path& destination, bool include_thumbnails,
    const catalog::CopyCancelCheck& progress = {},
    const std::optional<std::filesystem::path>& app_data = std::nullopt);

}  // namespace tervix::app
