// The copies a catalog can be brought back from when its own file cannot be read (cut short at
// start): the backups and recovery bundles found where they are written. Each answers the catalog
// file that restore_catalog takes: a backup itself, or the catalog inside a bundle. Finding them
// only reads: folders are listed one level deep, candidates are opened read-only, and a bundle is
// known by its manifest, which must name this catalog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/command_call.h"

namespace tervix::app::recovery {

// Entries of one folder looked at, and the candidates among them opened; copies answered in all.
inline constexpr std::size_t kMaxFolderEntries = 4096;
inline constexpr std::size_t kMaxFolderCandidates = 64;
inline constexpr std::size_t kMaxRecoveryCopies = 32;
// A saved settings document larger than this is not read for its backup folder.
inline constexpr std::size_t kMaxSettingsBytes = 4u << 20;

inline constexpr std::string_view kBackupCopy = "backup";
inline constexpr std::string_view kBundleCopy = "bundle";

struct RecoveryCopy {
    std::string kind;           // kBackupCopy or kBundleCopy
    std::string name;           // the backup file's or the bundle folder's name
    std::string path;           // the catalog file to restore from
    std::string folder;         // where it was found
    std::int64_t modified = 0;  // seconds since 1970 of the backup's (the manifest's) last change
};

// The backup folder the catalog's saved settings name (prefs.backupFolder), when the file and the
// setting can still be read; none otherwise.
std::optional<std::filesystem::path> saved_backup_folder(const std::filesystem::path& catalog);

// Where a catalog's copies are written: its own folder (the copies taken before an update, the
// catalogs a restore set aside, bundles and backups put beside it), the backup folder of its
// saved settings, and `home` (where the file dialogs start); each folder once.
std::vector<std::filesystem::path> recovery_places(const std::filesystem::path& catalog,
                                                   const std::optional<std::filesystem::path>& home);

// The copies of `catalog` in `places`, newest first (then by name), at most kMaxRecoveryCopies.
// A backup is a file named "*.sqlite" or "<catalog's name>.replaced-*" (not a journal, a write-ahead
// log or its index) that opens as a catalog of this build, other than the catalog itself. A bundle
// is a folder with "manifest.json" and "catalog.sqlite" (not a staging ".partial" one) whose
// manifest names this catalog as its source and whose catalog opens.
std::vector<RecoveryCopy> find_recovery_copies(const std::filesystem::path& catalog,
                                               std::span<const std::filesystem::path> places);

// The copies as a JSON array of {kind, name, path, folder, modified}.
std::string write_recovery_copies(const std::vector<RecoveryCopy>& copies);

// recovery_copies: the copies of the active catalog (none for a file of another program, which
// has no backups of Tervix's), found in its recovery_places with the HOME of the process.
CommandTask task_recovery_copies(CallMessage message);

}  // namespace tervix::app::recovery
