// Stack documents: the manifests beside their frames (brackets, bursts, series) that the library
// lists as one photograph and merges when it opens. Creating one, describing it, changing its mode,
// alignment and members, and appending frames from the open folder or a file dialog. A frame that
// cannot join is no failure: it is skipped with a "warn" line and the others join.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_jobs.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/readers/stack_manifest.h"

namespace tervix::app {

inline constexpr std::string_view kStackTooFewFramesText = "a stack needs at least two frames";
inline constexpr std::string_view kStackNotListedText = "that stack is not in the open folder";
inline constexpr std::string_view kNotStackText = "that image is not a stack";

// "stack" or "tervixstack" in any case.
bool is_stack_document(const std::filesystem::path& path);

// Whether `candidate` may join a stack of `folder` holding `members`: its file name, or the
// refusal "that path has no file name", "{name} is in a different folder; a stack's frames live
// beside it in {folder}", "{name} is a recipe, not a photograph; it cannot be a frame" or "{name}
// is already in the stack", asked in that order.
std::expected<std::string, std::string> check_stack_frame(const std::filesystem::path& folder,
                                                          const std::filesystem::path& candidate,
                                                          const std::vector<std::string>& members);

// The panel's record: the manifest's mode, alignment and members, the members missing from the
// document's folder, and those that are finished pictures rather than camera data.
StackInfo stack_info_record(const std::filesystem::path& path, const StackManifest& manifest);

// create_stack: a document for two or more listed frames of one folder in `mode` (aligned unless
// the mode is exactly "max" or "min"), named `name` or "{MODE}_{first}-{last}"; its row.
std::expected<ImageRow, std::string> create_stack_document(const AppHooks& app,
                                                           const std::vector<std::string>& ids,
                                                           const std::string& mode,
                                                           const std::optional<std::string>& name);

// stack_info: none for an id the listing does not hold or a file that is no stack document.
std::expected<std::optional<StackInfo>, std::string> stack_document_info(const AppHooks& app,
                                                                         std::string_view image_id);

struct StackChanges {
    std::optional<std::string> mode;
    std::optional<bool> align;
    std::optional<std::vector<std::string>> members;
};
// update_stack: merges (fewer than two members, or a member that is no plain file name, refused
// with nothing written), writes the whole manifest back and counts a change for the document.
std::expected<StackInfo, std::string> update_stack_document(const AppHooks& app,
                                                            std::string_view image_id,
                                                            const StackChanges& changes);

// stack_append: each listed frame that check_stack_frame accepts joins in turn; the others are
// skipped with "Add to stack: …". With at least one joined, the manifest is written, a change
// counted and "Added {n} frame{s} to {name}" logged.
std::expected<StackInfo, std::string> stack_append_frames(const AppHooks& app,
                                                          std::string_view stack_id,
                                                          const std::vector<std::string>& frame_ids);

// stack_add_frames: the frames chosen in a file dialog opened in the document's folder (one filter,
// "Photographs": every supported extension in table order) join as in stack_append ("Add frames:
// …" for a refusal); none when the dialog is closed without a choice.
std::expected<std::optional<StackInfo>, std::string> stack_add_picked_frames(
    const AppHooks& app, std::string_view image_id);

}  // namespace tervix::app
