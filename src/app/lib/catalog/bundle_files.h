// The file operations every road of recovery bundles stands on: hashing one file while proving it
// did not change underneath, turning a relative bundle path into a real path without leaving the
// bundle or following a link, copying one file into a bundle without overwriting anything, and a
// last pass proving every folder of a tree can be listed. Each answers its result or one error
// text, "<reason>: <path>"; none keeps state, and all are safe to run on many files at once.
//
// A bundle is outside input: files are opened O_NOFOLLOW | O_NONBLOCK and fstat'ed, and only a
// regular file is read, so a name standing for a FIFO or a device answers "not a regular file"
// instead of blocking or reading forever.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/records/json_read.h"

namespace tervix::app::recovery {

inline constexpr std::string_view kNotRegularText = "not a regular file";
inline constexpr std::string_view kChangedText =
    "changed while checksumming; try again once it finishes writing";
inline constexpr std::string_view kBundleLinkText = "symbolic links are not bundle files";
// Blocks of this size are hashed and copied through one reused buffer.
inline constexpr std::size_t kBundleBlockBytes = 65'536;

// "<reason>: <path>".
std::string path_error(std::string_view reason, const std::filesystem::path& path);
// The operating system's text of an errno value with the path: "<strerror>: <path>".
std::string system_error(int code, const std::filesystem::path& path);
// The reason of a `path_error` text about `path`: the text without its ": <path>" ending.
std::string error_reason(std::string text, const std::filesystem::path& path);

// ---- hashing ----

struct FileChecksum {
    std::uint64_t bytes = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
};

// Size and SHA-256 of one regular file, streamed once. Fails with "not a regular file" (folders,
// links, FIFOs, devices) or "changed while checksumming; …" when the size, the modification
// time (ns) or the inode moved between the two fstat reads, or the bytes read differ from them.
std::expected<FileChecksum, std::string> checksum_bundle_file(const std::filesystem::path& path);

// checksum_bundle_file of root/path for every entry, on the process-wide pool; results in entry
// order whatever the order of completion.
std::vector<std::expected<FileChecksum, std::string>> checksum_bundle_entries(
    const std::filesystem::path& root, std::span<const Entry> entries);

// ---- paths ----

// True when `relative` is a safe bundle path: not empty, no "\" or ":", no root, and no "." or
// ".." component (a "." after the first component and empty components are skipped).
bool is_safe_bundle_path(std::string_view relative);
// base/relative, every component below base checked with lstat: "Unsafe bundle path: <text>",
// "symbolic links are not bundle files: <path so far>" or the system error with the path so far.
std::expected<std::filesystem::path, std::string> check_bundle_path(
    const std::filesystem::path& base, std::string_view relative);

// ---- reading and copying ----

// The whole regular file at `path` (O_NOFOLLOW), refused above `max_bytes` ("file is larger than
// {} bytes: <path>"); other failures are the system error with the path.
std::expected<std::string, std::string> read_bundle_file(const std::filesystem::path& path,
                                                         std::uint64_t max_bytes);

// Copies the regular file `source` to the new file `destination` (O_CREAT | O_EXCL |
// O_NOFOLLOW, parents created), then fsyncs it and its folder. Never opens an existing file; a
// partly written destination is left for the caller to report.
std::expected<void, std::string> copy_into_bundle(const std::filesystem::path& source,
                                                  const std::filesystem::path& destination);

// Creates `path` as a new file (O_CREAT | O_EXCL | O_NOFOLLOW) holding `bytes`, fsynced; a
// failure is the system error's own text, without the path.
std::expected<void, std::string> write_new_bundle_file(const std::filesystem::path& path,
                                                       std::string_view bytes);

// Opens an existing file for writing (no create, no truncation), fsyncs it and closes it.
std::expected<void, std::string> flush_file_to_disk(const std::filesystem::path& path);

// Proves that every folder under `root` can be listed; links are not entered. Iterative.
std::expected<void, std::string> walk_staging_folders(const std::filesystem::path& root);

}  // namespace tervix::app::recovery
