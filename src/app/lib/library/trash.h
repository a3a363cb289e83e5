#pragma once
// The per-folder photo trash. Trashing moves a photograph into "<folder>/.trash" and records it in
// that folder's "manifest.json"; Put Back moves it home again. Nothing here deletes a file, and
// nothing here touches the catalog.
//
// Failures are texts (finished sentences naming the object); a file move that succeeded while its
// manifest write failed is a success carrying an index note.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/lib/frame/records/json_read.h"
#include "app/lib/frame/records/results_library.h"

namespace tervix::app {

namespace trash {

inline constexpr std::string_view kFolderName = ".trash";
inline constexpr std::string_view kManifestName = "manifest.json";
// Written into every manifest for a person who opens the folder.
inline constexpr std::string_view kNote =
    "Photographs moved here by Tervix. Each entry says where its file came from; Tervix's Put "
    "Back returns it there. Nothing in Tervix empties this folder: delete it yourself when you "
    "are sure.";
// Largest manifest read: far beyond any folder's trash (about 200,000 entries), small enough that
// a planted file cannot exhaust memory. A larger one reads as unreadable ("File too large").
inline constexpr std::uint64_t kMaxManifestBytes = 64u << 20;
// Highest number tried for a numbered trash name ("a (2).jpg" ... "a (9999).jpg").
inline constexpr int kMaxNumberedName = 9999;

// The manifest's bytes: pretty-printed, keys in fixed order, items sorted by (trashed_at, file),
// "pending" only when true, no newline at the end. The note is always the fixed note.
std::string serialize(const Manifest& manifest);
// Reads manifest bytes by the strict record rules (parse_trash_manifest); the error text is the
// JSON reader's, with its line and column.
std::expected<Manifest, std::string> parse(std::string_view bytes);

}  // namespace trash

// The note of a move whose file reached the trash while the index's confirming write failed.
std::string trash_move_index_pending_message(const std::filesystem::path& former,
                                             const std::filesystem::path& in_trash,
                                             std::string_view error);
// The note of a Put Back whose file is home while the index's rewrite failed.
std::string put_back_index_pending_message(const std::filesystem::path& restored,
                                           std::string_view error);

struct TrashMoveOutcome {
    std::filesystem::path trash_path;
    std::optional<std::string> index_note;
};

struct PutBackOutcome {
    std::filesystem::path restored_path;
    std::optional<std::string> index_note;
};

// --- Manifest files ----------------------------------------------------------------------------

// The strict read used before any change (an unreadable manifest is kept in a ".broken" copy).
std::expected<trash::Manifest, std::string> load_trash_manifest(const std::filesystem::path& trash);
// The strict read, or an empty manifest on any error.
trash::Manifest read_trash_manifest_or_empty(const std::filesystem::path& trash);
// Writes the manifest atomically, keeping the previous readable one as "manifest.json.good".
std::expected<void, std::string> write_trash_manifest(const std::filesystem::path& trash,
                                                      const trash::Manifest& manifest);

// Removes the temporary siblings a manifest write leaves behind when its process ends between
// writing and renaming them ("manifest.json.<pid>-<ns>-<n>.tmp", and the same after
// "manifest.json.good"), except those of a process that still runs. The manifest, its good copy
// and ".broken" copies are never touched. Answers how many were removed.
std::size_t remove_stale_manifest_temporaries(const std::filesystem::path& trash);

// Serialises changes to one trash folder's manifest within this process. `move_to_trash` and
// `put_back_from_trash` take it themselves; any other caller that reads, changes and writes a
// manifest holds it across the three steps so that no change is lost to a concurrent one.
std::unique_lock<std::mutex> lock_trash_folder(const std::filesystem::path& trash);

// --- Moves -------------------------------------------------------------------------------------

// A name for `name` that is free in the trash folder: the name, "stem (n).ext", or as a last
// resort "stem (<seconds since 1970>).ext" unchecked.
std::string unique_trash_name(const std::filesystem::path& trash, std::string_view name);
// Moves the photograph into the ".trash" beside it, recording it first as pending.
std::expected<TrashMoveOutcome, std::string> move_to_trash(const std::filesystem::path& path,
                                                           std::string_view image_id);
// Called by Put Back after every check, just before its rename (given the destination), so a test
// can make the destination appear at the last moment. Unset in the program.
using PutBackHook = void (*)(const std::filesystem::path& destination);
void set_put_back_hook(PutBackHook hook);
// Moves the newest trashed file of the photograph back to `destination`; never replaces a file.
std::expected<PutBackOutcome, std::string> put_back_from_trash(
    const std::filesystem::path& destination, std::string_view image_id);
// ---- Batches: many photographs of one folder with one index read and two writes ----

struct TrashBatchItem {
    std::filesystem::path path;  // the photograph's file (a move) or its destination (Put Back)
    std::string image_id;
};
// Called with an item's position right after its file moved, before the index is confirmed.
using TrashBatchMoved = std::function<void(std::size_t item)>;
// Asked right before each file moves: a text refuses that move, which then answers the text and
// leaves the file and the index as they were (the work was queued against a catalog that has
// since been replaced, so the catalog could not follow the move).
using TrashBatchGate = std::function<std::optional<std::string>()>;

// Moves the photographs whose files lie directly in `folder` (no path or id twice) into its trash:
// one pending index write for all, the renames one by one, one confirming write. Each item's
// outcome and text are the ones move_to_trash gives it alone; a crash at any point leaves pending
// entries that the next move or Put Back of their photographs settles.
std::vector<std::expected<TrashMoveOutcome, std::string>> move_batch_to_trash(
    const std::filesystem::path& folder, std::span<const TrashBatchItem> items,
    const TrashBatchMoved& moved = {}, const TrashBatchGate& gate = {});
// Puts back photographs whose destinations lie directly in `folder` (no destination or id twice):
// one index read, the renames one by one, one index write once something moved.
std::vector<std::expected<PutBackOutcome, std::string>> put_back_batch_from_trash(
    const std::filesystem::path& folder, std::span<const TrashBatchItem> items,
    const TrashBatchMoved& moved = {}, const TrashBatchGate& gate = {});

// Whether an entry stays in the index when the photograph `image_id`'s pending entries are
// settled: every settled entry and every other photograph's entry stays; a pending entry of the
// photograph stays only when its file is a bare name and that name in `trash` is a regular file
// (links followed; not a folder, a pipe or a device). A batch settles by the same rule.
bool keeps_trash_entry(const std::filesystem::path& trash, std::string_view image_id,
                       const TrashEntry& entry);
// Confirms the photograph's pending entries whose file is in the trash and drops those whose file
// is not; answers the names it confirmed. Nothing is written.
std::vector<std::string> settle_pending_entries(trash::Manifest& manifest,
                                                const std::filesystem::path& trash,
                                                std::string_view image_id);
// Gives every other entry of the photograph a retired id "<id>~replaced<k>".
void retire_older_entries(std::vector<TrashEntry>& entries, std::string_view image_id, size_t keep);

// ---- Moves that stopped between their steps ----

// Whether the trash's index holds an entry still pending (read leniently: an unreadable index
// holds none).
bool has_pending_trash_entries(const std::filesystem::path& trash);

// Asked about the newest pending entry of a photograph whose file is in the trash: true once the
// catalog marks the photograph trashed, false to leave the entry pending (the photograph is not
// this catalog's), or the failure that left it pending.
using ConfirmTrashedEntry = std::function<std::expected<bool, std::string>(const TrashEntry&)>;

struct PendingTrashSettled {
    std::size_t confirmed = 0;  // photographs confirmed in the trash (now marked trashed)
    std::size_t dropped = 0;    // entries whose file never reached the trash
    std::vector<std::string> problems;
};

// Finishes or undoes what a move left pending in `trash` when it was stopped between its index
// write, its rename and the catalog's mark: a photograph whose file is in the trash is confirmed
// there once `confirm` accepts it (its older entries retired, as a finished move leaves them); an
// entry whose file never arrived is dropped. The index is written once when anything changed.
// Takes the folder's lock, so the caller holds no catalog lock (moves take the two in that order).
PendingTrashSettled finish_pending_trash_entries(const std::filesystem::path& trash,
                                                 const ConfirmTrashedEntry& confirm);

// --- Lookups (read only) -----------------------------------------------------------------------

// The entries of the photograph whose file is a bare file name (no folder part, not "." or ".."),
// in index order; they point into `entries`, which the caller keeps alive.
std::vector<const TrashEntry*> trash_entries_of_image(std::span<const TrashEntry> entries,
                                                      std::string_view image_id);

// Trashed photographs whose file is missing (skipping those on offline volumes): the answer
// record of missing_trashed_photos.
using MissingTrashed = MissingTrashReport;

// The manifests of one call, each trash folder's read once (strictly, an unreadable one empty).
class TrashManifestCache {
public:
    const trash::Manifest& of(const std::filesystem::path& trash);

private:
    std::map<std::string, trash::Manifest> read_;
};

// Where a photograph would be put back to: a path inside a ".trash" maps to its entry's origin.
// With a cache, each manifest is read once across calls.
std::filesystem::path trash_origin_of(const std::filesystem::path& path, std::string_view image_id,
                                      TrashManifestCache* cache = nullptr);
// (missing, location) of a trashed photograph's file; the manifest is read leniently.
std::pair<bool, std::filesystem::path> locate_trashed_file(const std::filesystem::path& path,
                                                           std::string_view image_id);
// The photograph's newest file in the trash beside `path`, if it exists.
std::optional<std::filesystem::path> trashed_file_of(const std::filesystem::path& path,
                                                     std::string_view image_id);
// (files present, their total bytes) of a trash folder.
std::pair<uint64_t, uint64_t> trash_summary(const std::filesystem::path& trash);
MissingTrashed find_missing_trashed(
    const std::vector<std::pair<std::string, std::filesystem::path>>& photographs);

// The root of the volume holding the path: "C:\" (drive or share), "/Volumes/<name>",
// "/mnt/<name>", "/media/<user>/<name>" or "/run/media/<user>/<name>"; none otherwise.
std::optional<std::filesystem::path> volume_root(const std::filesystem::path& path);
// True when the volume's root cannot be listed, or is an empty folder that is not a mount point
// (the mount point of a drive that is not plugged in).
bool volume_is_offline(const std::filesystem::path& root);

}  // namespace tervix::app
