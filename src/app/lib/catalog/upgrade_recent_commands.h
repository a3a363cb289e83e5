// The upgrade gate and the recent catalogs of the CatalogFile group: the pending upgrade's check
// and approval with their console lines, the always-back-up policy, and the recent list read
// (with its availability check), pruned and cleared.
#pragma once

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"

namespace tervix::app {

CommandTask task_catalog_upgrade_check(CallMessage message);
using CatalogUpgradeApproveArgs =
    ArgList<Arg<"path", &command_arg_path>, Arg<"backup", &command_arg_bool>>;
CommandTask task_catalog_upgrade_approve(CallMessage message);
CommandTask task_catalog_upgrade_policy(CallMessage message);
using SetCatalogUpgradePolicyArgs = ArgList<Arg<"alwaysBackup", &command_arg_bool>>;
CommandTask task_set_catalog_upgrade_policy(CallMessage message);

using RecentCatalogsArgs = ArgList<Arg<"checkAvailability", &optional_arg<&command_arg_bool>>,
                                   Arg<"all", &optional_arg<&command_arg_bool>>>;
CommandTask task_recent_catalogs(CallMessage message);
using ForgetRecentCatalogArgs = ArgList<Arg<"path", &command_arg_path>>;
CommandTask task_forget_recent_catalog(CallMessage message);
CommandTask task_clear_recent_catalogs(CallMessage message);

}  // namespace tervix::app
