// The description and phrase grounding model: four sessions (vision encoder, token embedding,
// text encoder, decoder with a key/value cache) and its tokenizer. One call encodes the picture
// once; each request builds its prompt, runs the text encoder once and generates greedily, one
// token per decoder step, with a trigram ban and forced start and end ids. A cancel flag is
// polled before every decoder step.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "vision/bpe_tokenizer.h"
#include "vision/catalog.h"
#include "vision/errors.h"
#include "vision/florence_answer.h"
#include "vision/session.h"

namespace tervix::vision {

inline constexpr std::uint32_t kFlorenceSide = 768;
inline constexpr std::uint32_t kDecoderStartId = 2;
inline constexpr std::string_view kCacheInputPrefix = "past_key_values.";
// Decoder steps per request, by FlorenceTaskKind.
inline constexpr std::array<std::uint32_t, 4> kFlorenceStepLimits = {48, 160, 256, 256};

struct FlorenceRunner {
    ModelSession vision;
    ModelSession embed;
    ModelSession encoder;
    ModelSession decoder;
    BpeTokenizer tokenizer;
    std::vector<std::string> cache_names;  // the decoder's "past_key_values." inputs, in order
    std::int64_t heads = 12;
    std::int64_t head_size = 64;
};

struct ImageFeatures {
    std::vector<float> values;
    std::uint64_t tokens = 0;
    std::uint64_t hidden = 0;
};

// The process-wide flag that a cancel request sets and a description run clears when it starts.
std::atomic<bool>& florence_cancel_flag();

// Inference "the Florence-2 entry does not list its five files" unless the record lists five.
VisionResult<FlorenceRunner> load_florence_model(const std::filesystem::path& base,
                                                 const ModelSource& source);
// Paths in the order vision encoder, embedding, text encoder, decoder, tokenizer file.
VisionResult<FlorenceRunner> open_florence_sessions(std::span<const std::filesystem::path> paths);
// NotInstalled with the path when no such file exists.
VisionResult<ModelSession> open_onnx_session(const std::filesystem::path& path);

// picture: width x height x 3 bytes. One answer per task, in order, or the first error.
VisionResult<std::vector<FlorenceAnswer>> florence_run_tasks(
    const FlorenceRunner& runner, std::span<const std::uint8_t> picture, std::uint32_t width,
    std::uint32_t height, std::span<const FlorenceTask> tasks, const std::atomic<bool>& cancel);
VisionResult<ImageFeatures> florence_encode_image(const ModelSession& vision,
                                                  std::span<const std::uint8_t> picture,
                                                  std::uint32_t width, std::uint32_t height);
VisionResult<FlorenceAnswer> florence_generate(const FlorenceRunner& runner,
                                               const ImageFeatures& features,
                                               const FlorenceTask& task,
                                               const std::atomic<bool>& cancel);

// ---- the pieces ----

std::string florence_task_prompt(const FlorenceTask& task);
// Keys cubic (a = -0.5), two separable passes through an 8-bit intermediate picture.
std::vector<std::uint8_t> resize_rgb_bicubic(std::span<const std::uint8_t> picture,
                                             std::uint32_t width, std::uint32_t height,
                                             std::uint32_t new_width, std::uint32_t new_height);
// 768 x 768, ImageNet-normalised planes R, G, B.
std::vector<float> florence_pixel_values(std::span<const std::uint8_t> picture, std::uint32_t width,
                                         std::uint32_t height);
// The third ids of every earlier trigram that begins with the last two generated ids.
std::vector<std::uint32_t> banned_next_tokens(std::span<const std::uint32_t> generated);
// 0 after the start id alone; 2 at the last step; else the best logit not banned (lowest id on
// ties, NaN never), 2 when none qualifies.
std::uint32_t choose_next_token(std::span<const float> logits,
                                std::span<const std::uint32_t> generated, bool last_step);

}  // namespace tervix::vision
