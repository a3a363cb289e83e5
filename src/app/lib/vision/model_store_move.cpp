/*
 * Moves the model store to another folder and sweeps out raster files that no edit refers to. A
 * move first refuses overlapping locations, then copies the model folders one after another,
 * comparing each copied file with its source, and removes old folders only once all the copying
 * has succeeded. A sweep first carries the referenced rasters from the masks folder to the inputs
 * folder, so that what is left in masks can be deleted by its name alone. In both, the order is
 * the protection: nothing is deleted until what must survive is in its place.
 */
#include "app/lib/vision/model_store_move.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "app/graphstore/graph_store.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/model_folder.h"
#include "app/lib/catalog/storage_commands.h"
#include "app/lib/frame/app_paths.h"
#include "app/lib/frame/kill_points.h"
#include "app/lib/readers/smart_rasters.h"
#include "app/lib/vision/bundle_scans.h"
#include "app/lib/vision/raster_sweep.h"
#include "base/fs.h"
#include "base/unique_fd.h"
#include "catalog/path_text.h"
#include "vision/store.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// Bytes read or written per call while copying and comparing.
constexpr std::size_t kChunkBytes = 1u << 20;

std::string store_path_text(const fs::path& path) {
    return catalog::path_text(path);
}

std::string path_errno_text(const fs::path& path, int code) {
    return base::fs_error_from_errno(path, code).text();
}

// Reads up to `size` bytes, retrying short reads; answers the count (0 at the end), -1 on error.
ssize_t read_full(int fd, char* data, std::size_t size) {
    std::size_t done = 0;
    // A single read may return fewer bytes than asked. The comparison in same_bytes relies on full
    // chunks: two equal files read in differently sized pieces would otherwise look different.
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Copies one regular file over `to` (an existing file there is replaced by the copy) and syncs it.
std::expected<void, std::string> copy_file(const fs::path& from, const fs::path& to,
                                           std::vector<char>& buffer) {
    // O_NOFOLLOW makes the open fail if the last name has become a link since the folder was
    // listed.
    base::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in.ok()) return std::unexpected(path_errno_text(from, errno));
    // O_TRUNC empties a file left by an earlier, interrupted move, so a second try starts it
    // afresh. The source's permission bits are not carried over; a new file gets 0644 less the
    // umask.
    base::UniqueFd out(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!out.ok()) return std::unexpected(path_errno_text(to, errno));
    for (;;) {
        const ssize_t n = read_full(in.get(), buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(path_errno_text(from, errno));
        if (n == 0) break;
        // A write may take only part of the chunk, so the loop goes on from the first byte not yet
        // written.
        for (ssize_t written = 0; written < n;) {
            const ssize_t w =
                ::write(out.get(), buffer.data() + written, static_cast<std::size_t>(n - written));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return std::unexpected(path_errno_text(to, errno));
            written += w;
        }
    }
    // The old copy goes once every new one is in place: each must be on the disk by then.
    if (::fsync(out.get()) != 0) return std::unexpected(path_errno_text(to, errno));
    return {};
}

// The two files' lengths when their bytes are the same, none when they differ.
std::expected<std::optional<std::uint64_t>, std::string> same_bytes(const fs::path& a,
                                                                    const fs::path& b,
                                                                    std::vector<char>& buffer) {
    base::UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fa.ok()) return std::unexpected(path_errno_text(a, errno));
    base::UniqueFd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fb.ok()) return std::unexpected(path_errno_text(b, errno));
    // One buffer serves both files: 1 MiB gives two halves of 512 KiB. It must hold at least two
    // bytes, since with empty halves both reads would answer 0 and any two files would pass as
    // equal.
    const std::size_t half = buffer.size() / 2;
    char* da = buffer.data();
    char* db = buffer.data() + half;
    std::uint64_t length = 0;
    for (;;) {
        const ssize_t na = read_full(fa.get(), da, half);
        if (na < 0) return std::unexpected(path_errno_text(a, errno));
        const ssize_t nb = read_full(fb.get(), db, half);
        if (nb < 0) return std::unexpected(path_errno_text(b, errno));
        // The counts are compared first, which also keeps memcmp within bytes that were read.
        // Files of 700 and 600 KiB match in length for the first 512 KiB, then give 188 against 88
        // and answer none.
        if (na != nb || std::memcmp(da, db, static_cast<std::size_t>(na)) != 0)
            return std::optional<std::uint64_t>();
        // Both files ended together. Two empty files answer a length of 0, which callers must keep
        // apart from none.
        if (na == 0) return std::optional<std::uint64_t>(length);
        length += static_cast<std::uint64_t>(na);
    }
}

std::expected<void, std::string> make_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", store_path_text(folder), ec.message()));
    return {};
}

// The path made absolute and lexically normal; its resolved form when it (or a parent) exists.
std::pair<fs::path, fs::path> comparable_forms(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    absolute = absolute.lexically_normal();
    // Links are followed in the part of the path that exists and the rest is appended, so a target
    // folder not yet made can still be compared.
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec) resolved = absolute;
    return {absolute, resolved};
}

// Compares whole elements rather than text, so "/a/models2" is not inside "/a/models", while
// "/a/models/x" is. A path counts as inside itself.
bool at_or_inside(const fs::path& path, const fs::path& base) {
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p) {
        if (b->empty()) continue;  // the empty last element of a trailing separator
        if (p == path.end() || *p != *b) return false;
    }
    return true;
}

}  // namespace

fs::path model_dir(const fs::path& root, std::string_view model_id) {
    return vision::model_dir(root, model_id);
}

std::expected<void, std::string> remove_model_files(const fs::path& root,
                                                    std::string_view model_id) {
    auto removed = vision::remove_model_files(root, model_id);
    if (!removed) return std::unexpected(removed.error().text());
    return {};
}

// Walks the tree with a stack of folder pairs instead of recursion and answers the total length of
// the files that compared equal. Links and special files are left out, and files that only the
// destination has stay there. An error returns at once and leaves what was copied so far.
std::expected<std::uint64_t, std::string> copy_tree_verified(const fs::path& source,
                                                             const fs::path& destination,
                                                             const CopiedFileObserver& after_copy) {
    std::vector<char> buffer(kChunkBytes);
    std::uint64_t bytes = 0;
    if (auto made = make_folders(destination); !made) return std::unexpected(made.error());
    std::vector<std::pair<fs::path, fs::path>> stack{{source, destination}};
    while (!stack.empty()) {
        // The pair is moved out first because pop_back destroys the element.
        auto [from, to] = std::move(stack.back());
        stack.pop_back();
        DIR* dir = ::opendir(from.c_str());
        if (dir == nullptr) return std::unexpected(path_errno_text(from, errno));
        // The names are gathered and the folder closed before any file is copied, so nested
        // folders do not pile up open handles.
        std::vector<std::pair<std::string, mode_t>> entries;
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            // The entry itself is examined, not what it points to; a link followed here would pass
            // for a file or folder and be copied.
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                // closedir may overwrite errno, so the code is saved for the message.
                const int code = errno;
                ::closedir(dir);
                return std::unexpected(path_errno_text(from / name, code));
            }
            entries.emplace_back(name, st.st_mode);
        }
        ::closedir(dir);
        for (const auto& [name, mode] : entries) {
            const fs::path src = from / name;
            const fs::path dst = to / name;
            if (S_ISLNK(mode)) continue;  // neither followed nor copied
            if (S_ISDIR(mode)) {
                // The subfolder is made before its pair is pushed, so it exists when its files are
                // copied and its name is covered by the sync of this folder.
                if (auto made = make_folders(dst); !made) return std::unexpected(made.error());
                stack.emplace_back(src, dst);
                continue;
            }
            if (!S_ISREG(mode)) continue;
            if (auto copied = copy_file(src, dst, buffer); !copied)
                return std::unexpected(copied.error());
            // Called between the copy and the comparison, so a change made to either file at this
            // point is still caught.
            if (after_copy) after_copy(src);
            auto same = same_bytes(src, dst, buffer);
            if (!same) return std::unexpected(same.error());
            if (!*same) {
                return std::unexpected(
                    fmt::format("copied bytes differ: {}", store_path_text(src)));
            }
            bytes += **same;
        }
        // Syncing a file does not by itself secure its name in the folder, so the folder is synced
        // too before the old copy may go.
        if (auto synced = base::fsync_folder(to); !synced)
            return std::unexpected(synced.error().text());
    }
    return bytes;
}

std::expected<ModelStoreMoveReport, std::string> move_model_store(
    const fs::path& current_root, const fs::path& target_root,
    const CopiedFileObserver& after_copy) {
    // Both forms are tested: the lexical one catches nesting as written, the resolved one catches
    // nesting reached through links. With the store at "/d/vision", the target "/d/vision/new" is
    // refused.
    const auto [current_lexical, current_resolved] = comparable_forms(current_root);
    const auto [target_lexical, target_resolved] = comparable_forms(target_root);
    if (at_or_inside(target_lexical, current_lexical) ||
        at_or_inside(target_resolved, current_resolved)) {
        return std::unexpected(std::string("the new location is the current one, or inside it"));
    }
    // A model folder of the target that resolves into the current store (a link) would be
    // copied onto itself, truncating the only copy: refused as well, before anything is copied.
    for (std::string_view id : kStoreModelIds) {
        const fs::path source = comparable_forms(model_dir(current_root, id)).second;
        const fs::path destination = comparable_forms(model_dir(target_root, id)).second;
        // The second test looks the other way: a source at or below its destination would lie
        // within the folder being written.
        if (at_or_inside(destination, current_resolved) || at_or_inside(source, destination)) {
            return std::unexpected(
                std::string("the new location is the current one, or inside it"));
        }
    }
    ModelStoreMoveReport report;
    for (std::string_view id : kStoreModelIds) {
        const fs::path source = model_dir(current_root, id);
        struct stat st {};
        // A model that is not installed is skipped and appears in neither the byte count nor the
        // list.
        if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // This loop removes nothing, so a failure at any model leaves the current store as it was,
        // beside a partial copy in the target.
        auto copied = copy_tree_verified(source, model_dir(target_root, id), after_copy);
        if (!copied) {
            return std::unexpected(fmt::format(
                "the move failed partway ({}); both copies are on disk: {} and {}", copied.error(),
                store_path_text(current_root), store_path_text(target_root)));
        }
        report.bytes += *copied;
        report.moved.emplace_back(id);
    }
    // Runs only when all copies are done. A failure here leaves the new store complete, while some
    // of the old folders may already be gone.
    for (const std::string& id : report.moved) {
        if (auto removed = remove_model_files(current_root, id); !removed) {
            return std::unexpected(fmt::format(
                "copied to {} but could not remove the old copy at {}: {}",
                store_path_text(target_root), store_path_text(current_root), removed.error()));
        }
    }
    return report;
}

std::expected<std::set<std::uint64_t>, std::string> referenced_smart_ids(const fs::path& app_data) {
    std::expected<std::set<std::uint64_t>, std::string> ids;
    // No edit file is rewritten while the scan reads them.
    const bool ran = graphstore::with_graph_store_lock(
        [&] { ids = recovery::collect_app_data_mask_ids(app_data); });
    // Must be tested before the ids are used: if the scan did not run, they still hold their
    // initial empty set, which would read as "nothing is referenced" and let the sweep delete
    // every raster.
    if (!ran) return std::unexpected(std::string(kGraphLockPoisonedText));
    return ids;
}

std::expected<std::uint64_t, std::string> sweep_smart_rasters(const fs::path& app_data,
                                                              const fs::path& vision,
                                                              SweepCancelCheck cancel,
                                                              SweepProgress progress,
                                                              void* context) {
    auto kept = referenced_smart_ids(app_data);
    // A scan that failed cannot tell which rasters are in use, so the sweep ends before it touches
    // a file.
    if (!kept) return std::unexpected(std::move(kept.error()));
    const fs::path masks = vision / kSmartMasksName;
    const fs::path inputs = vision / kSmartInputsName;
    for (std::uint64_t id : *kept) {
        const fs::path from = smart_raster_file(masks, id);
        const fs::path to = smart_raster_file(inputs, id);
        std::error_code ec;
        // Only a regular file with nothing under its name in inputs is moved. If inputs already
        // has one, that one is kept and the file in masks is left to the deletion below.
        if (!fs::is_regular_file(fs::symlink_status(from, ec)) ||
            fs::exists(fs::symlink_status(to, ec))) {
            continue;
        }
        fs::create_directories(inputs, ec);
        if (ec) return std::unexpected(ec.message());
        // EEXIST means a file of that name appeared in inputs after the check above. The raster is
        // then present there, so it counts as kept.
        if (auto moved = base::move_no_replace(from, to); !moved && moved.error().code != EEXIST) {
            return std::unexpected(fmt::format("could not keep {} out of the sweep: {}",
                                               catalog::path_text(from), moved.error().message));
        }
    }
    // Stopping here loses nothing referenced: the moves are done and no deletion has begun.
    kill_point(kKillRastersKept);

    // The files are listed before the first one is deleted, because a folder changed during a walk
    // may or may not show the change, and because progress needs the total. Files without a raster
    // name are left alone.
    std::vector<fs::path> listed;
    std::error_code ec;
    fs::directory_iterator walk(masks, ec);
    // A masks folder that cannot be opened sets ec, so the loop does not run and the sweep answers
    // 0.
    for (; !ec && walk != fs::directory_iterator(); walk.increment(ec)) {
        if (is_smart_raster_name(walk->path().filename().native())) listed.push_back(walk->path());
    }
    const std::uint64_t total = listed.size();
    std::uint64_t removed = 0;
    for (const fs::path& file : listed) {
        // Asked before each file. Files already deleted stay deleted: after 3 of 10 the answer is
        // "canceled; stopped after 3 of 10 files".
        if (cancel != nullptr && cancel(context)) {
            return std::unexpected(
                fmt::format("canceled; stopped after {} of {} files", removed, total));
        }
        // A file that cannot be deleted is passed over without an error, so the count may end
        // below the total: with 10 listed and one failing, the last progress is 9 of 10.
        if (::unlink(file.c_str()) == 0) removed += 1;
        if (progress != nullptr) progress(context, removed, total);
    }
    return removed;
}

std::expected<std::uint64_t, std::string> clear_smart_rasters_body(const AppHooks& app,
                                                                   const std::string& token) {
    const auto app_data = app_data_folder(app);
    if (!app_data) return std::unexpected(std::string(kAppDataUnknownText));
    auto vision = vision_models_dir(app);
    if (!vision) return std::unexpected(std::move(vision.error()));
    // Holds pointers to the app and the token and is itself the context of both callbacks. That
    // holds because the sweep calls them before it returns, while all three still exist.
    ClearReport report{&app, &token, "rasters", "Removing depth and matte rasters"};
    return sweep_smart_rasters(*app_data, *vision, &clear_canceled, &clear_progress, &report);
}

CommandTask task_clear_smart_rasters(CallMessage message) {
    return token_command(std::move(message), "rasters", &clear_smart_rasters_body);
}

CommandTask task_reveal_smart_rasters(CallMessage message) {
    return pool_command(
        std::move(message),
        [](const AppHooks& app) -> std::expected<void, std::string> {
            auto vision = vision_models_dir(app);
            if (!vision) return std::unexpected(std::move(vision.error()));
            // Only the masks folder is shown; rasters that a sweep kept have moved to the inputs
            // folder.
            return reveal_made_folder(*vision / kSmartMasksName);
        },
        kNoWriter);
}

}  // namespace tervix::app
