// The upgrade gate and the recent catalogs (see upgrade_recent_commands.h).
#include "app/lib/catalog/upgrade_recent_commands.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/catalog_upgrade.h"
#include "app/lib/catalog/recent_catalog_list.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/console_log.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "base/json_write.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

// A named awaitable everywhere below: g++ 12 mishandles temporaries inside a co_await expression.

std::int64_t upgrade_elapsed_ms(std::chrono::steady_clock::time_point start) {
    // Whole milliseconds, cut toward zero: 1.9 ms is logged as 1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// Keeps the fraction for the debug lines, which print three decimals: a 0.4 ms list read shows as
// 0.400, where whole milliseconds would show 0.
double elapsed_ms_fine(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Turns a missing folder into an error text, so that the policy and recent-list bodies below can
// return it as their own answer before they touch a file.
std::expected<fs::path, std::string> known_app_data_folder(const AppHooks& app) {
    auto folder = app_data_folder(app);
    if (!folder) return std::unexpected(std::string("the application-data folder is unknown"));
    return *folder;
}

}  // namespace

// ---- the upgrade gate ----

CommandTask task_catalog_upgrade_check(CallMessage message) {
    // Taken before the body is handed to the worker, so the logged time includes the wait in the
    // queue as well as the check itself.
    const auto start = std::chrono::steady_clock::now();
    auto body = [app = message.app, start]() -> CommandResult {
        auto pending = check_catalog_upgrade(*app);
        // The console line is written for every outcome, and before the error is moved out below:
        // the outcome text still reads it here.
        console_log(*app, upgrade_check_line(upgrade_check_outcome_text(pending),
                                             upgrade_elapsed_ms(start)));
        if (!pending) return std::unexpected(std::move(pending.error()));
        // Three answers leave this body: an error text when the check failed, null when it
        // succeeded and found nothing pending, and the pending upgrade as JSON. The outer test is
        // for failure, the inner one for absence.
        if (!*pending) return CommandValue::null();
        return CommandValue::json(json::write_json_text(**pending));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_catalog_upgrade_approve(CallMessage message) {
    // Both arguments are read before any work is queued, so a bad one is refused without starting
    // an approval or writing a console line.
    auto path = CatalogUpgradeApproveArgs::read<"path">(message);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto backup = CatalogUpgradeApproveArgs::read<"backup">(message);
    if (!backup) co_return std::unexpected(std::move(backup.error()));
    const auto start = std::chrono::steady_clock::now();
    // The body owns its path and flag by value, because it runs on a worker and not inside this
    // function's own statements.
    auto body = [app = message.app, path = std::move(*path), backup = *backup,
                 start]() -> CommandResult {
        auto approved = approve_catalog_upgrade(*app, path, backup);
        // Logged before the result is looked at, so a failed approval leaves its line and its
        // duration too.
        console_log(*app, upgrade_approve_line(backup, upgrade_elapsed_ms(start)));
        if (!approved) return std::unexpected(std::move(approved.error()));
        // Success without a value becomes null; only a value that is present is written as JSON.
        if (!*approved) return CommandValue::null();
        return CommandValue::json(json::write_json_text(**approved));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_catalog_upgrade_policy(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        auto folder = known_app_data_folder(*app);
        if (!folder) return std::unexpected(std::move(folder.error()));
        // The flag goes out as bare JSON text, true or false, not wrapped in an object.
        return CommandValue::json(read_upgrade_policy(*folder) ? "true" : "false");
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_set_catalog_upgrade_policy(CallMessage message) {
    auto always = SetCatalogUpgradePolicyArgs::read<"alwaysBackup">(message);
    if (!always) co_return std::unexpected(std::move(always.error()));
    auto body = [app = message.app, always = *always]() -> CommandResult {
        auto folder = known_app_data_folder(*app);
        if (!folder) return std::unexpected(std::move(folder.error()));
        // A failed write is the command's answer in its own words; null is sent only once the
        // policy was written.
        if (auto written = write_upgrade_policy(*folder, always); !written) {
            return std::unexpected(std::move(written.error()));
        }
        return CommandValue::null();
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// ---- recent catalogs ----

CommandTask task_recent_catalogs(CallMessage message) {
    auto checking = RecentCatalogsArgs::read<"checkAvailability">(message);
    if (!checking) co_return std::unexpected(std::move(checking.error()));
    auto all = RecentCatalogsArgs::read<"all">(message);
    if (!all) co_return std::unexpected(std::move(all.error()));
    const auto start = std::chrono::steady_clock::now();
    // Both flags may be left out and then count as false: the list is cut to kRecentRowsShown and
    // no availability check runs.
    auto body = [app = message.app, checking = checking->value_or(false),
                 all = all->value_or(false)]() -> CommandResult {
        // A second clock, started on the worker. The debug lines inside the body measure from
        // here, while the outer clock, started before queueing, gives the command's total; the
        // difference between the two totals is mostly time spent waiting.
        const auto work_start = std::chrono::steady_clock::now();
        auto folder = known_app_data_folder(*app);
        if (!folder) return std::unexpected(std::move(folder.error()));
        auto rows = read_recent_catalog_rows(*folder, all ? kRecentRowsAll : kRecentRowsShown);
        // Read once for the whole body, so that its debug lines are either all written or all left
        // out even if the flag changes meanwhile.
        const bool debug = debug_flag();
        if (debug) {
            emit_log(*app, "debug",
                     fmt::format("recent catalogs: list read {:.3f}ms entries={}",
                                 elapsed_ms_fine(work_start), rows.size()));
        }
        if (checking) {
            // Stays empty unless debugging is on; the check is handed this log either way.
            RecentCheckLog log;
            if (debug) {
                log = [app](std::string line) { emit_log(*app, "debug", std::move(line)); };
            }
            // The folder, already known here, is passed along with the log to build the check.
            // Without this step the rows go out as the list read left them.
            check_recent_availability(rows, make_recent_catalog_check(*folder, std::move(log)));
        }
        if (debug) {
            // Counted before the rows are moved into the answer below; afterwards they could no
            // longer be looked at.
            std::size_t unknown = 0;
            for (const RecentCatalog& row : rows) unknown += row.exists ? 0 : 1;
            emit_log(*app, "debug",
                     fmt::format("recent catalogs: total {:.3f}ms checking={} unknown={}",
                                 elapsed_ms_fine(work_start), checking, unknown));
        }
        return CommandValue::json(write_command_result(std::move(rows)));
    };
    auto running = run_command_body(std::move(body));
    CommandResult result = co_await std::move(running);
    // Runs after the worker has finished, so the result is held in a variable until the line is
    // written. The message is this coroutine's own parameter and is still alive after the wait.
    if (debug_flag()) {
        emit_log(*message.app, "debug",
                 fmt::format("recent catalogs: command total {:.3f}ms including worker queue",
                             elapsed_ms_fine(start)));
    }
    co_return result;
}

CommandTask task_forget_recent_catalog(CallMessage message) {
    auto path = ForgetRecentCatalogArgs::read<"path">(message);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto body = [app = message.app, path = std::move(*path)]() -> CommandResult {
        auto folder = known_app_data_folder(*app);
        if (!folder) return std::unexpected(std::move(folder.error()));
        auto left = remove_recent_catalog(*folder, path);
        if (!left) return std::unexpected(std::move(left.error()));
        // Answers with what the removal left, up to kRecentRowsAll rows and not the shorter shown
        // list, so the caller needs no second read.
        return CommandValue::json(write_command_result(recent_rows_of(*left, kRecentRowsAll)));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_clear_recent_catalogs(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        auto folder = known_app_data_folder(*app);
        if (!folder) return std::unexpected(std::move(folder.error()));
        if (auto cleared = clear_recent_list(*folder); !cleared) {
            return std::unexpected(std::move(cleared.error()));
        }
        // The cleared list is answered as an empty JSON array without reading the file again; this
        // point is reached only when clearing succeeded.
        return CommandValue::json("[]");
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
