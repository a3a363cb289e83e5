#include "app/lib/library/relink.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <utility>

#include <fmt/core.h>
#include <sqlite3.h>

#include "app/lib/catalog/catalog_steps.h"
#include "app/lib/library/folder_sync.h"
#include "catalog/path_text.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// What one index entry costs beyond its name: the table's node and bucket.
constexpr std::uint64_t kIndexEntryOverhead = 64;

// Reads one folder of the walk: sub-folders onto the stack, files into the index (`bytes` grows
// by what they cost).
void index_folder(const std::string& folder, std::set<std::pair<dev_t, ino_t>>& visited,
                  std::vector<std::string>& stack, FileIndex& index, std::uint64_t& bytes) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat self {};
    if (::fstat(fd, &self) != 0 || !visited.emplace(self.st_dev, self.st_ino).second) {
        ::close(fd);
        return;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    const std::size_t folder_at = index.folders.size();
    index.folders.push_back(folder.ends_with('/') ? folder : folder + '/');
    const std::string& prefix = index.folders.back();
    bytes += prefix.size() + sizeof(std::string);
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.') continue;
        bool is_dir = entry->d_type == DT_DIR;
        bool is_file = entry->d_type == DT_REG;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, name, &st, 0) != 0) continue;  // a broken link or a vanished entry
            is_dir = S_ISDIR(st.st_mode);
            is_file = S_ISREG(st.st_mode);
        }
        if (is_dir) {
            stack.push_back(prefix + name);
            bytes += prefix.size() + std::strlen(name) + kIndexEntryOverhead;
        } else if (is_file) {
            // One hash and one probe per file, whether its name is new or not.
            const std::string_view file(name);
            auto [known, added] =
                index.by_name.try_emplace(std::string(file), FileIndex::Name{folder_at, 0});
            ++known->second.count;
            if (added) bytes += file.size() + kIndexEntryOverhead;
            ++index.files;
        }
    }
    ::closedir(dir);
}

std::string shown(const fs::path& path) {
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
        recorded.emplace_back(std::string(image_id), RelinkedEntry{shown(path), folder_id});
    }
}

}  // namespace

std::expected<std::optional<FileIndex>, std::string> build_file_index_reserved(
    const fs::path& root, const RelinkCancelCheck& cancel, const IndexReserve& reserve) {
    FileIndex index;
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<std::string> stack{root.native()};
    std::uint64_t bytes = 0;
    std::uint64_t reserved = 0;
    while (!stack.empty()) {
        while (reserve && bytes >= reserved) {
            if (auto taken = reserve(kIndexReserveStep); !taken)
                return std::unexpected(std::move(taken.error()));
            reserved += kIndexReserveStep;
        }
        std::string folder = std::move(stack.back());
        stack.pop_back();
        if (cancel && cancel()) return std::optional<FileIndex>();
        index_folder(folder, visited, stack, index, bytes);
    }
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

// The pass's writes grouped into transactions of this many photographs (the first photograph
// alone), so that a long pass does not pay one commit per relink; what a cancel, a failure or a
// crash leaves is every group committed before it.
constexpr std::size_t kRelinkGroup = 256;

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

}  // namespace

std::expected<RelinkCounts, std::string> relink_missing_in_folder(
    catalog::Catalog& catalog, RelinkedEntries& relinked, const std::vector<std::string>& image_ids,
    const FileIndex& index, const RelinkCancelCheck& cancel, const RelinkProgress& progress,
    const SavedWorkCheck& saved_work) {
    RelinkCounts counts;
    std::vector<std::pair<std::string, RelinkedEntry>> recorded;
    // Catalog folder ids by the index's folder, made visible once per pass.
    std::vector<std::optional<std::int64_t>> folders(index.folders.size());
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
    auto start_group = [&] {
        group.open();
        group_start = counts;
        group_recorded = recorded.size();
    };
    auto end_group = [&] {
        if (!group.close()) take_back();
    };
    const std::size_t total = image_ids.size();
    start_group();
    for (std::size_t n = 0; n < total; ++n) {
        if (cancel && cancel()) {
            end_group();
            hand_over(relinked, recorded);
            return std::unexpected(fmt::format(
                "canceled; {} of {} photographs were checked and the {} already relinked stand", n,
                total, counts.relinked));
        }
        const std::string& id = image_ids[n];
        auto row = catalog.image_path_and_name(id);
        struct stat st {};
        if (row && *row && ::stat((*row)->first.c_str(), &st) != 0) {
            const FileLookup found = find_file_by_name(index, (*row)->second);
            if (found.kind == FileLookup::Kind::NotFound) {
                ++counts.still_missing;
            } else if (found.kind == FileLookup::Kind::Ambiguous) {
                ++counts.ambiguous;
            } else if (!stat_is_regular_file(found.path)) {
                ++counts.still_missing;  // gone since the walk
            } else {
                std::optional<std::int64_t>& folder = folders[found.folder];
                if (!folder) {
                    if (auto made = catalog.upsert_folder(found.path.parent_path())) folder = *made;
                }
                if (!folder) {
                    ++counts.still_missing;
                } else {
                    count_outcome(
                        relink_image_to_path(catalog, id, found.path, *folder, saved_work), id,
                        found.path, *folder, counts, recorded);
                }
            }
        }
        if (group.lost()) take_back();
        if (n + 1 == 1 || (n + 1) % kRelinkGroup == 0 || n + 1 == total) {
            end_group();
            if (n + 1 < total) start_group();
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
        return std::unexpected(fmt::format("{} is not a file", shown(new_path)));
    }
    const fs::path folder = new_path.parent_path();
    if (folder.empty() || !new_path.has_filename()) {
        return std::unexpected(fmt::format("{} has no folder", shown(new_path)));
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
            shown(new_path.filename())));
    }
    RelinkCounts counts;
    counts.relinked = 1;
    std::vector<std::pair<std::string, RelinkedEntry>> recorded;
    recorded.emplace_back(std::string(image_id), RelinkedEntry{shown(new_path), *folder_id});
    if (row->folder_id) {
        catalog::ImageFilter filter;
        filter.folder_id = row->folder_id;
        // A listing failure leaves the folder-mates as they were; the picked one stands.
        if (auto mates = catalog.list_images(filter)) {
            for (const catalog::CatalogImage& mate : *mates) {
                if (mate.id == image_id || path_can_stat(fs::path(mate.path))) continue;
                const fs::path candidate = folder / mate.file_name;
                if (!stat_is_regular_file(candidate)) {
                    ++counts.still_missing;
                    continue;
                }
                count_outcome(
                    relink_image_to_path(catalog, mate.id, candidate, *folder_id, saved_work),
                    mate.id, candidate, *folder_id, counts, recorded);
            }
        }
    }
    hand_over(relinked, recorded);
    return counts;
}

}  // namespace tervix::app
