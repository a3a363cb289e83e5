// The backup commands of the CatalogFile group: a copy of the open catalog on request (with or
// without thumbnails, with byte progress and cancellation through its "backup" token) and the
// copy on the user's schedule. Both hold the catalog lock for the whole copy, in its queued form,
// and go through the catalog's verified copy, which never writes over a file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/lib/catalog/catalog_switch.h"
#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"

namespace tervix::app {

// The progress message of a requested backup, before its sizes.
inline constexpr std::string_view kBackupProgressText = "Copying the catalog";

// ---- the bodies (blocking pool; `queued` the generation read when the command arrived) ----

// A verified copy at `dest`; progress events of op "backup" under `token`, which cancels it.
std::expected<BackupInfo, std::string> backup_catalog_body(const AppHooks& app,
                                                           std::uint64_t queued,
                                                           const std::string& dest,
                                                           bool include_thumbnails,
                                                           const std::string& token);

// True when a scheduled backup can never be due: an interval below one day or a blank folder.
bool scheduled_backup_off(const std::string& folder, std::int64_t every_days);

// The scheduled copy at `now` when due, else none; the catalog's "last_backup_at" moves only
// after the copy has its name.
std::expected<std::optional<BackupInfo>, std::string> scheduled_backup_body(
    const AppHooks& app, std::uint64_t queued, const std::string& folder, std::int64_t every_days,
    std::int64_t now);

// ---- the commands ----

using BackupCatalogArgs =
    ArgList<Arg<"dest", &command_arg_path>, Arg<"includeThumbnails", &command_arg_bool>>;
CommandTask task_backup_catalog(CallMessage message);
using RunScheduledBackupArgs =
    ArgList<Arg<"folder", &command_arg_path>, Arg<"everyDays", &command_arg_i64>>;
CommandTask task_run_scheduled_backup(CallMessage message);

}  // namespace tervix::app
