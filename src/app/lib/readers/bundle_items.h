// Per-item checks of a recovery bundle: whether one stored file still matches its manifest entry,
// and the measurement of one outside file that saved edits refer to. A bundle is outside input
// once it has been copied around, so an entry's path must stay inside the bundle folder, a
// symbolic link is refused, the size is compared before any byte is hashed, and digests are
// compared in full. Each call reads its own file only: calls run in parallel without locks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "app/lib/frame/records/json_read.h"

namespace tervix::app {

// A file larger than this is not hashed (no bundle item comes near it).
inline constexpr std::uint64_t kMaxBundleFileBytes = std::uint64_t{1} << 40;

// The stored path of an entry resolved inside the bundle folder: a relative path of plain
// components ("{path}: not a path inside the bundle" for an empty or absolute path or a "." or
// ".." component; "{where}: is a symbolic link" for a link anywhere along it).
std::expected<std::filesystem::path, std::string> check_bundle_path(
    const std::filesystem::path& bundle, std::string_view stored);

struct FileChecksum {
    std::uint64_t bytes = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
};

// The size and SHA-256 of a regular file, opened without following a final symbolic link:
// "{path}: is a symbolic link", "{path}: not a regular file", "{path}: cannot be read: {why}", or
// "{path}: larger than {n} bytes" (checked before hashing). With `expected_bytes`, a file of
// another size answers its size with an empty digest, unhashed.
std::expected<FileChecksum, std::string> checksum_bundle_file(
    const std::filesystem::path& path, std::optional<std::uint64_t> expected_bytes = {});

// Nothing when the stored file matches its entry in size and digest; else the problem: the path
// check's refusal, the checksum's error, or "{path}: checksum or size differs".
std::optional<std::string> verify_bundle_entry(const std::filesystem::path& bundle,
                                               const recovery::Entry& entry);

// The asset record of one outside file: measured from the bundle's first copy of it (an entry
// under "vision/layercopies/" whose source is the asset path), else from the file itself when its
// path is absolute, else "{path}: source path is not absolute or cannot be resolved".
recovery::Asset check_bundle_asset(const std::filesystem::path& bundle,
                                   std::span<const recovery::Entry> entries,
                                   std::string_view asset_path,
                                   const std::set<std::string>& references);

}  // namespace tervix::app
