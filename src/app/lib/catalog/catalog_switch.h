// Catalog files changing place: making the program work on another catalog file (create, open),
// moving the active catalog to a new file, putting a verified copy in its place (restore), and
// describing the active catalog. Catalog files are never deleted: a file that must give way is
// renamed beside itself ("<name>.failed-<s>", "<name>.moved-<s>", "<name>.replaced-<s>", the
// last with "-1", "-2", ... when that name is taken), never over another file, and every copy is verified
// and flushed to disk before it takes a catalog's name.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/lib/catalog/catalog_state.h"
#include "app/lib/frame/command_call.h"
#include "base/json_write.h"
#include "catalog/catalog.h"

namespace tervix::app {

// ---- answers ----

// The active catalog described: counts, size and the part thumbnails do not account for.
struct CatalogInfo {
    std::string path;
    std::int64_t images = 0;
    std::int64_t folders = 0;
    std::int64_t collections = 0;
    std::int64_t hidden = 0;
    std::int64_t thumbnails = 0;
    std::int64_t total_bytes = 0;
    std::int64_t irreplaceable_bytes = 0;
};
constexpr auto json_fields(std::type_identity<CatalogInfo>) {
    return std::tuple{json::field("path", &CatalogInfo::path),
                      json::field("images", &CatalogInfo::images),
                      json::field("folders", &CatalogInfo::folders),
                      json::field("collections", &CatalogInfo::collections),
                      json::field("hidden", &CatalogInfo::hidden),
                      json::field("thumbnails", &CatalogInfo::thumbnails),
                      json::field("total_bytes", &CatalogInfo::total_bytes),
                      json::field("irreplaceable_bytes", &CatalogInfo::irreplaceable_bytes)};
}

// A restore's outcome: the copy's counts and schema, and where the previous file went.
struct CatalogRestoreInfo {
    std::string path;
    std::int64_t images = 0;
    std::int64_t folders = 0;
    std::string replaced;  // empty when there was no previous file
    std::int64_t schema = 0;
    std::int64_t current_schema = catalog::kCurrentSchemaVersion;
};
constexpr auto json_fields(std::type_identity<CatalogRestoreInfo>) {
    return std::tuple{json::field("path", &CatalogRestoreInfo::path),
                      json::field("images", &CatalogRestoreInfo::images),
                      json::field("folders", &CatalogRestoreInfo::folders),
                      json::field("replaced", &CatalogRestoreInfo::replaced),
                      json::field("schema", &CatalogRestoreInfo::schema),
                      json::field("current_schema", &CatalogRestoreInfo::current_schema)};
}

// A verified catalog copy.
struct BackupInfo {
    std::string path;
    std::uint64_t bytes = 0;
    std::int64_t images = 0;
    std::int64_t folders = 0;
    std::int64_t thumbnails_dropped = 0;
};
constexpr auto json_fields(std::type_identity<BackupInfo>) {
    return std::tuple{
        json::field("path", &BackupInfo::path), json::field("bytes", &BackupInfo::bytes),
        json::field("images", &BackupInfo::images), json::field("folders", &BackupInfo::folders),
        json::field("thumbnails_dropped", &BackupInfo::thumbnails_dropped)};
}
BackupInfo backup_info_of(const catalog::BackupReport& report);

// ---- names beside a catalog file ----

// Whole seconds since 1970 (0 when the clock reads earlier).
std::int64_t unix_seconds_now();
// The file's last component as text (invalid sequences replaced), or "catalog.sqlite".
std::string catalog_file_name(const std::filesystem::path& catalog);
// "<folder>/<name><suffix>" beside the catalog file.
std::filesystem::path catalog_sibling(const std::filesystem::path& catalog,
                                      std::string_view suffix);

// A set-aside that did not happen: the name aimed at and the system's text.
struct SetAsideFailure {
    std::filesystem::path target;
    std::string message;
};
// Renames `file` to "<name><tag><seconds>" beside it; never replaces anything (a taken name is a
// failure naming it). Answers the new path.
std::expected<std::filesystem::path, SetAsideFailure> set_catalog_aside(
    const std::filesystem::path& file, std::string_view tag, std::int64_t seconds);
// Sets a catalog file whose creation never finished aside as "<name>.failed-<seconds>", or, when
// an earlier set-aside in the same second holds that name, as the first free
// "<name>.failed-<seconds>-<k>" (k = 1, 2, ...); never replaces anything. A failure other than a
// taken name ends the search and names the name it aimed at.
std::expected<std::filesystem::path, SetAsideFailure> set_unfinished_catalog_aside(
    const std::filesystem::path& file, std::int64_t seconds);

// "Could not create the catalog at {}: {}" (or the moved-file sentence for a "readonly database"
// failure), followed by " The unfinished file was set aside as {}." when it was.
std::string catalog_create_failure_text(std::string_view path, std::string_view error,
                                        const std::optional<std::filesystem::path>& set_aside);

// Files a restore that did not finish leaves beside `catalog` ("<name>.restoring",
// "<name>.replaced-*"), by name.
std::vector<std::filesystem::path> restore_leftovers(const std::filesystem::path& catalog);

// ---- work a crash or a kill interrupted ----

// Journals in the application-data folder (app/lib/catalog/leftovers.h): a move names its
// destination from before the copy until it returns; a restore names the active catalog from the
// moment its copy is verified until it returns (before that, the copy is noted work).
inline constexpr std::string_view kMovingCatalogJournal = "moving-catalog.txt";
inline constexpr std::string_view kRestoringCatalogJournal = "restoring-catalog.txt";

// At start-up, before any catalog is opened: the work paths of copies whose process is gone are
// removed (leftovers.h: backups' ".partial" files, a move's "<dest>.moving", a restore's
// unverified "<name>.restoring", staging folders, each with its SQLite companions). For a move
// whose process is gone, a verified copy that took the destination's name before the switch
// becomes the active catalog (when it holds the same counts as the active one) and the old file
// is set aside as "<name>.moved-<s>". For a restore whose process is gone: while the catalog's
// name is free (the previous file already set aside), the verified "<name>.restoring" copy takes
// the name, after it reads as a catalog again and when no "-wal" or "-shm" file of the old one is
// left at that name; while the catalog is still at its name, the copy is removed (the restore
// never happened). A "<name>.restoring" that a failed restore handed to the user (its text named
// it) stays. Answers one line per change, for the console.
std::vector<std::string> finish_interrupted_catalog_work(const std::filesystem::path& app_data);

// ---- progress of a copy ----

// Sends one "tervix:progress" event {op, id, done, total, message} (no "detail" member: only
// the stack and stitch events carry one) when the throttle allows it.
void emit_progress(const AppHooks& app, std::string_view op, std::string_view token,
                   std::uint64_t done, std::uint64_t total, std::string_view message);
// The copy's cancel check: false once the token is cancelled; every sixteenth call (from the
// first) reports the written file's size as "<message>: <done>[ of <total>]".
catalog::CopyCancelCheck byte_progress_callback(const AppHooks& app, std::string op,
                                                std::string token, std::uint64_t total,
                                                std::string message);

// ---- switching ----

// Under the catalog lock: "active-catalog.txt" names `canonical` (written atomically), it heads the
// recent catalogs, the open catalog is closed and the generation advances (and is published).
std::expected<void, std::string> set_active_catalog(const AppHooks& app, CatalogInner& inner,
                                                    const std::filesystem::path& canonical);

// What a step that can make another catalog the active one runs once the catalog lock is
// released, given the generation before the step: the commands pass the library road's
// forget_entries_after_switch (app/lib/library/session_access.h), which drops the session's
// entries under the old catalog's ids. Null runs nothing.
using AfterCatalogSwitch = void (*)(const AppHooks& app, std::uint64_t before);

// Opens (create false) or creates the catalog at `path` outside the lock, then makes it the
// active, open catalog. `approved` is a copy of the approved upgrades. Afterwards `after` runs.
std::expected<void, std::string> switch_catalog(const AppHooks& app, const std::string& path,
                                                bool create,
                                                std::vector<std::filesystem::path> approved,
                                                AfterCatalogSwitch after);

// The active catalog described, read under the queued lock form with `queued`.
std::expected<CatalogInfo, std::string> load_catalog_info(const AppHooks& app,
                                                          std::uint64_t queued);

// Copies the active catalog to `dest` holding the lock throughout (written and verified as
// "<dest>.moving", which takes the destination's name only then, never over a file), switches to
// the verified copy and sets the old file aside as "<name>.moved-<s>".
std::expected<void, std::string> move_catalog_body(const AppHooks& app, const std::string& dest,
                                                   const std::string& token);

// Closes the active catalog (after a checkpoint), advances the generation, withdraws its approval
// and puts a verified copy of `source` in its place, holding the lock throughout; then `after`
// runs, as after a switch.
std::expected<CatalogRestoreInfo, std::string> restore_catalog_body(const AppHooks& app,
                                                                    const std::string& source,
                                                                    const std::string& token,
                                                                    AfterCatalogSwitch after);

// (former path, set-aside path) of each file moved aside, in the order of the moves.
using SetAsideList = std::vector<std::pair<std::filesystem::path, std::filesystem::path>>;

// Moves every set-aside file back to its former path, the last moved first, never over a file
// that is there now. Answers `message`, followed by "; {} could not be put back: {}" (the
// set-aside path, the system's error) for the first move back that failed, when one did.
std::string put_back_set_aside(const SetAsideList& moved, std::string message);

// The restore itself, on closed files: the copy is written to "<name>.restoring" and verified
// first; only then is the previous file (and its "-wal" and "-shm") set aside and the copy renamed
// into place, never over a file. Every failure after a set-aside puts the previous files back; a
// failure leaves the staging file where its text says. Without a token there is no progress
// callback; `app` may be null (then only the token's cancellation is watched).
std::expected<CatalogRestoreInfo, std::string> restore_catalog_from_copy(
    const AppHooks* app, const std::filesystem::path& active, const std::filesystem::path& source,
    const std::string& token);

}  // namespace tervix::app
