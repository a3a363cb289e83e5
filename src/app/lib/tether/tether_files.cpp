#include "app/lib/tether/tether_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/frame/text_files.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/folder_sync.h"
#include "app/lib/library/list_orders.h"
#include "base/fs.h"
#include "base/text.h"
#include "catalog/error.h"
#include "catalog/path_text.h"
#include "catalog/scan.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// Nothing (not even a dangling link) stands under the name; a name that cannot be examined
// counts as taken.
bool name_is_free(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

// A built name as one component of the destination folder: separators and NUL become "_"; an
// empty name, "." and ".." are not usable.
std::optional<std::string> single_component(std::string name) {
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\0', '_');
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

// The size of a regular file, or none.
std::optional<std::uint64_t> file_size_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

// After a copy across volumes: true when the copy is on the disk and both files have the size
// the source had before the copy.
bool copy_checks_out(const fs::path& source, const fs::path& target, std::uint64_t copied) {
    if (!base::fsync_file(target)) return false;
    const auto target_size = file_size_of(target);
    const auto source_size = file_size_of(source);
    return target_size && source_size && *target_size == copied && *source_size == copied;
}

// Where a capture goes after a move that refused: the copy, or the source when it stays.
std::expected<fs::path, std::string> copy_then_remove(const fs::path& source,
                                                      const fs::path& target) {
    const auto before = file_size_of(source);
    if (!before) return std::unexpected(os_error_text(ENOENT));
    if (auto copied = base::copy_no_overwrite(source, target); !copied) {
        return std::unexpected(copied.error().text());
    }
    if (!copy_checks_out(source, target, *before)) return source;
    std::error_code ec;
    if (!fs::remove(source, ec) || ec)
        return std::unexpected(os_error_text(ec ? ec.value() : ENOENT));
    return target;
}

// A file's folder as the import synchronises it: separators collapsed, no trailing one.
fs::path folder_of(const fs::path& file) {
    fs::path folder = file.parent_path().lexically_normal();
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    return folder;
}

CaptureRow capture_row(std::string folder, ImageRow row) {
    CaptureRow out;
    out.folder = std::move(folder);
    out.rendered_bake = row.rendered_bake;
    out.phone_rendered = row.phone_rendered;
    out.rendered_frames = row.rendered_frames;
    out.baked_from = std::move(row.baked_from);
    out.id = std::move(row.id);
    out.name = std::move(row.name);
    out.stars = row.stars;
    out.flag = std::move(row.flag);
    out.edited = row.edited;
    out.missing = row.missing;
    out.link_group = std::move(row.link_group);
    return out;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Calls `visit(name, known_regular)` for every entry of the folder that the catalog would list as
// an image file by its name and kind: a supported extension, no "._" companion, a regular file or
// a link (or an entry of unknown kind, which the caller examines). Entries are read straight from
// the directory without a look at each file, so a poll of a large folder costs about a listing.
// The listing's failure answers the catalog's text.
template <class Visit>
std::expected<void, std::string> for_each_image_name(const fs::path& folder, Visit&& visit) {
    const auto failure = [&](int err) {
        return std::unexpected(db_error_to_string(catalog::CatalogError::io(
            fmt::format("{}: {}", catalog::path_text(folder), std::strerror(err)), err)));
    };
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return failure(errno);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return failure(errno);
            return {};
        }
        const std::string_view name = entry->d_name;
        if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) {
            continue;
        }
        if (name.starts_with("._") && base::is_valid_utf8(name)) continue;
        const std::size_t dot = name.rfind('.');
        if (dot == std::string_view::npos || dot == 0) continue;
        const std::string_view extension = name.substr(dot + 1);
        if (!base::is_valid_utf8(extension) || !catalog::is_supported_extension(extension))
            continue;
        visit(name, entry->d_type == DT_REG);
    }
}

// One folder that received captures: its files as listed before the lock, and the captures.
struct ImportFolder {
    fs::path path;
    std::optional<std::string> spelling;
    std::vector<FolderFile> listed;
    std::vector<const fs::path*> captures;
};

// A new photograph found in its folder's synchronised rows.
struct KeptCapture {
    std::string folder;
    catalog::CatalogImage row;
};

}  // namespace

// ---- names and placement ----

std::string capture_file_name(std::string_view pattern, const fs::path& source, std::uint32_t seq,
                              std::string_view date) {
    std::string stem = catalog::path_text(source.stem());
    if (stem.empty()) stem = "frame";
    std::string ext = catalog::path_text(source.extension());
    if (!ext.empty()) ext.erase(0, 1);  // the "."
    std::string name;
    if (base::trim_white_space(pattern).empty()) {
        name = stem;
    } else {
        name = std::string(pattern);
        base::replace_all(name, "{name}", stem);
        base::replace_all(name, "{seq}", fmt::format("{:04}", seq));
        base::replace_all(name, "{date}", date);
    }
    if (!ext.empty()) name += "." + ext;
    return name;
}

std::expected<fs::path, std::string> place_captured_file(const fs::path& source,
                                                         const std::optional<fs::path>& destination,
                                                         std::string_view pattern,
                                                         std::uint32_t seq, std::string_view date) {
    if (!destination) return source;
    std::error_code ec;
    fs::create_directories(*destination, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    // The pattern's name, then the camera's own; a name taken (also meanwhile) is passed over.
    for (std::string_view candidate_pattern : {pattern, std::string_view()}) {
        const auto name = single_component(capture_file_name(candidate_pattern, source, seq, date));
        if (!name) continue;
        const fs::path target = *destination / *name;
        if (!name_is_free(target)) continue;
        auto moved = base::move_no_replace(source, target);
        if (moved) return target;
        if (moved.error().code == EEXIST) continue;  // taken since the look
        return copy_then_remove(source, target);
    }
    return source;
}

// ---- the folder watch ----

std::expected<void, std::string> start_tether_watch(TetherWatch& watch, const fs::path& folder) {
    std::unordered_set<std::string> seen;
    auto listed =
        for_each_image_name(folder, [&](std::string_view name, bool) { seen.emplace(name); });
    if (!listed) return std::unexpected(std::move(listed.error()));
    watch.folder = folder;
    watch.seen = std::move(seen);
    watch.pending.clear();
    watch.captures = 0;
    return {};
}

std::expected<std::vector<fs::path>, std::string> poll_tether_watch(TetherWatch& watch) {
    std::vector<fs::path> ready;
    if (!watch.folder) return ready;
    const fs::path& folder = *watch.folder;
    // What this look found, applied only once the whole folder was read: a failed listing
    // changes nothing.
    std::vector<std::pair<std::string, std::uint64_t>> looked;
    auto listed = for_each_image_name(folder, [&](std::string_view name, bool regular) {
        const std::string key(name);
        if (watch.seen.contains(key)) return;
        struct stat info {};
        const fs::path path = folder / key;
        std::uint64_t size = 0;
        if (::stat(path.c_str(), &info) == 0) {
            if (!S_ISREG(info.st_mode)) return;
            size = static_cast<std::uint64_t>(info.st_size);
        } else if (!regular) {
            return;  // neither known as a file nor readable as one
        }
        looked.emplace_back(key, size);
    });
    if (!listed) return std::unexpected(std::move(listed.error()));
    // A file that went away since the last look leaves no size record behind.
    std::unordered_set<std::string_view> present;
    for (const auto& entry : looked) present.insert(entry.first);
    std::erase_if(watch.pending, [&](const auto& entry) { return !present.contains(entry.first); });
    for (auto& [name, size] : looked) {
        auto pending = watch.pending.find(name);
        if (pending != watch.pending.end() && pending->second == size && size != 0) {
            watch.pending.erase(pending);
            ready.push_back(folder / name);
            watch.seen.insert(std::move(name));
        } else if (pending != watch.pending.end()) {
            pending->second = size;
        } else {
            watch.pending.emplace(std::move(name), size);
        }
    }
    sort_tether_files(ready);
    return ready;
}

void stop_tether_watch(TetherWatch& watch) {
    watch.folder.reset();
    watch.seen = {};
    watch.pending = {};
    watch.captures = 0;
}

// ---- the import ----

std::vector<fs::path> tethered_file_names(std::span<const fs::path> paths) {
    std::vector<fs::path> names;
    for (const fs::path& path : paths) {
        // A trailing separator does not hide the last component.
        fs::path name = !path.has_filename() && path.has_relative_path()
                            ? path.parent_path().filename()
                            : path.filename();
        if (name.empty() || name == "..") continue;
        names.push_back(std::move(name));
    }
    return names;
}

std::expected<std::vector<CaptureRow>, std::string> import_tethered_files(
    const AppHooks& app, std::uint64_t generation, std::span<const fs::path> files,
    std::optional<std::int64_t> collection) {
    // The folders that received files, sorted, each once.
    std::vector<ImportFolder> folders;
    for (const fs::path& file : files) {
        if (!file.has_parent_path()) continue;
        fs::path folder = folder_of(file);
        auto at =
            std::lower_bound(folders.begin(), folders.end(), folder,
                             [](const ImportFolder& f, const fs::path& p) { return f.path < p; });
        if (at == folders.end() || at->path != folder) {
            at = folders.insert(at, ImportFolder{std::move(folder), std::nullopt, {}, {}});
        }
        at->captures.push_back(&file);
    }
    for (ImportFolder& folder : folders) {
        auto spelling = folder_rows_for_path(app, generation, folder.path);
        if (!spelling) return std::unexpected(std::move(spelling.error()));
        folder.spelling = std::move(*spelling);
    }
    // Each folder is read before the lock is taken, so a large one does not hold up other work.
    for (ImportFolder& folder : folders) {
        auto listed = list_folder_files(folder.path);
        if (!listed) return std::unexpected(db_error_to_string(std::move(listed.error())));
        folder.listed = std::move(*listed);
    }
    ImagePathPairs pairs;
    auto kept = with_catalog_queued(
        app, generation,
        [&](catalog::Catalog& catalog) -> std::expected<std::vector<KeptCapture>, std::string> {
            std::vector<KeptCapture> found;
            for (const ImportFolder& folder : folders) {
                FolderSyncOutcome synced =
                    sync_folder_images(catalog, folder.path, folder.spelling, folder.listed);
                // The folder's files by path (separators collapsed) and its rows by id.
                std::unordered_map<std::string, std::string> id_of_file;
                for (const auto& [id, path] : synced.pairs) {
                    id_of_file.emplace(fs::path(path).lexically_normal().native(), id);
                }
                for (auto& pair : synced.pairs) pairs.push_back(std::move(pair));
                if (!synced.rows) return std::unexpected(std::move(synced.rows.error()));
                std::unordered_map<std::string_view, const catalog::CatalogImage*> row_of_id;
                for (const catalog::CatalogImage& r : *synced.rows) row_of_id.emplace(r.id, &r);
                const std::string folder_text = catalog::path_text(folder.path);
                for (const fs::path* capture : folder.captures) {
                    const auto file = id_of_file.find(capture->lexically_normal().native());
                    if (file == id_of_file.end()) continue;
                    const std::string& id = file->second;
                    if (const auto row = row_of_id.find(id); row != row_of_id.end()) {
                        found.push_back({folder_text, *row->second});
                    }
                    if (collection) {
                        if (auto added = catalog.add_to_collection(*collection, id); !added) {
                            return std::unexpected(db_error_to_string(std::move(added.error())));
                        }
                    }
                }
            }
            return found;
        });
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (auto stored = store_folder_listing(app, generation, std::move(pairs)); !stored) {
        return std::unexpected(std::move(stored.error()));
    }
    std::vector<CaptureRow> rows;
    rows.reserve(kept->size());
    for (KeptCapture& capture : *kept) {
        rows.push_back(capture_row(std::move(capture.folder), scan_photo_file(capture.row)));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CaptureRow& a, const CaptureRow& b) { return a.name < b.name; });
    return rows;
}

}  // namespace tervix::app
