// Test switch for crash safety: with TERVIX_TEST_KILL_AT=<step> in the environment, the process
// kills itself with SIGKILL when it reaches the named step of a catalog-file operation or an
// export, so a test can show that every step leaves the files in a state the next start reads
// correctly. Without the variable (or another step named) a kill point does nothing.
#pragma once

#include <functional>
#include <string_view>

namespace tervix::app {

// The environment variable naming the step.
inline constexpr const char* kKillAtVariable = "TERVIX_TEST_KILL_AT";

// The steps, by the names the variable takes.
inline constexpr std::string_view kKillCreateEmptyFile = "create-empty-file";
inline constexpr std::string_view kKillCreateSchema = "create-schema";
inline constexpr std::string_view kKillSwitchPointer = "switch-pointer";
inline constexpr std::string_view kKillMoveCopying = "move-copying";  // the copy half written
// The copy complete and open again for its verification, before it takes the destination's name.
inline constexpr std::string_view kKillMoveVerifying = "move-verifying";
inline constexpr std::string_view kKillMoveCopied = "move-copied";
inline constexpr std::string_view kKillMoveSwitched = "move-switched";
inline constexpr std::string_view kKillRestoreCopied = "restore-copied";
inline constexpr std::string_view kKillRestoreSetAside = "restore-set-aside";
inline constexpr std::string_view kKillApproveSnapshot = "approve-snapshot";
inline constexpr std::string_view kKillPolicyWritten = "policy-written";
inline constexpr std::string_view kKillRenameFolderMoved = "rename-folder-moved";
inline constexpr std::string_view kKillFlushBeforeCommit = "flush-before-commit";
inline constexpr std::string_view kKillHideBeforeCommit = "hide-before-commit";
inline constexpr std::string_view kKillCollectionRestoreBeforeCommit =
    "collection-restore-before-commit";
inline constexpr std::string_view kKillTrashPendingWritten = "trash-pending-written";
inline constexpr std::string_view kKillTrashMoved = "trash-moved";
inline constexpr std::string_view kKillTrashFlagged = "trash-flagged";
inline constexpr std::string_view kKillPutBackMoved = "putback-moved";
inline constexpr std::string_view kKillRelinkAfterFirst = "relink-after-first";
inline constexpr std::string_view kKillRelinkAfterSecond = "relink-after-second";
inline constexpr std::string_view kKillBackupVerified = "backup-verified";  // before the rename
inline constexpr std::string_view kKillBackupNamed = "backup-named";  // before its time is noted
inline constexpr std::string_view kKillImportBeforeCommit = "import-before-commit";
inline constexpr std::string_view kKillRastersKept = "rasters-kept";  // kept aside, none deleted
// Recovery bundles: the staging folder complete, before it takes the bundle's name; a restore
// with half its files copied ("restore-copied", shared with the catalog restore).
inline constexpr std::string_view kKillBundleStaged = "bundle-staged";
// Exports: the main file in place (its layer files not yet), a layer file in place, the OpenEXR
// file in place.
inline constexpr std::string_view kKillExportMainWritten = "export-main-written";
inline constexpr std::string_view kKillExportLayerWritten = "export-layer-written";
inline constexpr std::string_view kKillExrWritten = "exr-written";
// Bakes: the new file complete under its temporary name, before it takes its final one.
inline constexpr std::string_view kKillBakeWritten = "bake-written";
// Stack documents: an update in place, before the session hears of it. Document proxies: the
// whole proxy synced under its partial name, before it takes its own.
inline constexpr std::string_view kKillStackWritten = "stack-written";
inline constexpr std::string_view kKillProxyStaged = "proxy-staged";
// Previews (a hold point only): a render with a cancel token, holding the render gate before its
// work; its token's cancel lets it go, and it then ends cancelled.
inline constexpr std::string_view kHoldPreviewGated = "preview-gated";

// Kills the process when `step` is the one the variable names (read once per process).
void kill_point(std::string_view step);

// Test switch for cancels, in builds that carry the tests: with TERVIX_TEST_HOLD_AT=<step> in the
// environment, an operation that reaches the named step (one of the steps above) waits there until
// it is asked to cancel (at most two minutes), so a test can cancel it at exactly that step however
// fast or slow the machine is. Elsewhere a hold point does nothing.
inline constexpr const char* kHoldAtVariable = "TERVIX_TEST_HOLD_AT";

// Waits while `step` is the one the variable names and the operation `token` is not cancelled.
void hold_point(std::string_view step, std::string_view token);
// As above, and the wait also ends once `released` answers true (asked every millisecond), for a
// test that needs other work to reach a state while the operation is held at that step.
void hold_point(std::string_view step, std::string_view token,
                const std::function<bool()>& released);

}  // namespace tervix::app
