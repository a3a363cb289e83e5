// Promptable segmentation: clicked points (adding or removing what lies under them) and at most
// one box become a soft selection mask at the encoded picture's size. One runner serves two model
// layouts: MobileSAM (a 1024 x 682 letterbox frame, one embedding) and SAM 2.1 (a 1024 x 1024
// stretch, three embeddings). Loading opens both sessions once; encoding a picture is the
// expensive step and its embedding set is kept by the caller; decoding runs once per prompt set.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vision/catalog.h"
#include "vision/errors.h"
#include "vision/prepare.h"
#include "vision/session.h"

namespace tervix::vision {

inline constexpr std::string_view kSam2ModelId = "sam2_1_hiera_tiny";
inline constexpr std::string_view kMobileSamModelId = "mobile_sam";

struct SamModel {
    ModelSession encoder;
    ModelSession decoder;
    std::string id;  // the catalogue id it was opened from; "sam2_1_hiera_tiny" is SAM 2.1
};

struct SamTensor {
    std::vector<std::int64_t> dims;
    std::vector<float> values;  // row-major in dims
};

// The embeddings of one encoded picture: MobileSAM one tensor ("image_embeddings"), SAM 2.1
// three ("image_embeddings.0" .. ".2"). Never changed once made; decodes read it in place.
struct SamEmbedding {
    std::vector<SamTensor> tensors;
    std::string model_id;
    std::uint32_t width = 0;  // the encoded picture, the grid of every prompt and result
    std::uint32_t height = 0;
};

// 4 x the number of float values of its tensors.
std::uint64_t embedding_bytes(const SamEmbedding& embedding);

// A prompt point in pixels of the encoded picture.
struct SmartPrompt {
    float x = 0;
    float y = 0;
    bool positive = true;
};

struct SamBox {
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;
};

// True for the SAM 2.1 layout (the id exactly "sam2_1_hiera_tiny").
bool is_sam2_layout(std::string_view id);

// Opens the encoder (file 0) and the decoder (file 2 for SAM 2.1, else 1).
VisionResult<SamModel> load_sam_model(const std::filesystem::path& base, const ModelSource& source);
// Encodes a picture of display values 0..255 (width x height x 3).
VisionResult<SamEmbedding> sam_encode_image(const SamModel& model, std::span<const float> pixels,
                                            std::uint32_t width, std::uint32_t height);
// A width x height plane of 0..1 (the logistic of the chosen mask's logits). No points and no box
// give zeros without a decoder run. An embedding of another model: Inference "an embedding made
// by {set} cannot be decoded by {model}".
VisionResult<FloatPlane> sam_decode_masks(const SamModel& model, const SamEmbedding& embedding,
                                          std::span<const SmartPrompt> prompts,
                                          const std::optional<SamBox>& box);
VisionResult<FloatPlane> sam_decode_points(const SamModel& model, const SamEmbedding& embedding,
                                           std::span<const SmartPrompt> prompts);
VisionResult<FloatPlane> sam_decode_box(const SamModel& model, const SamEmbedding& embedding,
                                        const SamBox& box, std::span<const SmartPrompt> prompts);

// ---- the pieces of a decode ----

// The prompts as the decoder takes them: x, y pairs and one label per point.
struct SamPromptTensors {
    std::vector<float> coords;
    std::vector<float> labels;  // MobileSAM: 1, 0, 2, 3 or -1; SAM 2.1: 1 or 0
    std::vector<float> box;     // SAM 2.1 only: the scaled box, or empty
};
// MobileSAM: every point times the letterbox scale s = min(1024 / W, 682 / H), then the box's two
// corners labelled 2 and 3, or one padding point (0, 0) labelled -1.
SamPromptTensors mobile_sam_prompts(std::span<const SmartPrompt> prompts,
                                    const std::optional<SamBox>& box, float width, float height);
// SAM 2.1: each axis scaled to 1024 on its own; no padding point.
SamPromptTensors sam2_prompts(std::span<const SmartPrompt> prompts,
                              const std::optional<SamBox>& box, float width, float height);
// The index of the chosen one of `count` masks: a later mask wins unless the current choice
// scores strictly higher (so ties and NaN go to the later one); a missing score counts as 0.
std::size_t choose_mask(std::span<const float> scores, std::size_t count);

}  // namespace tervix::vision
