// The schema-upgrade gate's commands: whether the active catalog waits at the gate, the approval
// (with an optional verified snapshot "<name>.before-<version>.sqlite" first), and the standing
// choice to always take that snapshot ("catalog-upgrade-policy.json" in the application-data
// folder, written atomically). The check and the approval write their "boot: " lines to the
// console log file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "app/lib/catalog/catalog_switch.h"
#include "app/lib/frame/command_call.h"
#include "base/json_write.h"

namespace tervix::app {

inline constexpr std::string_view kUpgradePolicyFile = "catalog-upgrade-policy.json";

// The active catalog waiting at the gate.
struct PendingUpgrade {
    std::string path;
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::string app_version;
};
constexpr auto json_fields(std::type_identity<PendingUpgrade>) {
    return std::tuple{json::field("path", &PendingUpgrade::path),
                      json::field("from", &PendingUpgrade::from),
                      json::field("to", &PendingUpgrade::to),
                      json::field("app_version", &PendingUpgrade::app_version)};
}

// ---- the gate ----

// Nothing when the active catalog is missing, approved, current, newer or unreadable; its
// PendingUpgrade when it is older. Neither opens nor migrates the catalog.
std::expected<std::optional<PendingUpgrade>, std::string> check_catalog_upgrade(
    const AppHooks& app);
// With `backup`, first a verified snapshot without thumbnails beside the file; then, under the
// lock, the path is approved and, when it is the active catalog, opened (migrated) at once.
std::expected<std::optional<BackupInfo>, std::string> approve_catalog_upgrade(
    const AppHooks& app, const std::string& path, bool backup);
// "<name>.before-<version>.sqlite" beside the catalog, or ".before-<version>-<s>.sqlite" when
// that is taken.
std::filesystem::path upgrade_snapshot_path(const std::filesystem::path& catalog,
                                            std::int64_t seconds);

// ---- console lines ----

// Ok(None), Ok(Some((F, T))) or Err("text") with quotes and backslashes escaped.
std::string upgrade_check_outcome_text(
    const std::expected<std::optional<PendingUpgrade>, std::string>& outcome);
// "boot: catalog update check answered <outcome> in <ms> ms".
std::string upgrade_check_line(std::string_view outcome, std::int64_t ms);
// "boot: catalog update backed up and approved in <ms> ms" (or "approved without backup").
std::string upgrade_approve_line(bool backup, std::int64_t ms);

// ---- the policy file ----

// The "always_backup" boolean of a policy text; false for anything else.
bool parse_upgrade_policy(std::string_view text);
// The stored "always_backup" boolean; false for a missing, oversized, unreadable or malformed
// file or member. Never fails.
bool read_upgrade_policy(const std::filesystem::path& folder);
// Creates the folder and writes {"always_backup":<value>} atomically.
std::expected<void, std::string> write_upgrade_policy(const std::filesystem::path& folder,
                                                      bool always_backup);

}  // namespace tervix::app
