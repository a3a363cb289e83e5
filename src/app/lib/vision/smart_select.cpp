/*
 * Builds one selection mask from prompts given as fractions of the picture, and runs description
 * tasks on an encoded frame. For a mask, prompts are scaled to the decoder's pixels, decoded in
 * one or more calls depending on the mode, and joined by per-pixel maximum, so a later decode can
 * add to the mask but not take away. Model choice looks only at the text before the first "+" and
 * falls back to SAM 2.1. A description request goes through its checks, then frame decoding, then
 * model loading and the run, so the cheap refusals come first. Failures travel back as text, and
 * the first one ends the work.
 */
#include "app/lib/vision/smart_select.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include <limits>

#include "app/lib/preview/vision_inputs.h"
#include "app/lib/readers/pixel_pack.h"
#include "base/json.h"
#include "base/text.h"
#include "io/decode.h"
#include "vision/florence.h"
#include "vision/store.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

using Mask = std::vector<float>;

float clamp01(float v) {
    return v > 0.0f ? std::min(v, 1.0f) : 0.0f;  // NaN gives 0
}

// Fractions are clamped before scaling, so a point outside the picture moves to its edge. At width
// 1600, x = 0.25 becomes 400 and x = 1.7 becomes 1600.
vision::SmartPrompt in_pixels(const SmartPrompt& p, const PromptDecoder& d) {
    return {clamp01(p.x) * static_cast<float>(d.width), clamp01(p.y) * static_cast<float>(d.height),
            p.positive};
}

// The per-pixel maximum of the answer into the mask.
void merge(Mask& mask, const vision::FloatPlane& answer) {
    // The shorter length rules: a short answer leaves the rest of the mask as it was, and surplus
    // values are dropped.
    const std::size_t n = std::min(mask.size(), answer.values.size());
    // The mask value has to stay the first argument: std::max then keeps it when the answer holds
    // NaN.
    for (std::size_t i = 0; i < n; ++i) mask[i] = std::max(mask[i], answer.values[i]);
}

// Gives an answer exactly count values. Starting from zeros also raises negative values to 0 and
// fills whatever a short answer lacks.
Mask sized(const vision::FloatPlane& answer, std::size_t count) {
    Mask mask(count, 0.0f);
    merge(mask, answer);
    return mask;
}

// The aim of "subject": a JSON point with finite numbers, clamped; none otherwise.
std::optional<SmartPrompt> aim_point(std::string_view text) {
    // The lookups below are dereferenced without checks of their own and rely on this test having
    // turned away text without a numeric x and y.
    if (!parse_prompt_point(text)) return std::nullopt;
    auto value = json::parse_json_value(text);
    const auto number = [&](std::string_view key) {
        return json::narrow_to_f32(value->find(key)->if_number()->as_f64());
    };
    return SmartPrompt{clamp01(number("x")), clamp01(number("y")), true};
}

// The boxes of a text prompt in pixels: the clean boxes of the text (none when it does not read).
std::vector<vision::SamBox> prompt_boxes(std::string_view text, const PromptDecoder& d) {
    std::vector<vision::SamBox> boxes;
    auto read = read_prompt_boxes(text);
    if (!read) return boxes;
    // Cleaning comes before scaling because it clamps to 0..1, which would crush pixel
    // coordinates. A box from 0.25 to 0.5 across a width of 1600 ends up as 400 to 800.
    normalize_prompt_boxes(*read);
    const auto w = static_cast<float>(d.width), h = static_cast<float>(d.height);
    for (const PromptBox& b : *read) boxes.push_back({b[0] * w, b[1] * h, b[2] * w, b[3] * h});
    return boxes;
}

}  // namespace

namespace {

// Since edges count as inside, a point on the border shared by two boxes belongs to both and goes
// into the decode of each.
bool inside(const vision::SmartPrompt& p, const vision::SamBox& box) {
    return p.x >= box.x0 && p.x <= box.x1 && p.y >= box.y0 && p.y <= box.y1;
}

}  // namespace

std::vector<vision::SmartPrompt> collect_points_in_box(std::span<const vision::SmartPrompt> points,
                                                       const vision::SamBox& box) {
    std::vector<vision::SmartPrompt> taken;
    for (const vision::SmartPrompt& p : points) {
        if (inside(p, box)) taken.push_back(p);
    }
    return taken;
}

std::vector<vision::SmartPrompt> collect_points_outside_boxes(
    std::span<const vision::SmartPrompt> points, std::span<const vision::SamBox> boxes) {
    std::vector<vision::SmartPrompt> taken;
    for (const vision::SmartPrompt& p : points) {
        const bool boxed =
            std::ranges::any_of(boxes, [&](const vision::SamBox& box) { return inside(p, box); });
        if (!boxed) taken.push_back(p);
    }
    return taken;
}

// Compacts in place: kept never runs ahead of the box being read, so a write lands only on an
// entry already examined. The vector changes size only after the loop, which keeps the iteration
// valid.
void normalize_prompt_boxes(std::vector<PromptBox>& boxes) {
    std::size_t kept = 0;
    for (const PromptBox& b : boxes) {
        // The limit counts boxes kept, not boxes read, so dropped ones use up no place.
        if (kept == kMaxPromptBoxes) break;
        // This must precede the clamping, which would turn NaN into 0 and infinity into 1 and so
        // make a broken box look usable.
        if (!std::ranges::all_of(b, [](float v) { return std::isfinite(v); })) continue;
        // Corners {0.8, 0.2, 0.3, 1.4} become {0.3, 0.2, 0.8, 1}. A box wholly outside, say x from
        // 1.2 to 1.5, collapses to zero width and is dropped below.
        const float x0 = clamp01(std::min(b[0], b[2])), x1 = clamp01(std::max(b[0], b[2]));
        const float y0 = clamp01(std::min(b[1], b[3])), y1 = clamp01(std::max(b[1], b[3]));
        if (!(x1 > x0) || !(y1 > y0)) continue;
        boxes[kept++] = PromptBox{x0, y0, x1, y1};
    }
    boxes.resize(kept);
}

PromptDecoder sam_prompt_decoder(const vision::SamModel& model,
                                 const vision::SamEmbedding& embedding) {
    // The lambda holds references and copies neither object, so repeated decodes share the one
    // embedding; passing a temporary would leave it dangling.
    return PromptDecoder{embedding.width, embedding.height,
                         [&model, &embedding](std::span<const vision::SmartPrompt> points,
                                              const std::optional<vision::SamBox>& box) {
                             return vision::sam_decode_masks(model, embedding, points, box);
                         }};
}

// The mode decides which inputs matter: "sky" uses neither prompts nor extra, "subject" reads only
// extra, "text" uses both, and other modes use only the prompts.
std::expected<std::vector<float>, std::string> select_by_prompt(
    const PromptDecoder& decoder, std::string_view mode, std::span<const SmartPrompt> prompts,
    std::string_view extra) {
    // Widening before the multiplication keeps the product from wrapping in 32 bits.
    const std::size_t count = std::size_t{decoder.width} * decoder.height;
    const auto decode = [&](std::span<const vision::SmartPrompt> points,
                            const std::optional<vision::SamBox>& box)
        -> std::expected<vision::FloatPlane, std::string> {
        auto answer = decoder.decode(points, box);
        if (!answer) return std::unexpected(answer.error().text());
        return std::move(*answer);
    };
    std::vector<vision::SmartPrompt> points;
    for (const SmartPrompt& p : prompts) points.push_back(in_pixels(p, decoder));
    if (mode == "sky") {
        Mask mask(count, 0.0f);
        // A picture one row high has only that row to test, hence the minimum.
        const std::size_t top = std::size_t{decoder.width} * std::min<std::uint32_t>(decoder.height, 2);
        for (const float x : kSkyProbes) {
            const vision::SmartPrompt probe{x * static_cast<float>(decoder.width),
                                            kSkyProbeRow * static_cast<float>(decoder.height), true};
            auto answer = decode({&probe, 1}, std::nullopt);
            if (!answer) return std::unexpected(std::move(answer.error()));
            // A short answer is counted only as far as it goes, while the share is still taken
            // over all of top, so missing values count as unselected.
            const std::size_t n = std::min(top, answer->values.size());
            const auto selected = static_cast<std::size_t>(std::count_if(
                answer->values.begin(), answer->values.begin() + static_cast<std::ptrdiff_t>(n),
                [](float v) { return v > 0.5f; }));
            // With a width of 1600, top is 3200 and a probe needs 960 selected values to reach
            // 0.3. The divisor of at least 1 avoids 0/0 for an empty picture.
            const double share = static_cast<double>(selected) / static_cast<double>(std::max<std::size_t>(top, 1));
            // The top rows only decide whether the probe counts; the whole answer is merged, so
            // selected areas lower down come along.
            if (share >= kSkyTopShare) merge(mask, *answer);
        }
        return mask;
    }
    if (mode == "subject") {
        // Text that does not read as a point is no error here: the aim falls back to the centre.
        const SmartPrompt aim = aim_point(extra).value_or(SmartPrompt{0.5f, 0.5f, true});
        const vision::SmartPrompt point = in_pixels(aim, decoder);
        auto answer = decode({&point, 1}, std::nullopt);
        if (!answer) return std::unexpected(std::move(answer.error()));
        return sized(*answer, count);
    }
    if (mode == "text") {
        Mask mask(count, 0.0f);
        const std::vector<vision::SamBox> boxes = prompt_boxes(extra, decoder);
        for (const vision::SamBox& box : boxes) {
            // Positive and negative points inside the box both go along; a box without points is
            // decoded on its own. A negative point affects only this decode and cannot cut into
            // another box's result.
            auto answer = decode(collect_points_in_box(points, box), box);
            if (!answer) return std::unexpected(std::move(answer.error()));
            merge(mask, *answer);
        }
        const std::vector<vision::SmartPrompt> outside =
            collect_points_outside_boxes(points, boxes);
        // Negative points alone select nothing to add, so this decode is skipped without a
        // positive one. With no readable box either, the mask stays all zeros.
        const bool positive =
            std::ranges::any_of(outside, [](const vision::SmartPrompt& p) { return p.positive; });
        if (positive) {
            auto answer = decode(outside, std::nullopt);
            if (!answer) return std::unexpected(std::move(answer.error()));
            merge(mask, *answer);
        }
        return mask;
    }
    // An empty prompt list is still handed to the decoder, whose answer or error decides the
    // outcome.
    auto answer = decode(points, std::nullopt);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return sized(*answer, count);
}

// Both ids have to be in the catalog, as the pointers are dereferenced directly. SAM 2.1 is
// returned without asking whether it is installed, so a caller learns that only when opening it.
const vision::ModelSource& installed_sam_entry(const fs::path& vision, std::string_view model) {
    // Without a "+", find gives npos and substr keeps the whole text.
    const std::string_view segment = model.substr(0, model.find('+'));
    const vision::ModelSource* sam2 = vision::find_model_source(vision::kSam2ModelId);
    const vision::ModelSource* mobile = vision::find_model_source(vision::kMobileSamModelId);
    if (segment.empty() || segment == vision::kSam2ModelId) return *sam2;
    return vision::is_model_installed(vision, *mobile) ? *mobile : *sam2;
}

// Repeats the choice of installed_sam_entry through a predicate on ids; the two must change
// together, or this answer would concern a different model from the one opened.
bool smart_model_missing(const std::function<bool(std::string_view id)>& installed,
                         std::string_view mode, std::string_view model) {
    if (mode == "subject") {
        std::string_view base = model;
        // Only the ending is removed: "birefnet_lite+vitmatte" is looked up as "birefnet_lite".
        if (base.ends_with("+vitmatte")) base.remove_suffix(std::string_view("+vitmatte").size());
        const std::string_view segment = base.substr(0, base.find('+'));
        const bool sam = segment == vision::kSam2ModelId || segment == vision::kMobileSamModelId;
        if (!sam) {
            if ((base == "birefnet_lite" || base == "birefnet_dynamic") && installed(base))
                return false;
            // Either matte model will do, whichever was named. With neither installed, control
            // falls through to the segmentation models.
            if (installed("birefnet_dynamic") || installed("birefnet_lite")) return false;
        }
    }
    // For "subject" with "birefnet_lite" and only MobileSAM installed, the entry becomes MobileSAM
    // and nothing is missing.
    const std::string_view segment = model.substr(0, model.find('+'));
    const std::string_view entry = segment == vision::kSam2ModelId || segment.empty()
                                       ? vision::kSam2ModelId
                                   : installed(vision::kMobileSamModelId) ? vision::kMobileSamModelId
                                                                          : vision::kSam2ModelId;
    return !installed(entry);
}

std::optional<std::string> florence_request_refusal(
    const fs::path& vision, std::span<const std::optional<std::string>> phrases,
    bool skip_install_check) {
    if (!skip_install_check) {
        const vision::ModelSource* source = vision::find_model_source(kFlorenceModelId);
        if (source == nullptr || !vision::is_model_installed(vision, *source))
            return std::string(kFlorenceNotInstalledText);
    }
    for (const std::optional<std::string>& phrase : phrases) {
        // An absent phrase belongs to a task that takes none and passes; a phrase that is present
        // but blank is refused below.
        if (!phrase) continue;
        const std::string_view trimmed = base::trim_white_space(*phrase);
        std::size_t count = 0;
        // Counts UTF-8 sequences rather than bytes, so 150 two-byte letters count as 150.
        // Advancing by at least one byte keeps a zero length from looping forever.
        for (std::size_t at = 0; at < trimmed.size(); ++count)
            at += std::max<std::size_t>(base::utf8_sequence_length(trimmed, at), 1);
        if (count == 0 || count > kMaxPhraseCharacters) return std::string(kPhraseLengthText);
    }
    return std::nullopt;
}

// Loads the model anew on each call and releases it on return, so tasks for one picture are best
// passed together.
std::expected<std::vector<vision::FlorenceAnswer>, std::string> run_florence_task(
    const fs::path& vision, std::span<const std::uint8_t> picture, std::uint32_t width,
    std::uint32_t height, std::span<const vision::FlorenceTask> tasks,
    const std::atomic<bool>& cancel) {
    const vision::ModelSource* source = vision::find_model_source(kFlorenceModelId);
    if (source == nullptr)
        return std::unexpected(vision::not_installed_error(std::string(kFlorenceModelId)).text());
    auto runner = vision::load_florence_model(vision, *source);
    if (!runner) return std::unexpected(runner.error().text());
    auto answers = vision::florence_run_tasks(*runner, picture, width, height, tasks, cancel);
    if (answers) return std::move(*answers);
    const vision::VisionError& error = answers.error();
    // A cancellation can arrive as its own kind or as an inference error with the payload
    // "canceled"; both must give the same text for callers to recognise it.
    if (error.kind == vision::VisionErrorKind::Canceled ||
        (error.kind == vision::VisionErrorKind::Inference && error.payload == "canceled")) {
        return std::unexpected(std::string(kFlorenceCanceledText));
    }
    return std::unexpected(error.text());
}

std::expected<FramePicture, std::string> florence_frame_picture(
    std::span<const std::uint8_t> frame) {
    auto picture = io::decode_image_bytes(frame);
    if (!picture)
        return std::unexpected(fmt::format("{}{}", kFrameUndecodablePrefix, picture.error().fmt()));
    // Checked before the casts at the end, which would otherwise cut a larger side down to its low
    // 32 bits.
    constexpr std::uint64_t kSide = std::numeric_limits<std::uint32_t>::max();
    if (picture->width > kSide || picture->height > kSide)
        return std::unexpected(
            fmt::format("{}{}", kFrameUndecodablePrefix, "the frame is too large"));
    auto rgb = pack_display_rgb8(picture->data, 4);
    if (!rgb) return std::unexpected(std::move(rgb.error()));
    return FramePicture{std::move(*rgb), static_cast<std::uint32_t>(picture->width),
                        static_cast<std::uint32_t>(picture->height)};
}

std::expected<std::vector<vision::FlorenceAnswer>, std::string> florence_describe_frame(
    const fs::path& vision, std::span<const std::uint8_t> frame,
    std::span<const vision::FlorenceTask> tasks, bool skip_install_check,
    const std::atomic<bool>& cancel) {
    // One entry per task, empty unless the task is a grounding one, so the length check skips
    // phrases of other kinds.
    std::vector<std::optional<std::string>> phrases;
    phrases.reserve(tasks.size());
    for (const vision::FlorenceTask& task : tasks) {
        phrases.push_back(task.kind == vision::FlorenceTaskKind::Grounding
                              ? std::optional(task.phrase)
                              : std::nullopt);
    }
    // Runs ahead of the empty-list answer, so a missing model is reported even when no task was
    // given, unless the install check is skipped.
    if (auto refused = florence_request_refusal(vision, phrases, skip_install_check))
        return std::unexpected(std::move(*refused));
    if (tasks.empty()) return std::vector<vision::FlorenceAnswer>{};
    auto picture = florence_frame_picture(frame);
    if (!picture) return std::unexpected(std::move(picture.error()));
    return run_florence_task(vision, picture->rgb, picture->width, picture->height, tasks, cancel);
}

}  // namespace tervix::app
