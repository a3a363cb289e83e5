#include "app/lib/services/update_commands.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/lib/catalog/model_folder.h"
#include "app/lib/frame/args.h"
#include "app/lib/services/app_update.h"
#include "app/lib/services/models_manifest.h"
#include "app/lib/services/web_links.h"
#include "app/lib/vision/model_status.h"
#include "vision/catalog.h"

namespace tervix::app {

CommandTask task_model_updates_check(CallMessage message) {
    auto base = vision_models_dir(*message.app);
    if (!base) co_return std::unexpected(std::move(base.error()));
    auto body = [base = std::move(*base)]() -> CommandResult {
        const std::vector<InstalledModel> installed = installed_models(base);
        auto text = fetch_models_manifest();
        if (!text) return std::unexpected(std::move(text.error()));
        auto report = check_model_updates(*text, installed);
        if (!report) return std::unexpected(std::move(report.error()));
        return CommandValue::json(write_result(*report));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_model_update_apply(CallMessage message) {
    auto model = ModelUpdateApplyArgs::read<"model">(message);
    if (!model) co_return std::unexpected(std::move(model.error()));
    const auto ids = vision::kStoreModelIds;
    if (std::find(ids.begin(), ids.end(), *model) == ids.end()) {
        co_return std::unexpected(*model + " is not a model this Tervix knows");
    }
    auto base = vision_models_dir(*message.app);
    if (!base) co_return std::unexpected(std::move(base.error()));
    if (auto released = release_session_models(*message.app); !released) {
        co_return std::unexpected(std::move(released.error()));
    }
    auto body = [app = message.app, base = std::move(*base), id = std::move(*model)]() -> CommandResult {
        auto text = fetch_models_manifest();
        if (!text) return std::unexpected(std::move(text.error()));
        auto plan = check_manifest_entry(*text, id);
        if (!plan) return std::unexpected(std::move(plan.error()));
        if (auto installed = install_model_update(base, *plan); !installed) {
            return std::unexpected(installed.error().text());
        }
        (void)forget_model_caches(*app);
        return CommandValue::null();
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_update_check(CallMessage) {
    auto body = []() -> CommandResult {
        auto info = fetch_release_list();
        if (!info) return std::unexpected(std::move(info.error()));
        return CommandValue::json(write_result(*info));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_open_web_url(CallMessage message) {
    auto url = OpenWebUrlArgs::read<"url">(message);
    if (!url) co_return std::unexpected(std::move(url.error()));
    auto body = [url = std::move(*url)]() -> CommandResult {
        auto opened = open_https_link(url);
        if (!opened) return std::unexpected(std::move(opened.error()));
        return CommandValue::json(*opened ? "true" : "false");
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
