#include "app/lib/recipes/recipe_commands.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/lib/catalog/pickers.h"
#include "app/lib/frame/app_paths.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/picked_imports.h"
#include "app/lib/frame/records/results_library.h"
#include "app/lib/recipes/recipe_folder.h"
#include "app/lib/recipes/recipe_write.h"
#include "base/json_write.h"
#include "base/text.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecipeFilterName = "Tervix recipe";

CommandResult string_reply(std::expected<std::string, std::string> path) {
    if (!path) return std::unexpected(std::move(path.error()));
    return CommandValue::json(json::json_string_literal(*path));
}

shell::DialogRequest recipe_dialog(shell::DialogKind kind, const std::string& window,
                                   std::vector<std::string> extensions) {
    shell::DialogRequest request;
    request.kind = kind;
    request.filters = {{std::string(kRecipeFilterName), std::move(extensions)}};
    if (!window.empty()) request.window_label = window;
    return request;
}

}  // namespace

ArgResult<json::JsonValue> command_arg_recipe_doc(const ArgumentRequest& request) {
    auto doc = command_arg_json_value(request);
    if (!doc) return doc;
    if (const std::string* text = doc->if_string()) {
        if (auto parsed = json::parse_json_value(*text)) return std::move(*parsed);
    }
    return doc;
}

CommandTask task_recipe_list(CallMessage message) {
    auto folder = recipes_dir(*message.app);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto body = [folder = std::move(*folder)]() -> CommandResult {
        return CommandValue::json(recipe_list_json(list_recipes(folder)));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_recipe_save(CallMessage message) {
    auto category = RecipeSaveArgs::read<"category">(message);
    if (!category) co_return std::unexpected(std::move(category.error()));
    auto doc = RecipeSaveArgs::read<"doc">(message);
    if (!doc) co_return std::unexpected(std::move(doc.error()));
    auto folder = recipes_dir(*message.app);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    co_return string_reply(save_recipe(*folder, *category, *doc));
}

CommandTask task_recipe_rename(CallMessage message) {
    auto path = RecipeRenameArgs::read<"path">(message);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto name = RecipeRenameArgs::read<"name">(message);
    if (!name) co_return std::unexpected(std::move(name.error()));
    auto folder = recipes_dir(*message.app);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    co_return string_reply(rename_recipe(*folder, fs::path(*path), *name));
}

CommandTask task_recipe_trash(CallMessage message) {
    auto path = RecipeTrashArgs::read<"path">(message);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto folder = recipes_dir(*message.app);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    co_return string_reply(trash_recipe(*folder, fs::path(*path)));
}

// The dialog blocks until the user answers, so the whole import waits on the blocking pool.
CommandTask task_recipe_import(CallMessage message) {
    auto body = [app = message.app, window = message.window_label]() -> CommandResult {
        return import_picked_files(*app,
                                   recipe_dialog(shell::DialogKind::OpenFiles, window,
                                                 {std::string(kRecipeExtension), "yaml", "yml"}),
                                   &recipes_dir, &import_recipes);
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_recipe_export(CallMessage message) {
    auto doc = RecipeExportArgs::read<"doc">(message);
    if (!doc) co_return std::unexpected(std::move(doc.error()));
    auto name = RecipeExportArgs::read<"name">(message);
    if (!name) co_return std::unexpected(std::move(name.error()));
    auto body = [app = message.app, window = message.window_label, doc = std::move(*doc),
                 name = std::move(*name)]() -> CommandResult {
        shell::DialogRequest request =
            recipe_dialog(shell::DialogKind::SaveFile, window, {std::string(kRecipeExtension)});
        request.default_path = recipe_file_stem(name) + "." + std::string(kRecipeExtension);
        auto path = ask_for_path(*app, request);
        if (!path) return std::unexpected(std::move(path.error()));
        if (!*path) return CommandValue::null();
        if (auto exported = export_recipe(doc, **path); !exported) {
            return std::unexpected(std::move(exported.error()));
        }
        return CommandValue::json(json::json_string_literal(base::utf8_lossy((*path)->native())));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
