/*
 * Runs the two backup commands: each reads its arguments and the catalog generation when the call
 * arrives, then moves the message into a pool command whose body does the copy inside
 * with_catalog_queued. The bodies turn the copy's report into a BackupInfo, and the pool command's
 * last function writes that as JSON. The requested backup also opens a progress token that has to
 * be ended on every way out, while the scheduled one has no token and may answer null.
 */
#include "app/lib/catalog/backup_commands.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_backups.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/command_bodies.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/progress.h"
#include "base/text.h"

namespace tervix::app {

namespace fs = std::filesystem;

std::expected<BackupInfo, std::string> backup_catalog_body(const AppHooks& app,
                                                           std::uint64_t queued,
                                                           const std::string& dest,
                                                           bool include_thumbnails,
                                                           const std::string& token) {
    return with_catalog_queued(
        app, queued, [&](catalog::Catalog& open) -> std::expected<BackupInfo, std::string> {
            // The total is only the progress bar's end: unknown (0) when it cannot be measured.
            std::uint64_t total = 0;
            if (auto path = active_catalog_path(app)) {
                std::error_code ec;
                const std::uintmax_t size = fs::file_size(*path, ec);
                // A failed measurement leaves the total at 0 and does not stop the backup.
                if (!ec) total = size;
            }
            auto progress = byte_progress_callback(app, "backup", token, total,
                                                   std::string(kBackupProgressText));
            auto report = backup_catalog_to(open, fs::path(dest), include_thumbnails, progress,
                                            app_data_folder(app));
            if (!report) return std::unexpected(std::move(report.error()));
            return backup_info_of(*report);
        });
}

bool scheduled_backup_off(const std::string& folder, std::int64_t every_days) {
    // A folder of nothing but white space counts as blank, so " " with an interval of 7 days is
    // still off.
    return every_days <= 0 || base::trim_white_space(folder).empty();
}

std::expected<std::optional<BackupInfo>, std::string> scheduled_backup_body(
    const AppHooks& app, std::uint64_t queued, const std::string& folder, std::int64_t every_days,
    std::int64_t now) {
    using Answer = std::expected<std::optional<BackupInfo>, std::string>;
    // The explicit return type is needed because the returns below differ in type: an error, an
    // empty optional and a filled one.
    return with_catalog_queued(app, queued, [&](catalog::Catalog& open) -> Answer {
        auto report = scheduled_catalog_backup(open, folder, every_days, now, app_data_folder(app));
        if (!report) return std::unexpected(std::move(report.error()));
        // Not being due is a success without a value, kept apart from the error above so that the
        // command can answer null.
        if (!*report) return std::optional<BackupInfo>();
        return std::optional<BackupInfo>(backup_info_of(**report));
    });
}

namespace {

// The null answer needs a coroutine of its own: task_run_scheduled_backup returns ready-made tasks
// with plain return, and a co_return in it would turn the whole function into a coroutine.
CommandTask answer_null() {
    co_return CommandValue::null();
}

}  // namespace

CommandTask task_backup_catalog(CallMessage message) {
    auto dest = BackupCatalogArgs::read<"dest">(message);
    if (!dest) co_return std::unexpected(std::move(dest.error()));
    auto thumbnails = BackupCatalogArgs::read<"includeThumbnails">(message);
    if (!thumbnails) co_return std::unexpected(std::move(thumbnails.error()));
    // Read before the message is moved into the pool command, since message.app must not be used
    // after that.
    const std::uint64_t queued = queued_catalog_generation(*message.app);
    // Begun only after both arguments were read, so a refused call leaves no operation open.
    const std::string token = begin_operation("backup");
    auto running = pool_command(
        std::move(message),
        [queued, token, dest = std::move(*dest), thumbnails = *thumbnails](const AppHooks& app) {
            auto info = backup_catalog_body(app, queued, dest, thumbnails, token);
            // Ended here as soon as the body returns, on success and on error alike, before the
            // result is turned into JSON.
            end_operation(token);
            return info;
        },
        [](BackupInfo info) { return json::write_json_text(info); });
    CommandResult result = co_await std::move(running);
    end_operation(token);  // also when the body never got to end it
    co_return result;
}

CommandTask task_run_scheduled_backup(CallMessage message) {
    auto folder = RunScheduledBackupArgs::read<"folder">(message);
    if (!folder) return queued_error(std::move(folder.error()));
    auto every_days = RunScheduledBackupArgs::read<"everyDays">(message);
    if (!every_days) return queued_error(std::move(every_days.error()));
    // Nothing can be due: answered here, before any lock is taken or any catalog opened.
    if (scheduled_backup_off(*folder, *every_days)) return answer_null();
    // The time is taken on arrival, so a long wait for the catalog does not change the moment the
    // schedule is judged by.
    const std::int64_t now = unix_seconds_now();
    const std::uint64_t queued = queued_catalog_generation(*message.app);
    return pool_command(
        std::move(message),
        [queued, now, folder = std::move(*folder), every_days = *every_days](const AppHooks& app) {
            return scheduled_backup_body(app, queued, folder, every_days, now);
        },
        [](std::optional<BackupInfo> info) {
            // A backup that was not due reads the same to the caller as one that is switched off:
            // the JSON null.
            return info ? json::write_json_text(*info) : std::string("null");
        });
}

}  // namespace tervix::app
