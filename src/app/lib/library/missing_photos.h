// Photographs whose files are gone, told apart from photographs whose folder or drive cannot be
// reached (an unplugged drive is not a deleted folder: its photographs keep their ratings and
// keywords). Folders are listed once each and names compared as the file system compares them
// (letter case and Unicode normalisation probed once per parent folder). The memos live for one
// call. Nothing here fails: what cannot be read only decides what is reported.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/catalog.h"

namespace tervix::app {

// Folder path -> whether listing it failed.
using UnreadableFolderMemo = std::unordered_map<std::string, bool>;

// The path's parent folder when listing that parent fails (asked once per parent), else none
// (also for a path without a parent).
std::optional<std::filesystem::path> parent_folder_unreadable(UnreadableFolderMemo& memo,
                                                              const std::filesystem::path& path);

// The missing test of one call. A photograph is missing when its file is gone (the file system
// answers that no such file or folder exists; a file it cannot reach for another reason, such as
// a denied folder, a read error or a loop of links, is not missing), its volume is online, the
// folder that should hold it can be listed, and its file does not sit in the ".trash" beside it
// (a move to the trash whose catalog step failed). Each volume and folder is asked once.
class MissingRule {
public:
    bool missing(std::string_view image_id, const std::filesystem::path& path);
    // True when the volume holding the path (a drive, or a folder below /mnt, /media, /run/media
    // or /Volumes) cannot be listed or is a bare mount point.
    bool volume_offline(const std::filesystem::path& path);

private:
    UnreadableFolderMemo folders_;
    std::unordered_map<std::string, bool> volumes_offline_;
};

// True when asking for the path's metadata fails with "no such file or folder" (ENOENT, ENOTDIR).
bool path_is_gone(const std::filesystem::path& path);

// The catalog photographs of one folder: (image id, file path).
struct FolderPhotos {
    std::string folder;
    std::vector<std::pair<std::string, std::string>> photos;
};

struct FolderMissing {
    std::string folder;
    std::vector<std::string> ids;  // in the group's order
    bool operator==(const FolderMissing&) const = default;
};

struct MissingPhotos {
    std::vector<FolderMissing> missing;   // folders with at least one missing photograph
    std::vector<std::string> unreadable;  // folders (or their parents) that cannot be listed
};

// One listing per folder; a photograph in the listed folder is missing when its name's key is not
// among the listing's keys, one elsewhere when its metadata cannot be read. Groups in input order.
MissingPhotos missing_photos_in_folders(std::vector<FolderPhotos> groups);

// The rows that are missing by the MissingRule, in input order.
std::vector<const catalog::CatalogImage*> missing_in_present_folders(
    const std::vector<catalog::CatalogImage>& rows);

// Deletes, in one transaction, the listed photographs that are missing by the MissingRule; unknown
// ids are dropped. Answers the ids removed, in the given order.
std::expected<std::vector<std::string>, std::string> forget_missing_images(
    catalog::Catalog& catalog, const std::vector<std::string>& image_ids);

}  // namespace tervix::app
