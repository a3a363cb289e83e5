// The catalog-file commands of the CatalogFile group (catalog_file_commands.h).
#include "app/lib/catalog/catalog_file_commands.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/catalog_switch.h"
#include "app/lib/catalog/model_folder.h"
#include "app/lib/catalog/pickers.h"
#include "app/lib/catalog/storage_commands.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/console_log.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/frame/progress.h"
#include "app/lib/frame/render_tokens.h"
#include "base/json_write.h"
#include "base/text.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// A named awaitable everywhere below: g++ 12 mishandles temporaries inside a co_await expression.

template <class T>
CommandResult json_answer(std::expected<T, std::string> value) {
    // The error text is moved, not copied, since the expected value is this function's own. A
    // success is written out as JSON text, so commands that answer with data share one conversion
    // for both outcomes.
    if (!value) return std::unexpected(std::move(value.error()));
    return CommandValue::json(json::write_json_text(*value));
}

}  // namespace

// ---- catalog files ----

CommandTask task_catalog_info(CallMessage message) {
    // Read as the task starts, before its body is handed to run_command_body. The number goes with
    // the body to with_catalog_queued, so a switch that happens in between is noticed and the
    // question is not answered from another catalog.
    const std::uint64_t queued = queued_catalog_generation(*message.app);
    auto body = [app = message.app, queued]() -> CommandResult {
        return json_answer(load_catalog_info(*app, queued));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// A missing or bad "path" argument is answered before a body exists, so nothing has been touched
// by then. The body then runs its steps in order, and the first failure ends it with that step's
// text.
CommandTask switch_catalog_task(CallMessage message, bool create, AfterCatalogSwitch after) {
    auto path = SwitchCatalogArgs::read<"path">(message);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto body = [app = message.app, path = std::move(*path), create, after]() -> CommandResult {
        // The approvals are copied out under the lock and the lock is given back at once:
        // switch_catalog opens the new file without it and takes it again itself for the switch.
        auto approved =
            with_catalog_inner(*app, [](CatalogInner& inner) { return inner.approved_upgrades; });
        if (!approved) return std::unexpected(std::move(approved.error()));
        if (auto switched = switch_catalog(*app, path, create, std::move(*approved), after);
            !switched) {
            return std::unexpected(std::move(switched.error()));
        }
        // The generation is read afresh here. The switch has just raised it, so a number taken
        // when the command arrived would make this query look like work queued against the
        // previous catalog.
        return json_answer(load_catalog_info(*app, queued_catalog_generation(*app)));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// The destination is copied into the body as text; move_catalog_body makes the path from it and
// also quotes it in its answer to a cancelled move.
CommandTask task_move_catalog(CallMessage message) {
    auto dest = MoveCatalogArgs::read<"dest">(message);
    if (!dest) co_return std::unexpected(std::move(dest.error()));
    // The token exists before the body is queued and is passed into it, because the copying loop
    // asks about cancellation by this token.
    const std::string token = begin_operation("move");
    auto body = [app = message.app, dest = std::move(*dest), token]() -> CommandResult {
        auto moved = move_catalog_body(*app, dest, token);
        // Ended as soon as the move returns, whether it worked or not, so the token does not stay
        // open while the catalog is described.
        end_operation(token);
        if (!moved) return std::unexpected(std::move(moved.error()));
        return json_answer(load_catalog_info(*app, queued_catalog_generation(*app)));
    };
    auto running = run_command_body(std::move(body));
    CommandResult result = co_await std::move(running);
    // Repeated after the wait for a result that came back without the body reaching its own
    // end_operation.
    end_operation(token);
    co_return result;
}

// Unlike a switch or a move, the answer is what restore_catalog_body reports, not
// load_catalog_info. The restored catalog is therefore not opened here; that is left to its next
// use.
CommandTask restore_catalog_task(CallMessage message, AfterCatalogSwitch after) {
    auto source = RestoreCatalogArgs::read<"source">(message);
    if (!source) co_return std::unexpected(std::move(source.error()));
    const std::string token = begin_operation("restore");
    auto body = [app = message.app, source = std::move(*source), token, after]() -> CommandResult {
        auto restored = restore_catalog_body(*app, source, token, after);
        end_operation(token);
        return json_answer(std::move(restored));
    };
    auto running = run_command_body(std::move(body));
    CommandResult result = co_await std::move(running);
    end_operation(token);
    co_return result;
}

namespace {

// Built on the first call and kept for the whole run; callers get a reference and copy the list
// into their request.
const std::vector<shell::DialogFilter>& catalog_file_filters() {
    static const std::vector<shell::DialogFilter> filters = {{"Tervix catalog", {"sqlite"}}};
    return filters;
}

// The chosen path as a JSON string, or null when the dialog was cancelled.
CommandResult ask_for_catalog_path(const AppHooks& app, shell::DialogRequest request) {
    // Set here and not in the two pickers, so that opening and saving offer the same file type.
    request.filters = catalog_file_filters();
    auto path = ask_for_path(app, request);
    if (!path) return std::unexpected(std::move(path.error()));
    // Two levels are checked: the outer value fails when the dialog itself failed, the inner one
    // is empty when the user chose nothing, which is an answer and not an error.
    if (!*path) return CommandValue::null();
    // A path that is not UTF-8 is shown lossily.
    return CommandValue::json(json::json_string_literal(base::utf8_lossy((*path)->native())));
}

}  // namespace

CommandTask task_pick_catalog_file(CallMessage message) {
    auto body = [app = message.app, window = message.window_label]() -> CommandResult {
        shell::DialogRequest request;
        request.kind = shell::DialogKind::OpenFile;
        // A call without a window label leaves the request's own default in place.
        if (!window.empty()) request.window_label = window;
        return ask_for_catalog_path(*app, std::move(request));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_pick_catalog_destination(CallMessage message) {
    auto suggested = PickCatalogDestinationArgs::read<"suggested">(message);
    if (!suggested) co_return std::unexpected(std::move(suggested.error()));
    auto body = [app = message.app, window = message.window_label,
                 suggested = std::move(*suggested)]() -> CommandResult {
        shell::DialogRequest request;
        request.kind = shell::DialogKind::SaveFile;
        // The suggestion only fills in the dialog; nothing is created at that path by this
        // command.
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
        // "/data/a/catalog.sqlite" shows "/data/a". A path without a parent, such as a bare file
        // name, is passed on as it is, since its parent would be an empty path.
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
        // The folder shown is "models" inside the base folder, not the base itself.
        if (auto shown = reveal_made_folder(*base / "models"); !shown) {
            return std::unexpected(std::move(shown.error()));
        }
        return CommandValue::null();
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// ---- preview renders ----

CommandTask task_cancel_render(CallMessage message) {
    auto token = CancelRenderArgs::read<"token">(message);
    if (!token) co_return std::unexpected(std::move(token.error()));
    // Only the token goes into this body; it needs no application hooks, unlike the bodies of the
    // other commands here.
    auto body = [token = std::move(*token)]() -> CommandResult {
        if (auto canceled = cancel_render_token(token); !canceled) {
            return std::unexpected(std::move(canceled.error()));
        }
        return CommandValue::null();
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
