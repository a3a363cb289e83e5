// The file side of tethered shooting: the name a capture gets from the user's pattern, placing a
// new file in the destination folder without ever writing over a file, the folder watch that
// hands a file on only once it stopped growing, and the import of new captures into the catalog.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_devices.h"
#include "app/lib/library/session.h"

namespace tervix::app {

// ---- names and placement ----

// The file name of a capture: the pattern with "{name}" (the source's stem, "frame" without
// one), then "{seq}" (at least four digits, zero-padded), then "{date}" replaced, followed by "."
// and the source's extension when it has one. An empty or white-space pattern gives the stem.
std::string capture_file_name(std::string_view pattern, const std::filesystem::path& source,
                              std::uint32_t seq, std::string_view date);

// Moves a new capture into the destination folder (made when missing) under the pattern's name,
// else under its own name, else leaves it where it is; a name that is taken is never written
// over. A move across volumes copies, flushes and compares sizes before the source is deleted
// (when the copy cannot be checked, the source stays). Answers where the file now is; fails only
// with the texts of making the folder, copying and deleting the source.
std::expected<std::filesystem::path, std::string> place_captured_file(
    const std::filesystem::path& source, const std::optional<std::filesystem::path>& destination,
    std::string_view pattern, std::uint32_t seq, std::string_view date);

// ---- the folder watch (run under the session lock) ----

// Starts watching a folder: every image file in it now counts as seen and is never handed on.
// A folder that cannot be listed fails with the listing's text and leaves the watch unchanged.
std::expected<void, std::string> start_tether_watch(TetherWatch& watch,
                                                    const std::filesystem::path& folder);
// The image files that are new and complete since the last look, sorted by path: a file is handed
// on when two looks in a row saw the same non-zero size. Not watching: an empty list.
std::expected<std::vector<std::filesystem::path>, std::string> poll_tether_watch(
    TetherWatch& watch);
// Stops watching and forgets every file.
void stop_tether_watch(TetherWatch& watch);

// ---- the import ----

// The file name (last component) of each path that has one, in order; a path ending in ".." or
// a bare root adds nothing.
std::vector<std::filesystem::path> tethered_file_names(
    std::span<const std::filesystem::path> paths);

// Makes the new files photographs of the catalog: one folder synchronisation per folder that
// received files, all under one hold of the catalog lock, refused before anything is written when
// the catalog changed since `generation` was read ("the catalog changed while this was queued; run
// it again"). Files the synchronisation does not take (not images, "._" names, gone) are left
// out. With a collection, every imported photograph joins it. The session learns the folders'
// photograph paths. Answers the new photographs' rows, sorted by file name.
std::expected<std::vector<CaptureRow>, std::string> import_tethered_files(
    const AppHooks& app, std::uint64_t generation, std::span<const std::filesystem::path> files,
    std::optional<std::int64_t> collection);

}  // namespace tervix::app
