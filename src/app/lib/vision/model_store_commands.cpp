// The model store commands: status of the eleven catalogue models, download and install one,
// remove one or all, where the store lives, and move it.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/model_folder.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/kill_points.h"
#include "app/lib/vision/model_status.h"
#include "app/lib/vision/model_store_move.h"
#include "app/lib/vision/vision_tasks.h"
#include "base/json_write.h"
#include "base/text.h"
#include "catalog/path_text.h"
#include "vision/installer.h"
#include "vision/store.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// Answers the path already quoted and escaped, so callers can join it straight into JSON text.
std::string path_json(const fs::path& path) {
    return json::json_string_literal(catalog::path_text(path));
}

// The model a download names; anything but one of the other ten ids is the default model.
const vision::ModelSource& download_entry(const std::optional<std::string>& model) {
    if (model && *model != "sam2_1_hiera_tiny") {
        if (const vision::ModelSource* named = vision::find_model_source(*model)) return *named;
    }
    // Reached for no model, for the default id itself and for an unknown id. The default must be
    // in the catalogue, since the result is dereferenced unchecked.
    return *vision::find_model_source("sam2_1_hiera_tiny");
}

// Compares the spelling only, without the disk: "/d/./vision" equals "/d/vision", but a link to
// the same folder counts as different.
bool same_components(const fs::path& a, const fs::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

CommandTask task_smart_model_status(CallMessage message) {
    auto base = vision_models_dir(*message.app);
    if (!base) co_return std::unexpected(std::move(base.error()));
    co_return CommandValue::json(write_result(smart_model_status_set(*base)));
}

CommandTask task_smart_model_download(CallMessage message) {
    auto model = SmartModelDownloadArgs::read<"model">(message);
    if (!model) co_return std::unexpected(std::move(model.error()));
    auto base = vision_models_dir(*message.app);
    if (!base) co_return std::unexpected(std::move(base.error()));
    const vision::ModelSource& source = download_entry(*model);
    // The body owns the base path and a copy of the catalogue entry, so it does not lean on this
    // coroutine's locals.
    auto body = [app = message.app, base = std::move(*base), source]() -> CommandResult {
        vision::ProgressThrottle throttle;
        vision::InstallHooks hooks;
        // The hook refers to the throttle by reference, which holds because both live in this body
        // for the whole install. For "lama" with 5 of 10 done the payload is
        // {"model":"lama","done":5,"total":10}.
        hooks.progress = [&](std::uint64_t done, std::uint64_t total) {
            // Without an emitter the throttle is not even asked, as the first test already ends
            // the hook.
            if (!app->emit || !throttle.should_report(done, total)) return;
            std::string payload = "{\"model\":";
            json::append_json_string(payload, source.id);
            payload += fmt::format(",\"done\":{},\"total\":{}}}", done, total);
            app->emit("model-download-progress", payload, std::nullopt);
        };
        hooks.step = [](std::string_view step) { kill_point(step); };
        // After a successful install the session's stale answers are forgotten. A failure of that
        // step is dropped on purpose: the files are in place by then, so the command still answers
        // null.
        if (auto installed = vision::install_model_archive(base, source, hooks); !installed) {
            return std::unexpected(installed.error().text());
        }
        (void)forget_model_caches(*app);
        return CommandValue::null();
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_smart_model_remove(CallMessage message) {
    auto model = SmartModelRemoveArgs::read<"model">(message);
    if (!model) co_return std::unexpected(std::move(model.error()));
    // The loaded models go before their files do, so the session does not go on using a model that
    // has been removed. They stay released even when a later step fails.
    if (auto released = release_session_models(*message.app); !released) {
        co_return std::unexpected(std::move(released.error()));
    }
    auto base = vision_models_dir(*message.app);
    if (!base) co_return std::unexpected(std::move(base.error()));
    if (*model && vision::find_model_source(**model) != nullptr) {
        if (auto removed = vision::remove_model_files(*base, **model); !removed) {
            co_return std::unexpected(removed.error().text());
        }
        co_return CommandValue::null();
    }
    // Without one known id: every model, in store order.
    for (std::string_view id : vision::kStoreModelIds) {
        // The first failure ends the loop, and the models earlier in the order are already gone by
        // then.
        if (auto removed = vision::remove_model_files(*base, id); !removed) {
            co_return std::unexpected(removed.error().text());
        }
    }
    co_return CommandValue::null();
}

CommandTask task_models_location(CallMessage message) {
    auto base = vision_models_dir(*message.app);
    if (!base) co_return std::unexpected(std::move(base.error()));
    auto data = app_data_folder(*message.app);
    if (!data) co_return std::unexpected(std::string("the application-data folder is unknown"));
    // Two levels are reported: the base folder and the "models" folder under it. With data folder
    // "/d" the defaults are "/d/vision" and "/d/vision/models"; "custom" compares the bases.
    const fs::path default_base = *data / "vision";
    std::string out = "{\"current\":" + path_json(*base / "models");
    out += ",\"currentBase\":" + path_json(*base);
    out += same_components(*base, default_base) ? ",\"custom\":false" : ",\"custom\":true";
    out += ",\"default\":" + path_json(default_base / "models");
    out += ",\"defaultBase\":" + path_json(default_base) + "}";
    co_return CommandValue::json(std::move(out));
}

CommandTask task_models_move(CallMessage message) {
    auto target = ModelsMoveArgs::read<"target">(message);
    if (!target) co_return std::unexpected(std::move(target.error()));
    auto base = vision_models_dir(*message.app);
    if (!base) co_return std::unexpected(std::move(base.error()));
    // Trimmed and tested before the release below, so a blank target costs no loaded model.
    const std::string trimmed(base::trim_white_space(*target));
    if (trimmed.empty()) co_return std::unexpected(std::string("no target folder"));
    // The move ends by removing the old files, so the session must let go of its models first.
    if (auto released = release_session_models(*message.app); !released) {
        co_return std::unexpected(std::move(released.error()));
    }
    auto body = [from = std::move(*base), to = fs::path(trimmed)]() -> CommandResult {
        auto moved = move_model_store(from, to);
        if (!moved) return std::unexpected(std::move(moved.error()));
        // "from" and "to" name the "models" folders, although the move itself is given the bases.
        // When no model was installed the answer has "bytes" 0 and an empty "moved" list.
        std::string out = fmt::format("{{\"bytes\":{},\"from\":", moved->bytes);
        out += path_json(from / "models") + ",\"moved\":[";
        for (std::size_t i = 0; i < moved->moved.size(); ++i) {
            if (i > 0) out += ',';
            json::append_json_string(out, moved->moved[i]);
        }
        out += "],\"to\":" + path_json(to / "models") + "}";
        return CommandValue::json(std::move(out));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
