#include "app/lib/catalog/recovery_commands.h"

#include <filesystem>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/pickers.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/library/library_frame.h"
#include "app/recovery/create.h"
#include "app/recovery/verify.h"
#include "base/json_write.h"
#include "base/text.h"

namespace tervix::app {

namespace fs = std::filesystem;

std::expected<RecoverySummary, std::string> create_recovery_bundle_body(const AppHooks& app,
                                                                        const std::string& dest) {
    auto app_data = ensure_app_data_folder(app);
    if (!app_data) return std::unexpected(std::move(app_data.error()));
    auto live = active_catalog_path(app);
    if (!live) return std::unexpected(std::move(live.error()));
    const recovery::WithCatalog locked = [&app](const recovery::CatalogBody& body) {
        return with_catalog(app, [&](catalog::Catalog& open) { return body(open); });
    };
    auto outcome = recovery::create_recovery_bundle_impl(locked, *live, *app_data, fs::path(dest));
    log_recovery_summary(app, kRecoveryCreateLabel, dest, outcome);
    return outcome;
}

std::expected<RecoverySummary, std::string> verify_recovery_bundle_body(const std::string& path) {
    auto report = recovery::verify_recovery_bundle_impl(fs::path(path));
    if (!report) return std::unexpected(std::move(report.error()));
    return recovery::recovery_summary(fs::path(path), report->manifest, std::move(report->problems),
                                      std::move(report->notes),
                                      std::move(report->missing_originals));
}

void log_recovery_summary(const AppHooks& app, std::string_view label, std::string_view path,
                          const std::expected<RecoverySummary, std::string>& outcome) {
    if (!outcome) {
        emit_log(app, "error", fmt::format("{} failed at {}: {}", label, path, outcome.error()));
        return;
    }
    const RecoverySummary& s = *outcome;
    emit_log(
        app, s.complete ? "info" : "warn",
        fmt::format("{}: {} at {}: {} photographs, {} graphs, {} takes, {} presets, {} "
                    "referenced assets, {} problems, {} missing originals",
                    label, s.complete ? "complete" : "incomplete", path, s.images, s.graphs,
                    s.takes, s.presets, s.assets, s.problems.size(), s.missing_originals.size()));
    for (const std::string& problem : s.problems) {
        emit_log(app, "warn", fmt::format("{}: {}", label, problem));
    }
    for (const std::string& note : s.notes) {
        emit_log(app, "info", fmt::format("{}: {}", label, note));
    }
    for (const std::string& missing : s.missing_originals) {
        emit_log(app, "warn", fmt::format("{}: missing original {}", label, missing));
    }
}

std::expected<std::optional<std::string>, std::string> pick_recovery_destination_body(
    const AppHooks& app, const std::string& window) {
    shell::DialogRequest request;
    request.kind = shell::DialogKind::SaveFile;
    request.default_path = std::string(kRecoveryBundleName);
    if (!window.empty()) request.window_label = window;
    auto path = ask_for_path(app, request);
    if (!path) return std::unexpected(std::move(path.error()));
    if (!*path) return std::optional<std::string>();
    // A path that is not UTF-8 is shown lossily.
    return std::optional<std::string>(base::utf8_lossy((*path)->native()));
}

CommandTask task_pick_recovery_destination(CallMessage message) {
    auto body = [app = message.app, window = message.window_label]() -> CommandResult {
        auto picked = pick_recovery_destination_body(*app, window);
        if (!picked) return std::unexpected(std::move(picked.error()));
        if (!*picked) return CommandValue::null();
        return CommandValue::json(json::json_string_literal(**picked));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_create_recovery_bundle(CallMessage message) {
    auto dest = CreateRecoveryBundleArgs::read<"dest">(message);
    if (!dest) co_return std::unexpected(std::move(dest.error()));
    auto running = pool_command(
        std::move(message),
        [dest = std::move(*dest)](const AppHooks& app) {
            return create_recovery_bundle_body(app, dest);
        },
        [](RecoverySummary summary) { return write_result(summary); });
    co_return co_await std::move(running);
}

CommandTask task_verify_recovery_bundle(CallMessage message) {
    auto path = VerifyRecoveryBundleArgs::read<"path">(message);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto running = pool_command(
        std::move(message),
        [path = std::move(*path)](const AppHooks& app) {
            auto outcome = verify_recovery_bundle_body(path);
            log_recovery_summary(app, kRecoveryVerifyLabel, path, outcome);
            return outcome;
        },
        [](RecoverySummary summary) { return write_result(summary); });
    co_return co_await std::move(running);
}

}  // namespace tervix::app
