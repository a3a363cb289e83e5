// The Presets group: presets, charts, tone profiles, recipes and pickers. None of its commands is
// built yet: each answers
// "<name> is not built yet" until its row gets a task.
#include "app/lib/command_groups.h"

namespace tervix::app {
namespace {

constexpr CommandGroup kGroup = CommandGroup::Presets;

// One row per line, so that adding a command adds one line.
// clang-format off
constexpr CommandEntry kRows[] = {
    unbuilt_command(kGroup, "chart_calibrate"),
    unbuilt_command(kGroup, "chart_defs"),
    unbuilt_command(kGroup, "chart_export"),
    unbuilt_command(kGroup, "chart_import"),
    unbuilt_command(kGroup, "chart_save"),
    unbuilt_command(kGroup, "file_thumb"),
    unbuilt_command(kGroup, "load_export_presets"),
    unbuilt_command(kGroup, "load_lens_presets"),
    unbuilt_command(kGroup, "load_node_recipes"),
    unbuilt_command(kGroup, "load_ui_settings"),
    unbuilt_command(kGroup, "pick_export_folder"),
    unbuilt_command(kGroup, "pick_image_file"),
    unbuilt_command(kGroup, "pick_lut_file"),
    unbuilt_command(kGroup, "preset_export"),
    unbuilt_command(kGroup, "preset_import"),
    unbuilt_command(kGroup, "preset_list"),
    unbuilt_command(kGroup, "preset_read"),
    unbuilt_command(kGroup, "preset_save"),
    unbuilt_command(kGroup, "preset_trash"),
    unbuilt_command(kGroup, "recipe_export"),
    unbuilt_command(kGroup, "recipe_import"),
    unbuilt_command(kGroup, "recipe_list"),
    unbuilt_command(kGroup, "recipe_rename"),
    unbuilt_command(kGroup, "recipe_save"),
    unbuilt_command(kGroup, "recipe_trash"),
    unbuilt_command(kGroup, "save_console_log"),
    unbuilt_command(kGroup, "save_export_presets"),
    unbuilt_command(kGroup, "save_lens_presets"),
    unbuilt_command(kGroup, "save_node_recipes"),
    unbuilt_command(kGroup, "save_ui_settings"),
    unbuilt_command(kGroup, "tone_profile_export"),
    unbuilt_command(kGroup, "tone_profile_import"),
    unbuilt_command(kGroup, "tone_profile_list"),
    unbuilt_command(kGroup, "tone_profile_save"),
};
// clang-format on

}  // namespace

std::span<const CommandEntry> presets_group_commands() {
    return kRows;
}

}  // namespace tervix::app
