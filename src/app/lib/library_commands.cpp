// The Library group: folders, collections, keywords, ratings and graphs. None of its commands is
// built yet: each answers
// "<name> is not built yet" until its row gets a task.
#include "app/lib/command_groups.h"

namespace tervix::app {
namespace {

constexpr CommandGroup kGroup = CommandGroup::Library;

// One row per line, so that adding a command adds one line.
// clang-format off
constexpr CommandEntry kRows[] = {
    unbuilt_command(kGroup, "add_to_collection"),
    unbuilt_command(kGroup, "all_keywords"),
    unbuilt_command(kGroup, "catalog_folder_images"),
    unbuilt_command(kGroup, "catalog_images"),
    unbuilt_command(kGroup, "catalog_summary"),
    unbuilt_command(kGroup, "clear_thumbnail"),
    unbuilt_command(kGroup, "create_collection"),
    unbuilt_command(kGroup, "delete_collection"),
    unbuilt_command(kGroup, "edited_folders"),
    unbuilt_command(kGroup, "flush_folder"),
    unbuilt_command(kGroup, "folder_metadata"),
    unbuilt_command(kGroup, "folder_session"),
    unbuilt_command(kGroup, "folder_subtree_counts"),
    unbuilt_command(kGroup, "hidden_in_folder"),
    unbuilt_command(kGroup, "hide_folder"),
    unbuilt_command(kGroup, "image_keywords"),
    unbuilt_command(kGroup, "image_metadata"),
    unbuilt_command(kGroup, "image_metadata_all"),
    unbuilt_command(kGroup, "keyword_images"),
    unbuilt_command(kGroup, "last_session_folder"),
    unbuilt_command(kGroup, "list_collections"),
    unbuilt_command(kGroup, "list_folders"),
    unbuilt_command(kGroup, "list_subfolders"),
    unbuilt_command(kGroup, "load_collection"),
    unbuilt_command(kGroup, "load_last_good_graph"),
    unbuilt_command(kGroup, "load_thumbnail"),
    unbuilt_command(kGroup, "load_ui_graph"),
    unbuilt_command(kGroup, "load_ui_session"),
    unbuilt_command(kGroup, "open_folder"),
    unbuilt_command(kGroup, "remove_from_collection"),
    unbuilt_command(kGroup, "rename_collection"),
    unbuilt_command(kGroup, "reset_image_edits"),
    unbuilt_command(kGroup, "restore_collection"),
    unbuilt_command(kGroup, "reveal_file"),
    unbuilt_command(kGroup, "reveal_folder"),
    unbuilt_command(kGroup, "save_ui_graph"),
    unbuilt_command(kGroup, "save_ui_session"),
    unbuilt_command(kGroup, "set_image_flag"),
    unbuilt_command(kGroup, "set_image_keywords"),
    unbuilt_command(kGroup, "set_image_link_group"),
    unbuilt_command(kGroup, "set_image_rating"),
    unbuilt_command(kGroup, "write_image_metadata"),
};
// clang-format on

}  // namespace

std::span<const CommandEntry> library_group_commands() {
    return kRows;
}

}  // namespace tervix::app
