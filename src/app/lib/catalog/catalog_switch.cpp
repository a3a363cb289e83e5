/*
 * Creates, opens, moves and restores the active catalog, and finishes or clears away at start what
 * an interrupted move or restore left on disk. Each change prepares the new file first, and the
 * active catalog gives way only when that file has opened or been verified. Switches and moves go
 * through set_active_catalog, which writes the pointer file, closes the old catalog and raises the
 * generation under the catalog lock. A restore keeps the pointer and exchanges the files behind
 * the same name. Files take their names by renames that refuse to replace anything, and journals
 * on disk tell finish_interrupted_catalog_work how far the work may have come.
 */
#include "app/lib/catalog/catalog_switch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/leftovers.h"
#include "app/lib/frame/export_progress.h"
#include "app/lib/frame/kill_points.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/frame/progress.h"
#include "base/fs.h"
#include "catalog/path_text.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// How many numbered names a restore's set-aside tries after the plain one before giving up.
constexpr int kMaxSetAsideCounter = 10000;

// The empty suffix stands for the main file and comes first. A restore sets the files aside in
// this order, and put_back_set_aside goes backwards, so the main file returns last, after its
// companions.
constexpr std::string_view kCompanionSuffixes[] = {"", "-wal", "-shm"};

// True when the path leads to something (links followed).
bool exists_followed(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_regular_file_followed(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A missing file counts as 0, so a "-wal" that is not there adds nothing to a total.
std::uint64_t file_size_or_zero(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::expected<fs::path, std::string> canonical_path(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::unexpected(ec.message());
    return canonical;
}

// True when both resolve to one path, or neither resolves.
bool same_place(const fs::path& a, const fs::path& b) {
    auto ca = canonical_path(a);
    auto cb = canonical_path(b);
    if (ca && cb) return *ca == *cb;
    return !ca && !cb;
}


// The first "<name>.replaced-<s>" (then "-1", "-2", ...) free with its "-wal" and "-shm" names.
fs::path free_replaced_base(const fs::path& active, std::int64_t seconds) {
    const std::string stem = fmt::format(".replaced-{}", seconds);
    for (int n = 0;; ++n) {
        const std::string suffix = n == 0 ? stem : fmt::format("{}-{}", stem, n);
        const fs::path base = catalog_sibling(active, suffix);
        // The three names are tested as a set, because a set-aside catalog and its companions must
        // keep one common base. With ".replaced-50" free but ".replaced-50-wal" taken, the next
        // try is ".replaced-50-1".
        const bool taken = std::ranges::any_of(kCompanionSuffixes, [&](std::string_view companion) {
            return entry_present(fs::path(base.native() + std::string(companion)));
        });
        // At the limit the last name is returned even if it is taken. The rename that follows does
        // not replace files, so it then fails instead of destroying what is there.
        if (!taken || n >= kMaxSetAsideCounter) return base;
    }
}

// Removes a work journal when the work returns, whatever its result (only a crash or a kill
// leaves one behind).
class JournalScope {
public:
    JournalScope() = default;
    JournalScope(std::optional<fs::path> app_data, std::string_view name, const fs::path& path)
        : name_(name) {
        // The folder is kept only when the journal was really written, so the destructor removes
        // no journal this object did not write. The name is held as a view and must outlive the
        // object; the callers pass constants.
        if (app_data && write_work_journal(*app_data, name, path)) app_data_ = std::move(app_data);
    }
    // A copy would remove the journal when the first of the two objects ends, while the work is
    // still going on.
    JournalScope(const JournalScope&) = delete;
    JournalScope& operator=(const JournalScope&) = delete;
    ~JournalScope() {
        if (app_data_) remove_work_journal(*app_data_, name_);
    }

private:
    std::optional<fs::path> app_data_;
    std::string_view name_;
};

// A link does not count, even one that leads to a regular file, so the cleanup at start does not
// take a link for a copy the program made.
bool is_regular_file_not_followed(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A "-wal" file beside `file` that holds pages (a part of that database's content).
bool holds_wal_pages(const fs::path& file) {
    struct stat st {};
    return ::lstat((file.native() + "-wal").c_str(), &st) == 0 && st.st_size > 0;
}

// The empty "-wal" and the "-shm" a read-only look at a closed file leaves beside it.
void remove_idle_companions(const fs::path& file) {
    // A "-wal" with bytes in it is kept, since it may hold changes the main file lacks. The "-shm"
    // is only an index that SQLite can build again.
    if (!holds_wal_pages(file)) ::unlink((file.native() + "-wal").c_str());
    ::unlink((file.native() + "-shm").c_str());
}

}  // namespace

std::string put_back_set_aside(const SetAsideList& moved, std::string message) {
    bool noted = false;
    // Goes backwards through the renames. One that fails does not stop the others, so as many
    // files as possible get their names back.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        auto back = base::move_no_replace(it->second, it->first);
        // Only the first failure is added to the message; later ones are tried but not reported.
        if (!back && !noted) {
            // The file is still under its set-aside name: that is where the user finds it.
            noted = true;
            message += fmt::format("; {} could not be put back: {}",
                                   catalog::path_text(it->second), back.error().message);
        }
    }
    return message;
}

BackupInfo backup_info_of(const catalog::BackupReport& report) {
    return BackupInfo{report.path, report.bytes, report.images, report.folders,
                      report.thumbnails_removed};
}

std::int64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives 0, so the file names built from this number hold no minus
    // sign.
    return seconds > 0 ? static_cast<std::int64_t>(seconds) : 0;
}

std::string catalog_file_name(const fs::path& catalog) {
    const fs::path name = catalog.filename();
    // A path that ends in a slash has no file name; the default name stands in, so that the names
    // built from it are not a bare suffix.
    if (name.empty()) return std::string(kDefaultCatalogFile);
    return catalog::path_text(name);
}

fs::path catalog_sibling(const fs::path& catalog, std::string_view suffix) {
    // The suffix goes after the whole name, extension included: "/a/b.sqlite" with ".moved-5"
    // gives "/a/b.sqlite.moved-5". Staying in the same folder keeps the later renames within one
    // file system.
    return catalog.parent_path() / (catalog_file_name(catalog) + std::string(suffix));
}

std::expected<fs::path, SetAsideFailure> set_catalog_aside(const fs::path& file,
                                                           std::string_view tag,
                                                           std::int64_t seconds) {
    const fs::path target = catalog_sibling(file, fmt::format("{}{}", tag, seconds));
    auto moved = base::move_no_replace(file, target);
    // The failure carries the target along with the message, because a caller may want to name the
    // file that could not be made.
    if (!moved) return std::unexpected(SetAsideFailure{target, moved.error().message});
    return target;
}

std::expected<fs::path, SetAsideFailure> set_unfinished_catalog_aside(const fs::path& file,
                                                                      std::int64_t seconds) {
    const std::string stem = fmt::format(".failed-{}", seconds);
    // A creation that failed again within the same second finds a name of its own: the file set
    // aside earlier keeps the plain one.
    for (int k = 0;; ++k) {
        const fs::path target =
            catalog_sibling(file, k == 0 ? stem : fmt::format("{}-{}", stem, k));
        auto moved = base::move_no_replace(file, target);
        if (moved) return target;
        // Only a name that is taken is worth another try. With any other error, such as a folder
        // that cannot be written, the next number would fail in the same way.
        if (moved.error().code != EEXIST || k >= kMaxSetAsideCounter)
            return std::unexpected(SetAsideFailure{target, moved.error().message});
    }
}

std::string catalog_create_failure_text(std::string_view path, std::string_view error,
                                        const std::optional<fs::path>& set_aside) {
    std::string text =
        error.find("readonly database") != std::string_view::npos
            ? fmt::format(
                  "Could not create the catalog at {}: the drive reported the file moved while it "
                  "was being written, which some external drives do. Try again; if it happens "
                  "twice, create the catalog on the internal disk and keep the photographs where "
                  "they are.",
                  path)
            : fmt::format("Could not create the catalog at {}: {}", path, error);
    // Named only when the rename worked; otherwise the unfinished file still has the name already
    // given in the text.
    if (set_aside) {
        text += fmt::format(" The unfinished file was set aside as {}.",
                            catalog::path_text(*set_aside));
    }
    return text;
}

std::vector<fs::path> restore_leftovers(const fs::path& catalog) {
    std::vector<fs::path> found;
    const std::string name = catalog_file_name(catalog);
    const std::string restoring = name + std::string(kRestoringSuffix);
    const std::string replaced = name + ".replaced-";
    fs::path folder = catalog.parent_path();
    // A bare file name has an empty parent, which cannot be listed; it means the current folder.
    if (folder.empty()) folder = ".";
    std::error_code ec;
    // The error code forms of the iterator keep this from throwing. A folder that cannot be opened
    // gives an empty list, and an error on the way ends the walk with what was found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        const bool restore_file = entry == restoring;
        // Companions are left out so that each set-aside catalog is listed once:
        // "catalog.sqlite.replaced-50" is found, "catalog.sqlite.replaced-50-wal" is not.
        const bool replaced_file =
            entry.starts_with(replaced) && !entry.ends_with("-wal") && !entry.ends_with("-shm");
        if (restore_file || replaced_file) found.push_back(it->path());
    }
    // The order of a folder listing is not fixed; sorting makes the answer the same from call to
    // call.
    std::ranges::sort(found);
    return found;
}

void emit_progress(const AppHooks& app, std::string_view op, std::string_view token,
                   std::uint64_t done, std::uint64_t total, std::string_view message) {
    emit_progress_for_app(app, op, token, done, total, message);
}

catalog::CopyCancelCheck byte_progress_callback(const AppHooks& app, std::string op,
                                                std::string token, std::uint64_t total,
                                                std::string message) {
    // The counter is shared because the returned callback can be copied, and the copies must go on
    // counting together.
    auto calls = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The application hooks are held by reference while the texts are owned, so the callback must
    // not outlive the hooks.
    return [&app, op = std::move(op), token = std::move(token), total, message = std::move(message),
            calls](const fs::path& writing) {
        // Cancellation is asked on each call, before the counting, so it does not wait for the
        // next progress report.
        if (is_operation_canceled(token)) return false;
        const std::uint64_t call = calls->fetch_add(1, std::memory_order_relaxed);
        // One call in sixteen reports: calls 0, 16, 32 and so on. The others skip the file size
        // query and the event.
        if (call % 16 != 0) return true;
        // Progress is the present size of the file being written. A total of 0 means unknown, and
        // the text then leaves out the "of" part.
        const std::uint64_t done = file_size_or_zero(writing);
        std::string text = fmt::format("{}: {}", message, format_byte_size(done));
        if (total != 0) text += fmt::format(" of {}", format_byte_size(total));
        emit_progress(app, op, token, done, total, text);
        return true;
    };
}

// The caller holds the catalog lock, which the reference to the inner state stands for. On success
// no catalog is open, and the caller puts the new one in or leaves that to the next use.
std::expected<void, std::string> set_active_catalog(const AppHooks& app, CatalogInner& inner,
                                                    const fs::path& canonical) {
    auto folder = ensure_app_data_folder(app);
    if (!folder) return std::unexpected(std::move(folder.error()));
    // The pointer is written before anything in memory changes. If the write fails, the old
    // catalog is still open, still active and still has its generation.
    auto written =
        base::write_file_atomic(*folder / kActiveCatalogFile, catalog::path_text(canonical));
    if (!written) return std::unexpected(written.error().text());
    kill_point(kKillSwitchPointer);
    remember_recent_catalog(*folder, canonical);
    // Closed before the generation rises, so whoever sees the new number cannot find the old
    // catalog here.
    inner.catalog.reset();
    inner.generation += 1;
    // The published copy follows the guarded one while the lock is still held. Work queued earlier
    // carries the lower number and can be told apart.
    if (app.catalog) app.catalog->generation.store(inner.generation, std::memory_order_release);
    return {};
}

namespace {

// Create: the unfinished file set aside, the new file made exclusively, the schema built.
std::expected<catalog::Catalog, std::string> create_catalog_file(const std::string& text) {
    const fs::path path(text);
    // Only a file recognised as an unfinished catalog is moved out of the way. Anything else with
    // this name stays, and the exclusive creation below refuses it.
    if (entry_present(path) && catalog::is_unfinished_catalog_file(path)) {
        auto aside = set_unfinished_catalog_aside(path, unix_seconds_now());
        if (!aside) {
            return std::unexpected(
                fmt::format("could not set the unfinished catalog aside as {}: {}",
                            catalog::path_text(aside.error().target), aside.error().message));
        }
    }
    // The exclusive flag makes the check and the creation one step: a file that appeared after the
    // test above makes this fail instead of being opened and filled with a schema.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::unexpected(
            fmt::format("{}: {}; choose a new catalog name", text, std::strerror(errno)));
    }
    ::close(fd);
    kill_point(kKillCreateEmptyFile);
    auto opened = catalog::Catalog::open(path);
    if (!opened) {
        const std::string error = db_error_to_string(std::move(opened.error()));
        // Moved away so that the same name is free for another try. If this rename fails too, the
        // answer simply says nothing of a set-aside file.
        auto aside = set_unfinished_catalog_aside(path, unix_seconds_now());
        return std::unexpected(catalog_create_failure_text(
            text, error, aside ? std::optional<fs::path>(*aside) : std::nullopt));
    }
    kill_point(kKillCreateSchema);
    return std::move(*opened);
}

std::expected<catalog::Catalog, std::string> open_catalog_file(
    const std::string& text, const std::vector<fs::path>& approved) {
    const fs::path path(text);
    if (!is_regular_file_followed(path))
        return std::unexpected(fmt::format("{} is not there", text));
    // Asked before the file is opened, because the opening itself would upgrade the schema. The
    // notice travels as the error text, and its prefix tells it from an ordinary failure.
    if (auto notice = catalog_upgrade_gate(approved, path)) return std::unexpected(*notice);
    auto opened = catalog::Catalog::open_existing(path);
    if (!opened) return std::unexpected(db_error_to_string(std::move(opened.error())));
    return std::move(*opened);
}

}  // namespace

std::expected<void, std::string> switch_catalog(const AppHooks& app, const std::string& path,
                                                bool create, std::vector<fs::path> approved,
                                                AfterCatalogSwitch after) {
    // Done without the lock and before any state changes, so a file that cannot be created or
    // opened leaves the active catalog as it was.
    auto opened = create ? create_catalog_file(path) : open_catalog_file(path, approved);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // Resolved only after the opening, since a catalog that is to be created has no canonical path
    // before its file exists.
    auto canonical = canonical_path(fs::path(path));
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    const std::uint64_t before = queued_catalog_generation(app);
    auto switched =
        with_catalog_inner(app, [&](CatalogInner& inner) -> std::expected<void, std::string> {
            // Must come before the new catalog is stored: set_active_catalog empties that place,
            // and in the other order it would close the catalog just opened.
            if (auto active = set_active_catalog(app, inner, *canonical); !active) return active;
            // Stale thumbnails are dropped while the new catalog is still private to this call, so
            // no other work reads them.
            refresh_rendered_thumbnails_marker(*opened);
            inner.catalog = std::move(*opened);
            return {};
        });
    // Runs with the lock released, and also when the switch failed. The step gets the generation
    // from before and can compare it with the present one.
    if (after) after(app, before);
    return switched;
}

// The path comes from the pointer file and the numbers from the open catalog. The queued
// generation keeps the two together: after a switch in between, the query is refused instead of
// describing one catalog with the other's counts.
std::expected<CatalogInfo, std::string> load_catalog_info(const AppHooks& app,
                                                          std::uint64_t queued) {
    auto path = active_catalog_path(app);
    if (!path) return std::unexpected(std::move(path.error()));
    auto stats =
        with_catalog_queued(app, queued, [](catalog::Catalog& open) { return open.stats(); });
    if (!stats) return std::unexpected(std::move(stats.error()));
    return CatalogInfo{catalog::path_text(*path),
                       stats->images,
                       stats->folders,
                       stats->collections,
                       stats->hidden,
                       stats->thumbnails,
                       stats->database_bytes,
                       catalog::irreplaceable_bytes(*stats)};
}

namespace {

// The verified copy of the open catalog at `dest` with equal counts, closed again. It is written
// and verified as "<dest>.moving" (noted work: a kill leaves it for the next start or the next
// move to the same place to remove) and takes the destination's name only once verified, never
// over a file.
std::expected<void, std::string> copy_catalog_for_move(catalog::Catalog& open, const fs::path& dest,
                                                       const catalog::CopyCancelCheck& progress,
                                                       const std::optional<fs::path>& app_data) {
    const fs::path moving(dest.native() + std::string(kMovingSuffix));
    if (app_data) {
        // What an earlier move to this destination left goes first, because the copy below refuses
        // a target that exists.
        for (const fs::path& work : {catalog::partial_copy_path(moving), moving}) {
            (void)remove_left_work_path(*app_data, work, true);
        }
    }
    // This note covers the verified file until the function returns, past the rename. The note on
    // the partial name lasts only as long as the copying itself.
    const WorkPathNote note(app_data, moving);
    {
        const WorkPathNote partial(app_data, catalog::partial_copy_path(moving));
        if (auto copied = open.backup_to(moving, true, progress); !copied) {
            // The destination itself was free: what is in the way is a work name's file that
            // the program did not make (its own leftovers went above).
            if (copied.error().kind == catalog::CatalogError::Kind::BackupTargetExists) {
                return std::unexpected(fmt::format(
                    "The catalog was not moved: {} is in the way of its copy, and Tervix never "
                    "writes over a file it did not make. Move that file away, then try again.",
                    copied.error().text));
            }
            return std::unexpected(db_error_to_string(std::move(copied.error())));
        }
    }
    // The caller holds the catalog lock, so these counts still describe the state that was just
    // copied.
    auto held = open.counts();
    if (!held) return std::unexpected(db_error_to_string(std::move(held.error())));
    {
        auto copy = catalog::Catalog::open_existing(moving);
        if (!copy) {
            return std::unexpected(fmt::format("the copy at {} does not open as a catalog: {}",
                                               catalog::path_text(moving),
                                               db_error_to_string(std::move(copy.error()))));
        }
        kill_point(kKillMoveVerifying);
        auto copied = copy->counts();
        if (!copied) return std::unexpected(db_error_to_string(std::move(copied.error())));
        // All three numbers must agree. A copy with 499 photographs of a catalog with 500 is
        // refused here, before it can take the destination's name.
        if (copied->images != held->images || copied->folders != held->folders ||
            copied->collections != held->collections) {
            return std::unexpected(fmt::format(
                "the copy at {} holds {} photographs, {} folders and {} collections, but the "
                "catalog holds {}, {} and {}; the catalog was not moved",
                catalog::path_text(moving), copied->images, copied->folders, copied->collections,
                held->images, held->folders, held->collections));
        }
    }
    // Closed: the copy's write-ahead file is folded in and gone, so the one file moves.
    if (auto named = base::move_no_replace(moving, dest); !named) {
        if (named.error().code == EEXIST) {
            return std::unexpected(
                catalog::CatalogError::backup_target_exists(catalog::path_text(dest)).message());
        }
        return std::unexpected(fmt::format("the verified copy at {} could not take the name {}: "
                                           "{}; the catalog was not moved",
                                           catalog::path_text(moving), catalog::path_text(dest),
                                           named.error().message));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> move_catalog_body(const AppHooks& app, const std::string& dest,
                                                   const std::string& token) {
    auto current = active_catalog_path(app);
    if (!current) return std::unexpected(std::move(current.error()));
    const fs::path destination(dest);
    // Compared as resolved paths, so the active catalog is also recognised through a link or a
    // path with ".." in it. Left to the later test, it would be reported as a file in the way.
    if (same_place(destination, *current)) {
        return std::unexpected(std::string("That is where the catalog already is."));
    }
    return with_catalog_inner(app, [&](CatalogInner& inner) -> std::expected<void, std::string> {
        // The copy is read from the open catalog, which may not have been opened yet in this run.
        if (auto opened = ensure_catalog_open(app, inner); !opened) return opened;
        // A destination that is taken is refused before anything is written or journalled, so a
        // move's journal only ever names a destination that was free.
        if (entry_present(destination)) {
            return std::unexpected(
                catalog::CatalogError::backup_target_exists(catalog::path_text(destination))
                    .message());
        }
        // The copy holds what the write-ahead file still holds too: folded into the main file
        // first, and counted beside it when that cannot be done, so the total is never short.
        (void)inner.catalog->checkpoint();
        // With 40 MB in the main file and 2 MB left in the write-ahead file the total is 42 MB;
        // after a full checkpoint the second number is 0.
        const std::uint64_t total =
            file_size_or_zero(*current) + file_size_or_zero(fs::path(current->native() + "-wal"));
        auto report = byte_progress_callback(app, "move", token, total,
                                             "Copying the catalog to its new place");
        const catalog::CopyCancelCheck progress = [report, &app, &token](const fs::path& writing) {
            kill_point(kKillMoveCopying);
            const bool go_on = report(writing);
            // A test holds the copy here, after its progress report, until it is cancelled or
            // work queued against the catalog waits for the lock.
            hold_point(kKillMoveCopying, token, [&app] {
                return app.catalog && app.catalog->queued_waiting.load() > 0;
            });
            // Cancellation is asked again because the report's answer dates from before the hold
            // above.
            return go_on && !is_operation_canceled(token);
        };
        // A kill from here on leaves the unfinished copy under its work names at most (the next
        // start or the next move there removes it), or the verified copy at the destination,
        // which the next start makes the active catalog.
        const JournalScope journal(app_data_folder(app), kMovingCatalogJournal, destination);
        if (auto copied =
                copy_catalog_for_move(*inner.catalog, destination, progress, app_data_folder(app));
            !copied) {
            return copied;
        }
        kill_point(kKillMoveCopied);
        // The last point at which a cancellation counts. The copy already has its final name and
        // is complete, so it is kept and named in the text; the active catalog is unchanged.
        if (is_operation_canceled(token)) {
            return std::unexpected(fmt::format(
                "canceled; the verified copy is at {} and the catalog was not moved", dest));
        }
        auto canonical = canonical_path(destination);
        if (!canonical) return std::unexpected(std::move(canonical.error()));
        // From here on the new place is the active one, also if a later step fails. An error after
        // this line does not undo the move.
        if (auto active = set_active_catalog(app, inner, *canonical); !active) return active;
        kill_point(kKillMoveSwitched);
        // Opened anew, because set_active_catalog closed the old one. If this fails, no catalog is
        // open while the pointer already names the new file, and the old file keeps its name.
        auto reopened = catalog::Catalog::open_existing(*canonical);
        if (!reopened) return std::unexpected(db_error_to_string(std::move(reopened.error())));
        refresh_rendered_thumbnails_marker(*reopened);
        inner.catalog = std::move(*reopened);
        // The old file gives up its name only after the new one has opened and is in use, so a
        // usable catalog stays under a known name at each step.
        auto retired = set_catalog_aside(*current, ".moved-", unix_seconds_now());
        if (!retired) {
            // Answered as an error although the move took effect; the text therefore says which
            // part worked.
            return std::unexpected(fmt::format(
                "the catalog was copied and is now in use at its new place, but the old file "
                "could not be renamed: {}",
                retired.error().message));
        }
        if (debug_flag()) {
            emit_log(app, "debug",
                     fmt::format("catalog: moved {} to {}; the old file is {}",
                                 catalog::path_text(*current), catalog::path_text(*canonical),
                                 catalog::path_text(*retired)));
        }
        return {};
    });
}

std::expected<CatalogRestoreInfo, std::string> restore_catalog_body(const AppHooks& app,
                                                                    const std::string& source,
                                                                    const std::string& token,
                                                                    AfterCatalogSwitch after) {
    auto active = active_catalog_path(app);
    if (!active) return std::unexpected(std::move(active.error()));
    // The restored copy may give the same ids to other photographs.
    const std::uint64_t before = queued_catalog_generation(app);
    auto restored_body = with_catalog_inner(
        app, [&](CatalogInner& inner) -> std::expected<CatalogRestoreInfo, std::string> {
            if (inner.catalog) {
                // The write-ahead content belongs to the catalog that will be set aside. If it
                // cannot be folded in, the restore stops here with the catalog still open and no
                // file renamed.
                if (auto flushed = inner.catalog->checkpoint(); !flushed) {
                    return std::unexpected(db_error_to_string(std::move(flushed.error())));
                }
                // Closed before its files are renamed; an open connection would go on writing to
                // the set-aside file. Afterwards the catalog is opened again at its next use.
                inner.catalog.reset();
            }
            // Raised before the copying and kept also when the restore fails, so work queued
            // before this point is refused in both cases.
            inner.generation += 1;
            if (app.catalog) {
                app.catalog->generation.store(inner.generation, std::memory_order_release);
            }
            const fs::path canonical = canonical_or_same(*active);
            // The approval was given for the file that is being replaced. The restored one may
            // have an older schema, so its upgrade has to be asked about again; both spellings of
            // the path are removed.
            std::erase_if(inner.approved_upgrades, [&](const fs::path& approved) {
                return approved == canonical || approved == *active;
            });
            auto restored = restore_catalog_from_copy(&app, *active, fs::path(source), token);
            if (restored && debug_flag()) {
                emit_log(app, "debug",
                         fmt::format("catalog: restored {} from {} ({} photographs in {} "
                                     "folders); the previous file is {}",
                                     restored->path, source, restored->images, restored->folders,
                                     restored->replaced));
            }
            return restored;
        });
    // Called after the lock is released, whether the restore worked or not.
    if (after) after(app, before);
    return restored_body;
}

// The hooks may be null. The restore then runs without journal, work note or progress events, and
// a token serves for cancellation only.
std::expected<CatalogRestoreInfo, std::string> restore_catalog_from_copy(const AppHooks* app,
                                                                         const fs::path& active,
                                                                         const fs::path& source,
                                                                         const std::string& token) {
    if (same_place(source, active)) {
        return std::unexpected(
            std::string("That is the catalog itself; choose a copy to restore."));
    }
    // The version and the counts are read from the source before anything is written, so a file
    // that is no catalog is refused with nothing to clean up.
    auto version = catalog::catalog_schema_version(source);
    if (!version) return std::unexpected(db_error_to_string(std::move(version.error())));
    auto counts = catalog::catalog_file_counts(source);
    if (!counts) return std::unexpected(db_error_to_string(std::move(counts.error())));
    const std::int64_t seconds = unix_seconds_now();
    const fs::path staging = catalog_sibling(active, kRestoringSuffix);
    // Not overwritten and not removed: a file left by a failed restore was named to the user and
    // may be wanted.
    if (entry_present(staging)) {
        return std::unexpected(fmt::format(
            "an unfinished copy from an earlier restore is at {}; move it away and try again",
            catalog::path_text(staging)));
    }
    const std::optional<fs::path> app_data =
        app != nullptr ? app_data_folder(*app) : std::optional<fs::path>();

    // The copy is written and verified beside the catalog while the catalog keeps its name: a
    // kill here leaves the catalog as it was and the noted staging file, which the next start
    // removes. A failure hands the staging file to the user (the text names it), and the next
    // restore refuses until it is moved away.
    WorkPathNote note(app_data, staging);
    // Run at once. The function gathers the ways in which staging can fail, so that the note is
    // released in one place below.
    auto staged = [&]() -> std::expected<void, std::string> {
        catalog::CopyCancelCheck check;
        if (!token.empty() && app != nullptr) {
            check = byte_progress_callback(*app, "restore", token, file_size_or_zero(source),
                                           "Reading the copy into place");
        } else if (!token.empty()) {
            // Without hooks there is nowhere to send progress. With an empty token the check stays
            // empty, and the copy can be neither followed nor cancelled.
            check = [token](const fs::path&) { return !is_operation_canceled(token); };
        }
        if (auto copied = catalog::restore_catalog_copy(source, staging, check); !copied) {
            return std::unexpected(db_error_to_string(std::move(copied.error())));
        }
        auto recounted = catalog::catalog_file_counts(staging);
        if (!recounted) {
            return std::unexpected(fmt::format("the copy at {} does not read as a catalog: {}",
                                               catalog::path_text(staging),
                                               db_error_to_string(std::move(recounted.error()))));
        }
        if (recounted->images != counts->images || recounted->folders != counts->folders) {
            return std::unexpected(fmt::format(
                "the restored file holds {} photographs in {} folders but the copy holds {} in "
                "{}; it was left as {} and the current catalog was not changed",
                recounted->images, recounted->folders, counts->images, counts->folders,
                catalog::path_text(staging)));
        }
        return {};
    }();
    if (!staged) {
        // Released before returning, so the staging file stays for the user.
        note.release();
        return std::unexpected(std::move(staged.error()));
    }
    kill_point(kKillRestoreCopied);
    // The copy is verified: a crash from here on leaves it for the next start to put in place
    // once the catalog's name is free (the restore's journal takes over from the work note).
    const JournalScope journal(app_data, kRestoringCatalogJournal, active);
    // After the journal has been written, not before: a stop between the two lines must still find
    // a record of the staging file.
    note.release();

    const fs::path base = free_replaced_base(active, seconds);
    SetAsideList moved;
    std::string replaced;
    for (std::string_view suffix : kCompanionSuffixes) {
        const fs::path own(active.native() + std::string(suffix));
        // A companion that is not there is passed over. If the main file itself is missing, the
        // name of the replaced file stays empty and the restore goes on.
        if (!exists_followed(own)) continue;
        const fs::path aside(base.native() + std::string(suffix));
        if (auto done = base::move_no_replace(own, aside); !done) {
            const std::string what = suffix.empty() ? std::string("the current catalog")
                                                    : fmt::format("the catalog's {} file", suffix);
            return std::unexpected(put_back_set_aside(
                moved, fmt::format("{} could not be set aside: {}", what, done.error().message)));
        }
        // Noted only after the rename worked, so an undo touches just the files that were really
        // moved.
        moved.emplace_back(own, aside);
        if (suffix.empty()) replaced = catalog::path_text(aside);
    }
    kill_point(kKillRestoreSetAside);
    // The name has been freed just above, and the rename still refuses to replace. If another file
    // has taken it meanwhile, the set-aside files are put back where that is possible.
    if (auto placed = base::move_no_replace(staging, active); !placed) {
        return std::unexpected(put_back_set_aside(
            moved, fmt::format("the verified copy could not take the catalog's name: {}; it was "
                               "left as {} and the previous catalog was put back",
                               placed.error().message, catalog::path_text(staging))));
    }
    return CatalogRestoreInfo{
        catalog::path_text(active), counts->images,   counts->folders,
        std::move(replaced),        version->version, catalog::kCurrentSchemaVersion};
}

namespace {

// True when the two files read as catalogs holding the same numbers of rows.
bool same_counts(const fs::path& a, const fs::path& b) {
    // A file that cannot be read gives false, so the interrupted move is not finished on a guess.
    auto first = catalog::catalog_file_counts(a);
    auto second = catalog::catalog_file_counts(b);
    return first && second && first->images == second->images &&
           first->folders == second->folders && first->collections == second->collections;
}

// A move whose process is gone: its unfinished copies go (a copy from before "<dest>.moving" was
// the work name included); a copy that was verified and took the destination's name before the
// switch becomes the active catalog, and the old file is set aside as after a move.
void clean_interrupted_move(const fs::path& app_data, std::vector<std::string>& notes) {
    const fs::path file = app_data / std::string(kMovingCatalogJournal);
    if (!entry_present(file)) return;
    const auto journal = read_work_journal(app_data, kMovingCatalogJournal);
    // The journal's process is still there, so the move may be running and its files are left
    // alone. A journal that cannot be read names no files and is only removed at the end.
    if (journal && base::process_exists(journal->pid)) return;
    if (journal) {
        const fs::path& dest = journal->path;
        const fs::path moving(dest.native() + std::string(kMovingSuffix));
        for (const fs::path& work :
             {catalog::partial_copy_path(dest), catalog::partial_copy_path(moving), moving}) {
            if (!is_regular_file_not_followed(work)) continue;
            for (const fs::path& gone : remove_copy_file(work)) {
                // The removal also lists companions; only the work file itself gets a note, so
                // each copy is mentioned once.
                if (gone != work) continue;
                notes.push_back(fmt::format(
                    "catalog: removed {}, the unfinished copy of a move that did not finish",
                    catalog::path_text(gone)));
            }
        }
        const fs::path old = read_active_catalog_pointer(app_data);
        // The move is finished only for a closed, complete file: no pages waiting in a "-wal", no
        // rollback journal, not already the active catalog, and the same counts as the old one. If
        // one test fails, the destination stays as an ordinary file and the pointer is not
        // changed.
        if (is_regular_file_not_followed(dest) && !holds_wal_pages(dest) &&
            !entry_present(fs::path(dest.native() + "-journal")) &&
            canonical_or_same(old) != canonical_or_same(dest) && same_counts(old, dest)) {
            const fs::path canonical = canonical_or_same(dest);
            // The pointer changes before the old file is renamed, as in an uninterrupted move. A
            // stop between the two leaves the pointer on a complete catalog.
            if (base::write_file_atomic(app_data / std::string(kActiveCatalogFile),
                                        catalog::path_text(canonical))) {
                remember_recent_catalog(app_data, canonical);
                auto retired = set_catalog_aside(old, ".moved-", unix_seconds_now());
                notes.push_back(fmt::format(
                    "catalog: finished the move of {} to {} that a stop interrupted; {}",
                    catalog::path_text(old), catalog::path_text(canonical),
                    retired ? fmt::format("the old file is {}", catalog::path_text(*retired))
                            : fmt::format("the old file stays where it was ({})",
                                          retired.error().message)));
            }
        }
    }
    remove_work_journal(app_data, kMovingCatalogJournal);
}

// A restore whose process is gone: once the catalog's name is free (the previous file already
// set aside) its verified copy takes the name; while the catalog is still at its name the restore
// never happened and nobody was told of its copy, so the copy goes.
void finish_interrupted_restore(const fs::path& app_data, std::vector<std::string>& notes) {
    const fs::path file = app_data / std::string(kRestoringCatalogJournal);
    if (!entry_present(file)) return;
    const auto journal = read_work_journal(app_data, kRestoringCatalogJournal);
    if (journal && base::process_exists(journal->pid)) return;
    // The main file is the first to be set aside, so while something is at this name the old
    // catalog has not been moved, or has been put back.
    if (journal && entry_present(journal->path)) {
        const fs::path staging = catalog_sibling(journal->path, kRestoringSuffix);
        if (is_regular_file_not_followed(staging) && !remove_copy_file(staging).empty()) {
            notes.push_back(
                fmt::format("catalog: removed {}, the copy of a restore that did not "
                            "finish (the catalog was left as it was)",
                            catalog::path_text(staging)));
        }
    } else if (journal) {
        const fs::path& active = journal->path;
        const fs::path staging = catalog_sibling(active, kRestoringSuffix);
        // The main file is gone but a companion remains: the setting aside stopped halfway. SQLite
        // would take an old "-wal" for a part of the restored file, so the copy must not go in
        // beside it.
        const bool companions = entry_present(fs::path(active.native() + "-wal")) ||
                                entry_present(fs::path(active.native() + "-shm"));
        if (companions || !is_regular_file_not_followed(staging) || holds_wal_pages(staging) ||
            !catalog::catalog_file_counts(staging)) {
            return;  // the catalog stays closed and names the files (ensure_catalog_open)
        }
        // Both returns here keep the journal, so the next start looks at this restore again.
        if (!base::move_no_replace(staging, active)) return;
        // Counting the rows above opened the staging file and may have left companions under its
        // old name, which the rename did not take along.
        remove_idle_companions(staging);
        notes.push_back(
            fmt::format("catalog: finished the restore of {} that a stop "
                        "interrupted; the verified copy took the catalog's name",
                        catalog::path_text(active)));
    }
    remove_work_journal(app_data, kRestoringCatalogJournal);
}

}  // namespace

std::vector<std::string> finish_interrupted_catalog_work(const fs::path& app_data) {
    std::vector<std::string> notes;
    // The move is handled before the general sweep of noted work paths, so that its copies are
    // removed with a note that says which work they belonged to.
    clean_interrupted_move(app_data, notes);
    for (const fs::path& left : remove_left_work_paths(app_data)) {
        notes.push_back(fmt::format("removed {}, left by a copy that did not finish",
                                    catalog::path_text(left)));
    }
    // Said at once; the catalog stays closed (ensure_catalog_open).
    if (auto unfinished = recovery::unfinished_restore_text(app_data)) notes.push_back(*unfinished);
    // Comes last, after the text about an unfinished restore has been asked for, because this step
    // can rename the copy into place and remove the journal.
    finish_interrupted_restore(app_data, notes);
    return notes;
}

}  // namespace tervix::app
