/*
 * Carries out the tone profile commands by joining argument reading, file dialogs and the profile
 * file functions. Each task first takes what it needs from the call message, then hands
 * run_command_body a body lambda that owns its data and does the folder, dialog and file work.
 * Failures travel up as the error side of CommandResult, with the text of the step that failed.
 * Import and export ask for a path inside the body and answer null when none was chosen.
 */
#include "app/lib/presets/tone_profile_commands.h"

#include <fmt/core.h>

#include <utility>

#include "app/lib/catalog/pickers.h"
#include "app/lib/frame/app_paths.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/names.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/frame/text_files.h"
#include "app/lib/presets/tone_profile_files.h"
#include "app/lib/presets/tone_profiles.h"
#include "base/json_write.h"
#include "base/text.h"

namespace tervix::app {

namespace fs = std::filesystem;

CommandTask task_tone_profile_list(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        auto folder = tone_profiles_dir(*app);
        if (!folder) return std::unexpected(std::move(folder.error()));
        return CommandValue::json(write_command_result(list_tone_profiles(*folder)));
    };
    return run_command_body(std::move(body));
}

// The arguments are read before the body exists, curve first, so a bad argument ends the command
// with nothing written, and the curve's error wins when both are bad.
CommandTask task_tone_profile_save(CallMessage message) {
    auto curve = ToneProfileSaveArgs::read<"curve">(message);
    if (!curve) co_return std::unexpected(std::move(curve.error()));
    auto name = ToneProfileSaveArgs::read<"name">(message);
    if (!name) co_return std::unexpected(std::move(name.error()));
    // Both texts are moved into the lambda, which therefore holds no reference to the locals of
    // this coroutine.
    auto body = [app = message.app, curve = std::move(*curve),
                 name = std::move(*name)]() -> CommandResult {
        auto folder = tone_profiles_dir(*app);
        if (!folder) return std::unexpected(std::move(folder.error()));
        auto saved = save_tone_profile(*folder, curve, name);
        if (!saved) return std::unexpected(std::move(saved.error()));
        return CommandValue::json(json::json_string_literal(*saved));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_tone_profile_import(CallMessage message) {
    auto request = dialog_for(shell::DialogKind::OpenFile, message);
    request.filters.push_back(
        {"Tone curve", {"tervixprofile", "yaml", "yml", "cube", "txt", "csv", "dng", "dcp"}});
    auto body = [app = message.app, request = std::move(request)]() -> CommandResult {
        // Two layers to unwrap: the outer one holds a failure of the dialog step, the inner one is
        // empty when there is no path. The profiles folder is looked up only after a path is
        // there.
        auto picked = ask_for_path(*app, request);
        if (!picked) return std::unexpected(std::move(picked.error()));
        if (!*picked) return CommandValue::null();
        auto folder = tone_profiles_dir(*app);
        if (!folder) return std::unexpected(std::move(folder.error()));
        auto imported = import_tone_profile(*folder, **picked);
        if (!imported) return std::unexpected(std::move(imported.error()));
        return CommandValue::json(write_result(*imported));
    };
    return run_command_body(std::move(body));
}

CommandTask task_tone_profile_export(CallMessage message) {
    auto curve_text = ToneProfileExportArgs::read<"curve">(message);
    if (!curve_text) co_return std::unexpected(std::move(curve_text.error()));
    auto name = ToneProfileExportArgs::read<"name">(message);
    if (!name) co_return std::unexpected(std::move(name.error()));
    // Parsing comes before the dialog request, so a malformed curve is reported without asking for
    // a target.
    auto curve = engine::parse_tone_curve(*curve_text);
    if (!curve) co_return std::unexpected(std::move(curve.error()));
    // A blank name keeps the one inside the curve text; "  Warm " replaces it with "Warm".
    if (const std::string_view trimmed = base::trim_white_space(*name); !trimmed.empty()) {
        curve->name = std::string(trimmed);
    }
    auto request = dialog_for(shell::DialogKind::SaveFile, message);
    // Sanitizing touches only the suggested file name; the profile keeps curve->name as it is.
    // This must stay above the lambda, which moves the curve away.
    request.default_path =
        fmt::format("{}.{}", sanitized_recipe_name(curve->name), kToneProfileFileExtension);
    request.filters.push_back({"Tervix tone profile", {std::string(kToneProfileFileExtension)}});
    auto body = [app = message.app, curve = std::move(*curve),
                 request = std::move(request)]() -> CommandResult {
        auto target = ask_for_path(*app, request);
        if (!target) return std::unexpected(std::move(target.error()));
        if (!*target) return CommandValue::null();
        // Rounding is done here because format_tone_profile does not call round_curve_values
        // itself.
        const std::string text = format_tone_profile(round_curve_values(curve));
        if (auto written = write_text_file_atomic(**target, text); !written) {
            return std::unexpected(std::move(written.error()));
        }
        return CommandValue::json(json::json_string_literal(shown_path(**target)));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
