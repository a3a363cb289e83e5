#pragma once
// The JSON stores' writes: a file that holds one JSON document is never rewritten in place. The
// new document goes to a synced temporary sibling that is renamed over the target; a kept store
// first copies the previous valid document to "<name>.good", or sets damaged content aside as a
// "<name>.<pid>-<ns>-<counter>.broken" copy (base/fs.h, preserve_damaged_copy). Every error is an
// FsError naming the target path.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/fs.h"

namespace tervix::base {

// True when the text is exactly one JSON value with nothing but white space after it.
bool is_json_document(std::string_view text);

// The last-good sibling of a kept JSON file: "<name>.good" in the same folder.
std::filesystem::path last_good_path(const std::filesystem::path& file);

// Replaces the file with `bytes`, which must be one JSON document (else EINVAL with the reader's
// message naming line and column, and nothing is created). Folders are never created.
FsResult<> write_json_atomic(const std::filesystem::path& path, std::string_view bytes);

// write_json_atomic after keeping the file's present content: valid JSON becomes the last-good
// copy, anything else is preserved as a broken copy (the last-good copy keeps its older content).
// A missing file keeps nothing; any other read failure ends the save before anything is written.
FsResult<> save_json_keeping_good(const std::filesystem::path& path, std::string_view bytes);
// The same for a caller that has just read the file and parsed what it read: `present` is that
// read's result and `present_is_json` whether the content is one JSON document.
FsResult<> save_json_keeping_good(const std::filesystem::path& path, std::string_view bytes,
                                  const FsResult<std::string>& present, bool present_is_json);

}  // namespace tervix::base
