#include "app/lib/library/folder_sync.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/catalog_steps.h"
#include "app/lib/library/path_keys.h"
#include "app/lib/library/trash.h"
#include "catalog/image_keys.h"
#include "catalog/path_text.h"
#include "catalog/scan.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

template <class T>
using Result = catalog::CatalogResult<T>;

bool is_bare_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The heal key of a file name: Unicode normalisation and letter case do not count.
std::string heal_key(std::string_view name) {
    return normalize_path_key(name, true, true);
}

struct SyncRun {
    catalog::Catalog& catalog;
    const fs::path& opened;
    const std::optional<std::string>& spelling;
    const std::vector<FolderFile>& files;
    OpenFolderCounts& counts;
    // A listed file's id is its own row's, and that row is not missing: each photograph comes
    // once (unless two file names read as one text, when the same pair comes twice).
    ImagePathPairs& pairs;
    std::vector<bool>& missing;
    // Text -> place in `files` of each listed file (the first of any that read as one text).
    std::unordered_map<std::string_view, std::size_t> file_at;
    std::int64_t folder_id = 0;
};

bool in_opened_folder(const SyncRun& run, const fs::path& parent) {
    return parent == run.opened || (run.spelling && parent == fs::path(*run.spelling));
}

// Photographs of the folder's trash manifest that the catalog does not know come back, trashed.
Result<void> take_in_from_trash(SyncRun& run) {
    const fs::path trash = run.opened / trash::kFolderName;
    if (!stat_is_directory(trash)) return {};
    const trash::Manifest manifest = read_trash_manifest_or_empty(trash);
    for (const TrashEntry& entry : manifest.items) {
        if (!is_bare_file_name(entry.file) || entry.pending) continue;
        const std::string extension = catalog::extension_of(entry.file);
        if (extension.empty() || !catalog::is_supported_extension(extension)) continue;
        const fs::path in_trash = trash / entry.file;
        if (!stat_is_regular_file(in_trash)) continue;
        auto known = run.catalog.image_exists(entry.image_id);
        if (!known) return std::unexpected(std::move(known.error()));
        if (*known) continue;
        const fs::path original(entry.original);
        if (!in_opened_folder(run, original.parent_path())) continue;
        fs::path chosen = in_trash;
        if (!path_can_stat(original)) {
            auto holder = run.catalog.image_id_by_path(original);
            if (!holder) return std::unexpected(std::move(holder.error()));
            if (!*holder) chosen = original;
        }
        auto taken = run.catalog.image_id_by_path(chosen);
        if (!taken) return std::unexpected(std::move(taken.error()));
        if (*taken) continue;
        if (auto r = run.catalog.insert_image(entry.image_id, chosen, run.folder_id); !r) return r;
        if (auto r = run.catalog.set_trashed(entry.image_id, true); !r) return r;
    }
    return {};
}

struct WorkingSets {
    std::unordered_set<std::string> trashed;
    std::unordered_set<std::string> hidden;
    std::map<std::string, std::string> flushed;
    std::vector<catalog::CatalogImage> heal_candidates;
    // The folder's photographs (not trashed, hidden ones too) as the sync found them.
    std::vector<catalog::CatalogImage> in_folder;
    std::vector<bool> listed;  // beside `in_folder`: its file is one of the listed files
    // Beside `files`: the id of the folder's row at that file's path, when there is one (already
    // known and already in this folder: neither a lookup nor a move). The ids live in `in_folder`.
    std::vector<std::string_view> id_of_file;
    bool flushed_used = false;
};

Result<WorkingSets> working_sets(SyncRun& run) {
    WorkingSets sets;
    auto trashed = run.catalog.list_trashed(run.folder_id);
    if (!trashed) return std::unexpected(std::move(trashed.error()));
    for (catalog::CatalogImage& row : *trashed) sets.trashed.insert(std::move(row.id));
    auto hidden = run.catalog.hidden_images_in_folder(run.folder_id);
    if (!hidden) return std::unexpected(std::move(hidden.error()));
    sets.hidden.insert(hidden->begin(), hidden->end());
    auto flushed = load_flushed_ids(run.catalog);
    if (!flushed) return std::unexpected(std::move(flushed.error()));
    sets.flushed = std::move(*flushed);
    catalog::ImageFilter filter;
    filter.folder_id = run.folder_id;
    filter.include_hidden = true;
    auto listed = run.catalog.list_images(filter);
    if (!listed) return std::unexpected(std::move(listed.error()));
    sets.in_folder = std::move(*listed);
    sets.id_of_file.resize(run.files.size());
    sets.listed.reserve(sets.in_folder.size());
    for (const catalog::CatalogImage& row : sets.in_folder) {
        const auto file = run.file_at.find(row.path);
        const bool listed = file != run.file_at.end();
        sets.listed.push_back(listed);
        if (listed) {
            sets.id_of_file[file->second] = row.id;
        } else {
            sets.heal_candidates.push_back(row);
        }
    }
    return sets;
}

// The photograph a listed file belongs to when the catalog holds its path; the empty text when
// the file is to be treated as unknown.
Result<std::string> known_photograph(SyncRun& run, WorkingSets& sets, std::size_t at) {
    const FolderFile& file = run.files[at];
    if (!sets.id_of_file[at].empty()) return std::string(sets.id_of_file[at]);
    auto found = run.catalog.image_id_by_path(file.path);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::string();
    std::string id = std::move(**found);
    if (sets.trashed.contains(id)) {
        // Its own file still in the trash: this file is another one with the same name.
        if (auto in_trash = trashed_file_of(file.path, id)) {
            auto row = run.catalog.image_by_id(id);
            if (!row) return std::unexpected(std::move(row.error()));
            if (auto r = run.catalog.move_image(id, *in_trash, row->folder_id); !r) {
                return std::unexpected(std::move(r.error()));
            }
            return std::string();
        }
    }
    auto moved = run.catalog.set_image_folder(id, run.folder_id);
    if (!moved) return std::unexpected(std::move(moved.error()));
    if (*moved) ++run.counts.healed;
    return id;
}

// A file the catalog does not know: healed from a photograph whose name only changed its
// spelling, or added (under the id its path had before a flush when that id is free).
Result<std::string> unknown_photograph(SyncRun& run, WorkingSets& sets, const FolderFile& file) {
    const std::string key = heal_key(catalog::path_text(file.path.filename()));
    std::vector<std::size_t> matches;
    if (path_can_stat(file.path)) {
        for (std::size_t k = 0; k < sets.heal_candidates.size(); ++k) {
            const catalog::CatalogImage& candidate = sets.heal_candidates[k];
            if (heal_key(candidate.file_name) == key && path_can_stat(candidate.path)) {
                matches.push_back(k);
            }
        }
    }
    if (matches.size() == 1) {
        std::string id = std::move(sets.heal_candidates[matches[0]].id);
        sets.heal_candidates.erase(sets.heal_candidates.begin() +
                                   static_cast<std::ptrdiff_t>(matches[0]));
        if (auto r = run.catalog.move_image(id, file.path, run.folder_id); !r) {
            return std::unexpected(std::move(r.error()));
        }
        ++run.counts.healed;
        return id;
    }
    std::string id;
    if (auto it = sets.flushed.find(file.text); it != sets.flushed.end()) {
        std::string earlier = std::move(it->second);
        sets.flushed.erase(it);
        sets.flushed_used = true;
        auto taken = run.catalog.image_exists(earlier);
        if (!taken) return std::unexpected(std::move(taken.error()));
        if (!*taken) id = std::move(earlier);
    }
    if (id.empty()) {
        auto fresh = catalog::unique_image_key(run.catalog, file.path);
        if (!fresh) return std::unexpected(std::move(fresh.error()));
        id = std::move(*fresh);
    }
    if (auto r = run.catalog.insert_image(id, file.path, run.folder_id); !r) {
        return std::unexpected(std::move(r.error()));
    }
    ++run.counts.added;
    return id;
}

Result<std::vector<catalog::CatalogImage>> synchronise(SyncRun& run) {
    const fs::path row_path = run.spelling ? fs::path(*run.spelling) : run.opened;
    auto folder = run.catalog.upsert_folder(row_path);
    if (!folder) return std::unexpected(std::move(folder.error()));
    run.folder_id = *folder;
    if (auto r = run.catalog.set_folder_last_opened(run.folder_id); !r) {
        return std::unexpected(std::move(r.error()));
    }
    if (auto r = take_in_from_trash(run); !r) return std::unexpected(std::move(r.error()));
    auto sets = working_sets(run);
    if (!sets) return std::unexpected(std::move(sets.error()));
    const sqlite3_int64 unchanged_mark = sqlite3_total_changes64(run.catalog.connection());
    for (std::size_t at = 0; at < run.files.size(); ++at) {
        const FolderFile& file = run.files[at];
        auto known = known_photograph(run, *sets, at);
        if (!known) return std::unexpected(std::move(known.error()));
        std::string id = std::move(*known);
        if (id.empty()) {
            auto added = unknown_photograph(run, *sets, file);
            if (!added) return std::unexpected(std::move(added.error()));
            id = std::move(*added);
        }
        if (sets->trashed.contains(id)) {
            if (auto r = run.catalog.set_trashed(id, false); !r) {
                return std::unexpected(std::move(r.error()));
            }
            ++run.counts.untrashed;
        }
        if (sets->hidden.contains(id)) {
            ++run.counts.hidden_skipped;
        } else {
            run.pairs.emplace_back(std::move(id), file.text);
        }
    }
    if (sets->flushed_used) {
        if (auto r = store_flushed_ids(run.catalog, sets->flushed); !r) {
            return std::unexpected(std::move(r.error()));
        }
    }
    std::vector<catalog::CatalogImage> rows;
    // A listed file was just read as a regular file by the folder scan; a row of another path is
    // present only under another spelling, or missing.
    const auto add_row = [&](catalog::CatalogImage&& row, bool listed) {
        if (!listed) {
            if (path_can_stat(row.path)) return;  // present under another spelling
            ++run.counts.missing;
            run.pairs.emplace_back(row.id, row.path);
        }
        rows.push_back(std::move(row));
        run.missing.push_back(!listed);
    };
    if (sqlite3_total_changes64(run.catalog.connection()) == unchanged_mark) {
        // Nothing written since the folder's rows were read (an unchanged re-opening): they are
        // still its rows, in the listing's order, and which are hidden and listed is known.
        rows.reserve(sets->in_folder.size());
        run.missing.reserve(sets->in_folder.size());
        for (std::size_t k = 0; k < sets->in_folder.size(); ++k) {
            catalog::CatalogImage& row = sets->in_folder[k];
            if (!sets->hidden.contains(row.id)) add_row(std::move(row), sets->listed[k]);
        }
        return rows;
    }
    catalog::ImageFilter filter;
    filter.folder_id = run.folder_id;
    auto listed = run.catalog.list_images(filter);
    if (!listed) return std::unexpected(std::move(listed.error()));
    rows.reserve(listed->size());
    run.missing.reserve(listed->size());
    for (catalog::CatalogImage& row : *listed) {
        const bool on_disk = run.file_at.contains(row.path);
        add_row(std::move(row), on_disk);
    }
    return rows;
}

}  // namespace

// The sync runs under the catalog lock, where an exception would poison the lock for the rest of
// the process: these use stat(2) and report failure as false.
bool path_can_stat(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}
bool stat_is_directory(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool stat_is_regular_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<FolderFile> folder_files_of(std::vector<fs::path> paths) {
    std::vector<FolderFile> files;
    files.reserve(paths.size());
    for (fs::path& path : paths) {
        std::string text = catalog::path_text(path);
        files.push_back({std::move(path), std::move(text)});
    }
    return files;
}

Result<std::vector<FolderFile>> list_folder_files(const fs::path& folder) {
    auto listed = catalog::list_folder_images(folder);
    if (!listed) return std::unexpected(std::move(listed.error()));
    return folder_files_of(std::move(*listed));
}

FolderSyncOutcome sync_folder_images(catalog::Catalog& catalog, const fs::path& opened,
                                     const std::optional<std::string>& spelling,
                                     const std::vector<FolderFile>& files) {
    FolderSyncOutcome outcome;
    outcome.counts.on_disk = files.size();
    outcome.pairs.reserve(files.size());
    SyncRun run{catalog,       opened,          spelling, files, outcome.counts,
                outcome.pairs, outcome.missing, {},       0};
    run.file_at.reserve(files.size());
    for (std::size_t at = 0; at < files.size(); ++at) run.file_at.emplace(files[at].text, at);
    outcome.rows = in_catalog_transaction_text(
        catalog.connection(),
        [&](sqlite3*) -> std::expected<std::vector<catalog::CatalogImage>, std::string> {
            auto rows = synchronise(run);
            if (!rows) return std::unexpected(db_error_to_string(std::move(rows.error())));
            return std::move(*rows);
        });
    return outcome;
}

}  // namespace tervix::app
