// The recovery-bundle commands, and the table of the CatalogFile group: catalog files, trash and
// upkeep. The group's rows come from three roads, and this file, in the highest of them, lists
// them all: the catalog-file commands (info, create, open, move, restore, the two pickers,
// reveal), reveal_models and cancel_render from catalog_file_commands; the upgrade gate and the
// recent catalogs from upgrade_recent_commands; backups, import and the storage commands from
// backup_commands, import_command and storage_commands; the hidden lists, recover_hidden and the
// folder commands from the library's folder files, the trash and relink commands from its
// trash_commands and relink_commands; and the recovery bundles from here. A command whose body has
// not landed answers "<name> is not built yet" until its row gets a task.
#include "app/recovery/commands.h"

#include <filesystem>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "app/lib/catalog/backup_commands.h"
#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_file_commands.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/import_command.h"
#include "app/lib/catalog/pickers.h"
#include "app/lib/catalog/storage_commands.h"
#include "app/lib/catalog/upgrade_recent_commands.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_groups.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/library/folder_contents.h"
#include "app/lib/library/folder_files.h"
#include "app/lib/library/library_frame.h"
#include "app/lib/library/relink_commands.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/trash_commands.h"
#include "app/lib/vision/raster_sweep.h"
#include "app/recovery/copies.h"
#include "app/recovery/create.h"
#include "app/recovery/verify.h"
#include "base/json_write.h"
#include "base/text.h"

namespace tervix::app {

namespace fs = std::filesystem;

// The app-data folder and the catalog path are looked up before the bundle is started, and an
// error from either lookup goes straight back to the caller without a log line. From there on the
// outcome is logged whether it is a summary or a failure, and then returned unchanged. `dest`
// serves both as the destination path and as the path named in the log.
std::expected<RecoverySummary, std::string> create_recovery_bundle_body(const AppHooks& app,
                                                                        const std::string& dest) {
    auto app_data = ensure_app_data_folder(app);
    if (!app_data) return std::unexpected(std::move(app_data.error()));
    auto live = active_catalog_path(app);
    if (!live) return std::unexpected(std::move(live.error()));
    // The bundle writer does not know AppHooks, so it receives the catalog lock as a callable and
    // chooses itself when to take it: once, around the snapshot and the settings read with it.
    // Locking around the whole call instead would keep the catalog busy while masks and pictures
    // are copied. `app` is captured by reference, which holds because the callable is not kept
    // after this function returns.
    const recovery::WithCatalog locked = [&app](const recovery::CatalogBody& body) {
        return with_catalog(app, [&](catalog::Catalog& open) { return body(open); });
    };
    auto outcome = recovery::create_recovery_bundle_impl(locked, *live, *app_data, fs::path(dest));
    log_recovery_summary(app, kRecoveryCreateLabel, dest, outcome);
    return outcome;
}

// Takes no AppHooks, so it can neither reach the open catalog nor write to the log;
// task_verify_recovery_bundle does the logging around it. A report with problems is still a
// success here and comes back as a summary. The error side is used only when verification could
// not produce a report at all.
std::expected<RecoverySummary, std::string> verify_recovery_bundle_body(const std::string& path) {
    auto report = recovery::verify_recovery_bundle_impl(fs::path(path));
    if (!report) return std::unexpected(std::move(report.error()));
    // The three lists are moved out of the report, which is not used again; the manifest is passed
    // as it stands.
    return recovery::recovery_summary(fs::path(path), report->manifest, std::move(report->problems),
                                      std::move(report->notes),
                                      std::move(report->missing_originals));
}

// Writes either one failure line or a headline followed by one line for each list element. A
// summary with 1 problem, 2 notes and no missing originals gives four lines: the headline, one
// "warn" and two "info". The label starts each line, so that lines of a create and of a verify can
// be told apart in the same log.
void log_recovery_summary(const AppHooks& app, std::string_view label, std::string_view path,
                          const std::expected<RecoverySummary, std::string>& outcome) {
    // Must come first, because the summary can be read only when the outcome holds one.
    if (!outcome) {
        emit_log(app, "error", fmt::format("{} failed at {}: {}", label, path, outcome.error()));
        return;
    }
    const RecoverySummary& s = *outcome;
    // The level and the word "complete" or "incomplete" follow the same flag. The last two counts
    // are the sizes of the lists written below, so the headline alone tells whether more "warn"
    // lines follow. Notes are not counted in it.
    emit_log(
        app, s.complete ? "info" : "warn",
        fmt::format("{}: {} at {}: {} photographs, {} graphs, {} takes, {} presets, {} "
                    "referenced assets, {} problems, {} missing originals",
                    label, s.complete ? "complete" : "incomplete", path, s.images, s.graphs,
                    s.takes, s.presets, s.assets, s.problems.size(), s.missing_originals.size()));
    // The order is fixed: problems, then notes, then missing originals. An empty list adds no
    // line.
    for (const std::string& problem : s.problems) {
        emit_log(app, "warn", fmt::format("{}: {}", label, problem));
    }
    for (const std::string& note : s.notes) {
        emit_log(app, "info", fmt::format("{}: {}", label, note));
    }
    for (const std::string& missing : s.missing_originals) {
        emit_log(app, "warn", fmt::format("{}: missing original {}", label, missing));
    }
}

// The result has two layers, and callers must test both: the outer one holds an error from the
// dialog, the inner one is empty when no path was chosen. Treating an empty inner value as an
// error would make a cancelled dialog look like a failure.
std::expected<std::optional<std::string>, std::string> pick_recovery_destination_body(
    const AppHooks& app, const std::string& window) {
    shell::DialogRequest request;
    request.kind = shell::DialogKind::SaveFile;
    // Only a suggested name, without a folder; the path that comes back is whatever the dialog
    // answers.
    request.default_path = std::string(kRecoveryBundleName);
    // With an empty label the field keeps its default instead of being set to an empty name.
    if (!window.empty()) request.window_label = window;
    auto path = ask_for_path(app, request);
    if (!path) return std::unexpected(std::move(path.error()));
    // Cancelled: a success without a value, which the task below turns into null.
    if (!*path) return std::optional<std::string>();
    // A path that is not UTF-8 is shown lossily.
    return std::optional<std::string>(base::utf8_lossy((*path)->native()));
}

// The command has no arguments of its own; the window label comes from the message itself. The
// body copies `app` and the label out of the message, so it does not refer to the coroutine's
// parameter while it runs. The result is written by hand here, because a cancelled dialog needs an
// answer that is neither a summary nor an error.
CommandTask task_pick_recovery_destination(CallMessage message) {
    auto body = [app = message.app, window = message.window_label]() -> CommandResult {
        auto picked = pick_recovery_destination_body(*app, window);
        if (!picked) return std::unexpected(std::move(picked.error()));
        // Null tells the caller "nothing chosen", which stays distinct from a string holding a
        // path.
        if (!*picked) return CommandValue::null();
        // The path is written as a JSON string literal, so quotes and backslashes in a file name
        // are escaped.
        return CommandValue::json(json::json_string_literal(**picked));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// Reads its argument, runs the body through pool_command and turns the summary into the command's
// result. The writer at the end takes a plain RecoverySummary, so it deals only with success; a
// failure stays an error text.
CommandTask task_create_recovery_bundle(CallMessage message) {
    // Has to happen before the message is moved into pool_command below; a missing or unusable
    // argument ends the command here, before the bundle code is reached.
    auto dest = CreateRecoveryBundleArgs::read<"dest">(message);
    if (!dest) co_return std::unexpected(std::move(dest.error()));
    auto running = pool_command(
        std::move(message),
        [dest = std::move(*dest)](const AppHooks& app) {
            // `dest` was moved into the callable, so the text lives as long as the work does.
            return create_recovery_bundle_body(app, dest);
        },
        [](RecoverySummary summary) { return write_result(summary); });
    co_return co_await std::move(running);
}

// Built like task_create_recovery_bundle, with one difference: the log call sits in the callable
// here, since the verify body has no AppHooks to log with.
CommandTask task_verify_recovery_bundle(CallMessage message) {
    auto path = VerifyRecoveryBundleArgs::read<"path">(message);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto running = pool_command(
        std::move(message),
        [path = std::move(*path)](const AppHooks& app) {
            // The outcome is logged before it is returned, and a failed verification is logged as
            // well. `path` is the argument's text, so the log names the bundle as the caller gave
            // it.
            auto outcome = verify_recovery_bundle_body(path);
            log_recovery_summary(app, kRecoveryVerifyLabel, path, outcome);
            return outcome;
        },
        [](RecoverySummary summary) { return write_result(summary); });
    co_return co_await std::move(running);
}

// ---- the CatalogFile group ----

namespace {

// Repeated in each row of the table below. The rows are sorted by command name, and a row without
// argument specs belongs to a command that declares none. "create_catalog" and "open_catalog"
// share one task template and differ in its first parameter, true for create and false for open;
// both of them and "restore_catalog" are given forget_entries_after_switch, so a change to that
// function reaches all three.
constexpr CommandGroup kCatalogFileGroup = CommandGroup::CatalogFile;

// One row per line, so that adding a command adds one line.
// clang-format off
constexpr CommandEntry kCatalogFileRows[] = {
    task_command(kCatalogFileGroup, "backup_catalog", &task_backup_catalog, &BackupCatalogArgs::specs),
    task_command(kCatalogFileGroup, "cancel_render", &task_cancel_render, &CancelRenderArgs::specs),
    task_command(kCatalogFileGroup, "catalog_info", &task_catalog_info),
    task_command(kCatalogFileGroup, "catalog_upgrade_approve", &task_catalog_upgrade_approve, &CatalogUpgradeApproveArgs::specs),
    task_command(kCatalogFileGroup, "catalog_upgrade_check", &task_catalog_upgrade_check),
    task_command(kCatalogFileGroup, "catalog_upgrade_policy", &task_catalog_upgrade_policy),
    task_command(kCatalogFileGroup, "clear_proxies", &task_clear_proxies),
    task_command(kCatalogFileGroup, "clear_recent_catalogs", &task_clear_recent_catalogs),
    task_command(kCatalogFileGroup, "clear_smart_rasters", &task_clear_smart_rasters),
    task_command(kCatalogFileGroup, "clear_thumbnails", &task_clear_thumbnails),
    task_command(kCatalogFileGroup, "create_catalog", &task_switch_catalog<true, &forget_entries_after_switch>, &SwitchCatalogArgs::specs),
    task_command(kCatalogFileGroup, "create_folder", &task_create_folder, &CreateFolderArgs::specs),
    task_command(kCatalogFileGroup, "create_recovery_bundle", &task_create_recovery_bundle, &CreateRecoveryBundleArgs::specs),
    task_command(kCatalogFileGroup, "folders_missing", &task_folders_missing, &PathsArgs::specs),
    task_command(kCatalogFileGroup, "folders_with_hidden", &task_folders_with_hidden),
    task_command(kCatalogFileGroup, "folders_with_trash", &task_folders_with_trash),
    task_command(kCatalogFileGroup, "forget_missing_photos", &task_forget_missing_photos, &ImageIdsArgs::specs),
    task_command(kCatalogFileGroup, "forget_missing_trashed_photos", &task_forget_missing_trashed_photos, &ImageIdsArgs::specs),
    task_command(kCatalogFileGroup, "forget_recent_catalog", &task_forget_recent_catalog, &ForgetRecentCatalogArgs::specs),
    task_command(kCatalogFileGroup, "hidden_folder_paths", &task_hidden_folder_paths),
    task_command(kCatalogFileGroup, "import_catalog", &task_import_catalog, &ImportCatalogArgs::specs),
    task_command(kCatalogFileGroup, "missing_images", &task_missing_images),
    task_command(kCatalogFileGroup, "missing_trashed_photos", &task_missing_trashed_photos),
    task_command(kCatalogFileGroup, "move_catalog", &task_move_catalog, &MoveCatalogArgs::specs),
    task_command(kCatalogFileGroup, "move_images_to_trash", &task_move_images_to_trash, &ImageIdsArgs::specs),
    task_command(kCatalogFileGroup, "open_catalog", &task_switch_catalog<false, &forget_entries_after_switch>, &SwitchCatalogArgs::specs),
    task_command(kCatalogFileGroup, "pick_catalog_destination", &task_pick_catalog_destination, &PickCatalogDestinationArgs::specs),
    task_command(kCatalogFileGroup, "pick_catalog_file", &task_pick_catalog_file),
    task_command(kCatalogFileGroup, "pick_recovery_destination", &task_pick_recovery_destination),
    task_command(kCatalogFileGroup, "pick_relink_folder", &task_pick_relink_folder),
    task_command(kCatalogFileGroup, "pick_relink_target", &task_pick_relink_target, &PickRelinkTargetArgs::specs),
    task_command(kCatalogFileGroup, "recent_catalogs", &task_recent_catalogs, &RecentCatalogsArgs::specs),
    task_command(kCatalogFileGroup, "recover_hidden", &task_recover_hidden, &PathArgs::specs),
    task_command(kCatalogFileGroup, "recovery_copies", &recovery::task_recovery_copies),
    task_command(kCatalogFileGroup, "relink_folder", &task_relink_folder, &RelinkFolderArgs::specs),
    task_command(kCatalogFileGroup, "relink_image", &task_relink_image, &RelinkImageArgs::specs),
    task_command(kCatalogFileGroup, "rename_folder", &task_rename_folder, &RenameFolderArgs::specs),
    task_command(kCatalogFileGroup, "restore_catalog", &task_restore_catalog<&forget_entries_after_switch>, &RestoreCatalogArgs::specs),
    task_command(kCatalogFileGroup, "restore_images_from_trash", &task_restore_images_from_trash, &ImageIdsArgs::specs),
    task_command(kCatalogFileGroup, "reveal_catalog", &task_reveal_catalog),
    task_command(kCatalogFileGroup, "reveal_models", &task_reveal_models),
    task_command(kCatalogFileGroup, "reveal_proxies", &task_reveal_proxies),
    task_command(kCatalogFileGroup, "reveal_smart_rasters", &task_reveal_smart_rasters),
    task_command(kCatalogFileGroup, "reveal_trash", &task_reveal_trash, &RevealTrashArgs::specs),
    task_command(kCatalogFileGroup, "run_scheduled_backup", &task_run_scheduled_backup, &RunScheduledBackupArgs::specs),
    task_command(kCatalogFileGroup, "set_catalog_upgrade_policy", &task_set_catalog_upgrade_policy, &SetCatalogUpgradePolicyArgs::specs),
    task_command(kCatalogFileGroup, "storage_info", &task_storage_info),
    task_command(kCatalogFileGroup, "trash_in_folder", &task_trash_in_folder, &TrashInFolderArgs::specs),
    task_command(kCatalogFileGroup, "trashed_images", &task_trashed_images, &TrashedImagesArgs::specs),
    task_command(kCatalogFileGroup, "verify_recovery_bundle", &task_verify_recovery_bundle, &VerifyRecoveryBundleArgs::specs),
};
// clang-format on

}  // namespace

// The span refers to a constexpr array of static storage, so it stays valid for the whole run and
// callers need not copy the rows. A new row needs no change here, as the length comes from the
// array.
std::span<const CommandEntry> catalog_file_group_commands() {
    return kCatalogFileRows;
}

}  // namespace tervix::app
