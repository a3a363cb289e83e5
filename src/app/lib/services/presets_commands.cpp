// The Presets group: presets, charts, tone profiles, recipes and pickers: the four settings stores
// (load_/save_ ui_settings, export_presets, lens_presets, node_recipes), the six recipe commands
// (app/lib/recipes/recipe_commands.cpp), the six preset commands, the four tone-profile commands,
// the four chart commands and the chart calibration, the three pickers, the console log save and
// the File node thumbnails (lib/presets).
#include <string>
#include <utility>

#include "app/lib/catalog/pickers.h"
#include "app/lib/catalog/settings_stores.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/command_groups.h"
#include "app/lib/presets/chart_calibrate.h"
#include "app/lib/presets/chart_commands.h"
#include "app/lib/presets/console_log_save.h"
#include "app/lib/presets/file_thumb.h"
#include "app/lib/presets/preset_commands.h"
#include "app/lib/presets/tone_profile_commands.h"
#include "app/lib/recipes/recipe_commands.h"
#include "base/json_write.h"

namespace tervix::app {
namespace {

constexpr CommandGroup kPresetsGroup = CommandGroup::Presets;

// ---- the settings stores ----

// Answers the store's text as one JSON string (the interface parses its content itself).
template <const SettingsStore& Store>
CommandTask task_load_settings(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        auto text = load_settings_document(*app, Store);
        if (!text) return std::unexpected(std::move(text.error()));
        return CommandValue::json(json::json_string_literal(*text));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// Stores the argument "json" (a JSON string: the document's text, kept unread) and answers null.
using SaveSettingsArgs = ArgList<Arg<"json", &command_arg_string>>;
template <const SettingsStore& Store>
CommandTask task_save_settings(CallMessage message) {
    auto text = SaveSettingsArgs::read<"json">(message);
    if (!text) co_return std::unexpected(std::move(text.error()));
    auto body = [app = message.app, text = std::move(*text)]() -> CommandResult {
        if (auto saved = save_settings_document(*app, Store, text); !saved) {
            return std::unexpected(std::move(saved.error()));
        }
        return CommandValue::null();
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// One row per line, so that adding a command adds one line.
// clang-format off
constexpr CommandEntry kPresetsRows[] = {
    task_command(kPresetsGroup, "chart_calibrate", &task_chart_calibrate, &ChartCalibrateArgs::specs),
    task_command(kPresetsGroup, "chart_defs", &task_chart_defs),
    task_command(kPresetsGroup, "chart_export", &task_chart_export, &ChartExportArgs::specs),
    task_command(kPresetsGroup, "chart_import", &task_chart_import),
    task_command(kPresetsGroup, "chart_save", &task_chart_save, &ChartSaveArgs::specs),
    task_command(kPresetsGroup, "file_thumb", &task_file_thumb, &FileThumbArgs::specs),
    task_command(kPresetsGroup, "load_export_presets", &task_load_settings<kExportPresetsStore>),
    task_command(kPresetsGroup, "load_lens_presets", &task_load_settings<kLensPresetsStore>),
    task_command(kPresetsGroup, "load_node_recipes", &task_load_settings<kNodeRecipesStore>),
    task_command(kPresetsGroup, "load_ui_settings", &task_load_settings<kUiSettingsStore>),
    task_command(kPresetsGroup, "pick_export_folder", &task_pick_export_folder),
    task_command(kPresetsGroup, "pick_image_file", &task_pick_image_file),
    task_command(kPresetsGroup, "pick_lut_file", &task_pick_lut_file),
    task_command(kPresetsGroup, "preset_export", &task_preset_export, &PresetExportArgs::specs),
    task_command(kPresetsGroup, "preset_import", &task_preset_import),
    task_command(kPresetsGroup, "preset_list", &task_preset_list),
    task_command(kPresetsGroup, "preset_read", &task_preset_read, &PresetReadArgs::specs),
    task_command(kPresetsGroup, "preset_save", &task_preset_save, &PresetSaveArgs::specs),
    task_command(kPresetsGroup, "preset_trash", &task_preset_trash, &PresetTrashArgs::specs),
    task_command(kPresetsGroup, "recipe_export", &task_recipe_export, &RecipeExportArgs::specs),
    task_command(kPresetsGroup, "recipe_import", &task_recipe_import),
    task_command(kPresetsGroup, "recipe_list", &task_recipe_list),
    task_command(kPresetsGroup, "recipe_rename", &task_recipe_rename, &RecipeRenameArgs::specs),
    task_command(kPresetsGroup, "recipe_save", &task_recipe_save, &RecipeSaveArgs::specs),
    task_command(kPresetsGroup, "recipe_trash", &task_recipe_trash, &RecipeTrashArgs::specs),
    task_command(kPresetsGroup, "save_console_log", &task_save_console_log, &SaveConsoleLogArgs::specs),
    task_command(kPresetsGroup, "save_export_presets", &task_save_settings<kExportPresetsStore>, &SaveSettingsArgs::specs),
    task_command(kPresetsGroup, "save_lens_presets", &task_save_settings<kLensPresetsStore>, &SaveSettingsArgs::specs),
    task_command(kPresetsGroup, "save_node_recipes", &task_save_settings<kNodeRecipesStore>, &SaveSettingsArgs::specs),
    task_command(kPresetsGroup, "save_ui_settings", &task_save_settings<kUiSettingsStore>, &SaveSettingsArgs::specs),
    task_command(kPresetsGroup, "tone_profile_export", &task_tone_profile_export, &ToneProfileExportArgs::specs),
    task_command(kPresetsGroup, "tone_profile_import", &task_tone_profile_import),
    task_command(kPresetsGroup, "tone_profile_list", &task_tone_profile_list),
    task_command(kPresetsGroup, "tone_profile_save", &task_tone_profile_save, &ToneProfileSaveArgs::specs),
};
// clang-format on

}  // namespace

std::span<const CommandEntry> presets_group_commands() {
    return kPresetsRows;
}

}  // namespace tervix::app
