#include "catalog/scan.h"
#include "base/text.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>


#include "catalog/path_text.h"

namespace tervix::catalog {

namespace fs = std::filesystem;

namespace {

// Folder names the scanner never shows (compared without regard to ASCII case): the recycle
// and volume-information folders that removable media written by other systems carry.
constexpr std::string_view kSkippedFolderNames[] = {"system volume information", "$recycle.bin"};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// The system's message alone is the text ("io error: {message}"); the folder is kept beside it.
CatalogError listing_error(const fs::path& folder, int err) {
    CatalogError error = CatalogError::io(std::strerror(err), err);
    error.file = path_text(folder);
    return error;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && base::ascii_lower(a) == base::ascii_lower(b);
}

// Walks the folder's entries (without "." and ".."), calling `visit(name, type)` with the entry's
// type as the directory reports it (DT_REG, DT_DIR, DT_LNK, ... or DT_UNKNOWN). Answers the error
// of the listing itself.
template <class Visit>
CatalogResult<> walk_folder(const fs::path& folder, bool fail_on_entry_error, Visit&& visit) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return std::unexpected(listing_error(folder, errno));
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0 && fail_on_entry_error)
                return std::unexpected(listing_error(folder, errno));
            return {};
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        visit(name, entry->d_type);
    }
}

// Whether the entry is of `mode`'s kind (S_IFREG, S_IFDIR) by the metadata of its full path,
// links followed; an entry whose metadata cannot be read (gone since the listing, a path past the
// system's limit, a folder that may be listed but not searched) is of no kind.
bool entry_is(const fs::path& full, mode_t mode) {
    struct stat st {};
    return ::stat(full.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == mode;
}

// Every path here is one folder joined with one entry name: with the folder's text the same for
// all, the byte order of the whole texts is the component order (path_less) of the names, without
// splitting each path into components at every comparison.
void sort_paths(std::vector<fs::path>& paths) {
    std::sort(paths.begin(), paths.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
}

}  // namespace

bool is_supported_extension(std::string_view extension) {
    std::string lower = base::ascii_lower(extension);
    return std::find(kSupportedExtensions.begin(), kSupportedExtensions.end(), lower) !=
           kSupportedExtensions.end();
}

bool is_pano_extension(std::string_view extension) {
    return equals_ascii_nocase(extension, "pano");
}

bool is_stack_extension(std::string_view extension) {
    return equals_ascii_nocase(extension, "stack") || equals_ascii_nocase(extension, "tervixstack");
}

namespace {

// Adds the entry to `out` when it is a sub-folder the scanner shows.
void add_child_folder(const fs::path& folder, std::string_view raw_name, unsigned char type,
                      std::vector<fs::path>& out) {
    if (type == DT_REG) return;  // most entries of a photo folder: a plain file is no folder
    fs::path full = folder / fs::path(std::string(raw_name));
    std::string name = path_text(fs::path(std::string(raw_name)));
    if (!entry_is(full, S_IFDIR)) return;
    if (!name.empty() && name[0] == '.') return;  // hidden folders
    for (std::string_view skipped : kSkippedFolderNames)
        if (equals_ascii_nocase(name, skipped)) return;
    out.push_back(std::move(full));
}

// `folder / name` for an entry name (never absolute, no separator), read in one pass.
fs::path entry_path(const fs::path& folder, std::string_view name) {
    std::string text;
    text.reserve(folder.native().size() + 1 + name.size());
    text = folder.native();
    if (!text.empty() && text.back() != '/') text += '/';
    text += name;
    return fs::path(std::move(text));
}

bool is_unlisted_picture_extension(std::string_view extension) {
    const std::string lower = base::ascii_lower(extension);
    return std::find(kUnlistedPictureExtensions.begin(), kUnlistedPictureExtensions.end(), lower) !=
           kUnlistedPictureExtensions.end();
}

// Adds the entry to `out` when it is a photograph file; counts it in `unlisted` (when given)
// when it is a picture that listings leave out.
void add_image_file(const fs::path& folder, std::string_view name, std::vector<fs::path>& out,
                    std::uint64_t* unlisted = nullptr) {
    if (base::is_valid_utf8(name) && name.size() >= 2 && name.starts_with("._")) return;
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return;
    std::string_view extension = name.substr(dot + 1);
    if (!base::is_valid_utf8(extension)) return;
    const bool listed = is_supported_extension(extension);
    if (!listed && (unlisted == nullptr || !is_unlisted_picture_extension(extension))) return;
    fs::path full = entry_path(folder, name);
    if (!entry_is(full, S_IFREG)) return;
    if (listed) {
        out.push_back(std::move(full));
    } else {
        ++*unlisted;
    }
}

}  // namespace

CatalogResult<std::vector<fs::path>> list_child_folders(const fs::path& folder) {
    std::vector<fs::path> out;
    auto walked = walk_folder(folder, false, [&](std::string_view name, unsigned char type) {
        add_child_folder(folder, name, type, out);
    });
    if (!walked) return std::unexpected(walked.error());
    sort_paths(out);
    return out;
}

CatalogResult<std::vector<fs::path>> list_folder_images(const fs::path& folder) {
    std::vector<fs::path> out;
    auto walked = walk_folder(folder, true, [&](std::string_view name, unsigned char type) {
        add_image_file(folder, name, out);
    });
    if (!walked) return std::unexpected(walked.error());
    sort_paths(out);
    return out;
}

CatalogResult<FolderEntries> list_folder_entries(const fs::path& folder) {
    FolderEntries out;
    auto walked = walk_folder(folder, true, [&](std::string_view name, unsigned char type) {
        if (type == DT_DIR) {
            add_child_folder(folder, name, type, out.folders);
        } else if (type == DT_REG) {
            add_image_file(folder, name, out.images, &out.unlisted_pictures);
        } else {
            // A link or an entry of unreported type may be either.
            add_child_folder(folder, name, type, out.folders);
            add_image_file(folder, name, out.images, &out.unlisted_pictures);
        }
    });
    if (!walked) return std::unexpected(walked.error());
    sort_paths(out.images);
    sort_paths(out.folders);
    return out;
}

}  // namespace tervix::catalog
