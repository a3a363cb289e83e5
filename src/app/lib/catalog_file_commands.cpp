// The CatalogFile group: catalog files, trash and upkeep. A command whose body has not landed
// answers "<name> is not built yet" until its row gets a task.
#include "app/lib/command_frame.h"
#include "app/lib/command_groups.h"
#include "app/lib/render_tokens.h"

namespace tervix::app {
namespace {

// Marks a running preview render's token cancelled; a token no render holds changes nothing.
CommandTask task_cancel_render(CallMessage message) {
    auto token = command_arg_string(argument(message, "token"));
    if (!token) co_return std::unexpected(std::move(token.error()));
    auto body = [token = std::move(*token)]() -> CommandResult {
        if (auto canceled = cancel_render_token(token); !canceled) {
            return std::unexpected(std::move(canceled.error()));
        }
        return CommandValue::null();
    };
    // A named awaitable: g++ 12 mishandles temporaries inside a co_await expression.
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

constexpr CommandGroup kGroup = CommandGroup::CatalogFile;

// One row per line, so that adding a command adds one line.
// clang-format off
constexpr CommandEntry kRows[] = {
    unbuilt_command(kGroup, "backup_catalog"),
    task_command(kGroup, "cancel_render", &task_cancel_render),
    unbuilt_command(kGroup, "catalog_info"),
    unbuilt_command(kGroup, "catalog_upgrade_approve"),
    unbuilt_command(kGroup, "catalog_upgrade_check"),
    unbuilt_command(kGroup, "catalog_upgrade_policy"),
    unbuilt_command(kGroup, "clear_proxies"),
    unbuilt_command(kGroup, "clear_recent_catalogs"),
    unbuilt_command(kGroup, "clear_smart_rasters"),
    unbuilt_command(kGroup, "clear_thumbnails"),
    unbuilt_command(kGroup, "create_catalog"),
    unbuilt_command(kGroup, "create_folder"),
    unbuilt_command(kGroup, "create_recovery_bundle"),
    unbuilt_command(kGroup, "folders_missing"),
    unbuilt_command(kGroup, "folders_with_hidden"),
    unbuilt_command(kGroup, "folders_with_trash"),
    unbuilt_command(kGroup, "forget_missing_photos"),
    unbuilt_command(kGroup, "forget_missing_trashed_photos"),
    unbuilt_command(kGroup, "forget_recent_catalog"),
    unbuilt_command(kGroup, "hidden_folder_paths"),
    unbuilt_command(kGroup, "import_catalog"),
    unbuilt_command(kGroup, "missing_images"),
    unbuilt_command(kGroup, "missing_trashed_photos"),
    unbuilt_command(kGroup, "move_catalog"),
    unbuilt_command(kGroup, "move_images_to_trash"),
    unbuilt_command(kGroup, "open_catalog"),
    unbuilt_command(kGroup, "pick_catalog_destination"),
    unbuilt_command(kGroup, "pick_catalog_file"),
    unbuilt_command(kGroup, "pick_recovery_destination"),
    unbuilt_command(kGroup, "pick_relink_folder"),
    unbuilt_command(kGroup, "pick_relink_target"),
    unbuilt_command(kGroup, "recent_catalogs"),
    unbuilt_command(kGroup, "recover_hidden"),
    unbuilt_command(kGroup, "relink_folder"),
    unbuilt_command(kGroup, "relink_image"),
    unbuilt_command(kGroup, "rename_folder"),
    unbuilt_command(kGroup, "restore_catalog"),
    unbuilt_command(kGroup, "restore_images_from_trash"),
    unbuilt_command(kGroup, "reveal_catalog"),
    unbuilt_command(kGroup, "reveal_models"),
    unbuilt_command(kGroup, "reveal_proxies"),
    unbuilt_command(kGroup, "reveal_smart_rasters"),
    unbuilt_command(kGroup, "reveal_trash"),
    unbuilt_command(kGroup, "run_scheduled_backup"),
    unbuilt_command(kGroup, "set_catalog_upgrade_policy"),
    unbuilt_command(kGroup, "storage_info"),
    unbuilt_command(kGroup, "trash_in_folder"),
    unbuilt_command(kGroup, "trashed_images"),
    unbuilt_command(kGroup, "verify_recovery_bundle"),
};
// clang-format on

}  // namespace

std::span<const CommandEntry> catalog_file_group_commands() {
    return kRows;
}

}  // namespace tervix::app
