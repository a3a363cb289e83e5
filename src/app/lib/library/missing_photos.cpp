#include "app/lib/library/missing_photos.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <unordered_set>

#include "app/lib/catalog/catalog_steps.h"
#include "app/lib/library/folder_sync.h"
#include "app/lib/library/path_keys.h"
#include "app/lib/library/trash.h"
#include "base/text.h"
#include "catalog/path_text.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// The folder's entry names (without "." and ".."), or none when it cannot be listed.
std::optional<std::vector<std::string>> list_names(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Every letter of the text in the other case.
std::string swap_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto point = base::decode_utf8_at(text, at);
        if (!point) {
            out += text[at++];
            continue;
        }
        const std::string_view one = text.substr(at, point->length);
        if (base::is_lower_code_point(point->value)) {
            base::append_utf8(out, base::upper_code_point(point->value));
        } else if (base::is_upper_code_point(point->value)) {
            out += base::unicode_lower(one);
        } else {
            out += one;
        }
        at += point->length;
    }
    return out;
}

// The answer of one probe: the other spelling found or not; none when the query failed otherwise.
std::optional<bool> other_spelling_found(const fs::path& folder, const std::string& spelling) {
    struct stat st {};
    if (::stat((folder / spelling).c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::nullopt;
}

// Tries each entry's other spelling (`spell` answers none when the entry has none) until one
// decides: a listed name means the file system tells the spellings apart.
template <class Spell>
bool probe_mode(const fs::path& folder, const std::vector<std::string>& names, bool undecided,
                Spell&& spell) {
    std::optional<std::unordered_set<std::string>> listed;
    for (const std::string& name : names) {
        std::optional<std::string> other = spell(name);
        if (!other) continue;
        if (!listed) listed.emplace(names.begin(), names.end());
        if (listed->contains(*other)) return false;
        if (auto found = other_spelling_found(folder, *other)) return *found;
    }
    return undecided;
}

bool ignores_letter_case(const fs::path& folder, const std::vector<std::string>& names) {
    return probe_mode(folder, names, true,
                      [](const std::string& name) -> std::optional<std::string> {
                          std::string lossy = base::utf8_lossy(name);
                          std::string swapped = swap_case(lossy);
                          if (swapped == lossy) return std::nullopt;
                          return swapped;
                      });
}

bool ignores_normalization(const fs::path& folder, const std::vector<std::string>& names) {
    return probe_mode(folder, names, false,
                      [](const std::string& name) -> std::optional<std::string> {
                          if (is_ascii(name))
                              return std::nullopt;  // ASCII is its own composed and decomposed form
                          const std::string lossy = base::utf8_lossy(name);
                          std::string decomposed = unicode_normal_form(lossy, true);
                          if (decomposed != lossy) return decomposed;
                          std::string composed = unicode_normal_form(lossy, false);
                          if (composed != lossy) return composed;
                          return std::nullopt;
                      });
}

// The per-call modes of a parent folder, probed on the first of its folders listed.
struct FolderModes {
    std::unordered_map<std::string, bool> lower_case;
    std::unordered_map<std::string, bool> normalize;
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};
// Name keys, looked up by view (no copy per photograph).
using NameKeys = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Whether a name is its own key: no folding applies and it is UTF-8 already.
bool own_key(std::string_view name, bool lower_case, bool normalize) {
    return !lower_case && !normalize && base::is_valid_utf8(name);
}

bool has_key(const NameKeys& keys, std::string_view name, bool lower_case, bool normalize) {
    if (own_key(name, lower_case, normalize)) return keys.contains(name);
    return keys.contains(normalize_path_key(name, lower_case, normalize));
}

// The file name when the path text is `prefix` (the folder and one "/") followed by a name.
std::optional<std::string_view> name_after(std::string_view path, std::string_view prefix) {
    if (path.size() <= prefix.size() || !path.starts_with(prefix)) return std::nullopt;
    const std::string_view name = path.substr(prefix.size());
    if (name.find('/') != std::string_view::npos || name == "." || name == "..")
        return std::nullopt;
    return name;
}

fs::path without_trailing_separators(const std::string& text) {
    std::string_view view = text;
    while (view.size() > 1 && view.back() == '/') view.remove_suffix(1);
    return fs::path(std::string(view));
}

}  // namespace

std::optional<fs::path> parent_folder_unreadable(UnreadableFolderMemo& memo, const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (parent.empty() || parent == path) return std::nullopt;
    auto [it, fresh] = memo.try_emplace(parent.native(), false);
    if (fresh) {
        DIR* dir = ::opendir(parent.c_str());
        it->second = dir == nullptr;
        if (dir != nullptr) ::closedir(dir);
    }
    if (it->second) return parent;
    return std::nullopt;
}

MissingPhotos missing_photos_in_folders(std::vector<FolderPhotos> groups) {
    MissingPhotos report;
    UnreadableFolderMemo memo;
    FolderModes modes;
    for (FolderPhotos& group : groups) {
        if (group.photos.empty()) continue;
        const fs::path folder = without_trailing_separators(group.folder);
        if (parent_folder_unreadable(memo, folder)) {
            report.unreadable.push_back(std::move(group.folder));
            continue;
        }
        std::optional<std::vector<std::string>> names = list_names(folder);
        if (!names) {
            report.unreadable.push_back(std::move(group.folder));
            continue;
        }
        const fs::path parent = folder.has_parent_path() ? folder.parent_path() : folder;
        const std::string& mode_key = parent.native();
        auto lower = modes.lower_case.find(mode_key);
        if (lower == modes.lower_case.end())
            lower = modes.lower_case.emplace(mode_key, ignores_letter_case(folder, *names)).first;
        auto normal = modes.normalize.find(mode_key);
        if (normal == modes.normalize.end())
            normal = modes.normalize.emplace(mode_key, ignores_normalization(folder, *names)).first;
        const bool lower_case = lower->second;
        const bool normalize = normal->second;
        NameKeys keys;
        keys.reserve(names->size());
        for (std::string& name : *names) {
            if (own_key(name, lower_case, normalize)) {
                keys.insert(std::move(name));
            } else {
                keys.insert(normalize_path_key(name, lower_case, normalize));
            }
        }
        const std::string prefix =
            folder.native().ends_with('/') ? folder.native() : folder.native() + '/';
        FolderMissing gone{std::move(group.folder), {}};
        for (auto& [id, text] : group.photos) {
            bool missing;
            if (const auto name = name_after(text, prefix)) {
                missing = !has_key(keys, *name, lower_case, normalize);
            } else {
                // Another spelling of the folder ("//", "./") or another folder altogether.
                const fs::path path(text);
                if (path.has_filename() && path.parent_path() == folder) {
                    missing = !has_key(keys, path.filename().native(), lower_case, normalize);
                } else {
                    missing = !path_can_stat(path);
                }
            }
            if (missing) gone.ids.push_back(std::move(id));
        }
        if (!gone.ids.empty()) report.missing.push_back(std::move(gone));
    }
    return report;
}

bool path_is_gone(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return false;
    return errno == ENOENT || errno == ENOTDIR;
}

bool MissingRule::volume_offline(const fs::path& path) {
    const std::optional<fs::path> root = volume_root(path);
    if (!root) return false;
    auto [it, fresh] = volumes_offline_.try_emplace(root->native(), false);
    if (fresh) it->second = volume_is_offline(*root);
    return it->second;
}

bool MissingRule::missing(std::string_view image_id, const fs::path& path) {
    if (!path_is_gone(path) || volume_offline(path)) return false;
    // A folder that cannot be listed is unreachable, not emptied: its photographs stay.
    if (parent_folder_unreadable(folders_, path)) return false;
    return locate_trashed_file(path, image_id).first;
}

std::vector<const catalog::CatalogImage*> missing_in_present_folders(
    const std::vector<catalog::CatalogImage>& rows) {
    MissingRule rule;
    std::vector<const catalog::CatalogImage*> missing;
    for (const catalog::CatalogImage& row : rows) {
        if (rule.missing(row.id, fs::path(row.path))) missing.push_back(&row);
    }
    return missing;
}

std::expected<std::vector<std::string>, std::string> forget_missing_images(
    catalog::Catalog& catalog, const std::vector<std::string>& image_ids) {
    MissingRule rule;
    std::vector<std::string> gone;
    for (const std::string& id : image_ids) {
        // An id that cannot be read (not in the catalog, or any other failure) is passed over.
        auto row = catalog.image_by_id(id);
        if (!row) continue;
        if (rule.missing(id, fs::path(row->path))) gone.push_back(id);
    }
    if (gone.empty()) return gone;
    using Answer = std::expected<std::vector<std::string>, std::string>;
    return in_catalog_transaction_text(catalog.connection(), [&](sqlite3*) -> Answer {
        if (auto deleted = catalog.delete_image(gone); !deleted)
            return std::unexpected(db_error_to_string(std::move(deleted.error())));
        return gone;
    });
}

}  // namespace tervix::app
