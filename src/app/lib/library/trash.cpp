// The per-folder photo trash: manifest files, moves in and out, and read-only lookups.

#include "app/lib/library/trash.h"

#include "base/text.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "app/lib/frame/kill_points.h"
#include "app/lib/library/list_orders.h"
#include "app/lib/library/trash_lookup.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/json_files.h"
#include "catalog/path_text.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

std::string show(const fs::path& p) {
    return catalog::path_text(p);
}

// Seconds since the Unix epoch; a clock set before 1970 gives 0 rather than a negative time.
int64_t trash_now_seconds() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    return s < 0 ? 0 : static_cast<int64_t>(s);
}

// True for anything stat can reach, folders included. Links are followed, so a link whose target
// is gone counts as absent.
bool path_exists(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// A text whose file-name component is the whole text: no separator, not empty, "." or "..".
bool is_plain_trash_name(std::string_view name) {
    // File names read from a manifest are joined to the trash folder, so a separator or ".." would
    // lead out of it. A NUL byte would cut the path short once it is passed on as a C string.
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Only a regular file (links followed) holds a trashed photograph; a folder or a device of that
// name does not.
bool holds_trashed_file(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

fs::path manifest_path(const fs::path& trash) {
    return trash / std::string(trash::kManifestName);
}

// The file-name component of a path as text, empty when it has none ("a/", "a/..").
std::string file_name_text(const fs::path& p) {
    std::string name = p.filename().string();
    return name == "." || name == ".." ? std::string() : name;
}

// Reads M without side effects: any failure is an empty manifest.
trash::Manifest read_manifest_leniently(const fs::path& trash) {
    // Used by checks that must leave the folder as it is: unlike load_trash_manifest, it makes no
    // preserved copy of a damaged manifest.
    auto bytes = base::read_regular_file_limited(manifest_path(trash), trash::kMaxManifestBytes);
    if (!bytes) return {};
    auto parsed = trash::parse(*bytes);
    return parsed ? std::move(*parsed) : trash::Manifest{};
}

// With stem "a", extension "jpg" and n 2 this gives "a (2).jpg"; without an extension, "a (2)".
std::string numbered_name(std::string_view stem, std::optional<std::string_view> ext, int64_t n) {
    return ext ? fmt::format("{} ({}).{}", stem, n, *ext) : fmt::format("{} ({})", stem, n);
}

// Splits at the last dot: "a.tar.gz" gives "a.tar" and "gz". A leading dot does not count, so
// ".hidden" has no extension, while "a." has an empty one and keeps its dot when numbered. The
// parts are views into `name` and must not outlive it.
std::pair<std::string_view, std::optional<std::string_view>> split_name(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

// For a move that succeeded while the write confirming it failed. The entry on disk is then still
// pending with its file in the trash, which is the state settle_pending_entries confirms on the
// next put back.
std::string trash_move_index_pending_message(const fs::path& former, const fs::path& in_trash,
                                             std::string_view error) {
    return fmt::format(
        "{} moved to {}. Index update pending: {}. The index lists the move as pending and Put "
        "Back completes it",
        show(former), show(in_trash), error);
}

std::string put_back_index_pending_message(const fs::path& restored, std::string_view error) {
    return fmt::format("{} is back in its folder. Index update pending: {}", show(restored), error);
}

// --- Manifest files ----------------------------------------------------------------------------

std::expected<trash::Manifest, std::string> load_trash_manifest(const fs::path& trash) {
    fs::path m = manifest_path(trash);
    auto bytes = base::read_regular_file_limited(m, trash::kMaxManifestBytes);
    if (bytes) {
        auto parsed = trash::parse(*bytes);
        if (parsed) return parsed;
        // An unparsable manifest is an error, not an empty one: going on would let the next write
        // replace the record of where the trashed files came from. Its bytes are preserved first
        // so it can be repaired.
        auto copy = base::preserve_damaged_copy(m);
        if (!copy) return std::unexpected(copy.error().text());
        return std::unexpected(
            fmt::format("{} needs repair: {}. Original bytes are preserved at {}", show(m),
                        parsed.error(), show(*copy)));
    }
    int err = bytes.error().code;
    // No manifest normally means an empty trash, ENOTDIR covering a path whose parent is not a
    // folder. A leftover .broken copy shows that there was an index, so that case is refused until
    // it is repaired.
    if (err == ENOENT || err == ENOTDIR) {
        std::error_code ec;
        for (fs::directory_iterator it(trash, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            // The prefix "manifest.json." is 14 characters long. It may share its last dot with
            // the suffix, so "manifest.json.broken" matches as well as "manifest.json.1.broken".
            if (name.size() >= 14 && name.starts_with("manifest.json.") &&
                name.ends_with(".broken"))
                return std::unexpected(
                    fmt::format("{} needs repair from its .broken copy", show(m)));
        }
        return trash::Manifest{};
    }
    return std::unexpected(fmt::format("cannot read {}: {}", show(m), std::strerror(err)));
}

// For lookups where an unusable manifest may count as empty. It still goes through
// load_trash_manifest, so a damaged manifest gets its preserved copy. Do not write the result
// back, as the error that would have stopped the write is gone.
trash::Manifest read_trash_manifest_or_empty(const fs::path& trash) {
    auto m = load_trash_manifest(trash);
    return m ? std::move(*m) : trash::Manifest{};
}

std::expected<void, std::string> write_trash_manifest(const fs::path& trash,
                                                      const trash::Manifest& manifest) {
    auto saved = base::save_json_keeping_good(manifest_path(trash), trash::serialize(manifest));
    if (!saved) return std::unexpected(saved.error().text());
    return {};
}

namespace {

// The files whose temporaries a manifest write leaves: the manifest and its last-good copy.
bool is_manifest_file(std::string_view file) {
    const std::string manifest(trash::kManifestName);
    return file == manifest || file == manifest + ".good";
}

}  // namespace

std::size_t remove_stale_manifest_temporaries(const fs::path& trash) {
    return base::remove_stale_sibling_temps(trash, "tmp", &is_manifest_file);
}

// --- Moves -------------------------------------------------------------------------------------

std::unique_lock<std::mutex> lock_trash_folder(const fs::path& trash) {
    // One mutex per trash folder, kept for the life of the process (one per folder ever touched).
    static std::mutex registry_lock;
    static std::map<std::string, std::unique_ptr<std::mutex>> folders;
    std::error_code ec;
    // Resolves links and ".." for the part of the path that exists, so two spellings of one folder
    // share a mutex even before the folder is made. If that fails, the path is only normalized as
    // text.
    fs::path key = fs::weakly_canonical(fs::absolute(trash, ec), ec);
    if (ec) key = trash.lexically_normal();
    std::mutex* folder_lock;
    {
        // The registry is locked just long enough to find or make the folder's mutex. Waiting for
        // that mutex happens after the block, so a long batch in one folder does not hold up the
        // others.
        std::lock_guard<std::mutex> guard(registry_lock);
        auto& slot = folders[key.string()];
        if (!slot) slot = std::make_unique<std::mutex>();
        folder_lock = slot.get();
    }
    // The mutex is not recursive: a thread that holds this lock must not call a function that
    // takes it for the same folder.
    return std::unique_lock<std::mutex>(*folder_lock);
}

namespace {

// A name free in the trash folder and not among `taken` (names given out but not yet used).
std::string free_trash_name(const fs::path& trash, std::string_view name,
                            const std::set<std::string, std::less<>>& taken) {
    // Both tests are needed: a batch picks all its names before the first file moves, so names
    // already given out cannot be seen on disk yet.
    auto is_free = [&](const std::string& candidate) {
        return !taken.contains(candidate) && !path_exists(trash / candidate);
    };
    if (is_free(std::string(name))) return std::string(name);
    auto [stem, ext] = split_name(name);
    // Numbering starts at 2, the unnumbered file being the first: with "a.jpg" and "a (2).jpg"
    // taken, the answer is "a (3).jpg".
    for (int n = 2; n <= trash::kMaxNumberedName; ++n) {
        std::string candidate = numbered_name(stem, ext, n);
        if (is_free(candidate)) return candidate;
    }
    std::string last = numbered_name(stem, ext, trash_now_seconds());
    // The unchecked last-resort name is taken too: count on from it rather than replace a file.
    auto [last_stem, last_ext] = split_name(last);
    // Copied because last_stem and last_ext are views into `last`, which the loop overwrites.
    const std::string base_stem(last_stem);
    const std::optional<std::string> base_ext =
        last_ext ? std::optional<std::string>(*last_ext) : std::nullopt;
    // If "a (1700000000).jpg" is taken, the next tries are "a (1700000000)-2.jpg", then "a
    // (1700000000)-3.jpg", until one is free.
    for (int64_t n = 2; !is_free(last); ++n)
        last = base_ext ? fmt::format("{}-{}.{}", base_stem, n, *base_ext)
                        : fmt::format("{}-{}", base_stem, n);
    return last;
}

}  // namespace

// Looks at the disk alone, so names given out but not yet used are not taken into account;
// free_trash_name does that for moves.
std::string unique_trash_name(const fs::path& trash, std::string_view name) {
    if (!path_exists(trash / std::string(name))) return std::string(name);
    auto [stem, ext] = split_name(name);
    for (int n = 2; n <= trash::kMaxNumberedName; ++n) {
        std::string candidate = numbered_name(stem, ext, n);
        if (!path_exists(trash / candidate)) return candidate;
    }
    return numbered_name(stem, ext, trash_now_seconds());
}

// Decides whether an entry survives settling. Confirmed entries and those of other photographs are
// kept unexamined; a pending one of this photograph is kept if its file reached the trash. A move
// cut short before the file arrived therefore leaves no trace.
bool keeps_trash_entry(const fs::path& trash, std::string_view image_id, const TrashEntry& entry) {
    if (!entry.pending || entry.image_id != image_id) return true;
    return is_plain_trash_name(entry.file) && holds_trashed_file(trash / entry.file);
}

std::vector<std::string> settle_pending_entries(trash::Manifest& manifest, const fs::path& trash,
                                                std::string_view image_id) {
    // The erase comes first, so every pending entry of this photograph that the loop below still
    // meets has its file in the trash and may be confirmed. Only the manifest in memory changes;
    // writing it is up to the caller.
    std::erase_if(manifest.items,
                  [&](const TrashEntry& e) { return !keeps_trash_entry(trash, image_id, e); });
    std::vector<std::string> confirmed;
    for (TrashEntry& e : manifest.items) {
        if (e.pending && e.image_id == image_id) {
            e.pending = false;
            confirmed.push_back(e.file);
        }
    }
    return confirmed;
}

// Gives the other entries of the photograph ids of their own, so that a lookup by image id finds
// just the entry at `keep`. Their files stay in the trash and stay listed. With id "x" and entries
// 0, 2 and 5, keeping 5, entry 0 becomes "x~replaced1" and entry 2 "x~replaced2".
void retire_older_entries(std::vector<TrashEntry>& entries, std::string_view image_id,
                          size_t keep) {
    int64_t k = 1;
    auto taken = [&](const std::string& id) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const TrashEntry& e) { return e.image_id == id; });
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i == keep || entries[i].image_id != image_id) continue;
        std::string retired;
        // Skips numbers used by earlier moves: if "x~replaced1" is already listed, the next
        // retired entry becomes "x~replaced2".
        do {
            retired = fmt::format("{}~replaced{}", image_id, k++);
        } while (taken(retired));
        entries[i].image_id = retired;
    }
}

// A cheap look without the folder lock or any write; the answer can be out of date by the time the
// caller acts, so finish_pending_trash_entries reads the manifest again under the lock.
bool has_pending_trash_entries(const fs::path& trash) {
    const trash::Manifest manifest = read_manifest_leniently(trash);
    return std::ranges::any_of(manifest.items, [](const TrashEntry& e) { return e.pending; });
}

// Clears up after moves that were cut short. Pending entries without a file are dropped, and for
// each photograph the newest pending one is shown to `confirm`. Yes makes it the photograph's
// entry, no leaves it pending, and an error is noted while the other photographs go on.
PendingTrashSettled finish_pending_trash_entries(const fs::path& trash,
                                                 const ConfirmTrashedEntry& confirm) {
    PendingTrashSettled settled;
    auto folder_lock = lock_trash_folder(trash);
    auto loaded = load_trash_manifest(trash);
    if (!loaded) {
        settled.problems.push_back(loaded.error());
        return settled;
    }
    trash::Manifest manifest = std::move(*loaded);
    // Entries whose file never arrived go; of the others, each photograph's newest pending entry
    // is the one its catalog row is asked about.
    std::map<std::string, size_t> newest;
    // Must run before `newest` is filled, because that map holds positions in the list and an
    // erase would shift them.
    std::erase_if(manifest.items, [&](const TrashEntry& e) {
        const bool arrived = keeps_trash_entry(trash, e.image_id, e);
        if (!arrived) ++settled.dropped;
        return !arrived;
    });
    for (size_t i = 0; i < manifest.items.size(); ++i) {
        const TrashEntry& e = manifest.items[i];
        if (!e.pending) continue;
        auto [it, fresh] = newest.try_emplace(e.image_id, i);
        // On equal times the later position wins: entries 1 and 4, both trashed at 50, leave 4 as
        // the newest.
        if (!fresh && manifest.items[it->second].trashed_at <= e.trashed_at) it->second = i;
    }
    for (const auto& [id, chosen] : newest) {
        // Called with the folder lock held, so the callback must not move files in or out of this
        // same trash.
        auto accepted = confirm(manifest.items[chosen]);
        if (!accepted) {
            settled.problems.push_back(accepted.error());
            continue;
        }
        if (!*accepted) continue;
        // All entries of the photograph are confirmed, not just the chosen one, since each has its
        // file in the trash. Retiring only renames ids, so the positions in `newest` stay valid
        // for the photographs still to come.
        for (TrashEntry& e : manifest.items)
            if (e.image_id == id) e.pending = false;
        retire_older_entries(manifest.items, id, chosen);
        ++settled.confirmed;
    }
    // Without a confirmed or dropped entry the list is unchanged, so the file is not rewritten.
    if (settled.confirmed == 0 && settled.dropped == 0) return settled;
    if (auto w = write_trash_manifest(trash, manifest); !w) settled.problems.push_back(w.error());
    return settled;
}

// Moves one file in three steps: write a pending entry, move the file, write the entry as
// confirmed. If the program stops in between, the manifest already names the file and its old
// place, and whether it arrived shows which way to settle the entry. Moving first could leave a
// file in the trash that no entry explains.
std::expected<TrashMoveOutcome, std::string> move_to_trash(const fs::path& path,
                                                           std::string_view image_id) {
    if (!path_exists(path)) return std::unexpected(fmt::format("{} is not there", show(path)));
    fs::path folder = path.parent_path();
    if (folder.empty())
        return std::unexpected(fmt::format("{} has no folder to put a trash beside", show(path)));
    fs::path trash = folder / std::string(trash::kFolderName);
    std::error_code ec;
    fs::create_directories(trash, ec);
    if (ec)
        return std::unexpected(
            fmt::format("cannot make {}: {}", show(trash), std::strerror(ec.value())));
    std::string name = file_name_text(path);
    if (name.empty() || !base::is_valid_utf8(name))
        return std::unexpected(fmt::format("{} has no file name", show(path)));
    // Held until the return, so that no other call in this process picks the same name or writes
    // the manifest between this read and the last write.
    auto folder_lock = lock_trash_folder(trash);

    std::string trash_name = free_trash_name(trash, name, {});
    fs::path target = trash / trash_name;

    auto loaded = load_trash_manifest(trash);
    if (!loaded) return std::unexpected(loaded.error());
    // A copy taken before settling, so that a failed move can put back the list as it was read.
    const trash::Manifest previous = *loaded;
    trash::Manifest next = std::move(*loaded);
    // Leftovers of an earlier attempt are settled before the new entry is added; afterwards the
    // new entry would itself look like a move whose file never arrived and be erased.
    settle_pending_entries(next, trash, image_id);
    next.items.push_back(
        TrashEntry{trash_name, show(path), std::string(image_id), trash_now_seconds(), true});
    if (auto w = write_trash_manifest(trash, next); !w) return std::unexpected(w.error());
    kill_point(kKillTrashPendingWritten);

    if (auto moved = base::move_no_replace(path, target); !moved) {
        // The file is still in its old place, so this is a plain failure once the old list is back
        // on disk. If even that write fails, the text says so; the entry left pending has no file
        // and is dropped when next settled.
        const std::string& why = moved.error().message;
        if (auto back = write_trash_manifest(trash, previous); !back)
            return std::unexpected(
                fmt::format("{}: {}. The index still notes the move as pending: {}", show(path),
                            why, back.error()));
        return std::unexpected(fmt::format("{}: {}", show(path), why));
    }
    kill_point(kKillTrashMoved);

    // Nothing was added or erased since the new entry was appended, so it is still the last one.
    size_t keep = next.items.size() - 1;
    retire_older_entries(next.items, image_id, keep);
    next.items[keep].pending = false;
    // From here the answer is success, because the file has moved. A failed write only adds a
    // note; reporting an error would suggest that the photograph is still in its folder.
    TrashMoveOutcome outcome{target, std::nullopt};
    if (auto w = write_trash_manifest(trash, next); !w)
        outcome.index_note = trash_move_index_pending_message(path, target, w.error());
    return outcome;
}

namespace {
// Atomic because put backs may read it on other threads while it is set. Callers load it once into
// a local, so the pointer they test is the one they call.
std::atomic<PutBackHook> g_put_back_hook{nullptr};
}  // namespace

void set_put_back_hook(PutBackHook hook) {
    g_put_back_hook.store(hook);
}

// Reverses move_to_trash for the photograph that belongs at `destination`. The trash folder is
// derived from the destination's parent, the entry is found by image id, and the destination
// decides the restored name: a file kept as "a (2).jpg" goes back as "a.jpg" if that was asked
// for.
std::expected<PutBackOutcome, std::string> put_back_from_trash(const fs::path& destination,
                                                               std::string_view image_id) {
    fs::path folder = destination.parent_path();
    if (folder.empty())
        return std::unexpected(fmt::format("{} has no trash beside it", show(destination)));
    fs::path trash = folder / std::string(trash::kFolderName);
    auto folder_lock = lock_trash_folder(trash);
    auto loaded = load_trash_manifest(trash);
    if (!loaded) return std::unexpected(loaded.error());
    trash::Manifest manifest = std::move(*loaded);
    // Lets a photograph whose move was never confirmed be put back too, as long as its file is in
    // the trash. The confirmed names then serve as a preference among its entries.
    std::vector<std::string> confirmed = settle_pending_entries(manifest, trash, image_id);

    const std::span<const TrashEntry> items(manifest.items);
    auto of_image = [&](const TrashEntry& e) { return e.image_id == image_id; };
    std::optional<size_t> chosen = match_trash_entry(items, of_image);
    if (!chosen) return std::unexpected(fmt::format("nothing in {} is {}", show(trash), image_id));
    chosen = newest_trash_entry_preferring(items, of_image, confirmed, *chosen);
    const std::string file = manifest.items[*chosen].file;
    if (!is_plain_trash_name(file))
        return std::unexpected(
            fmt::format("invalid trash entry file name: {}", show(manifest_path(trash))));
    fs::path source = trash / file;
    if (!path_exists(source))
        return std::unexpected(fmt::format("{} is no longer in the trash", file));
    // Gives a clear message for the usual conflict. The move itself also refuses to replace, which
    // covers a file that appears after this check.
    if (path_exists(destination))
        return std::unexpected(fmt::format(
            "{} already exists. Move it aside first, or take the file out of {} yourself.",
            show(destination), show(trash)));
    // Runs after the checks and before the move, so it may be called for a destination that the
    // file then fails to reach.
    if (PutBackHook hook = g_put_back_hook.load()) hook(destination);
    if (auto moved = base::move_no_replace(source, destination); !moved)
        return std::unexpected(
            fmt::format("{} could not go back to {}: {}. If the folder it came from is gone, "
                        "recreate it or take "
                        "the file out of {} yourself.",
                        show(source), show(destination), moved.error().message, show(trash)));
    kill_point(kKillPutBackMoved);

    // Retire first, erase second: `chosen` is a position in the list and holds only until the
    // erase. Any older copies stay in the trash under retired ids.
    retire_older_entries(manifest.items, image_id, *chosen);
    manifest.items.erase(manifest.items.begin() + static_cast<std::ptrdiff_t>(*chosen));
    PutBackOutcome outcome{destination, std::nullopt};
    if (auto w = write_trash_manifest(trash, manifest); !w)
        outcome.index_note = put_back_index_pending_message(destination, w.error());
    return outcome;
}

// --- Batches -----------------------------------------------------------------------------------

namespace {

// The entries of one manifest by image id, with entries dropped since the read marked, so that
// settling, retiring and choosing cost the photograph's own entries, not the whole manifest.
class IndexedManifest {
public:
    // Sets up three parallel records: the list, a dropped flag for each position, and the
    // positions by image id. Positions never shift, because entries are marked rather than erased,
    // so callers may keep them for the whole batch.
    explicit IndexedManifest(trash::Manifest manifest) : manifest_(std::move(manifest)) {
        dropped_.assign(manifest_.items.size(), false);
        for (size_t i = 0; i < manifest_.items.size(); ++i)
            by_id_[manifest_.items[i].image_id].push_back(i);
    }

    // The reference lasts until the next add, which may reallocate the list. Changing image_id
    // through it would leave the id index behind; retire_others updates both.
    TrashEntry& at(size_t i) { return manifest_.items[i]; }
    // The live entries of the photograph, in manifest order.
    std::vector<size_t> of(const std::string& id) const {
        std::vector<size_t> live;
        if (auto it = by_id_.find(id); it != by_id_.end())
            for (size_t i : it->second)
                if (!dropped_[i]) live.push_back(i);
        return live;
    }
    // The position is recorded before the entry is moved into the list, while its id can still be
    // read and the list size is still the new position.
    size_t add(TrashEntry entry) {
        by_id_[entry.image_id].push_back(manifest_.items.size());
        manifest_.items.push_back(std::move(entry));
        dropped_.push_back(false);
        return manifest_.items.size() - 1;
    }
    void drop(size_t i) { dropped_[i] = true; }

    // settle_pending_entries for one photograph; answers the files it confirmed.
    std::vector<std::string> settle(const fs::path& trash, const std::string& id) {
        std::vector<std::string> confirmed;
        // of() answers a copy of the positions, so dropping entries inside the loop does not
        // disturb it.
        for (size_t i : of(id)) {
            TrashEntry& e = manifest_.items[i];
            if (!e.pending) continue;
            if (keeps_trash_entry(trash, id, e)) {
                e.pending = false;
                confirmed.push_back(e.file);
            } else {
                drop(i);
            }
        }
        return confirmed;
    }
    // retire_older_entries for one photograph, keeping entry `keep`.
    void retire_others(const std::string& id, size_t keep) {
        int64_t k = 1;
        for (size_t i : of(id)) {
            if (i == keep) continue;
            std::string retired;
            do {
                retired = fmt::format("{}~replaced{}", id, k++);
            } while (!of(retired).empty());
            manifest_.items[i].image_id = retired;
            by_id_[retired].push_back(i);
        }
        // The renamed entries now stand under their retired ids and must leave this list, or a
        // later lookup of the photograph would still find them.
        auto& own = by_id_[id];
        std::erase_if(own, [&](size_t i) { return i != keep; });
    }
    // The manifest without the dropped entries.
    trash::Manifest live() const {
        // Built anew for each write. The note is carried over and the order kept, so dropping
        // entries changes nothing else in the file.
        trash::Manifest out;
        out.note = manifest_.note;
        out.items.reserve(manifest_.items.size());
        for (size_t i = 0; i < manifest_.items.size(); ++i)
            if (!dropped_[i]) out.items.push_back(manifest_.items[i]);
        return out;
    }

private:
    trash::Manifest manifest_;
    std::vector<bool> dropped_;
    std::unordered_map<std::string, std::vector<size_t>> by_id_;
};

}  // namespace

// The steps of move_to_trash for many files of one folder with two manifest writes in all: every
// entry is written as pending, the files move one by one, then the outcome of all is written.
// `out` matches `items` by position, and one item's failure does not stop the others unless the
// folder or its manifest is unusable. The callbacks run under the folder lock and must not take it
// again.
std::vector<std::expected<TrashMoveOutcome, std::string>> move_batch_to_trash(
    const fs::path& folder, std::span<const TrashBatchItem> items, const TrashBatchMoved& moved,
    const TrashBatchGate& gate) {
    using Outcome = std::expected<TrashMoveOutcome, std::string>;
    // Each slot starts as an empty error and is filled on one of the roads below.
    std::vector<Outcome> out(items.size(), Outcome(std::unexpect));
    std::vector<size_t> going;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!path_exists(items[i].path)) {
            out[i] = std::unexpected(fmt::format("{} is not there", show(items[i].path)));
        } else if (folder.empty()) {
            out[i] = std::unexpected(
                fmt::format("{} has no folder to put a trash beside", show(items[i].path)));
        } else {
            going.push_back(i);
        }
    }
    if (going.empty()) return out;
    const fs::path trash = folder / std::string(trash::kFolderName);
    std::error_code ec;
    fs::create_directories(trash, ec);
    // For failures that concern the whole folder. Items that already failed for a reason of their
    // own are no longer in `going` and keep their message.
    auto fail_all = [&](const std::string& text) {
        for (size_t i : going) out[i] = std::unexpected(text);
        going.clear();
    };
    if (ec) {
        fail_all(fmt::format("cannot make {}: {}", show(trash), std::strerror(ec.value())));
        return out;
    }
    std::erase_if(going, [&](size_t i) {
        std::string name = file_name_text(items[i].path);
        if (!name.empty() && base::is_valid_utf8(name)) return false;
        out[i] = std::unexpected(fmt::format("{} has no file name", show(items[i].path)));
        return true;
    });
    if (going.empty()) return out;
    auto folder_lock = lock_trash_folder(trash);

    auto loaded = load_trash_manifest(trash);
    if (!loaded) {
        fail_all(loaded.error());
        return out;
    }
    IndexedManifest index(std::move(*loaded));
    // Names handed out in this batch. Two items may ask for the same name before either file is in
    // the trash, and the disk alone would not show the clash.
    std::set<std::string, std::less<>> given;
    std::vector<size_t> entry_of(items.size(), 0);
    std::vector<fs::path> target_of(items.size());
    // One time for the whole batch, so its entries are equally new and ties are settled by the
    // other rules of choice.
    const int64_t now = trash_now_seconds();
    for (size_t i : going) {
        index.settle(trash, items[i].image_id);
        std::string name = free_trash_name(trash, file_name_text(items[i].path), given);
        given.insert(name);
        target_of[i] = trash / name;
        entry_of[i] = index.add(
            TrashEntry{std::move(name), show(items[i].path), items[i].image_id, now, true});
    }
    // Nothing has moved yet, so a failure here fails the items without anything to undo on disk.
    if (auto w = write_trash_manifest(trash, index.live()); !w) {
        fail_all(w.error());
        return out;
    }
    kill_point(kKillTrashPendingWritten);

    // The messages wait until after the last write, because their wording depends on whether the
    // pending entries could be taken out of the manifest.
    std::vector<std::pair<size_t, std::string>> not_moved;  // (item, why)
    std::vector<size_t> done;
    for (size_t i : going) {
        // Asked before each file; a text means do not move this one. The gate is asked again for
        // the next item, so one refusal does not end the batch by itself.
        if (std::optional<std::string> why = gate ? gate() : std::nullopt) {
            index.drop(entry_of[i]);
            out[i] = std::unexpected(std::move(*why));
            continue;
        }
        if (auto m = base::move_no_replace(items[i].path, target_of[i]); !m) {
            index.drop(entry_of[i]);
            not_moved.emplace_back(i, m.error().message);
            continue;
        }
        kill_point(kKillTrashMoved);
        done.push_back(i);
        if (moved) moved(i);
    }
    // Older entries are retired only for files that really moved. After a failed move the
    // photograph keeps its earlier entry under its own id, and that copy can still be put back.
    for (size_t i : done) {
        index.retire_others(items[i].image_id, entry_of[i]);
        index.at(entry_of[i]).pending = false;
    }
    // Written even when no file moved, to remove the pending entries noted above.
    auto confirmed = write_trash_manifest(trash, index.live());
    for (const auto& [i, why] : not_moved) {
        out[i] = std::unexpected(
            confirmed ? fmt::format("{}: {}", show(items[i].path), why)
                      : fmt::format("{}: {}. The index still notes the move as pending: {}",
                                    show(items[i].path), why, confirmed.error()));
    }
    // These files are in the trash whatever the write did, so they succeed, with a note when the
    // manifest still shows them as pending.
    for (size_t i : done) {
        TrashMoveOutcome outcome{target_of[i], std::nullopt};
        if (!confirmed)
            outcome.index_note =
                trash_move_index_pending_message(items[i].path, target_of[i], confirmed.error());
        out[i] = std::move(outcome);
    }
    return out;
}

// put_back_from_trash for many photographs of one folder, with one read and one write of the
// manifest. Each item changes the index in memory, so a later item with the same image id no
// longer finds the entry just restored. The callbacks and the hook run with the folder lock held.
std::vector<std::expected<PutBackOutcome, std::string>> put_back_batch_from_trash(
    const fs::path& folder, std::span<const TrashBatchItem> items, const TrashBatchMoved& moved,
    const TrashBatchGate& gate) {
    using Outcome = std::expected<PutBackOutcome, std::string>;
    std::vector<Outcome> out(items.size(), Outcome(std::unexpect));
    if (folder.empty()) {
        for (size_t i = 0; i < items.size(); ++i)
            out[i] = std::unexpected(fmt::format("{} has no trash beside it", show(items[i].path)));
        return out;
    }
    const fs::path trash = folder / std::string(trash::kFolderName);
    auto folder_lock = lock_trash_folder(trash);
    auto loaded = load_trash_manifest(trash);
    if (!loaded) {
        for (Outcome& o : out) o = std::unexpected(loaded.error());
        return out;
    }
    IndexedManifest index(std::move(*loaded));
    std::vector<size_t> done;
    for (size_t i = 0; i < items.size(); ++i) {
        const fs::path& destination = items[i].path;
        const std::string& id = items[i].image_id;
        const std::vector<std::string> confirmed = index.settle(trash, id);
        const std::vector<size_t> own = index.of(id);
        if (own.empty()) {
            out[i] = std::unexpected(fmt::format("nothing in {} is {}", show(trash), id));
            continue;
        }
        // The newest; on equal times one just confirmed; then the later one.
        auto preferred = [&](size_t e) {
            return std::find(confirmed.begin(), confirmed.end(), index.at(e).file) !=
                   confirmed.end();
        };
        size_t chosen = own.front();
        bool chosen_preferred = preferred(chosen);
        for (size_t k = 1; k < own.size(); ++k) {
            const size_t e = own[k];
            const bool flag = preferred(e);
            const int64_t best_at = index.at(chosen).trashed_at;
            // With times 100, 200 and 200, the second replaces the first. The third then replaces
            // the second, unless the second was just confirmed and the third was not.
            if (best_at > index.at(e).trashed_at ||
                (best_at == index.at(e).trashed_at && chosen_preferred && !flag))
                continue;
            chosen = e;
            chosen_preferred = flag;
        }
        const std::string file = index.at(chosen).file;
        if (!is_plain_trash_name(file)) {
            out[i] = std::unexpected(
                fmt::format("invalid trash entry file name: {}", show(manifest_path(trash))));
            continue;
        }
        const fs::path source = trash / file;
        if (!path_exists(source)) {
            out[i] = std::unexpected(fmt::format("{} is no longer in the trash", file));
            continue;
        }
        if (path_exists(destination)) {
            out[i] = std::unexpected(fmt::format(
                "{} already exists. Move it aside first, or take the file out of {} yourself.",
                show(destination), show(trash)));
            continue;
        }
        if (PutBackHook hook = g_put_back_hook.load()) hook(destination);
        // Asked last before the move, when all checks have passed, so a refusal leaves the file in
        // the trash and its entry in the index.
        if (std::optional<std::string> why = gate ? gate() : std::nullopt) {
            out[i] = std::unexpected(std::move(*why));
            continue;
        }
        if (auto m = base::move_no_replace(source, destination); !m) {
            out[i] = std::unexpected(
                fmt::format("{} could not go back to {}: {}. If the folder it came from is gone, "
                            "recreate it or take the file out of {} yourself.",
                            show(source), show(destination), m.error().message, show(trash)));
            continue;
        }
        kill_point(kKillPutBackMoved);
        // Retiring comes before the drop, while the chosen entry is still live; after both, the
        // photograph's id has no live entry left.
        index.retire_others(id, chosen);
        index.drop(chosen);
        done.push_back(i);
        out[i] = PutBackOutcome{destination, std::nullopt};
        if (moved) moved(i);
    }
    // Without a move the manifest on disk stays as it was. Entries settled in memory are settled
    // again by the next call.
    if (done.empty()) return out;
    if (auto w = write_trash_manifest(trash, index.live()); !w) {
        // The files are back already, so the failed write becomes a note on each success instead
        // of an error.
        for (size_t i : done)
            out[i]->index_note = put_back_index_pending_message(items[i].path, w.error());
    }
    return out;
}

// --- Lookups -----------------------------------------------------------------------------------

const trash::Manifest& TrashManifestCache::of(const fs::path& trash) {
    // Reads a folder's manifest on first request and answers the same copy afterwards, so later
    // changes on disk are not seen. An unreadable manifest is remembered as empty, which spares a
    // lookup of many photographs from reading it again. The key is the path as written, not
    // resolved.
    auto [it, fresh] = read_.try_emplace(trash.native());
    if (fresh) it->second = read_trash_manifest_or_empty(trash);
    return it->second;
}

// Tells where a trashed file came from; a path outside a trash folder is its own answer. The
// manifest's record is preferred, and without one the file is assumed to come from the folder
// above the trash, under its present name.
fs::path trash_origin_of(const fs::path& path, std::string_view image_id,
                         TrashManifestCache* cache) {
    fs::path parent = path.parent_path();
    if (parent.filename() != trash::kFolderName) return path;
    std::string name = file_name_text(path);
    // Declared outside the condition because `m` may refer to it until the end of the function.
    trash::Manifest own;
    if (!cache) own = read_trash_manifest_or_empty(parent);
    const trash::Manifest& m = cache ? cache->of(parent) : own;
    if (auto i = find_trash_entry(m.items, name, image_id)) return fs::path(m.items[*i].original);
    fs::path above = parent.parent_path();
    // A relative path can start with the trash folder itself. There is then no folder above to
    // name, and the path inside the trash is answered.
    return above.empty() ? parent / name : above / name;
}

// The pointers lead into the caller's entries, so the manifest must outlive the result and stay
// unchanged.
std::vector<const TrashEntry*> trash_entries_of_image(std::span<const TrashEntry> entries,
                                                      std::string_view image_id) {
    std::vector<const TrashEntry*> taken;
    for (const TrashEntry& e : entries)
        if (e.image_id == image_id && is_plain_trash_name(e.file)) taken.push_back(&e);
    return taken;
}

// Answers (missing, where the file is or was expected). It tries the photograph's trash entries
// from newest to oldest, then a file of the same name in the trash, then the original place.
// Pending entries count too, since only the presence of the file matters.
std::pair<bool, fs::path> locate_trashed_file(const fs::path& path, std::string_view image_id) {
    fs::path parent = path.parent_path();
    if (parent.filename() == trash::kFolderName) return {!holds_trashed_file(path), path};
    if (parent.empty()) return {false, path};
    fs::path trash = parent / std::string(trash::kFolderName);
    // The lenient read keeps this a pure lookup that leaves the folder unchanged.
    trash::Manifest m = read_manifest_leniently(trash);
    std::vector<const TrashEntry*> candidates = trash_entries_of_image(m.items, image_id);
    sort_trash_newest_first(candidates);
    for (const TrashEntry* e : candidates)
        if (holds_trashed_file(trash / e->file)) return {false, trash / e->file};
    fs::path same_name = trash / file_name_text(path);
    // The name alone is trusted only when no entry knows the photograph. With entries at hand, a
    // file of that name may belong to another photograph.
    if (candidates.empty() && holds_trashed_file(same_name)) return {false, same_name};
    if (holds_trashed_file(path)) return {false, path};
    // Nothing was found: the location is the newest entry's file, or the plain name in the trash
    // when there is no entry.
    return {true, candidates.empty() ? same_name : trash / candidates.front()->file};
}

// Stricter than locate_trashed_file: it goes by the manifest alone and looks only at the newest
// entry. If that entry's file is gone the answer is none, even when an older copy exists.
std::optional<fs::path> trashed_file_of(const fs::path& path, std::string_view image_id) {
    fs::path parent = path.parent_path();
    if (parent.empty()) return std::nullopt;
    fs::path trash = parent / std::string(trash::kFolderName);
    auto m = load_trash_manifest(trash);
    if (!m) return std::nullopt;
    auto i = newest_trash_entry(m->items, [&](const TrashEntry& e) {
        return e.image_id == image_id && is_plain_trash_name(e.file);
    });
    if (!i) return std::nullopt;
    fs::path file = trash / m->items[*i].file;
    if (!holds_trashed_file(file)) return std::nullopt;
    return file;
}

// Answers (files, bytes) for the entries whose file can be reached. Files in the trash that the
// manifest does not list are left out.
std::pair<uint64_t, uint64_t> trash_summary(const fs::path& trash) {
    trash::Manifest m = read_trash_manifest_or_empty(trash);
    uint64_t count = 0, bytes = 0;
    for (const TrashEntry& e : m.items) {
        if (!is_plain_trash_name(e.file)) continue;
        struct stat st {};
        if (::stat((trash / e.file).c_str(), &st) != 0) continue;
        ++count;
        bytes += static_cast<uint64_t>(st.st_size);
    }
    return {count, bytes};
}

namespace {

// Mount folders of removable volumes: the names under "/" and how many names below them name
// one volume ("/media/<user>/<label>" is two).
struct MountFolder {
    std::vector<std::string_view> names;
    size_t volume_names;
};
// "/media" and "/run/media" need two further names, so "/media/user/card/a.jpg" belongs to
// "/media/user/card", while "/mnt/disk/a.jpg" belongs to "/mnt/disk".
const MountFolder kMountFolders[] = {
    {{"Volumes"}, 1}, {{"mnt"}, 1}, {{"media"}, 2}, {{"run", "media"}, 2}};

}  // namespace

// Answers the root of the volume a path lies on, judged from the text without touching the disk,
// so it works while the volume is unplugged. None means the path is on no known removable volume
// and needs no offline check.
std::optional<fs::path> volume_root(const fs::path& path) {
    using Kind = catalog::PathComponent::Kind;
    std::string text = show(path);
    auto comps = catalog::path_components(text);
    if (comps.size() < 2) return std::nullopt;
    if (comps[0].kind == Kind::Prefix) {
        if (comps[1].kind != Kind::Root) return std::nullopt;
        // The root is the prefix and the one separator after it.
        return fs::path(text.substr(0, comps[0].text.size() + 1));
    }
    if (comps[0].kind != Kind::Root) return std::nullopt;
    for (const MountFolder& mount : kMountFolders) {
        // One more component than `need` is asked for, because comps[0] is the root "/". "/mnt"
        // alone names no volume and falls through.
        size_t need = mount.names.size() + mount.volume_names;
        if (comps.size() < 1 + need) continue;
        bool match = true;
        for (size_t k = 0; k < mount.names.size(); ++k)
            match = match && comps[1 + k].kind == Kind::Name && comps[1 + k].text == mount.names[k];
        if (!match) continue;
        std::string root;
        for (size_t k = 1; k <= need; ++k) {
            // A component such as ".." among the volume names gives no volume, since the text no
            // longer tells which one is meant.
            if (comps[k].kind != Kind::Name) return std::nullopt;
            root += "/" + comps[k].text;
        }
        return fs::path(root);
    }
    return std::nullopt;
}

// Decides whether a volume's folder is a mount point with nothing mounted on it. A folder that
// cannot be opened counts as offline, and one with any entry counts as online.
bool volume_is_offline(const fs::path& root) {
    struct DirCloser {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, DirCloser> dir(::opendir(root.c_str()));
    if (!dir) return true;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") return false;
    }
    // An empty folder: a mounted volume has its own device; a bare mount point shares its parent's.
    struct stat self {
    }, above{};
    // If either device cannot be read the volume counts as offline, which leaves its photographs
    // unjudged rather than reported missing.
    if (::stat(root.c_str(), &self) != 0 || ::stat((root / "..").c_str(), &above) != 0) return true;
    return self.st_dev == above.st_dev;
}

// Lists trashed photographs whose file is gone. Those on an offline volume are skipped, since
// their files cannot be seen now but may well exist. Three photographs on one unplugged card give
// `skipped` 3 and a single name in `skipped_volumes`.
MissingTrashed find_missing_trashed(
    const std::vector<std::pair<std::string, fs::path>>& photographs) {
    MissingTrashed out;
    std::map<std::string, bool> offline;
    std::set<std::string> skipped_volumes;
    for (const auto& [id, path] : photographs) {
        if (auto root = volume_root(path)) {
            std::string key = show(*root);
            // Each volume is examined once per call and the answer kept, so many photographs on
            // one card cost a single look at it.
            auto it = offline.find(key);
            if (it == offline.end()) it = offline.emplace(key, volume_is_offline(*root)).first;
            if (it->second) {
                ++out.skipped;
                skipped_volumes.insert(key);
                continue;
            }
        }
        auto [missing, location] = locate_trashed_file(path, id);
        if (missing) {
            out.ids.push_back(id);
            out.paths.push_back(show(location));
        }
    }
    // The set has removed duplicates and put the names in order.
    out.skipped_volumes.assign(skipped_volumes.begin(), skipped_volumes.end());
    return out;
}

}  // namespace tervix::app
