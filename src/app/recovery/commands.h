// The recovery-bundle commands of the CatalogFile group: the save dialog for a new bundle, writing
// one (the catalog lock held only for the snapshot and its settings), and verifying one without
// touching the catalog. Create and verify write their outcome to the UI log.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_services.h"

namespace tervix::app {

inline constexpr std::string_view kRecoveryBundleName = "tervix-edits.tervix-recovery";
inline constexpr std::string_view kRecoveryCreateLabel = "Recovery bundle";
inline constexpr std::string_view kRecoveryVerifyLabel = "Verify recovery bundle";

// The bodies (blocking pool). The destination dialog answers the picked path (a file URL turned
// into its path, bytes that are not UTF-8 replaced), or none when it was cancelled.
std::expected<std::optional<std::string>, std::string> pick_recovery_destination_body(
    const AppHooks& app, const std::string& window);
std::expected<RecoverySummary, std::string> create_recovery_bundle_body(const AppHooks& app,
                                                                        const std::string& dest);
std::expected<RecoverySummary, std::string> verify_recovery_bundle_body(const std::string& path);

// The outcome as "tervix:log" lines: the failure at "error"; else the counts at "info" (complete)
// or "warn", then each problem ("warn"), note ("info") and missing original ("warn").
void log_recovery_summary(const AppHooks& app, std::string_view label, std::string_view path,
                          const std::expected<RecoverySummary, std::string>& outcome);

CommandTask task_pick_recovery_destination(CallMessage message);
using CreateRecoveryBundleArgs = ArgList<Arg<"dest", &command_arg_path>>;
CommandTask task_create_recovery_bundle(CallMessage message);
using VerifyRecoveryBundleArgs = ArgList<Arg<"path", &command_arg_path>>;
CommandTask task_verify_recovery_bundle(CallMessage message);

}  // namespace tervix::app
