/*
 * Moves photographs into and out of the per-folder trash, lists and measures what lies there, and
 * drops catalog rows whose trashed file is gone. The command functions at the end read their
 * arguments and hand a body to the command helpers; bodies that use the catalog get `queued`, the
 * catalog generation the work was asked under. Move and Put Back share one loop: look up the path
 * in the catalog, settle what an earlier move left pending, rename the file, update the catalog,
 * confirm the folder's index, add to the report. Nothing is kept in memory between calls, so the
 * catalog and the manifests on disk are the only shared state. A folder's lock is taken before the
 * catalog's, which is why no body enters a trash function from inside a catalog call.
 */
#include "app/lib/library/trash_commands.h"

#include <filesystem>
#include <functional>
#include <span>
#include <unordered_set>
#include <utility>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_files.h"
#include "app/lib/frame/console_log.h"
#include "app/lib/frame/kill_points.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/folder_sync.h"
#include "app/lib/library/library_frame.h"
#include "app/lib/library/open_folder.h"
#include "app/lib/library/session_listing.h"
#include "base/text.h"
#include "catalog/path_text.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// Besides appearing in messages, this text is compared with the catalog's stored path in
// finish_interrupted_trash_moves, so changing its form for display would also change which pending
// entries are accepted.
std::string trash_path_shown(const fs::path& path) {
    return catalog::path_text(path);
}

// The shared tail of both recorders once the file has moved to `now_at`.
void record_moved(TrashMoveResult& result, std::string_view image_id, const fs::path& now_at,
                  const std::optional<std::string>& index_note, const TrashCatalogStep& step) {
    // A failing step does not undo the move: the file is already at `now_at`, so the photograph
    // still counts as moved and the failure is only reported beside it. `failed` is therefore a
    // list of texts, not of photographs that stayed put. One photograph whose step fails and whose
    // index write fails too gives moved = 1, one entry in `moved_ids`, one in `index_pending` and
    // two texts in `failed`.
    if (auto done = step(); !done) {
        result.failed.push_back(fmt::format("{} moved, but the catalog needs repair: {}",
                                            trash_path_shown(now_at), done.error()));
    }
    if (index_note) {
        result.index_pending.emplace_back(image_id);
        result.failed.push_back(*index_note);
    }
    ++result.moved;
    result.moved_ids.emplace_back(image_id);
}

// The photograph's catalog path.
std::expected<fs::path, std::string> photo_catalog_path(const AppHooks& app, std::uint64_t queued,
                                                        const std::string& id) {
    // The catalog is held only for this lookup. The caller goes on to take the folder's lock,
    // which has to come before the catalog's.
    return with_catalog_queued(app, queued,
                               [&](catalog::Catalog& catalog) -> catalog::CatalogResult<fs::path> {
                                   auto row = catalog.image_by_id(id);
                                   if (!row) return std::unexpected(std::move(row.error()));
                                   return fs::path(row->path);
                               });
}

// Every trashed row of the catalog, in catalog order.
std::expected<std::vector<catalog::CatalogImage>, std::string> trashed_rows(const AppHooks& app,
                                                                            std::uint64_t queued) {
    return with_catalog_queued(
        app, queued, [](catalog::Catalog& catalog) { return catalog.list_trashed(std::nullopt); });
}

// A photograph put back to `place` takes that path in the catalog. Another photograph may still
// be recorded there: one trashed since, whose file now lies in the trash beside `place` (the user
// made a new file of the same name and trashed it too). That one is pointed at its file in the
// trash first, as opening the folder would, so that both rows stay right.
catalog::CatalogResult<> point_trashed_holder_at_its_file(catalog::Catalog& catalog,
                                                          const fs::path& place,
                                                          std::string_view image_id) {
    // Example: photograph 1 lies in the trash as "a.jpg" and its row says so; photograph 2, a
    // later "a.jpg", was trashed as "a (2).jpg" but its row still names the old place. Putting 1
    // back finds 2 as the holder, points 2 at ".trash/a (2).jpg", and the path is free for 1.
    auto holder = catalog.image_id_by_path(place);
    if (!holder) return std::unexpected(std::move(holder.error()));
    // Nothing is in the way when no row holds the path, or when the photograph being put back
    // holds it itself.
    if (!*holder || **holder == image_id) return {};
    const std::optional<fs::path> in_trash = trashed_file_of(place, **holder);
    // A holder without a file in the trash keeps its row unchanged, and the caller's own
    // move_image then meets that row and answers for the result.
    if (!in_trash) return {};
    return catalog.move_image(**holder, *in_trash, std::nullopt);
}

std::vector<std::pair<std::string, fs::path>> id_path_pairs(
    const std::vector<catalog::CatalogImage>& rows) {
    std::vector<std::pair<std::string, fs::path>> pairs;
    pairs.reserve(rows.size());
    for (const catalog::CatalogImage& row : rows) pairs.emplace_back(row.id, fs::path(row.path));
    return pairs;
}

}  // namespace

namespace {

// An error text, or the moved file at `where(outcome)` with its note.
template <class Outcome, class Where>
void record_outcome(TrashMoveResult& result, std::string_view image_id,
                    const std::expected<Outcome, std::string>& outcome, Where where,
                    const TrashCatalogStep& step) {
    // When the file did not move, the step is never called, so the catalog is not changed for it
    // and `moved` does not grow.
    if (!outcome) {
        result.failed.push_back(outcome.error());
        return;
    }
    record_moved(result, image_id, where(*outcome), outcome->index_note, step);
}

}  // namespace

// `step` is called here, during the call and at most once, and only for a file that moved. It may
// do the catalog update itself or, as in run_in_order, hand over the result of one already made.
void record_trash_move_outcome(TrashMoveResult& result, std::string_view image_id,
                               const std::expected<TrashMoveOutcome, std::string>& outcome,
                               const TrashCatalogStep& step) {
    record_outcome(
        result, image_id, outcome, [](const TrashMoveOutcome& o) { return o.trash_path; }, step);
}

void record_put_back_outcome(TrashMoveResult& result, std::string_view image_id,
                             const std::expected<PutBackOutcome, std::string>& outcome,
                             const TrashCatalogStep& step) {
    record_outcome(
        result, image_id, outcome, [](const PutBackOutcome& o) { return o.restored_path; }, step);
}

// Settles moves in `folder` that stopped partway and answers one text for each problem; an empty
// list means nothing needs reporting. The callback enters the catalog while the folder's lock is
// held, so this must not be called from inside a catalog call.
std::vector<std::string> finish_interrupted_trash_moves(const AppHooks& app, std::uint64_t queued,
                                                        const fs::path& folder) {
    const fs::path trash = folder / std::string(trash::kFolderName);
    // The usual case ends here, without taking the folder's lock or asking the catalog. An
    // unreadable index counts as having nothing pending.
    if (!has_pending_trash_entries(trash)) return {};
    auto settled = finish_pending_trash_entries(trash, [&](const TrashEntry& entry) {
        return with_catalog_queued(
            app, queued, [&](catalog::Catalog& catalog) -> catalog::CatalogResult<bool> {
                auto row = catalog.image_path_and_name(entry.image_id);
                if (!row) return std::unexpected(std::move(row.error()));
                // The entry is accepted only if the catalog knows the id and places it where the
                // move began or where it ended. For original "/p/a.jpg" and file "a.jpg", a row at
                // "/p/a.jpg" or "/p/.trash/a.jpg" passes. A row at "/q/a.jpg" answers false, so
                // the entry stays pending and a photograph recorded elsewhere is not marked
                // trashed.
                if (!*row || ((*row)->first != entry.original &&
                              (*row)->first != trash_path_shown(trash / entry.file)))
                    return false;
                // The catalog is marked before the index entry is confirmed. If the process stops
                // between the two, the entry is still pending and the next call takes it up again;
                // in the other order, a confirmed entry could be left with an unmarked row that
                // nothing here would revisit.
                auto marked = catalog.set_trashed(entry.image_id, true);
                if (!marked) return std::unexpected(std::move(marked.error()));
                return true;
            });
    });
    for (std::string& problem : settled.problems)
        problem = fmt::format("the trash at {} keeps a move pending: {}", trash_path_shown(trash),
                              problem);
    return std::move(settled.problems);
}

namespace {

// One request's ids one at a time, in the order given: each id's catalog path looked up (its own
// catalog call), what an earlier move left pending in its folder settled, its file moved by
// `run_one(folder, item, moved, gate)` with `catalog_step(position)` right after the file moved,
// and its outcome added to the report by `record`.
template <class Outcome, class Item, class RunOne, class Record>
TrashMoveResult run_in_order(
    const AppHooks& app, std::uint64_t queued, const std::vector<std::string>& ids, Item item_of,
    RunOne run_one,
    const std::function<std::expected<void, std::string>(std::size_t)>& catalog_step,
    Record record) {
    // Once another catalog has become the active one, no further file moves: the catalog it was
    // asked of could no longer record the move, and the photograph would be left there as a
    // missing file instead of a trashed one.
    const TrashBatchGate same_catalog = [&]() -> std::optional<std::string> {
        // Asked right before the rename, so it also catches a catalog replaced while this request
        // was running. The text becomes that photograph's outcome and ends up in `failed`.
        if (queued_catalog_generation(app) == queued) return std::nullopt;
        return std::string(kCatalogChangedText);
    };
    TrashMoveResult result;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto path = photo_catalog_path(app, queued, ids[i]);
        // One id that cannot be looked up costs only itself; the ids after it are still tried.
        if (!path) {
            result.failed.push_back(std::move(path.error()));
            continue;
        }
        // `item_of` runs before the file moves, and Put Back depends on that: it stores the paths
        // that its catalog step reads later. Batches of one also keep the batch functions' rule
        // that no path or id comes twice, even when the request repeats an id.
        const TrashBatchItem item{item_of(i, *path), ids[i]};
        // For Put Back this is the folder of the destination, so the trash settled and read is the
        // one beside the place the file returns to, even if the catalog's path points inside
        // ".trash".
        const fs::path folder = item.path.parent_path();
        // What an earlier move in this folder left pending is settled before this one reads the
        // index.
        for (const std::string& problem : finish_interrupted_trash_moves(app, queued, folder))
            console_log(app, problem);
        // Filled by the moved callback, while the index entry is not yet confirmed. If the file
        // does not move it keeps its initial success, which does no harm because the recorder does
        // not ask for the step of a failed outcome.
        std::expected<void, std::string> stepped;
        auto outcomes = run_one(
            folder, std::span<const TrashBatchItem>(&item, 1),
            [&](std::size_t) { stepped = catalog_step(i); }, same_catalog);
        record(result, ids[i], outcomes.front(), [&] { return stepped; });
    }
    return result;
}

}  // namespace

TrashMoveResult move_images_to_trash_body(const AppHooks& app, std::uint64_t queued,
                                          const std::vector<std::string>& image_ids) {
    return run_in_order<TrashMoveOutcome>(
        app, queued, image_ids, [](std::size_t, const fs::path& path) { return path; },
        [](const fs::path& folder, std::span<const TrashBatchItem> batch,
           const TrashBatchMoved& moved, const TrashBatchGate& gate) {
            return move_batch_to_trash(folder, batch, moved, gate);
        },
        [&](std::size_t i) -> std::expected<void, std::string> {
            auto flagged = with_catalog_queued(app, queued, [&](catalog::Catalog& catalog) {
                return catalog.set_trashed(image_ids[i], true);
            });
            // Reached with the file in the trash and the row marked, but the index entry still
            // pending: one of the states finish_interrupted_trash_moves has to settle.
            if (flagged) kill_point(kKillTrashFlagged);
            return flagged;
        },
        &record_trash_move_outcome);
}

TrashMoveResult restore_images_from_trash_body(const AppHooks& app, std::uint64_t queued,
                                               const std::vector<std::string>& image_ids) {
    // The catalog path of each photograph and the place its file goes back to.
    std::vector<fs::path> catalog_path(image_ids.size());
    // Both lists are sized up front and indexed by the id's position. They are written when the
    // item is made and read in the catalog step; the lambdas may hold references to them because
    // run_in_order finishes before this function returns.
    std::vector<fs::path> home(image_ids.size());
    return run_in_order<PutBackOutcome>(
        app, queued, image_ids,
        [&](std::size_t i, const fs::path& path) {
            catalog_path[i] = path;
            // No cache is passed, because each Put Back in this loop rewrites an index. A manifest
            // kept from an earlier id could still hold entries that have since changed.
            home[i] = trash_origin_of(path, image_ids[i], nullptr);
            return home[i];
        },
        [](const fs::path& folder, std::span<const TrashBatchItem> batch,
           const TrashBatchMoved& moved, const TrashBatchGate& gate) {
            return put_back_batch_from_trash(folder, batch, moved, gate);
        },
        [&](std::size_t i) -> std::expected<void, std::string> {
            const std::string& id = image_ids[i];
            return with_catalog_queued(
                app, queued, [&](catalog::Catalog& catalog) -> catalog::CatalogResult<> {
                    // The paths differ when the row points inside ".trash": a row at
                    // "/p/.trash/a.jpg" with home "/p/a.jpg" must be moved as well as unmarked.
                    // Room is made first, then the row moves, and the trashed mark goes last, so
                    // an error on the way leaves the photograph marked as trashed. When the paths
                    // agree, clearing the mark is enough.
                    if (home[i] != catalog_path[i]) {
                        auto made_room = point_trashed_holder_at_its_file(catalog, home[i], id);
                        if (!made_room) return made_room;
                        auto moved = catalog.move_image(id, home[i], std::nullopt);
                        if (!moved) return moved;
                    }
                    return catalog.set_trashed(id, false);
                });
        },
        &record_put_back_outcome);
}

std::expected<std::vector<ImageRow>, std::string> trashed_images_body(
    const AppHooks& app, std::uint64_t queued, const std::optional<std::string>& folder) {
    // Resolved before the lock is taken; an unresolvable path is compared as sent.
    const std::optional<fs::path> canonical =
        folder ? std::optional(canonical_or_same(fs::path(*folder))) : std::nullopt;
    auto rows =
        with_catalog_queued(app, queued,
                            [&](catalog::Catalog& catalog)
                                -> catalog::CatalogResult<std::vector<catalog::CatalogImage>> {
                                if (!folder) return catalog.list_trashed(std::nullopt);
                                auto id = catalog_folder_id(catalog, *canonical, *folder);
                                if (!id) return std::unexpected(std::move(id.error()));
                                // A folder the catalog does not know gives an empty list, not an
                                // error.
                                if (!*id) return std::vector<catalog::CatalogImage>();
                                return catalog.list_trashed(**id);
                            });
    if (!rows) return std::unexpected(std::move(rows.error()));
    // Outside the lock: each trash manifest read once, then each file looked at.
    TrashManifestCache manifests;
    std::vector<ImageRow> listing;
    listing.reserve(rows->size());
    for (catalog::CatalogImage& row : *rows) {
        // Each row shows the place Put Back would return the file to, not a path inside ".trash",
        // and the path is replaced before the scan so that the scan gets it too. With the cache,
        // 500 rows from three trash folders cost three manifest reads.
        row.path = base::utf8_lossy(
            trash_path_shown(trash_origin_of(fs::path(row.path), row.id, &manifests)));
        listing.push_back(scan_photo_file(row));
    }
    return listing;
}

TrashUsage trash_in_folder_body(const AppHooks& app, std::uint64_t queued,
                                const std::string& path) {
    const auto [present, bytes] = trash_summary(fs::path(path) / std::string(trash::kFolderName));
    auto counted = with_catalog_queued(app, queued, [&](catalog::Catalog& catalog) {
        return catalog.trashed_count_under_path(fs::path(path));
    });
    TrashUsage usage{present, bytes};
    // The disk and the catalog can disagree, for instance when files were removed from the trash
    // by hand, and the larger count wins: 3 files present and 5 rows marked give 5. A count of
    // zero or a failed catalog call leaves the disk's figures as they are, so this body never
    // fails. The bytes always come from the files present.
    if (counted && *counted > 0) {
        usage.count = std::max(present, static_cast<std::uint64_t>(*counted));
    }
    return usage;
}

std::expected<MissingTrashReport, std::string> missing_trashed_photos_body(const AppHooks& app,
                                                                           std::uint64_t queued) {
    auto rows = trashed_rows(app, queued);
    if (!rows) return std::unexpected(std::move(rows.error()));
    // Looked up with the catalog released, since it reads the disk. Photographs on a volume that
    // is offline are left out, so an unplugged drive does not make its photographs look lost.
    return find_missing_trashed(id_path_pairs(*rows));
}

// The ids are a request, not an order: only rows that are trashed and whose file is found missing
// now are purged. Asked for one missing photograph, one whose file is still in the trash and one
// that is not trashed, it passes only the first to the purge. The others are passed over without
// an error, and an empty list purges nothing.
std::expected<std::uint64_t, std::string> forget_missing_trashed_photos_body(
    const AppHooks& app, std::uint64_t queued, const std::vector<std::string>& image_ids) {
    const std::unordered_set<std::string> asked(image_ids.begin(), image_ids.end());
    auto rows = trashed_rows(app, queued);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::erase_if(*rows, [&](const catalog::CatalogImage& row) { return !asked.contains(row.id); });
    // The disk is looked at between the two locked steps; the purge only removes rows that are
    // still trashed by then.
    const MissingTrashReport missing = find_missing_trashed(id_path_pairs(*rows));
    auto purged = with_catalog_queued(app, queued, [&](catalog::Catalog& catalog) {
        return catalog.purge_trashed_image(missing.ids);
    });
    if (!purged) return std::unexpected(std::move(purged.error()));
    return static_cast<std::uint64_t>(*purged);
}

std::expected<std::vector<std::string>, std::string> folders_with_trash_body(const AppHooks& app,
                                                                             std::uint64_t queued) {
    return with_catalog_queued(
        app, queued, [](catalog::Catalog& catalog) { return catalog.folders_with_trashed(); });
}

// `path` is the folder that holds the photographs, not the trash itself. The trash is checked
// first because the user may have deleted it since the page was drawn.
std::expected<void, std::string> reveal_trash_body(const std::string& path) {
    const fs::path trash = fs::path(path) / std::string(trash::kFolderName);
    if (!stat_is_directory(trash)) {
        return std::unexpected(fmt::format("there is no trash beside {} any more", path));
    }
    return open_folder_in_explorer(base::utf8_lossy(trash_path_shown(trash)));
}

// ---- the commands ----

namespace {

std::string write_move_result(TrashMoveResult result) {
    return write_result(result);
}

// Fits a body that always answers a report to the command helper's signature, which expects a
// possible error. The command thus succeeds even if no photograph moved, and the caller has to
// read `failed` in the report to learn of it.
template <class Body>
auto never_fails(Body body) {
    return [body](const AppHooks& app, std::uint64_t queued, const std::vector<std::string>& ids)
               -> std::expected<TrashMoveResult, std::string> { return body(app, queued, ids); };
}

}  // namespace

CommandTask task_move_images_to_trash(CallMessage message) {
    return string_list_command(std::move(message), &ImageIdsArgs::read<"imageIds">,
                               never_fails(&move_images_to_trash_body), &write_move_result);
}

CommandTask task_restore_images_from_trash(CallMessage message) {
    return string_list_command(std::move(message), &ImageIdsArgs::read<"imageIds">,
                               never_fails(&restore_images_from_trash_body), &write_move_result);
}

// The body is passed without never_fails because it can fail as a whole, when the catalog cannot
// be read or purged. The answer is a bare number, such as 3.
CommandTask task_forget_missing_trashed_photos(CallMessage message) {
    return string_list_command(std::move(message), &ImageIdsArgs::read<"imageIds">,
                               &forget_missing_trashed_photos_body,
                               [](std::uint64_t removed) { return fmt::format("{}", removed); });
}

CommandTask task_trashed_images(CallMessage message) {
    // The arguments are read before the message is moved into the command, and the closure then
    // owns its copy, since the body runs after this function has returned. Without a folder the
    // whole catalog's trash is listed.
    auto folder = TrashedImagesArgs::read<"path">(message);
    if (!folder) return queued_error(std::move(folder.error()));
    return queued_command(
        std::move(message),
        [folder = std::move(*folder)](const AppHooks& app, std::uint64_t queued) {
            return trashed_images_body(app, queued, folder);
        },
        &write_list<ImageRow>);
}

CommandTask task_missing_trashed_photos(CallMessage message) {
    return queued_command(std::move(message), &missing_trashed_photos_body,
                          [](MissingTrashReport report) { return write_result(report); });
}

CommandTask task_folders_with_trash(CallMessage message) {
    return queued_command(std::move(message), &folders_with_trash_body, &write_list<std::string>);
}

CommandTask task_trash_in_folder(CallMessage message) {
    auto path = TrashInFolderArgs::read<"path">(message);
    if (!path) return queued_error(std::move(path.error()));
    return queued_command(
        std::move(message),
        [path = std::move(*path)](const AppHooks& app,
                                  std::uint64_t queued) -> std::expected<TrashUsage, std::string> {
            return trash_in_folder_body(app, queued, path);
        },
        [](TrashUsage usage) { return write_result(usage); });
}

CommandTask task_reveal_trash(CallMessage message) {
    auto path = RevealTrashArgs::read<"path">(message);
    if (!path) return queued_error(std::move(path.error()));
    // No catalog is involved, so this runs without a queued generation and still works after
    // another catalog has become active.
    return pool_command(
        std::move(message),
        [path = std::move(*path)](const AppHooks&) { return reveal_trash_body(path); }, kNoWriter);
}

}  // namespace tervix::app
