// The trash commands: moving photographs into the ".trash" beside them and putting them back, the
// trash listings (by photograph, by folder, one folder in numbers), trashed photographs whose files
// are gone everywhere, and showing a folder's trash in the file browser.
//
// A move or Put Back handles its ids one by one, each catalog step its own queued catalog call
// (the lock is never held while a file moves), and never fails as a whole: every problem becomes
// one text of the answer's `failed`, in the order met, and the work done for the others stands.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_library.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/library/trash.h"

namespace tervix::app {

// One photograph's catalog step after its file moved: nothing, or the step's failure text.
using TrashCatalogStep = std::function<std::expected<void, std::string>()>;

// Folds one move into the result: a failed move adds its text; a moved file runs the catalog step
// ("<new path> moved, but the catalog needs repair: <text>" when it fails), adds an index note to
// `failed` and the id to `index_pending`, and counts as moved either way.
void record_trash_move_outcome(TrashMoveResult& result, std::string_view image_id,
                               const std::expected<TrashMoveOutcome, std::string>& outcome,
                               const TrashCatalogStep& step);
void record_put_back_outcome(TrashMoveResult& result, std::string_view image_id,
                             const std::expected<PutBackOutcome, std::string>& outcome,
                             const TrashCatalogStep& step);

// Finishes or undoes, against the catalog, what moves into the trash beside `folder` left pending
// when they were stopped between their steps (finish_pending_trash_entries): a photograph whose
// file reached the trash is marked trashed when its row still names the place the file came from;
// an entry whose file never arrived is dropped. Answers the problems met, each a sentence.
std::vector<std::string> finish_interrupted_trash_moves(const AppHooks& app, std::uint64_t queued,
                                                        const std::filesystem::path& folder);

// ---- the bodies (blocking pool; `queued` the generation read when the command arrived) ----

TrashMoveResult move_images_to_trash_body(const AppHooks& app, std::uint64_t queued,
                                          const std::vector<std::string>& image_ids);
TrashMoveResult restore_images_from_trash_body(const AppHooks& app, std::uint64_t queued,
                                               const std::vector<std::string>& image_ids);
// Every trashed photograph described at the place its file came from, in catalog order; with a
// folder, only those of that catalog folder (none when the catalog has no such folder).
std::expected<std::vector<ImageRow>, std::string> trashed_images_body(
    const AppHooks& app, std::uint64_t queued, const std::optional<std::string>& folder = {});
// Never fails: an unreadable manifest counts as empty, a catalog failure leaves the trash's count.
TrashUsage trash_in_folder_body(const AppHooks& app, std::uint64_t queued, const std::string& path);
std::expected<MissingTrashReport, std::string> missing_trashed_photos_body(const AppHooks& app,
                                                                           std::uint64_t queued);
// Deletes the catalog rows of the given trashed photographs that are missing now; answers how
// many. Files and manifests are never touched.
std::expected<std::uint64_t, std::string> forget_missing_trashed_photos_body(
    const AppHooks& app, std::uint64_t queued, const std::vector<std::string>& image_ids);
std::expected<std::vector<std::string>, std::string> folders_with_trash_body(const AppHooks& app,
                                                                             std::uint64_t queued);
// Shows "<path>/.trash"; "there is no trash beside <path> any more" when it is not a folder.
std::expected<void, std::string> reveal_trash_body(const std::string& path);

// ---- the commands (CatalogFile group) ----

CommandTask task_move_images_to_trash(CallMessage message);
CommandTask task_restore_images_from_trash(CallMessage message);
using TrashedImagesArgs = ArgList<Arg<"path", &command_arg_optional_path>>;
CommandTask task_trashed_images(CallMessage message);
using TrashInFolderArgs = ArgList<Arg<"path", &command_arg_path>>;
CommandTask task_trash_in_folder(CallMessage message);
CommandTask task_missing_trashed_photos(CallMessage message);
CommandTask task_forget_missing_trashed_photos(CallMessage message);
CommandTask task_folders_with_trash(CallMessage message);
using RevealTrashArgs = ArgList<Arg<"path", &command_arg_path>>;
CommandTask task_reveal_trash(CallMessage message);

}  // namespace tervix::app
