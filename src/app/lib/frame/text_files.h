// The user-editable text files (presets, tone profiles, recipes, manifests) on disk: stored whole
// or not at all, and read back under a size cap.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tervix::app {

// Stores `bytes` as the file at `path`: creates the missing folders above it, writes a synced
// temporary sibling ("<name>.<pid>-<ns>-<counter>.tmp", created exclusively and never through a
// symlink), renames it over the target and syncs the folder, so that a reader, a crash or a power
// cut leaves the old or the new file whole. A failed write removes its temporary; a successful
// one also removes the temporaries of writers that were killed. Errors: the system's message for
// a folder that cannot be made, else "{path}: {message} (os error {code})".
std::expected<void, std::string> write_text_file_atomic(const std::filesystem::path& path,
                                                        std::string_view bytes);

// The whole file as UTF-8 text, refused over `max_bytes` before it is read (its size from the
// open file; at most max_bytes + 1 bytes are ever read) and refused when it is not a regular file:
// the system's text ("No such file or directory (os error 2)"), "stream did not contain valid
// UTF-8", or "the file is {n} KB; a {kind} file may be at most {limit} KB". A leading byte-order
// mark stays in the text.
std::expected<std::string, std::string> read_text_file_bounded(const std::filesystem::path& path,
                                                               std::uint64_t max_bytes,
                                                               std::string_view kind);
// The same, with "the file is not UTF-8 text" for bytes that are not UTF-8.
std::expected<std::string, std::string> read_user_text_file(const std::filesystem::path& path,
                                                            std::uint64_t max_bytes,
                                                            std::string_view kind);

// A recipe file's text: read_text_file_bounded under the recipe limit (1 MiB), with "the file is
// not UTF-8 text" for bytes that are not.
std::expected<std::string, std::string> read_recipe_text(const std::filesystem::path& path);

// The system's message for an errno value: "{text} (os error {code})".
std::string os_error_text(int code);
// A file that could not be written or moved into place: "{path}: {text} (os error {code})", the
// path as the caller gave it (the file the user knows, never a temporary beside it).
std::string file_error_text(const std::filesystem::path& path, int code);

// True when anything (a file, a folder, a link, dangling or not) stands under the name: the file
// system reports its metadata. A name it cannot examine (too long, say) is free: the write or move
// that claims it then says why the name cannot be used.
bool file_name_taken(const std::filesystem::path& path);

// A file the program could not write, in the user's words: "{what} {file} could not be written: "
// and what happened and what to do, for a full disk (or quota), a read-only drive and a folder
// that does not allow writing; for anything else the system's text. `file` is the name the user
// knows (never a temporary's). The system's own text with its code goes to the console log.
std::string file_write_failure_text(std::string_view what, const std::filesystem::path& file,
                                    int code);

// Calls `file` for every entry below `root` that is not a folder, and walks every sub-folder, for
// which `keep` says yes (both are asked of each entry's path). The walk keeps its own stack (a deep
// tree cannot exhaust the thread's) and walks each folder once, by device and inode, however many
// links lead back to it; folders and entries that cannot be read are passed over. No order.
void walk_user_folder(const std::filesystem::path& root,
                      const std::function<bool(const std::filesystem::path&)>& keep,
                      const std::function<void(const std::filesystem::path&)>& file);

}  // namespace tervix::app
