// Identities of a photograph's source: texts and numbers that change exactly when the pixels a
// develop would produce from the file change (another file, another version of it, another way of
// reading its colours, other develop settings). The caches of decoded pixels key on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/frame/command_call.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/library/session.h"

namespace tervix::app {

// Bytes of a file's head that its head hash covers.
inline constexpr std::size_t kHeadHashBytes = 65'536;
// The head-hash memo is emptied whole when a new entry would take it past this many.
inline constexpr std::size_t kHeadHashMemoLimit = 65'535;

// A file's last-write time as 100-nanosecond intervals since 1601-01-01 UTC, with its length;
// none when its metadata cannot be read.
struct FileRevision {
    std::uint64_t length = 0;
    std::int64_t write_ticks = 0;
};
std::optional<FileRevision> file_revision(const std::filesystem::path& path);

// The key of the head-hash memo: a file as it was when hashed.
struct FileHeadKey {
    std::filesystem::path path;
    std::uint64_t length = 0;
    std::optional<std::int64_t> modified;  // write ticks, when the system reports them
};
// The path by its components: repeated separators collapse and "." components after the first
// are left out ("a//b", "a/./b" and "a/b" read the same); letter case counts.
std::string head_key_path_text(const std::filesystem::path& path);
// Equal paths (as head_key_path_text compares them), equal lengths, and stamps both absent or
// both present and equal.
bool file_keys_equal(const FileHeadKey& a, const FileHeadKey& b);

// FNV-1a 64 of the file's first 64 KiB, memoised per FileHeadKey (keys equal by file_keys_equal
// share one entry); none when the file cannot be opened or read.
std::optional<std::uint64_t> file_head_hash(const std::filesystem::path& path, std::uint64_t length,
                                            std::optional<std::int64_t> write_ticks);
std::size_t file_head_hash_memo_size();

// FNV-1a 64 over the length, write time and head hash; 0 when the file cannot be examined.
std::uint64_t source_fingerprint(const std::filesystem::path& path);

// The develop options a source identity depends on (the image-source node's reading choices).
struct SourceDevelopOptions {
    std::int32_t highlights = 2;   // 0: clip or rebuild, else 2 (blend)
    std::int32_t demosaic = -1;    // -1: the default choice
    std::uint8_t sharpening = 60;  // capture sharpening: 100, 60, 30 or 0
    std::uint8_t camera_wb = 1;
    std::uint8_t camera_matrix = 1;
};

// The develop options of the graph's first "tervix.image_source" node: "camera_wb" and
// "camera_matrix" off only as the number 0; "highlights" "clip" or "rebuild" clip, else blend;
// "sharpening" "off" 0, "low" 30, "high" 100, else 60 (texts compared exactly). The defaults
// without such a node or with empty parameters. Never fails.
SourceDevelopOptions source_develop_options(const UiGraphWire& graph);

// The develop text of a photograph: "<id>|wb<>|mat<>|hl<>|dq<>|cs<>", the flags as 0 or 1 and the
// numbers in plain decimal.
std::string develop_text(std::string_view image_id, const SourceDevelopOptions& options);

// The develop text, "|", then "no-source", or the file's input-colour key, revision and head
// hash. Never fails.
std::string source_identity(std::string_view image_id,
                            const std::optional<std::filesystem::path>& source,
                            const SourceDevelopOptions& options);
// source_identity of the photograph's source as photo_source_path finds it (no generation): the
// key of its decoded pictures in the session.
std::string photo_source_identity(const AppHooks& app, std::string_view image_id,
                                  const SourceDevelopOptions& options);
// The full-resolution picture the session holds for the photograph's current source identity (a
// new share, its key marked most recently used), none when it holds none; "session lock
// poisoned".
std::expected<std::optional<SharedImage>, std::string> source_identity_for_image(
    const AppHooks& app, std::string_view image_id, const SourceDevelopOptions& options);
// The identity of the photograph's source (found with photo_source_path) + "|g<generation>", the
// generation read from the session (0 when absent or unreadable).
std::string source_identity_key(const AppHooks& app, std::string_view image_id,
                                const SourceDevelopOptions& options);

}  // namespace tervix::app
