// The tests and texts that turn assets without a checksum into a recovery summary's problems,
// notes and missing originals; creation and verification each run their own loop over them.
// Plural choices depend on whether a count equals 1.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/lib/frame/records/json_read.h"

namespace tervix::app::recovery {

// An absolute path inside a folder "layercopies" whose file is "<16 or 64 hex digits>.tif".
bool is_layer_copy_picture(std::string_view path);
// Assets whose path passes is_layer_copy_picture, failed or not.
std::uint64_t count_layer_copy_assets(std::span<const Asset> assets);
// "{n} Layer via Copy or Bake Warp picture{ is|s are} not in this bundle (…)"; n > 0.
std::string layer_copies_not_kept_note(std::uint64_t count);
// "{path}: this Layer via Copy or Bake Warp picture is missing and not in the bundle; …".
std::string layer_copy_missing_note(std::string_view path);
// "{path}: this Layer via Copy or Bake Warp picture changed since the bundle was made".
std::string layer_copy_changed_note(std::string_view path);

// True when the path lies directly in a folder ".trash" and nothing exists there now.
bool is_vanished_trashed_file(std::string_view path);
// The note naming the .trash folders of trashed photographs removed outside the program.
std::string vanished_trash_note(std::span<const std::string> paths);

struct MissingOriginals {
    std::vector<std::string> problems;  // the missing-originals summary first, then the others
    std::vector<std::string> missing;   // paths that no longer exist
};
// Splits (path, error) pairs: a path that no longer exists is a missing original (summarised by
// one problem naming unmounted volumes), every other error stays a problem.
MissingOriginals missing_originals_report(
    std::span<const std::pair<std::string, std::string>> pairs);
// A healthy asset elsewhere with a missing original's file name: one hint each, at most 10 and a
// closing count.
std::vector<std::string> same_name_hints(std::span<const std::string> missing,
                                         std::span<const std::pair<std::string, bool>> assets);

// ---- lists of a bundle's entries and assets ----

// The parent folder of each path as text (invalid UTF-8 replaced), in order; a path without a
// parent (a root, an empty path) adds nothing, a bare file name the empty text.
std::vector<std::string> collect_parent_folders(std::span<const std::string> paths);
// Copies of the entry paths under "vision/smartmasks/" (that exact spelling), in order.
std::vector<std::string> collect_bundle_smartmask_paths(std::span<const Entry> entries);
// The texts that differ (byte for byte) from `text`, in order.
std::vector<std::string> texts_other_than(std::span<const std::string> texts,
                                          std::string_view text);
// (path, readable) of each asset, readable when it carries no error, in order.
std::vector<std::pair<std::string, bool>> collect_asset_path_states(std::span<const Asset> assets);

}  // namespace tervix::app::recovery
