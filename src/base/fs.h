#pragma once
// File utilities that never lose data: whole-file atomic writes, moves that refuse to replace,
// copies that never overwrite. Every failure is a value carrying the path and the OS error text.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tervix::base {

// A failed file operation: the path it concerns, the errno (0 when not from the OS) and the
// message. `text()` is "<path>: <message>".
struct FsError {
    std::string path;
    int code = 0;
    std::string message;
    std::string text() const;
};

template <class T = void>
using FsResult = std::expected<T, FsError>;

// Builds an FsError from an errno value (strerror text).
FsError fs_error_from_errno(const std::filesystem::path& path, int code);

// --- Names -----------------------------------------------------------------------------------

// A sibling of `file` that no other writer picks: "<file name>.<pid>-<ns since
// 1970>-<counter>.<tag>".
std::filesystem::path sibling_temp_path(const std::filesystem::path& file, std::string_view tag);

// A name of that form read back: the file it stands beside and the process that made it.
struct SiblingTempName {
    std::string_view file;
    std::int64_t pid = 0;
};
// Reads "<file>.<pid>-<ns>-<counter>.<tag>" (a non-empty file name; the three numbers decimal
// digits, the process id of at most 10 and greater than 0, the others of at most 20); none for
// any other name.
std::optional<SiblingTempName> parse_sibling_temp_name(std::string_view name, std::string_view tag);

// True when the process runs (this one included), or exists under another user.
bool process_exists(std::int64_t pid);

// Removes from `folder` the regular files named as sibling_temp_path names them with `tag` whose
// process no longer runs and whose file name `accept_file` (when given) accepts; answers how many.
// Links and folders stay; so does every other name.
std::size_t remove_stale_sibling_temps(const std::filesystem::path& folder, std::string_view tag,
                                       bool (*accept_file)(std::string_view) = nullptr);

// Removes the regular files beside `file` named as its `tag` temporaries by processes that no
// longer run (a writer killed between creating and renaming its temporary). Temporaries of this
// process and of running ones are kept. Answers how many were removed.
std::size_t remove_stale_temp_siblings(const std::filesystem::path& file, std::string_view tag);

// --- Reading ---------------------------------------------------------------------------------

// The whole content of a regular file.
FsResult<std::string> read_file(const std::filesystem::path& path);
// The same for files from outside: only a regular file (never waiting on a pipe; others are
// EINVAL) of at most `max_bytes` bytes (else EFBIG, refused before reading when its size shows).
FsResult<std::string> read_regular_file_limited(const std::filesystem::path& path,
                                                std::uint64_t max_bytes);

// --- Writing ---------------------------------------------------------------------------------

// Replaces `target` with `bytes` atomically: writes a temporary sibling (created exclusively,
// never through a symlink), fsyncs it, renames it over the target and fsyncs the folder. On
// failure the target is untouched and the sibling gone.
FsResult<> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);
// The same, the new file taking the permission bits `mode` (umask not applied) before it is
// moved in: a rewrite that keeps a file's permissions.
FsResult<> write_file_atomic_with_mode(const std::filesystem::path& target, std::string_view bytes,
                                       unsigned mode);
// The same through the temporary name `temp` (a sibling of `target` that the caller picked): a
// file or symlink already standing there fails the write with EEXIST and is left alone.
FsResult<> write_file_atomic_via(const std::filesystem::path& target,
                                 const std::filesystem::path& temp, std::string_view bytes);

// Creates `target` with `bytes`; fails with EEXIST when the name is taken. The final name never
// shows partial content (a synced temporary sibling is moved in without replacing).
FsResult<> write_file_new(const std::filesystem::path& target, std::string_view bytes);

// Flushes a folder's entries (after a rename or create inside it).
FsResult<> fsync_folder(const std::filesystem::path& folder);

// Flushes a file's content to disk.
FsResult<> fsync_file(const std::filesystem::path& file);

// --- Moving and copying ----------------------------------------------------------------------

// Renames `from` to `to` (file or folder) and fails with EEXIST when `to` exists, never replacing
// it. Uses renameat2(RENAME_NOREPLACE), falling back to link + unlink for files on file systems
// without it. A move across file systems fails with EXDEV.
FsResult<> move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the regular file `from` to `to`, failing with EEXIST when `to` exists. The copy is
// synced and appears under its final name only when complete.
FsResult<> copy_no_overwrite(const std::filesystem::path& from, const std::filesystem::path& to);

// Keeps the file's present bytes in a sibling "<name>.<pid>-<ns>-<counter>.broken" (renaming the
// file there and copying it back, so the file keeps its bytes). A sibling "<name>.*.broken" that
// already holds identical bytes is reused and nothing is written. Answers the copy's path.
FsResult<std::filesystem::path> preserve_damaged_copy(const std::filesystem::path& file);

// True when the two regular files hold the same bytes (false when either cannot be read).
bool same_file_bytes(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tervix::base
