#pragma once
// Which files are photographs, and the one-level scanners of a folder. No database here.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/error.h"

namespace tervix::catalog {

// Lower-case extensions (no dot) of the files the system opens; the order is that of comparison.
inline constexpr std::array<std::string_view, 41> kSupportedExtensions = {
    "heic", "heif", "dng", "jpg", "jpeg", "png",   "tif",         "tiff", "cr2", "cr3", "nef",
    "arw",  "raf",  "orf", "rw2", "pef",  "srw",   "3fr",         "iiq",  "erf", "nrw", "srf",
    "sr2",  "crw",  "rwl", "raw", "ori",  "fff",   "mrw",         "kdc",  "dcr", "mos", "mef",
    "arq",  "sti",  "mdc", "gpr", "exr",  "stack", "tervixstack", "pano"};

// Lower-case extensions of pictures that folder listings leave out (WebP and GIF open only as
// inputs of File nodes and layers, JPEG XL files not at all): counted, so a listing can say how
// many it did not show.
inline constexpr std::array<std::string_view, 3> kUnlistedPictureExtensions = {"webp", "gif",
                                                                               "jxl"};

// True when the extension, ASCII-lower-cased, is one of kSupportedExtensions exactly.
bool is_supported_extension(std::string_view extension);
// "pano", ASCII letters in any case.
bool is_pano_extension(std::string_view extension);
// "stack" or "tervixstack", ASCII letters in any case.
bool is_stack_extension(std::string_view extension);

// The sub-folders of a folder (links to folders included; names beginning with "." and the
// system's recycle folders left out), sorted by name bytes. Unreadable entries are skipped.
CatalogResult<std::vector<std::filesystem::path>> list_child_folders(
    const std::filesystem::path& folder);

// The regular files of a folder with a supported extension (resource-fork companions "._*" left
// out), sorted by name bytes. An unreadable listing entry fails the whole scan.
CatalogResult<std::vector<std::filesystem::path>> list_folder_images(
    const std::filesystem::path& folder);

// Both of the above from one reading of the folder, with the number of its regular files whose
// extension is one of kUnlistedPictureExtensions; an unreadable listing entry fails it.
struct FolderEntries {
    std::vector<std::filesystem::path> images;
    std::vector<std::filesystem::path> folders;
    std::uint64_t unlisted_pictures = 0;
};
CatalogResult<FolderEntries> list_folder_entries(const std::filesystem::path& folder);

}  // namespace tervix::catalog
