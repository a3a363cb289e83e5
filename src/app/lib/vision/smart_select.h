// Smart selections as the vision commands and the unattended renders ask for them: one mask of a
// smart mask's mode and prompts decoded from a segmentation model's image embedding, the
// segmentation model that serves a node's model text, and one run of description tasks on the
// captioning model. The decodes go through a small interface so that any segmentation runner
// (or a scripted one) serves.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/readers/matte_inputs.h"
#include "vision/catalog.h"
#include "vision/errors.h"
#include "vision/florence_answer.h"
#include "vision/prepare.h"
#include "vision/segment.h"

namespace tervix::app {

// The abscissas (fractions of the width) of the sky sweep's probes, which lie at 0.12 of the
// height; a probe counts when at least 30% of the top two rows come out selected.
inline constexpr float kSkyProbes[] = {0.06f, 0.15f, 0.35f, 0.5f, 0.65f, 0.85f, 0.94f};
inline constexpr float kSkyProbeRow = 0.12f;
inline constexpr double kSkyTopShare = 0.3;
inline constexpr std::size_t kMaxPromptBoxes = 64;
inline constexpr std::string_view kFlorenceModelId = "florence_2_base";
inline constexpr std::string_view kFlorenceCanceledText = "Canceled.";

// Box prompts (two opposite corners, fractions of the picture) made clean in place, in order: a
// box with a non-finite number is dropped, its corners ordered and clamped to 0..1, kept only with
// a positive width and height; at most kMaxPromptBoxes are kept and later ones not looked at.
void normalize_prompt_boxes(std::vector<PromptBox>& boxes);

// A segmentation model with its image embedding: the picture's size and a decode of points in
// its pixels, with or without a box. Values above 0.5 are selected.
struct PromptDecoder {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::function<vision::VisionResult<vision::FloatPlane>(
        std::span<const vision::SmartPrompt> points, const std::optional<vision::SamBox>& box)>
        decode;
};
// The decoder of a loaded SAM model and an embedding it made (both outlive the decoder).
PromptDecoder sam_prompt_decoder(const vision::SamModel& model,
                                 const vision::SamEmbedding& embedding);

// The prompt points inside the box (edges included; a NaN coordinate is inside no box), in order.
std::vector<vision::SmartPrompt> collect_points_in_box(std::span<const vision::SmartPrompt> points,
                                                       const vision::SamBox& box);
// The prompt points inside none of the boxes (all of them without a box), in order.
std::vector<vision::SmartPrompt> collect_points_outside_boxes(
    std::span<const vision::SmartPrompt> points, std::span<const vision::SamBox> boxes);

// One mask of width x height values for a smart mask's mode: "sky" sweeps the top, "subject"
// decodes its aim point (the centre without one), "text" decodes each of the boxes of `extra`
// (at most 64) with the prompts inside it and the positive-led prompts outside all boxes, every
// other mode all prompts at once. The first decode failure's text ends it.
std::expected<std::vector<float>, std::string> select_by_prompt(
    const PromptDecoder& decoder, std::string_view mode, std::span<const SmartPrompt> prompts,
    std::string_view extra);

// The segmentation model for a model text: SAM 2.1 for "" and "sam2_1_hiera_tiny" (before any
// "+"), else MobileSAM when the store under `vision` holds it, else SAM 2.1.
const vision::ModelSource& installed_sam_entry(const std::filesystem::path& vision,
                                               std::string_view model);

// Whether the model a smart selection would run is missing: in "subject" mode (a "+vitmatte"
// ending aside) an installed subject-matte model named, else either one installed, serves unless
// a SAM model is named; everything else needs the SAM model of the key ("sam2_1_hiera_tiny" for
// an empty one, else MobileSAM when installed, else SAM 2.1).
bool smart_model_missing(const std::function<bool(std::string_view id)>& installed,
                         std::string_view mode, std::string_view model);

inline constexpr std::string_view kFlorenceNotInstalledText =
    "Florence-2 is not installed. Download it in Preferences, Assistant (or Preferences, Models); "
    "it runs on this computer and nothing is sent anywhere.";
inline constexpr std::string_view kPhraseLengthText =
    "A phrase to find needs one to two hundred characters.";
inline constexpr std::size_t kMaxPhraseCharacters = 200;
// The checks before a description request on the frame shown: the captioning model installed
// (unless `skip_install_check`), and every phrase given of 1 to 200 characters once trimmed; the
// refusal's text, none when the request may go on.
std::optional<std::string> florence_request_refusal(const std::filesystem::path& vision,
                                                    std::span<const std::optional<std::string>> phrases,
                                                    bool skip_install_check);

// The captioning model opened from the store and the tasks run on an 8-bit RGB picture, one
// answer per task; a cancellation reads "Canceled.", any other failure the model's text.
std::expected<std::vector<vision::FlorenceAnswer>, std::string> run_florence_task(
    const std::filesystem::path& vision, std::span<const std::uint8_t> picture,
    std::uint32_t width, std::uint32_t height, std::span<const vision::FlorenceTask> tasks,
    const std::atomic<bool>& cancel);

inline constexpr std::string_view kFrameUndecodablePrefix =
    "The frame on screen could not be read: ";
// A frame the web UI shows (an encoded image) as the captioning model reads it: red, green and
// blue of every pixel held within 0..1, times 255 and rounded, as the frame was encoded (no
// transfer curve); alpha dropped. The decoder's text after kFrameUndecodablePrefix when it does
// not decode. Throws the engine's MemoryError.
struct FramePicture {
    std::vector<std::uint8_t> rgb;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
std::expected<FramePicture, std::string> florence_frame_picture(
    std::span<const std::uint8_t> frame);
// The tasks run on a frame: the checks of florence_request_refusal first (the phrases are those
// of the grounding tasks), an empty list answered empty without decoding the frame, then the
// frame read and run_florence_task. Throws the engine's MemoryError.
std::expected<std::vector<vision::FlorenceAnswer>, std::string> florence_describe_frame(
    const std::filesystem::path& vision, std::span<const std::uint8_t> frame,
    std::span<const vision::FlorenceTask> tasks, bool skip_install_check,
    const std::atomic<bool>& cancel);

}  // namespace tervix::app
