// Smart selections from the editor: a mask of the photograph's 2048-pixel preview from clicks, the
// sky, the main subject or a phrase's boxes, made by the subject-matting model or the promptable
// segmentation model, stored as an 8-bit PNG in "smartmasks" under its smart-mask key and kept as
// the node's raster in the session; and whether the raster a node's parameters call for exists.
//
// The segmentation model and its image embeddings stay in the session between clicks. An
// embedding is keyed by the model, the photograph and its source file's stamp (length and write
// time), so a photograph replaced on disk is encoded afresh. Rasters are written whole under a
// temporary sibling name and renamed into place; a failed write is logged ("smart raster persist
// failed: …") and the answer stands on the session's copy. The session lock is taken only for a
// look-up or an update, never across a decode, a model run or a file write; subject matting runs
// under the vision-model lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/task.h"
#include "app/lib/readers/matte_inputs.h"
#include "vision/catalog.h"

namespace tervix::vision {
struct RefineModel;
}

namespace tervix::app {

// The smart selection works on the preview fitted to this long edge.
inline constexpr std::uint64_t kSmartSelectionEdge = 2048;
// A prompt list longer than this is refused before it is parsed.
inline constexpr std::size_t kMaxPromptsTextBytes = std::size_t{1} << 20;
inline constexpr std::string_view kBadPromptsPrefix = "bad prompts: ";
inline constexpr std::string_view kRefineModelId = "vitmatte";
inline constexpr std::string_view kNoMaskToRefineText =
    "compute the Smart selection first: there is no mask to refine";
inline constexpr std::string_view kEmptyMaskText =
    "the Smart selection is empty: there is no edge to refine";

// The six arguments of a smart selection, as read (mode "click", aim and model empty when absent).
struct SmartSelectionArgs {
    std::string image_id;
    std::string node_id;
    std::string mode = "click";
    std::string prompts;
    std::string aim;
    std::string model;
};

// The model that made a mask and the mask's smart-mask key.
struct SmartSelection {
    std::string model;
    std::uint64_t key = 0;
};

// The prompt list of a smart selection: at most kMaxPromptsTextBytes of JSON, an array of
// {x, y, positive} objects or [x, y, positive] arrays; "bad prompts: " and the reader's text.
std::expected<std::vector<SmartPrompt>, std::string> read_prompt_list(std::string_view text);

// The photograph's source file as "<length>@<write ticks>"; "none" when it cannot be examined.
std::string preview_source_stamp(const AppHooks& app, std::string_view image_id);

// The subject-matting model of a "subject" selection: none for a segmentation key; the named
// BiRefNet model (after one "+vitmatte") when installed, else birefnet_dynamic, else
// birefnet_lite when installed; none when neither is.
const vision::ModelSource* smart_matting_entry(const std::filesystem::path& vision,
                                               std::string_view model);

// The session's edge-refinement model, taken out of its slot (which stays empty meanwhile), or
// the store's when the slot is empty; the model's or the session's text on failure.
std::expected<std::shared_ptr<vision::RefineModel>, std::string> take_refine_model(
    const AppHooks& app, const std::filesystem::path& vision);
// Puts the model into the slot, dropping one another request put there meanwhile.
std::expected<void, std::string> return_refine_model(const AppHooks& app,
                                                     std::shared_ptr<vision::RefineModel> model);

// How many times the segmentation encoder ran in this process (the debug line's count).
std::uint64_t sam_encoder_runs();

// ---- the bodies (run on the blocking pool) ----

// The mask of the arguments on the preview: the subject matte with `matting`, else the
// segmentation of `sam` through the session's model and embedding; stored and kept in the
// session. The preview's, the memory refusal's, the model's or the session's text on failure.
std::expected<SmartSelection, std::string> smart_prompt_blocking(
    const AppHooks& app, const std::filesystem::path& vision, const SmartSelectionArgs& args,
    const std::vector<SmartPrompt>& prompts, const vision::ModelSource& sam,
    const vision::ModelSource* matting);
// Whether the raster of the arguments (model "sam2_1_hiera_tiny" when empty) is the node's in the
// session or a file in "smartinputs" or "smartmasks". Loads and computes nothing.
std::expected<bool, std::string> smart_raster_status_blocking(const AppHooks& app,
                                                              const SmartSelectionArgs& args);

// The edge of the node's current mask (the raster of the arguments with the model key's trailing
// "+vitmatte" removed, from the session or the stored file) refined by the edge-refinement model on
// the preview, stored under the key of "<model>+vitmatte" and kept as the node's raster; answers
// that model key. Fails with kNoMaskToRefineText, kEmptyMaskText, or the preview's, the model's or
// the session's text.
std::expected<std::string, std::string> smart_matte_blocking(const AppHooks& app,
                                                             const std::filesystem::path& vision,
                                                             const SmartSelectionArgs& args);

// ---- the command tasks (rows of the Vision group) ----

// The arguments the commands declare (smart_click and smart_select share theirs).
ArgSpecs smart_prompt_args();
ArgSpecs smart_raster_status_args();
ArgSpecs smart_matte_args();
CommandTask task_smart_click(CallMessage message);
CommandTask task_smart_select(CallMessage message);
CommandTask task_smart_raster_status(CallMessage message);
CommandTask task_smart_matte(CallMessage message);

}  // namespace tervix::app
