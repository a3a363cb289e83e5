/*
 * Connects the preset commands to the file steps that do the work. Arguments are read first, so a
 * bad one is answered before a body is started; the body then finds the presets folder, calls one
 * file step and turns its result into a command value. Errors pass through as the text the step
 * gave. Commands without arguments return the task of run_command_body directly, while the others
 * are coroutines that await it.
 */
#include "app/lib/presets/preset_commands.h"

#include <utility>

#include "app/lib/catalog/pickers.h"
#include "app/lib/frame/app_paths.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/names.h"
#include "app/lib/frame/picked_imports.h"
#include "app/lib/frame/picked_paths.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/presets/preset_files.h"
#include "base/json_write.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// Wraps plain text as a JSON string, quoted and escaped, for the commands that answer a single
// text.
CommandResult string_answer(const std::string& text) {
    return CommandValue::json(json::json_string_literal(text));
}

}  // namespace

CommandTask task_preset_list(CallMessage message) {
    return run_command_body([app = message.app]() -> CommandResult {
        // The built-in entries come first and the user's files are appended in the order the
        // listing sorted them. A failure to read the built-in document or to find the folder fails
        // the whole list.
        auto entries = list_builtin_presets();
        if (!entries) return std::unexpected(std::move(entries.error()));
        auto folder = presets_dir(*app);
        if (!folder) return std::unexpected(std::move(folder.error()));
        for (PresetEntry& entry : list_preset_files(*folder)) entries->push_back(std::move(entry));
        return CommandValue::json(write_command_result(std::move(*entries)));
    });
}

CommandTask task_preset_read(CallMessage message) {
    // The flag decides how "path" is understood: for a built-in preset it is the position in the
    // built-in list, such as "3", otherwise the path of a preset file. Both are the values the
    // list command gives out in its entries.
    auto builtin = PresetReadArgs::read<"builtin">(message);
    if (!builtin) co_return std::unexpected(std::move(builtin.error()));
    auto path = PresetReadArgs::read<"path">(message);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto body = [app = message.app, builtin = *builtin,
                 path = std::move(*path)]() -> CommandResult {
        auto folder = presets_dir(*app);
        if (!folder) return std::unexpected(std::move(folder.error()));
        auto text = read_preset_text(*folder, builtin, path);
        if (!text) return std::unexpected(std::move(text.error()));
        return string_answer(*text);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_preset_save(CallMessage message) {
    auto category = PresetSaveArgs::read<"category">(message);
    if (!category) co_return std::unexpected(std::move(category.error()));
    auto name = PresetSaveArgs::read<"name">(message);
    if (!name) co_return std::unexpected(std::move(name.error()));
    // The graph stays text here; save_preset_file parses and checks it. The answer is the path of
    // the stored file.
    auto graph = PresetSaveArgs::read<"json">(message);
    if (!graph) co_return std::unexpected(std::move(graph.error()));
    auto body = [app = message.app, category = std::move(*category), name = std::move(*name),
                 graph = std::move(*graph)]() -> CommandResult {
        auto folder = presets_dir(*app);
        if (!folder) return std::unexpected(std::move(folder.error()));
        auto saved = save_preset_file(*folder, category, name, graph);
        if (!saved) return std::unexpected(std::move(saved.error()));
        return string_answer(*saved);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_preset_trash(CallMessage message) {
    auto path = PresetTrashArgs::read<"path">(message);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto body = [app = message.app, path = std::move(*path)]() -> CommandResult {
        auto folder = presets_dir(*app);
        if (!folder) return std::unexpected(std::move(folder.error()));
        // The path comes from the caller, so trash_preset_file resolves it against the presets
        // folder before moving anything.
        if (auto trashed = trash_preset_file(*folder, fs::path(path)); !trashed) {
            return std::unexpected(std::move(trashed.error()));
        }
        return CommandValue::null();
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_preset_import(CallMessage message) {
    // The request is built from the message up front and then moved into the body, which needs
    // just the app and the request.
    auto request = dialog_for(shell::DialogKind::OpenFiles, message);
    request.filters.push_back({std::string(kPresetFilterName), {"tervixpreset", "json"}});
    return run_command_body([app = message.app, request = std::move(request)]() -> CommandResult {
        // The folder lookup and the import step are handed over as functions, so the picking
        // helper stays free of preset details.
        return import_picked_files(*app, request, &presets_dir, &import_preset_files);
    });
}

CommandTask task_preset_export(CallMessage message) {
    auto builtin = PresetExportArgs::read<"builtin">(message);
    if (!builtin) co_return std::unexpected(std::move(builtin.error()));
    auto path = PresetExportArgs::read<"path">(message);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto name = PresetExportArgs::read<"name">(message);
    if (!name) co_return std::unexpected(std::move(name.error()));
    auto request = dialog_for(shell::DialogKind::SaveFile, message);
    // The suggested name is the sanitized preset name plus the extension; the user may change it
    // in the dialog.
    request.default_path = sanitized_export_name(*name) + "." + std::string(kPresetExtension);
    request.filters.push_back({std::string(kPresetFilterName), {std::string(kPresetExtension)}});
    auto body = [app = message.app, builtin = *builtin, path = std::move(*path),
                 request = std::move(request)]() -> CommandResult {
        auto target = ask_for_path(*app, request);
        if (!target) return std::unexpected(std::move(target.error()));
        // A cancelled dialog answers null, not an error, and ends the command before the presets
        // folder is looked up.
        if (!*target) return CommandValue::null();
        auto folder = presets_dir(*app);
        if (!folder) return std::unexpected(std::move(folder.error()));
        // The source is read and checked only after a target was chosen, so an unknown preset is
        // reported after the dialog, not before it.
        if (auto written = export_preset_file(*folder, builtin, path, **target); !written) {
            return std::unexpected(std::move(written.error()));
        }
        return string_answer(shown_path(**target));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
