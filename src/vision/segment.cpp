/*
 * Turns a picture and its point or box prompts into a soft mask by running an encoder session and
 * later a decoder session. The model id picks one of two paths: one fits the picture into a
 * letterbox canvas with a single scale, the other stretches both axes independently. Prompts have
 * to be mapped with the same geometry as the encoder input, or they would point at the wrong
 * place. sam_encode_image copies the encoder outputs into an embedding that also records the model
 * id and picture size, and sam_decode_masks relies on both. Either decoder path then picks one
 * mask by score and brings it back to the picture's size.
 */
#include "vision/segment.h"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "vision/runner.h"

namespace tervix::vision {

namespace {

constexpr std::size_t kMaskInputSide = 256;
// One factor is widened first so the product is computed in 64 bits; 1024 x 682 gives 698368
// values per mask.
constexpr std::uint64_t kCanvas = std::uint64_t{kLetterboxWidth} * kLetterboxHeight;

// Copies dimensions and values out of the run's outputs, because the embedding lives on after
// sam_encode_image has dropped them.
VisionResult<SamTensor> copy_output(const ModelOutputs& outputs, std::string_view name) {
    auto output = output_f32(outputs, name);
    if (!output) return std::unexpected(std::move(output.error()));
    return SamTensor{output->dims, {output->values.begin(), output->values.end()}};
}

// Wraps a stored tensor as a decoder input without copying it, so the embedding must stay alive
// and unchanged until the run ends. A bad index becomes an error value, which run_inputs reports
// instead of starting the decoder.
VisionResult<ModelInput> embedding_view(const SamEmbedding& embedding, std::size_t index) {
    if (index >= embedding.tensors.size()) {
        return std::unexpected(inference_error(
            fmt::format("the embedding holds {} tensors", embedding.tensors.size())));
    }
    const SamTensor& t = embedding.tensors[index];
    return model_input_f32_view(t.dims, t.values);
}

float letterbox_scale(float width, float height) {
    const float a = 1024.0f / width;
    // The smaller ratio makes both sides fit. A 2000 x 1000 picture gives min(0.512, 0.682) =
    // 0.512, so width decides; a 1000 x 1000 one gives min(1.024, 0.682) = 0.682, so height does.
    const float s = std::min(a, 682.0f / height);
    return std::isnan(s) ? a : s;
}

// The chosen mask's `plane` values out of a list of masks.
VisionResult<std::span<const float>> chosen_logits(const OutputF32& masks, const OutputF32& scores,
                                                   std::uint64_t count, std::uint64_t plane) {
    // choose_mask returns 0 even for a count of 0, so an empty list has to be refused before it is
    // called.
    if (count == 0) return std::unexpected(inference_error("the decoder returned no mask"));
    const std::size_t index = choose_mask(scores.values, count);
    // The end of the chosen mask saturates, so an oversized plane fails the size test below rather
    // than wrapping past it. Once that test holds, index * plane cannot overflow either. With
    // index 2 and a plane of 698368, 2095104 values are needed and the span starts at 1396736.
    const std::uint64_t end = saturating_mul(index + 1, plane);
    if (masks.values.size() < end) {
        return std::unexpected(inference_error(fmt::format(
            "the decoder returned {} mask values, wanted {}", masks.values.size(), end)));
    }
    return masks.values.subspan(index * plane, plane);
}

VisionResult<FloatPlane> mobile_sam_decode(const SamModel& model, const SamEmbedding& embedding,
                                           std::span<const SmartPrompt> prompts,
                                           const std::optional<SamBox>& box) {
    const SamPromptTensors p = mobile_sam_prompts(prompts, box, static_cast<float>(embedding.width),
                                                  static_cast<float>(embedding.height));
    // n counts labels, not clicks: two clicks and a box make 4 labels and 8 coordinates, and two
    // clicks alone make 3 labels because of the padding point. It is therefore at least 1.
    const auto n = static_cast<std::int64_t>(p.labels.size());
    // The decoder takes a previous mask as input; here it is all zeros and has_mask_input is 0,
    // which tells it to ignore that mask. orig_im_size is given height first and names the canvas
    // instead of the picture, so the masks are expected at canvas size and the letterbox is undone
    // afterwards.
    auto outputs = run_inputs(
        model.decoder, std::pair{"image_embeddings", embedding_view(embedding, 0)},
        std::pair{"point_coords", model_input_f32({1, n, 2}, p.coords)},
        std::pair{"point_labels", model_input_f32({1, n}, p.labels)},
        std::pair{"mask_input",
                  model_input_f32({1, 1, kMaskInputSide, kMaskInputSide},
                                  std::vector<float>(kMaskInputSide * kMaskInputSide, 0.0f))},
        std::pair{"has_mask_input", model_input_f32({1}, {0.0f})},
        std::pair{"orig_im_size", model_input_f32({2}, {static_cast<float>(kLetterboxHeight),
                                                        static_cast<float>(kLetterboxWidth)})});
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    auto masks = output_f32(*outputs, "masks");
    if (!masks) return std::unexpected(std::move(masks.error()));
    // The mask dimensions are read as batch, mask, height, width.
    auto count = output_dim(*masks, "masks", 1);
    auto height = output_dim(*masks, "masks", 2);
    auto width = output_dim(*masks, "masks", 3);
    if (!count) return std::unexpected(std::move(count.error()));
    if (!height) return std::unexpected(std::move(height.error()));
    if (!width) return std::unexpected(std::move(width.error()));
    // The code below takes kCanvas values as one mask and passes unletterbox_plane no canvas size,
    // so a decoder answering at another size must stop here.
    if (*width != kLetterboxWidth || *height != kLetterboxHeight) {
        return std::unexpected(
            inference_error(fmt::format("decoder returned {}x{}, wanted the {}x{} canvas", *width,
                                        *height, kLetterboxWidth, kLetterboxHeight)));
    }
    auto scores = output_f32(*outputs, "iou_predictions");
    if (!scores) return std::unexpected(std::move(scores.error()));
    auto logits = chosen_logits(*masks, *scores, *count, kCanvas);
    if (!logits) return std::unexpected(std::move(logits.error()));
    // The logistic is applied on the canvas, before the plane is mapped back to the picture.
    const std::vector<float> alpha = sigmoid_values(*logits);
    return FloatPlane{unletterbox_plane(alpha, embedding.width, embedding.height), embedding.width,
                      embedding.height};
}

VisionResult<FloatPlane> sam2_decode_masks(const SamModel& model, const SamEmbedding& embedding,
                                           std::span<const SmartPrompt> prompts,
                                           const std::optional<SamBox>& box) {
    const SamPromptTensors p = sam2_prompts(prompts, box, static_cast<float>(embedding.width),
                                            static_cast<float>(embedding.height));
    const auto n = static_cast<std::int64_t>(p.labels.size());
    // The shared prompt struct keeps labels as floats, but this decoder takes 64-bit integers. The
    // values are just 0 and 1, so the conversion is exact.
    std::vector<std::int64_t> labels(p.labels.begin(), p.labels.end());
    // Points and labels carry one more leading dimension than in the other layout. The box count
    // is p.box.size() / 4, so it is 1 with a box and 0 without, which gives an empty 1 x 0 x 4
    // tensor instead of a padding point. The three embeddings are bound by position, in the order
    // sam_encode_image stored them.
    auto outputs = run_inputs(
        model.decoder, std::pair{"input_points", model_input_f32({1, 1, n, 2}, p.coords)},
        std::pair{"input_labels", model_input_i64({1, 1, n}, std::move(labels))},
        std::pair{"input_boxes",
                  model_input_f32({1, static_cast<std::int64_t>(p.box.size() / 4), 4}, p.box)},
        std::pair{"image_embeddings.0", embedding_view(embedding, 0)},
        std::pair{"image_embeddings.1", embedding_view(embedding, 1)},
        std::pair{"image_embeddings.2", embedding_view(embedding, 2)});
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    auto masks = output_f32(*outputs, "pred_masks");
    if (!masks) return std::unexpected(std::move(masks.error()));
    // The extra leading dimension moves mask count, height and width to positions 2, 3 and 4.
    auto count = output_dim(*masks, "pred_masks", 2);
    auto height = output_dim(*masks, "pred_masks", 3);
    auto width = output_dim(*masks, "pred_masks", 4);
    if (!count) return std::unexpected(std::move(count.error()));
    if (!height) return std::unexpected(std::move(height.error()));
    if (!width) return std::unexpected(std::move(width.error()));
    auto scores = output_f32(*outputs, "iou_scores");
    if (!scores) return std::unexpected(std::move(scores.error()));
    // The mask size comes from the decoder's own dimensions here, as no fixed canvas is expected.
    auto logits = chosen_logits(*masks, *scores, *count, saturating_mul(*width, *height));
    if (!logits) return std::unexpected(std::move(logits.error()));
    // Logits are resized first and put through the logistic afterwards. The order affects soft
    // edges: averaging logits -2 and 6 gives 2, or about 0.88, while averaging their logistics
    // gives about 0.56.
    const std::vector<float> resized =
        resize_plane(*logits, *width, *height, embedding.width, embedding.height);
    return FloatPlane{sigmoid_values(resized), embedding.width, embedding.height};
}

}  // namespace

std::uint64_t embedding_bytes(const SamEmbedding& embedding) {
    std::uint64_t values = 0;
    // Only the float values count; dimensions, the id and container overhead are left out.
    for (const SamTensor& t : embedding.tensors) values += t.values.size();
    return 4 * values;
}

bool is_sam2_layout(std::string_view id) {
    // Any other id, including an unknown one, is handled as the MobileSAM layout by loading,
    // encoding and decoding.
    return id == kSam2ModelId;
}

VisionResult<SamModel> load_sam_model(const std::filesystem::path& base,
                                      const ModelSource& source) {
    auto encoder = open_model_file(base, source, 0);
    if (!encoder) return std::unexpected(std::move(encoder.error()));
    auto decoder = open_model_file(base, source, is_sam2_layout(source.id) ? 2 : 1);
    if (!decoder) return std::unexpected(std::move(decoder.error()));
    // The id stays with the sessions because later calls choose the layout by it and compare it
    // with the embedding's.
    return SamModel{std::move(*encoder), std::move(*decoder), source.id};
}

VisionResult<SamEmbedding> sam_encode_image(const SamModel& model, std::span<const float> pixels,
                                            std::uint32_t width, std::uint32_t height) {
    // Checked up front because both preparation functions take the sides separately from the data.
    // Widening to size_t keeps the product from wrapping at 32 bits.
    require(pixels.size() == std::size_t{width} * height * 3, kHwcRgbExpected);
    const bool sam2 = is_sam2_layout(model.id);
    // The layouts differ in axis order as well as size: one input is planar with a batch dimension
    // (1, 3, side, side), the other interleaved without one (height, width, 3).
    auto outputs =
        sam2 ? run_inputs(model.encoder,
                          std::pair{"pixel_values",
                                    model_input_f32({1, 3, kSamSide, kSamSide},
                                                    sam_prepare_pixels(pixels, width, height))})
             : run_inputs(model.encoder,
                          std::pair{"input_image",
                                    model_input_f32({kLetterboxHeight, kLetterboxWidth, 3},
                                                    letterbox_rgb_hwc(pixels, width, height))});
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    // The picture's own size is stored, not the model's input size, since prompts are scaled from
    // it and masks are returned at it.
    SamEmbedding embedding{{}, model.id, width, height};
    // The order of the names fixes the tensor positions that the decoders later ask embedding_view
    // for.
    const std::vector<std::string> names =
        sam2 ? std::vector<std::string>{"image_embeddings.0", "image_embeddings.1",
                                        "image_embeddings.2"}
             : std::vector<std::string>{"image_embeddings"};
    for (const std::string& name : names) {
        auto tensor = copy_output(*outputs, name);
        if (!tensor) return std::unexpected(std::move(tensor.error()));
        embedding.tensors.push_back(std::move(*tensor));
    }
    return embedding;
}

VisionResult<FloatPlane> sam_decode_masks(const SamModel& model, const SamEmbedding& embedding,
                                          std::span<const SmartPrompt> prompts,
                                          const std::optional<SamBox>& box) {
    // This comes before the shortcut for empty prompts, so a mismatched embedding is reported even
    // when no decoder run would follow.
    if (embedding.model_id != model.id) {
        return std::unexpected(inference_error(fmt::format(
            "an embedding made by {} cannot be decoded by {}", embedding.model_id, model.id)));
    }
    if (prompts.empty() && !box) {
        return FloatPlane{std::vector<float>(std::size_t{embedding.width} * embedding.height, 0.0f),
                          embedding.width, embedding.height};
    }
    return is_sam2_layout(model.id) ? sam2_decode_masks(model, embedding, prompts, box)
                                    : mobile_sam_decode(model, embedding, prompts, box);
}

VisionResult<FloatPlane> sam_decode_points(const SamModel& model, const SamEmbedding& embedding,
                                           std::span<const SmartPrompt> prompts) {
    // Without a box, an empty point list yields the all-zero plane.
    return sam_decode_masks(model, embedding, prompts, std::nullopt);
}

VisionResult<FloatPlane> sam_decode_box(const SamModel& model, const SamEmbedding& embedding,
                                        const SamBox& box, std::span<const SmartPrompt> prompts) {
    // The box is present here, so the decoder runs even when there are no points, provided the
    // model ids match.
    return sam_decode_masks(model, embedding, prompts, box);
}

SamPromptTensors mobile_sam_prompts(std::span<const SmartPrompt> prompts,
                                    const std::optional<SamBox>& box, float width, float height) {
    const float s = letterbox_scale(width, height);
    SamPromptTensors out;
    for (const SmartPrompt& p : prompts) {
        // Points are scaled without an offset, which fits a picture placed at the canvas origin.
        // In a 2000 x 1000 picture the scale is 0.512, so a click at (1000, 500) lands on (512,
        // 256). Two coordinates go in per label, and the tensor shapes depend on that ratio.
        out.coords.insert(out.coords.end(), {p.x * s, p.y * s});
        out.labels.push_back(p.positive ? 1.0f : 0.0f);
    }
    if (box) {
        // The corner order must match the labels below: (x0, y0) gets 2 and (x1, y1) gets 3.
        out.coords.insert(out.coords.end(), {box->x0 * s, box->y0 * s, box->x1 * s, box->y1 * s});
        out.labels.insert(out.labels.end(), {2.0f, 3.0f});
    } else {
        out.coords.insert(out.coords.end(), {0.0f, 0.0f});
        out.labels.push_back(-1.0f);
    }
    return out;
}

SamPromptTensors sam2_prompts(std::span<const SmartPrompt> prompts,
                              const std::optional<SamBox>& box, float width, float height) {
    // Each axis on its own, the product before the quotient (as the encoder input was stretched).
    const float side = static_cast<float>(kSamSide);
    // In a 2000 x 1000 picture a click at (1000, 500) maps to (512, 512): x shrinks by 0.512 while
    // y grows by 1.024.
    const auto x = [&](float v) { return v * side / width; };
    const auto y = [&](float v) { return v * side / height; };
    SamPromptTensors out;
    for (const SmartPrompt& p : prompts) {
        out.coords.insert(out.coords.end(), {x(p.x), y(p.y)});
        out.labels.push_back(p.positive ? 1.0f : 0.0f);
    }
    // The box stays out of coords and labels, so a box without points leaves both empty.
    if (box) out.box = {x(box->x0), y(box->y0), x(box->x1), y(box->y1)};
    return out;
}

std::size_t choose_mask(std::span<const float> scores, std::size_t count) {
    // Reading past the scores gives 0, so with no scores at all the ties carry the choice to the
    // last mask.
    auto score = [&](std::size_t i) { return i < scores.size() ? scores[i] : 0.0f; };
    std::size_t chosen = 0;
    for (std::size_t c = 1; c < count; ++c) {
        // The negated comparison is what favours later masks: scores 0.9, 0.7, 0.9 keep 0 at the
        // second and move to 2 at the third. With 0.9, NaN, 0.1 the NaN takes over and then loses
        // to 0.1, so the result is again 2.
        if (!(score(chosen) > score(c))) chosen = c;
    }
    return chosen;
}

}  // namespace tervix::vision
