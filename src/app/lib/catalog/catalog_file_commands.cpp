// The CatalogFile group: catalog files, trash and upkeep. Built so far: the catalog-file commands
// (info, create, open, move, restore, the two pickers, reveal), reveal_models and cancel_render;
// the upgrade gate and the recent catalogs come from upgrade_recent_commands, backups, import and
// the storage commands from backup_commands, import_command and storage_commands, the recovery
// bundles from
// recovery_commands; the hidden lists, recover_hidden and the folder commands come from the
// library's folder files, the trash and relink commands from its trash_commands and
// relink_commands. A command whose body has not landed answers
// "<name> is not built yet" until its row gets a task.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "app/lib/catalog/backup_commands.h"
#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/catalog_switch.h"
#include "app/lib/catalog/catalog_upgrade.h"
#include "app/lib/catalog/import_command.h"
#include "app/lib/catalog/model_folder.h"
#include "app/lib/catalog/pickers.h"
#include "app/lib/catalog/recent_catalog_list.h"
#include "app/lib/catalog/recovery_commands.h"
#include "app/lib/catalog/storage_commands.h"
#include "app/lib/catalog/upgrade_recent_commands.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/command_groups.h"
#include "app/lib/frame/console_log.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/frame/progress.h"
#include "app/lib/frame/render_tokens.h"
#include "app/lib/library/folder_contents.h"
#include "app/lib/library/folder_files.h"
#include "app/lib/library/library_frame.h"
#include "app/lib/library/open_folder.h"
#include "app/lib/library/relink_commands.h"
#include "app/lib/library/trash_commands.h"
#include "base/json_write.h"
#include "base/text.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

// A named awaitable everywhere below: g++ 12 mishandles temporaries inside a co_await expression.

template <class T>
CommandResult json_answer(std::expected<T, std::string> value) {
    if (!value) return std::unexpected(std::move(value.error()));
    return CommandValue::json(json::write_json_text(*value));
}

// ---- catalog files ----

CommandTask task_catalog_info(CallMessage message) {
    const std::uint64_t queued = queued_catalog_generation(*message.app);
    auto body = [app = message.app, queued]() -> CommandResult {
        return json_answer(load_catalog_info(*app, queued));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// create_catalog and open_catalog: the approvals copied, the switch, then the new catalog
// described.
using SwitchCatalogArgs = ArgList<Arg<"path", &command_arg_path>>;
template <bool Create>
CommandTask task_switch_catalog(CallMessage message) {
    auto path = SwitchCatalogArgs::read<"path">(message);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto body = [app = message.app, path = std::move(*path)]() -> CommandResult {
        auto approved =
            with_catalog_inner(*app, [](CatalogInner& inner) { return inner.approved_upgrades; });
        if (!approved) return std::unexpected(std::move(approved.error()));
        if (auto switched = switch_catalog(*app, path, Create, std::move(*approved)); !switched) {
            return std::unexpected(std::move(switched.error()));
        }
        return json_answer(load_catalog_info(*app, queued_catalog_generation(*app)));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

using MoveCatalogArgs = ArgList<Arg<"dest", &command_arg_path>>;

CommandTask task_move_catalog(CallMessage message) {
    auto dest = MoveCatalogArgs::read<"dest">(message);
    if (!dest) co_return std::unexpected(std::move(dest.error()));
    const std::string token = begin_operation("move");
    auto body = [app = message.app, dest = std::move(*dest), token]() -> CommandResult {
        auto moved = move_catalog_body(*app, dest, token);
        end_operation(token);
        if (!moved) return std::unexpected(std::move(moved.error()));
        return json_answer(load_catalog_info(*app, queued_catalog_generation(*app)));
    };
    auto running = run_command_body(std::move(body));
    CommandResult result = co_await std::move(running);
    end_operation(token);
    co_return result;
}

using RestoreCatalogArgs = ArgList<Arg<"source", &command_arg_path>>;

CommandTask task_restore_catalog(CallMessage message) {
    auto source = RestoreCatalogArgs::read<"source">(message);
    if (!source) co_return std::unexpected(std::move(source.error()));
    const std::string token = begin_operation("restore");
    auto body = [app = message.app, source = std::move(*source), token]() -> CommandResult {
        auto restored = restore_catalog_body(*app, source, token);
        end_operation(token);
        return json_answer(std::move(restored));
    };
    auto running = run_command_body(std::move(body));
    CommandResult result = co_await std::move(running);
    end_operation(token);
    co_return result;
}

const std::vector<shell::DialogFilter>& catalog_file_filters() {
    static const std::vector<shell::DialogFilter> filters = {{"Tervix catalog", {"sqlite"}}};
    return filters;
}

// The chosen path as a JSON string, or null when the dialog was cancelled.
CommandResult ask_for_catalog_path(const AppHooks& app, shell::DialogRequest request) {
    request.filters = catalog_file_filters();
    auto path = ask_for_path(app, request);
    if (!path) return std::unexpected(std::move(path.error()));
    if (!*path) return CommandValue::null();
    // A path that is not UTF-8 is shown lossily.
    return CommandValue::json(json::json_string_literal(base::utf8_lossy((*path)->native())));
}

CommandTask task_pick_catalog_file(CallMessage message) {
    auto body = [app = message.app, window = message.window_label]() -> CommandResult {
        shell::DialogRequest request;
        request.kind = shell::DialogKind::OpenFile;
        if (!window.empty()) request.window_label = window;
        return ask_for_catalog_path(*app, std::move(request));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

using PickCatalogDestinationArgs = ArgList<Arg<"suggested", &command_arg_path>>;

CommandTask task_pick_catalog_destination(CallMessage message) {
    auto suggested = PickCatalogDestinationArgs::read<"suggested">(message);
    if (!suggested) co_return std::unexpected(std::move(suggested.error()));
    auto body = [app = message.app, window = message.window_label,
                 suggested = std::move(*suggested)]() -> CommandResult {
        shell::DialogRequest request;
        request.kind = shell::DialogKind::SaveFile;
        request.default_path = suggested;
        if (!window.empty()) request.window_label = window;
        return ask_for_catalog_path(*app, std::move(request));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_reveal_catalog(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        auto path = active_catalog_path(*app);
        if (!path) return std::unexpected(std::move(path.error()));
        const fs::path folder = path->has_parent_path() ? path->parent_path() : *path;
        if (auto shown = open_folder_in_explorer(folder.string()); !shown) {
            return std::unexpected(std::move(shown.error()));
        }
        return CommandValue::null();
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_reveal_models(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        auto base = vision_models_dir(*app);
        if (!base) return std::unexpected(std::move(base.error()));
        if (auto shown = reveal_made_folder(*base / "models"); !shown) {
            return std::unexpected(std::move(shown.error()));
        }
        return CommandValue::null();
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// ---- preview renders ----

// Marks a running preview render's token cancelled; a token no render holds changes nothing.
using CancelRenderArgs = ArgList<Arg<"token", &command_arg_string>>;

CommandTask task_cancel_render(CallMessage message) {
    auto token = CancelRenderArgs::read<"token">(message);
    if (!token) co_return std::unexpected(std::move(token.error()));
    auto body = [token = std::move(*token)]() -> CommandResult {
        if (auto canceled = cancel_render_token(token); !canceled) {
            return std::unexpected(std::move(canceled.error()));
        }
        return CommandValue::null();
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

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
    task_command(kCatalogFileGroup, "create_catalog", &task_switch_catalog<true>, &SwitchCatalogArgs::specs),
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
    task_command(kCatalogFileGroup, "open_catalog", &task_switch_catalog<false>, &SwitchCatalogArgs::specs),
    task_command(kCatalogFileGroup, "pick_catalog_destination", &task_pick_catalog_destination, &PickCatalogDestinationArgs::specs),
    task_command(kCatalogFileGroup, "pick_catalog_file", &task_pick_catalog_file),
    task_command(kCatalogFileGroup, "pick_recovery_destination", &task_pick_recovery_destination),
    task_command(kCatalogFileGroup, "pick_relink_folder", &task_pick_relink_folder),
    task_command(kCatalogFileGroup, "pick_relink_target", &task_pick_relink_target, &PickRelinkTargetArgs::specs),
    task_command(kCatalogFileGroup, "recent_catalogs", &task_recent_catalogs, &RecentCatalogsArgs::specs),
    task_command(kCatalogFileGroup, "recover_hidden", &task_recover_hidden, &PathArgs::specs),
    task_command(kCatalogFileGroup, "relink_folder", &task_relink_folder, &RelinkFolderArgs::specs),
    task_command(kCatalogFileGroup, "relink_image", &task_relink_image, &RelinkImageArgs::specs),
    task_command(kCatalogFileGroup, "rename_folder", &task_rename_folder, &RenameFolderArgs::specs),
    task_command(kCatalogFileGroup, "restore_catalog", &task_restore_catalog, &RestoreCatalogArgs::specs),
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

std::span<const CommandEntry> catalog_file_group_commands() {
    return kCatalogFileRows;
}

}  // namespace tervix::app
