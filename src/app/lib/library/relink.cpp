#include "app/lib/library/relink.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/core.h>
#include <sqlite3.h>

#include "app/lib/catalog/catalog_steps.h"
#include "app/lib/library/folder_sync.h"
#include "catalog/path_text.h"
#include "catalog/transaction.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// What one index entry costs beyond its name: the table's node and bucket.
constexpr std::uint64_t kIndexEntryOverhead = 64;

// One folder as a walker read it: its path (with a trailing "/"), the names of its files, and
// what the folder and its sub-folders cost the index.
struct FolderRead {
    std::string prefix;
    std::vector<std::string> files;
    std::uint64_t bytes = 0;
};

// Whether a directory entry is a folder or a file: the entry's own type answers, and only links
// and file systems that leave it unknown are asked with a stat (a broken link or a vanished
// entry is neither).
struct EntryKind {
    bool folder = false;
    bool file = false;
};
EntryKind kind_of(int dir_fd, const dirent& entry) {
    if (entry.d_type == DT_DIR) return {true, false};
    if (entry.d_type == DT_REG) return {false, true};
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return {};
    struct stat st {};
    if (::fstatat(dir_fd, entry.d_name, &st, 0) != 0) return {};
    return {S_ISDIR(st.st_mode), S_ISREG(st.st_mode)};
}

// The walk's shared state: folders waiting to be read, folders read and waiting to go into the
// index, and the folders already seen (by device and inode). A few walkers read folders; the
// caller's thread alone builds the index, checks the cancel and takes the memory.
class TreeWalk {
public:
    explicit TreeWalk(std::string root) { waiting_.push_back(std::move(root)); }

    // A walker: reads folders until none are left or the walk is stopped.
    void walk() {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] {
                    return stopped_ || (!waiting_.empty() && read_.size() < kReadAhead) ||
                           (waiting_.empty() && reading_ == 0);
                });
                if (stopped_ || waiting_.empty()) return;
            }
            read_next();
        }
    }

    // Reads the next waiting folder on this thread; false when none is waiting (or another
    // walker took it first).
    bool read_next() {
        std::string folder;
        {
            const std::lock_guard lock(mutex_);
            if (stopped_ || waiting_.empty()) return false;
            folder = std::move(waiting_.back());
            waiting_.pop_back();
            ++reading_;
        }
        std::vector<std::string> sub_folders;
        std::optional<FolderRead> read = read_folder(folder, sub_folders);
        {
            const std::lock_guard lock(mutex_);
            for (std::string& sub : sub_folders) waiting_.push_back(std::move(sub));
            if (read) read_.push_back(std::move(*read));
            --reading_;
        }
        work_.notify_all();
        ready_.notify_one();
        return true;
    }

    // The folders read since the last call; empty once the walk is over.
    std::vector<FolderRead> take() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !read_.empty() || (waiting_.empty() && reading_ == 0); });
        std::vector<FolderRead> out;
        out.swap(read_);
        lock.unlock();
        work_.notify_all();
        return out;
    }

    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        work_.notify_all();
    }

private:
    // Folders read ahead of the index before the walkers wait for it to catch up.
    static constexpr std::size_t kReadAhead = 256;

    // Reads one folder: its sub-folders into `sub_folders`, its files into the answer; none when
    // it cannot be read or was seen before.
    std::optional<FolderRead> read_folder(const std::string& folder,
                                          std::vector<std::string>& sub_folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        struct stat self {};
        bool first_time = false;
        if (::fstat(fd, &self) == 0) {
            const std::lock_guard lock(mutex_);
            first_time = visited_.emplace(self.st_dev, self.st_ino).second;
        }
        DIR* dir = first_time ? ::fdopendir(fd) : nullptr;
        if (dir == nullptr) {
            ::close(fd);
            return std::nullopt;
        }
        FolderRead read;
        read.prefix = folder.ends_with('/') ? folder : folder + '/';
        read.bytes = read.prefix.size() + sizeof(std::string);
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.') continue;
            const EntryKind kind = kind_of(fd, *entry);
            if (kind.folder) {
                sub_folders.push_back(read.prefix + name);
                read.bytes += sub_folders.back().size() + kIndexEntryOverhead;
            } else if (kind.file) {
                read.files.emplace_back(name);
            }
        }
        ::closedir(dir);
        return read;
    }

    std::mutex mutex_;
    std::condition_variable work_;   // walkers: a folder to read, or the end
    std::condition_variable ready_;  // the index: folders read, or the end
    std::vector<std::string> waiting_;
    std::vector<FolderRead> read_;
    std::size_t reading_ = 0;
    bool stopped_ = false;
    std::set<std::pair<dev_t, ino_t>> visited_;
};

// Puts one folder's files into the index (`bytes` grows by what they cost).
void add_to_index(FolderRead& read, FileIndex& index, std::uint64_t& bytes) {
    const std::size_t folder_at = index.folders.size();
    index.folders.push_back(std::move(read.prefix));
    bytes += read.bytes;
    for (std::string& file : read.files) {
        // One hash and one probe per file, whether its name is new or not.
        const std::size_t size = file.size();
        auto [known, added] =
            index.by_name.try_emplace(std::move(file), FileIndex::Name{folder_at, 0});
        ++known->second.count;
        if (added) bytes += size + kIndexEntryOverhead;
        ++index.files;
    }
}

// Walkers beside the index's thread: folder reads wait on the file system more than on the CPU,
// so a few overlap well; more only contend for the shared state.
unsigned walker_count() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

std::string relink_path_shown(const fs::path& path) {
    return catalog::path_text(path);
}

void hand_over(RelinkedEntries& relinked,
               std::vector<std::pair<std::string, RelinkedEntry>>& recorded) {
    for (auto& [id, entry] : recorded) relinked[std::move(id)] = std::move(entry);
    recorded.clear();
}

// Adds one relink outcome to the counts (and the entry to `recorded` when relinked).
void count_outcome(const std::expected<RelinkOutcome, std::string>& outcome,
                   std::string_view image_id, const fs::path& path, std::int64_t folder_id,
                   RelinkCounts& counts,
                   std::vector<std::pair<std::string, RelinkedEntry>>& recorded) {
    if (!outcome) {
        ++counts.still_missing;
    } else if (*outcome == RelinkOutcome::LeftAsItWas) {
        ++counts.taken;
    } else {
        ++counts.relinked;
        recorded.emplace_back(std::string(image_id),
                              RelinkedEntry{relink_path_shown(path), folder_id});
    }
}

}  // namespace

std::expected<std::optional<FileIndex>, std::string> build_file_index_reserved(
    const fs::path& root, const RelinkCancelCheck& cancel, const IndexReserve& reserve) {
    FileIndex index;
    std::uint64_t bytes = 0;
    std::uint64_t reserved = 0;
    // Takes memory until what the index holds is covered; false (with `refused`) when refused.
    std::optional<std::string> refused;
    auto cover = [&] {
        while (reserve && bytes >= reserved) {
            if (auto taken = reserve(kIndexReserveStep); !taken) {
                refused = std::move(taken.error());
                return false;
            }
            reserved += kIndexReserveStep;
        }
        return true;
    };
    if (!cover()) return std::unexpected(std::move(*refused));
    if (cancel && cancel()) return std::optional<FileIndex>();

    TreeWalk walk(root.native());
    // The walkers stop and are joined however this ends.
    struct Walkers {
        TreeWalk& walk;
        std::vector<std::jthread> threads;
        ~Walkers() {
            walk.stop();
            threads.clear();
        }
    } walkers{walk, {}};
    try {
        for (unsigned k = 0; k < walker_count(); ++k)
            walkers.threads.emplace_back([&walk] { walk.walk(); });
    } catch (const std::system_error&) {
        // No more threads to be had: the walkers started do the work, or this thread alone.
    }
    bool canceled = false;
    while (!canceled && !refused) {
        if (walkers.threads.empty()) walk.read_next();
        std::vector<FolderRead> batch = walk.take();
        if (batch.empty()) break;
        for (FolderRead& read : batch) {
            if (cancel && cancel()) {
                canceled = true;
                break;
            }
            add_to_index(read, index, bytes);
            if (!cover()) break;
        }
    }
    if (refused) return std::unexpected(std::move(*refused));
    if (canceled) return std::optional<FileIndex>();
    return std::optional<FileIndex>(std::move(index));
}

std::optional<FileIndex> build_file_index(const fs::path& root, const RelinkCancelCheck& cancel) {
    auto built = build_file_index_reserved(root, cancel, {});
    return built ? std::move(*built) : std::nullopt;
}

FileLookup find_file_by_name(const FileIndex& index, std::string_view name) {
    auto it = index.by_name.find(name);
    if (it == index.by_name.end() || it->second.count == 0) return {};
    if (it->second.count > 1) return {FileLookup::Kind::Ambiguous, {}};
    std::string path = index.folders[it->second.folder];
    path += name;
    return {FileLookup::Kind::Found, fs::path(std::move(path)), it->second.folder};
}

std::expected<RelinkOutcome, std::string> relink_image_to_path(catalog::Catalog& catalog,
                                                               std::string_view image_id,
                                                               const fs::path& new_path,
                                                               std::int64_t folder_id,
                                                               const SavedWorkCheck& saved_work) {
    // Most relinks land on a free place: the move is tried first, and the entry holding the path
    // is looked at only when the catalog refuses it.
    auto moved = catalog.move_image_unless_taken(image_id, new_path, folder_id);
    if (!moved) return std::unexpected(db_error_to_string(std::move(moved.error())));
    if (*moved) return RelinkOutcome::Relinked;
    auto holder = catalog.image_id_by_path(new_path);
    if (!holder) return std::unexpected(db_error_to_string(std::move(holder.error())));
    if (*holder && **holder != image_id) {
        auto weight = catalog.user_data_weight(**holder);
        if (!weight) return std::unexpected(db_error_to_string(std::move(weight.error())));
        if (*weight || (saved_work && saved_work(**holder))) return RelinkOutcome::LeftAsItWas;
        if (auto r = catalog.replace_image(image_id, **holder); !r)
            return std::unexpected(db_error_to_string(std::move(r.error())));
        return RelinkOutcome::Relinked;
    }
    if (auto r = catalog.move_image(image_id, new_path, folder_id); !r)
        return std::unexpected(db_error_to_string(std::move(r.error())));
    return RelinkOutcome::Relinked;
}

namespace {

// The pass's writes grouped into transactions of this many photographs: one, so that every relink
// is committed as it is written and a cancel, a failure or a crash leaves every relink made
// before it.
constexpr std::size_t kRelinkGroup = 1;

// A transaction over a group of relinks, when the caller has none open. SQLite may roll a
// transaction back by itself (a full disk, an I/O error): the group is then lost, and `lost`
// tells the pass to take back what it counted for it.
class RelinkGroup {
public:
    explicit RelinkGroup(sqlite3* db) : db_(db), own_(db && sqlite3_get_autocommit(db) != 0) {}
    ~RelinkGroup() { close(); }

    void open() {
        if (own_ && !open_) open_ = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == 0;
    }
    // True when an open group was rolled back by SQLite.
    bool lost() {
        if (!open_ || sqlite3_get_autocommit(db_) == 0) return false;
        open_ = false;
        return true;
    }
    // Commits the group; false when the commit failed (the group is rolled back and lost).
    bool close() {
        if (!open_) return true;
        open_ = false;
        if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == 0) return true;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }

private:
    sqlite3* db_;
    bool own_;
    bool open_ = false;
};

// The connection's foreign-key enforcement, off for stretches of guarded moves. While it is on,
// SQLite keeps a statement journal for every change of a row's folder inside a transaction, a
// fifth of the move's time; a guarded move checks its folder itself, and every other write of the
// pass runs with enforcement on. Switched only outside a transaction (inside one the switch would
// not hold), only when it was on, and back on however the pass ends.
class ForeignKeys {
public:
    ForeignKeys(sqlite3* db, bool may_switch) {
        int enforced = 0;
        if (may_switch && db &&
            sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, -1, &enforced) == 0)
            db_ = enforced ? db : nullptr;
    }
    ~ForeignKeys() { on(); }
    ForeignKeys(const ForeignKeys&) = delete;
    ForeignKeys& operator=(const ForeignKeys&) = delete;

    bool is_off() const { return off_; }
    void off() { set(false); }
    void on() { set(true); }

private:
    void set(bool enforce) {
        if (!db_ || off_ != enforce || sqlite3_get_autocommit(db_) == 0) return;
        int now = 0;
        if (sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FKEY, enforce ? 1 : 0, &now) == 0)
            off_ = now == 0;
    }

    sqlite3* db_ = nullptr;  // none when it may not be switched
    bool off_ = false;
};

}  // namespace

namespace {

// A photograph's row; a row that cannot be read is passed over, as one not in the catalog.
RelinkCheck read_relink_row(catalog::Catalog& catalog, const std::string& image_id) {
    RelinkCheck check;
    auto row = catalog.image_path_and_name(image_id);
    if (!row || !*row) return check;
    check.kind = RelinkCheck::Kind::Present;  // until the file system says otherwise
    check.path = std::move((*row)->first);
    check.name = std::move((*row)->second);
    return check;
}

void mark_if_missing(RelinkCheck& check) {
    struct stat st {};
    if (check.kind == RelinkCheck::Kind::Present && ::stat(check.path.c_str(), &st) != 0)
        check.kind = RelinkCheck::Kind::Missing;
}

void check_relink_row(RelinkCheck& check, const FileIndex& index) {
    using Kind = RelinkCheck::Kind;
    mark_if_missing(check);
    if (check.kind != Kind::Missing) return;
    FileLookup found = find_file_by_name(index, check.name);
    if (found.kind == FileLookup::Kind::NotFound) {
        check.kind = Kind::NotFound;
    } else if (found.kind == FileLookup::Kind::Ambiguous) {
        check.kind = Kind::Ambiguous;
    } else if (!stat_is_regular_file(found.path)) {
        check.kind = Kind::Gone;  // gone since the walk
    } else {
        check.kind = Kind::Found;
        check.found = std::move(found.path);
        check.folder = found.folder;
    }
}

}  // namespace

std::vector<RelinkCheck> read_relink_rows(catalog::Catalog& catalog,
                                          const std::vector<std::string>& image_ids) {
    auto read_all = [&] {
        std::vector<RelinkCheck> checks;
        checks.reserve(image_ids.size());
        for (const std::string& id : image_ids) checks.push_back(read_relink_row(catalog, id));
        return checks;
    };
    // One read transaction for every row: a statement on its own opens and closes one, which in
    // the journal's shared memory costs more than the row's look-up.
    auto read = catalog::in_catalog_transaction(
        catalog.connection(),
        [&](sqlite3*) -> catalog::CatalogResult<std::vector<RelinkCheck>> { return read_all(); });
    // A read transaction that could not begin or end: the rows are read each on its own.
    return read ? std::move(*read) : read_all();
}

namespace {

// Rows checked together: a thread takes a share at a time, and the writes wait for a share, not
// a row.
constexpr std::size_t kCheckShare = 256;

}  // namespace

// Runs a check over the rows, share by share in order, on a few threads and on a caller waiting
// for a share that no thread has taken yet. A share is handed out once every row of it is
// checked. Stopping lets each thread finish the share it holds, and no more.
class ShareRun {
public:
    using Check = std::function<void(RelinkCheck&)>;

    ShareRun(std::vector<RelinkCheck>& checks, Check check)
        : checks_(checks),
          check_(std::move(check)),
          shares_((checks.size() + kCheckShare - 1) / kCheckShare),
          done_(shares_, 0) {}
    ~ShareRun() {
        stopped_.store(true);
        threads_.clear();
    }
    ShareRun(const ShareRun&) = delete;
    ShareRun& operator=(const ShareRun&) = delete;

    // Starts up to `count` threads (fewer when no more can be had, or there are fewer shares).
    void start(unsigned count) {
        count = static_cast<unsigned>(std::min<std::size_t>(count, shares_));
        try {
            for (unsigned k = 0; k < count; ++k) {
                threads_.emplace_back([this] {
                    while (check_next()) {}
                });
            }
        } catch (const std::system_error&) {
            // No more threads to be had: those started and the callers do the work.
        }
    }

    // Waits until the share holding row `n` is checked, checking shares itself meanwhile.
    void wait_for(std::size_t n) {
        const std::size_t share = n / kCheckShare;
        for (;;) {
            {
                const std::lock_guard lock(mutex_);
                if (done_[share]) return;
            }
            if (!check_next()) break;
        }
        std::unique_lock lock(mutex_);
        checked_.wait(lock, [&] { return done_[share] != 0; });
    }

    void wait_all() {
        for (std::size_t n = 0; n < checks_.size(); n += kCheckShare) wait_for(n);
    }

private:
    // Checks the next share no one has taken; false when none is left (or the run is stopped).
    bool check_next() {
        if (stopped_.load()) return false;
        const std::size_t share = next_.fetch_add(1);
        if (share >= shares_) return false;
        const std::size_t from = share * kCheckShare;
        const std::size_t to = std::min(checks_.size(), from + kCheckShare);
        for (std::size_t n = from; n < to; ++n) check_(checks_[n]);
        {
            const std::lock_guard lock(mutex_);
            done_[share] = 1;
        }
        checked_.notify_all();
        return true;
    }

    std::vector<RelinkCheck>& checks_;
    const Check check_;
    const std::size_t shares_;
    std::atomic<std::size_t> next_ = 0;
    std::atomic<bool> stopped_ = false;
    std::mutex mutex_;
    std::condition_variable checked_;
    std::vector<char> done_;  // by share, under `mutex_`
    std::vector<std::jthread> threads_;
};

void mark_missing_rows(std::vector<RelinkCheck>& checks) {
    ShareRun run(checks, [](RelinkCheck& check) { mark_if_missing(check); });
    run.start(walker_count() - 1);
    run.wait_all();
}

struct RelinkChecks::Run {
    std::vector<RelinkCheck> checks;
    ShareRun shares;
    Run(std::vector<RelinkCheck> rows, const FileIndex& index)
        : checks(std::move(rows)),
          shares(checks, [&index](RelinkCheck& check) { check_relink_row(check, index); }) {}
};

RelinkChecks::RelinkChecks(std::vector<RelinkCheck> checks, const FileIndex& index)
    : run_(std::make_unique<Run>(std::move(checks), index)) {
    run_->shares.start(walker_count());
}

RelinkChecks::~RelinkChecks() = default;

std::size_t RelinkChecks::size() const {
    return run_->checks.size();
}

const RelinkCheck& RelinkChecks::operator[](std::size_t n) {
    run_->shares.wait_for(n);
    return run_->checks[n];
}

std::expected<RelinkCounts, std::string> relink_missing_in_folder(
    catalog::Catalog& catalog, RelinkedEntries& relinked, const std::vector<std::string>& image_ids,
    const FileIndex& index, const RelinkCancelCheck& cancel, const RelinkProgress& progress,
    const SavedWorkCheck& saved_work, RelinkChecks* checks) {
    RelinkCounts counts;
    std::vector<std::pair<std::string, RelinkedEntry>> recorded;
    // Catalog folder ids by the index's folder, made visible once per pass.
    std::vector<std::optional<std::int64_t>> folders(index.folders.size());
    // Only a pass over rows checked before it moves them guarded; enforcement goes back on after
    // the last group is closed.
    ForeignKeys keys(catalog.connection(), checks != nullptr);
    RelinkGroup group(catalog.connection());
    RelinkCounts group_start;
    std::size_t group_recorded = 0;
    // The relinks of a lost group were not written: they count as still missing.
    auto take_back = [&] {
        const std::uint64_t lost = counts.relinked - group_start.relinked;
        counts.relinked -= lost;
        counts.still_missing += lost;
        recorded.resize(group_recorded);
        folders.assign(folders.size(), std::nullopt);
    };
    // A group of guarded moves is written with enforcement off.
    auto start_group = [&](bool guarded) {
        if (guarded) keys.off();
        group.open();
        group_start = counts;
        group_recorded = recorded.size();
    };
    auto end_group = [&] {
        if (!group.close()) take_back();
    };
    // The next write is not a guarded move: a new group with enforcement on takes it and the rest
    // of its group.
    auto enforce = [&] {
        if (!keys.is_off()) return;
        end_group();
        keys.on();
        start_group(false);
    };
    // The catalog folder of a found file's index folder, made once per pass.
    auto folder_of = [&](const FileLookup& found) -> std::optional<std::int64_t> {
        std::optional<std::int64_t>& folder = folders[found.folder];
        if (!folder) {
            if (auto made = catalog.upsert_folder(found.path.parent_path())) folder = *made;
        }
        return folder;
    };
    // One photograph as it was checked; a found one moved only while its row is still where
    // it was read when `guarded`. False when it was not, or the check is unfinished (nothing
    // written, nothing counted).
    auto relink_checked = [&](const std::string& id, const RelinkCheck& check, bool guarded) {
        using Kind = RelinkCheck::Kind;
        switch (check.kind) {
            case Kind::NotInCatalog:
            case Kind::Present:
                return true;
            case Kind::Missing:  // the index was never asked
                return false;
            case Kind::NotFound:
            case Kind::Gone:
                ++counts.still_missing;
                return true;
            case Kind::Ambiguous:
                ++counts.ambiguous;
                return true;
            case Kind::Found:
                break;
        }
        const FileLookup found{FileLookup::Kind::Found, check.found, check.folder};
        const std::optional<std::int64_t> folder = folder_of(found);
        if (!folder) {
            ++counts.still_missing;
            return true;
        }
        if (guarded) {
            auto moved = catalog.move_image_from(id, check.path, found.path, *folder);
            if (!moved) {
                ++counts.still_missing;
                return true;
            }
            if (*moved == catalog::Catalog::MoveFrom::Changed) return false;
            if (*moved == catalog::Catalog::MoveFrom::Moved) {
                count_outcome(RelinkOutcome::Relinked, id, found.path, *folder, counts, recorded);
                return true;
            }
            // Another entry holds the place: whether it makes room is the relink's own call.
            enforce();
        }
        count_outcome(relink_image_to_path(catalog, id, found.path, *folder, saved_work), id,
                      found.path, *folder, counts, recorded);
        return true;
    };
    // One photograph, its row and files looked at now.
    auto check_afresh = [&](const std::string& id) {
        enforce();
        RelinkCheck check = read_relink_row(catalog, id);
        check_relink_row(check, index);
        relink_checked(id, check, false);
    };
    const std::size_t total = image_ids.size();
    start_group(true);
    for (std::size_t n = 0; n < total; ++n) {
        if (cancel && cancel()) {
            end_group();
            hand_over(relinked, recorded);
            return std::unexpected(fmt::format(
                "canceled; {} of {} photographs were checked and the {} already relinked stand", n,
                total, counts.relinked));
        }
        const std::string& id = image_ids[n];
        // A row that moved on since it was checked is checked afresh.
        if (!checks || !relink_checked(id, (*checks)[n], true)) check_afresh(id);
        if (group.lost()) take_back();
        if (n + 1 == 1 || (n + 1) % kRelinkGroup == 0 || n + 1 == total) {
            end_group();
            if (n + 1 < total) start_group(true);
        }
        if (progress) progress(n + 1, total);
    }
    end_group();
    hand_over(relinked, recorded);
    return counts;
}

std::expected<RelinkCounts, std::string> relink_one_image(catalog::Catalog& catalog,
                                                          RelinkedEntries& relinked,
                                                          std::string_view image_id,
                                                          const fs::path& new_path,
                                                          const SavedWorkCheck& saved_work) {
    if (!stat_is_regular_file(new_path)) {
        return std::unexpected(fmt::format("{} is not a file", relink_path_shown(new_path)));
    }
    const fs::path folder = new_path.parent_path();
    if (folder.empty() || !new_path.has_filename()) {
        return std::unexpected(fmt::format("{} has no folder", relink_path_shown(new_path)));
    }
    auto row = catalog.image_by_id(image_id);
    if (!row) return std::unexpected(db_error_to_string(std::move(row.error())));
    auto folder_id = catalog.upsert_folder(folder);
    if (!folder_id) return std::unexpected(db_error_to_string(std::move(folder_id.error())));
    auto outcome = relink_image_to_path(catalog, image_id, new_path, *folder_id, saved_work);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (*outcome == RelinkOutcome::LeftAsItWas) {
        return std::unexpected(fmt::format(
            "{} is already in the catalog as another photograph with work of its own (ratings, "
            "flags, keywords, collections, a link or edits, or it is hidden or in the trash), so "
            "this one was left as it was. Remove the one you don't want from the catalog, then "
            "relink.",
            relink_path_shown(new_path.filename())));
    }
    RelinkCounts counts;
    counts.relinked = 1;
    std::vector<std::pair<std::string, RelinkedEntry>> recorded;
    recorded.emplace_back(std::string(image_id),
                          RelinkedEntry{relink_path_shown(new_path), *folder_id});
    if (row->folder_id) {
        catalog::ImageFilter filter;
        filter.folder_id = row->folder_id;
        // A listing failure is the answer, although the picked one already stands; nothing goes
        // to the session then.
        auto mates = catalog.list_images(filter);
        if (!mates) return std::unexpected(db_error_to_string(std::move(mates.error())));
        for (const catalog::CatalogImage& mate : *mates) {
            if (mate.id == image_id || path_can_stat(fs::path(mate.path))) continue;
            const fs::path candidate = folder / mate.file_name;
            if (!stat_is_regular_file(candidate)) {
                ++counts.still_missing;
                continue;
            }
            count_outcome(relink_image_to_path(catalog, mate.id, candidate, *folder_id, saved_work),
                          mate.id, candidate, *folder_id, counts, recorded);
        }
    }
    hand_over(relinked, recorded);
    return counts;
}

}  // namespace tervix::app
