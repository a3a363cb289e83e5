/*
 * Answers text tasks about a picture by running four model sessions and a tokenizer in a chain.
 * The picture is resized, normalised and encoded once; for each task its features are joined with
 * the embedded prompt and go through the text encoder. The decoder then produces one token per
 * step, fed with the last token and the attention tensors kept from earlier steps, until it ends
 * or meets the task's step limit. Sessions must be opened first, because the decoder's input list
 * decides which cache tensors the loop feeds. Failures travel up as VisionResult, and the first
 * one stops the run.
 */
#include "vision/florence.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.h"
#include "vision/prepare.h"
#include "vision/runner.h"
#include "vision/store.h"

namespace tervix::vision {

namespace {

// The position in the list decides the role: 0 vision, 1 embedding, 2 encoder, 3 decoder, 4
// tokenizer text.
constexpr std::size_t kFlorenceFiles = 5;

// A tensor kept between decoder steps.
struct CachedTensor {
    // The shape goes back to the decoder as it came out, because the sequence length inside it can
    // change from step to step.
    std::vector<std::int64_t> dims;
    std::vector<float> values;
};

// The cubic convolution kernel with a = -0.5. It is 1 at 0 and 0 at 1 and 2, so a resize to the
// same size keeps the pixels. Between 1 and 2 it is negative: cubic(0.5) = 0.5625, cubic(1.5) =
// -0.0625.
double cubic(double x) {
    x = std::abs(x);
    if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
    if (x < 2) return -0.5 * (x * x * x - 5 * x * x + 8 * x - 4);
    return 0;
}

// The source samples behind one output sample: weights[k] belongs to source index first + k.
struct BicubicTap {
    std::uint32_t first = 0;
    std::vector<double> weights;
};

// Maps m output samples onto n source samples. When shrinking, the kernel is widened by the scale
// so that no source sample is skipped; when enlarging it keeps its width of 2 on each side. For n
// = 4, m = 2 the scale is 2 and the support 4, so output 0 has its centre at 1 and takes sources 0
// to 3.
std::vector<BicubicTap> bicubic_weights(std::uint32_t n, std::uint32_t m) {
    std::vector<BicubicTap> taps(m);
    const double scale = static_cast<double>(n) / m;
    const double filter = std::max(scale, 1.0);
    const double support = 2 * filter;
    for (std::uint32_t i = 0; i < m; ++i) {
        // Samples sit at the middle of their cells, hence the 0.5 here and again in the kernel
        // argument; dropping one of them would shift the picture.
        const double centre = (i + 0.5) * scale;
        const auto first =
            static_cast<std::int64_t>(std::max(std::floor(centre - support + 0.5), 0.0));
        const auto end = static_cast<std::int64_t>(
            std::min(std::floor(centre + support + 0.5), static_cast<double>(n)));
        BicubicTap& t = taps[i];
        t.first = static_cast<std::uint32_t>(first);
        double sum = 0;
        for (std::int64_t j = first; j < end; ++j) {
            const double w = cubic((static_cast<double>(j) - centre + 0.5) / filter);
            t.weights.push_back(w);
            sum += w;
        }
        // Windows are cut off at the borders and the kernel is sampled at discrete points, so the
        // raw weights need not add up to 1. Dividing by the sum keeps a flat area at its value.
        if (sum != 0)
            for (double& w : t.weights) w /= sum;
    }
    return taps;
}

// The kernel's negative parts can push a sum below 0 or above 255 next to a sharp edge, so it is
// clamped before the narrowing cast.
std::uint8_t to_byte(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
}

struct Embeddings {
    std::vector<float> values;
    std::uint64_t hidden = 0;
};

// Runs the ids as a batch of one. The width of a token vector is read from the third dimension of
// the first output, and the value count must equal ids times that width, so callers can rely on
// whole rows.
VisionResult<Embeddings> embed_tokens(const FlorenceRunner& runner,
                                      std::span<const std::uint32_t> ids) {
    std::vector<std::int64_t> values(ids.begin(), ids.end());
    auto outputs = run_inputs(
        runner.embed,
        std::pair{"input_ids",
                  model_input_i64({1, static_cast<std::int64_t>(ids.size())}, std::move(values))});
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    if (outputs->names().empty())
        return std::unexpected(inference_error("the embedding answered nothing"));
    auto out = output_f32(*outputs, outputs->names().front());
    if (!out) return std::unexpected(std::move(out.error()));
    auto hidden = output_dim(*out, outputs->names().front(), 2);
    if (!hidden) return std::unexpected(std::move(hidden.error()));
    if (out->values.size() != ids.size() * *hidden)
        return std::unexpected(inference_error("the embedding answered another size"));
    return Embeddings{{out->values.begin(), out->values.end()}, *hidden};
}

// Gives the decoder output that renews a cache input: "past_key_values.0.decoder.key" becomes
// "present.0.decoder.key". The start of the name is replaced by length without a check, so pass
// only names taken from cache_names.
std::string present_name(const std::string& cache_name) {
    std::string name = cache_name;
    name.replace(0, std::string_view("past_key_values").size(), "present");
    return name;
}

}  // namespace

// One flag for the whole process. The generation loop reads the atomic it is given, so this flag
// takes effect only where a caller passes it in.
std::atomic<bool>& florence_cancel_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

// The error_code overload does not throw, so an unreadable path is reported as not installed, just
// like an absent file.
VisionResult<ModelSession> open_onnx_session(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return std::unexpected(not_installed_error(path.string()));
    return open_model_session(path);
}

VisionResult<FlorenceRunner> load_florence_model(const std::filesystem::path& base,
                                                 const ModelSource& source) {
    const std::vector<std::filesystem::path> paths = model_file_paths(base, source);
    if (paths.size() != kFlorenceFiles)
        return std::unexpected(
            inference_error("the Florence-2 entry does not list its five files"));
    return open_florence_sessions(paths);
}

// Opens everything into a local runner, so a failure at any point releases the sessions opened
// before it. The count is checked before the paths are indexed.
VisionResult<FlorenceRunner> open_florence_sessions(std::span<const std::filesystem::path> paths) {
    if (paths.size() != kFlorenceFiles)
        return std::unexpected(
            inference_error("the Florence-2 entry does not list its five files"));
    FlorenceRunner r;
    auto decoder = open_onnx_session(paths[3]);
    if (!decoder) return std::unexpected(std::move(decoder.error()));
    r.decoder = std::move(*decoder);
    // Collects the cache inputs in the decoder's own order. Their shape, read here as batch,
    // heads, length, head size, gives the sizes for the empty tensors of the first step. A
    // dimension that is not positive is not fixed by the model and leaves the field unchanged.
    for (const ValueInfo& input : r.decoder.inputs) {
        if (input.name.size() < kCacheInputPrefix.size() ||
            !input.name.starts_with(kCacheInputPrefix))
            continue;
        r.cache_names.push_back(input.name);
        if (input.onnx_type == 1 && input.dims.size() == 4) {
            if (input.dims[1] > 0) r.heads = input.dims[1];
            if (input.dims[3] > 0) r.head_size = input.dims[3];
        }
    }
    // Each number is both the session's place in paths and its role, so reordering the model's
    // file list means changing these pairs and the two fixed indexes for the decoder and
    // tokenizer.
    for (auto [index, session] :
         {std::pair{0, &r.vision}, std::pair{1, &r.embed}, std::pair{2, &r.encoder}}) {
        auto opened = open_onnx_session(paths[static_cast<std::size_t>(index)]);
        if (!opened) return std::unexpected(std::move(opened.error()));
        *session = std::move(*opened);
    }
    auto text = read_tokenizer_text(paths[4]);
    if (!text) return std::unexpected(std::move(text.error()));
    auto tokenizer = load_bpe_tokenizer(*text);
    if (!tokenizer) return std::unexpected(std::move(tokenizer.error()));
    r.tokenizer = std::move(*tokenizer);
    return r;
}

// Resizes rows first, then columns, which costs two short sums per value instead of one over a
// whole square. The intermediate picture has the new width and the old height and is rounded to
// bytes, so swapping the passes can change the result slightly.
std::vector<std::uint8_t> resize_rgb_bicubic(std::span<const std::uint8_t> picture,
                                             std::uint32_t width, std::uint32_t height,
                                             std::uint32_t new_width, std::uint32_t new_height) {
    require(picture.size() == std::size_t{width} * height * 3, kHwcRgbExpected);
    std::vector<std::uint8_t> mid(std::size_t{new_width} * height * 3);
    std::vector<std::uint8_t> out(std::size_t{new_width} * new_height * 3);
    // An empty source yields a black picture of the requested size.
    if (width == 0 || height == 0) return out;
    const auto xs = bicubic_weights(width, new_width);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < new_width; ++x) {
            const BicubicTap& t = xs[x];
            for (std::size_t c = 0; c < 3; ++c) {
                double sum = 0;
                // first + k stays inside the row because bicubic_weights cuts its windows at the
                // source width.
                for (std::size_t k = 0; k < t.weights.size(); ++k)
                    sum += picture[(std::size_t{y} * width + t.first + k) * 3 + c] * t.weights[k];
                mid[(std::size_t{y} * new_width + x) * 3 + c] = to_byte(sum);
            }
        }
    }
    const auto ys = bicubic_weights(height, new_height);
    // The column pass reads mid, so its row stride is new_width and not the source width.
    for (std::uint32_t y = 0; y < new_height; ++y) {
        const BicubicTap& t = ys[y];
        for (std::uint32_t x = 0; x < new_width; ++x) {
            for (std::size_t c = 0; c < 3; ++c) {
                double sum = 0;
                for (std::size_t k = 0; k < t.weights.size(); ++k)
                    sum += mid[((t.first + k) * new_width + x) * 3 + c] * t.weights[k];
                out[(std::size_t{y} * new_width + x) * 3 + c] = to_byte(sum);
            }
        }
    }
    return out;
}

// Stretches the picture to the square without keeping its aspect ratio, then turns interleaved
// bytes into three consecutive planes. Each value is scaled to 0..1 and normalised per channel: in
// the first channel 0 becomes about -2.12 and 255 about 2.25.
std::vector<float> florence_pixel_values(std::span<const std::uint8_t> picture, std::uint32_t width,
                                         std::uint32_t height) {
    const std::vector<std::uint8_t> small =
        resize_rgb_bicubic(picture, width, height, kFlorenceSide, kFlorenceSide);
    static constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
    static constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};
    constexpr std::size_t plane = std::size_t{kFlorenceSide} * kFlorenceSide;
    std::vector<float> planes(3 * plane);
    for (std::size_t i = 0; i < plane; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            planes[c * plane + i] =
                (static_cast<float>(small[i * 3 + c]) * 0.003921569f - kMean[c]) / kStd[c];
    return planes;
}

VisionResult<ImageFeatures> florence_encode_image(const ModelSession& vision,
                                                  std::span<const std::uint8_t> picture,
                                                  std::uint32_t width, std::uint32_t height) {
    // Checked here so that a wrong size comes back as an error before the resize states it as a
    // precondition.
    if (width == 0 || height == 0 || picture.size() != std::size_t{width} * height * 3) {
        return std::unexpected(inference_error(
            fmt::format("expected {}x{} RGB, got {} bytes", width, height, picture.size())));
    }
    auto outputs = run_inputs(
        vision,
        std::pair{"pixel_values", model_input_f32({1, 3, kFlorenceSide, kFlorenceSide},
                                                  florence_pixel_values(picture, width, height))});
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    if (outputs->names().empty())
        return std::unexpected(inference_error("the vision encoder answered []"));
    auto out = output_f32(*outputs, outputs->names().front());
    if (!out) return std::unexpected(std::move(out.error()));
    // Negative dimensions are refused before the casts to unsigned, where they would turn into
    // huge numbers. The product leaves out the batch dimension, so an answer with values for more
    // than one picture is refused too.
    if (out->dims.size() != 3 || out->dims[1] < 0 || out->dims[2] < 0 ||
        out->values.size() !=
            static_cast<std::uint64_t>(out->dims[1]) * static_cast<std::uint64_t>(out->dims[2])) {
        return std::unexpected(inference_error(
            fmt::format("the vision encoder answered [{}]", fmt::join(out->dims, ", "))));
    }
    return ImageFeatures{{out->values.begin(), out->values.end()},
                         static_cast<std::uint64_t>(out->dims[1]),
                         static_cast<std::uint64_t>(out->dims[2])};
}

std::string florence_task_prompt(const FlorenceTask& task) {
    switch (task.kind) {
        case FlorenceTaskKind::Caption:
            return "What does the image describe?";
        case FlorenceTaskKind::DetailedCaption:
            return "Describe in detail what is shown in the image.";
        case FlorenceTaskKind::Objects:
            return "Locate the objects with category name in the image.";
        // Grounding is the one kind that carries user text, so it leaves the switch and gets its
        // trimmed phrase appended below.
        case FlorenceTaskKind::Grounding:
            break;
    }
    return "Locate the phrases in the caption: " + std::string(base::trim_white_space(task.phrase));
}

// Keeps any run of three tokens from occurring twice: every token that earlier followed the
// current last pair is banned. After 5 7 9 5 7 the last pair is 5 7, which 9 followed before, so 9
// is banned. The list may hold duplicates.
std::vector<std::uint32_t> banned_next_tokens(std::span<const std::uint32_t> generated) {
    std::vector<std::uint32_t> banned;
    const std::size_t n = generated.size();
    if (n < 2) return banned;
    const std::uint32_t a = generated[n - 2], b = generated[n - 1];
    // The bound leaves out the final pair itself, which has no follower yet.
    for (std::size_t i = 0; i + 2 < n; ++i)
        if (generated[i] == a && generated[i + 1] == b) banned.push_back(generated[i + 2]);
    return banned;
}

// Greedy choice with two forced cases, whose order matters: the first token after the start is the
// begin token even on the last step, and after that the last step gives the end token. Otherwise
// the highest logit that is not banned wins.
std::uint32_t choose_next_token(std::span<const float> logits,
                                std::span<const std::uint32_t> generated, bool last_step) {
    if (generated.size() == 1 && generated[0] == kDecoderStartId) return kBosId;
    if (last_step) return kEosId;
    std::vector<std::uint32_t> banned = banned_next_tokens(generated);
    std::sort(banned.begin(), banned.end());
    float best = -std::numeric_limits<float>::infinity();
    std::uint32_t answer = kEosId;
    for (std::size_t id = 0; id < logits.size(); ++id) {
        // Written as a negated comparison so that NaN is skipped as well. Equal logits keep the
        // lowest id, and if nothing qualifies the answer stays the end token.
        if (!(logits[id] > best)) continue;
        if (std::binary_search(banned.begin(), banned.end(), static_cast<std::uint32_t>(id)))
            continue;
        best = logits[id];
        answer = static_cast<std::uint32_t>(id);
    }
    return answer;
}

// Encodes prompt and picture once, then decodes step by step. Only local state changes, so the
// same features can serve several tasks.
VisionResult<FlorenceAnswer> florence_generate(const FlorenceRunner& runner,
                                               const ImageFeatures& features,
                                               const FlorenceTask& task,
                                               const std::atomic<bool>& cancel) {
    const std::vector<std::uint32_t> prompt =
        encode_with_specials(runner.tokenizer, florence_task_prompt(task));
    auto text = embed_tokens(runner, prompt);
    if (!text) return std::unexpected(std::move(text.error()));
    const std::uint64_t hidden = features.hidden;
    if (text->hidden != hidden) {
        return std::unexpected(inference_error(fmt::format(
            "image features of {} against text embeddings of {}", hidden, text->hidden)));
    }
    // Image tokens come first and prompt tokens after them, in one sequence. The all-ones mask
    // must have this same length here and in every decoder step.
    const std::uint64_t length = features.tokens + prompt.size();
    const auto length_i = static_cast<std::int64_t>(length);
    const auto hidden_i = static_cast<std::int64_t>(hidden);
    std::vector<float> joined = features.values;
    joined.insert(joined.end(), text->values.begin(), text->values.end());
    auto encoded = run_inputs(
        runner.encoder,
        std::pair{"inputs_embeds", model_input_f32({1, length_i, hidden_i}, std::move(joined))},
        std::pair{"attention_mask",
                  model_input_i64({1, length_i}, std::vector<std::int64_t>(length, 1))});
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    if (encoded->names().empty())
        return std::unexpected(inference_error("the text encoder answered nothing"));
    auto state_out = output_f32(*encoded, encoded->names().front());
    if (!state_out) return std::unexpected(std::move(state_out.error()));
    if (state_out->values.size() != length * hidden)
        return std::unexpected(inference_error("the text encoder answered another size"));
    // Every decoder step is handed a view of this vector, so it must stay alive and unchanged
    // until the loop ends.
    const std::vector<float> state(state_out->values.begin(), state_out->values.end());

    // Indexed by the enum's value, so the limits must stand in the order of FlorenceTaskKind.
    const std::uint32_t limit = kFlorenceStepLimits[static_cast<std::size_t>(task.kind)];
    std::vector<std::uint32_t> generated = {kDecoderStartId};
    std::map<std::string, CachedTensor, std::less<>> cache;
    const std::vector<float> no_values;
    bool truncated = false;
    // The bound is inclusive. With a limit of 4, step 0 gives the begin token, steps 1 to 3 are
    // free choices and step 4 forces the end.
    for (std::uint32_t step = 0; step <= limit; ++step) {
        // Polled once per step, so a model call already under way finishes before the cancel is
        // noticed.
        if (cancel.load()) return std::unexpected(inference_error("canceled"));
        // Only the newest token is embedded, since the cache tensors stand for the earlier ones.
        const std::uint32_t last_id = generated.back();
        auto step_embedding = embed_tokens(runner, std::span(&last_id, 1));
        if (!step_embedding) return std::unexpected(std::move(step_embedding.error()));
        std::vector<NamedInput> inputs;
        // Holds the embedding input first, and after that the error of whichever push fails.
        VisionResult<ModelInput> made =
            model_input_f32({1, 1, hidden_i}, std::move(step_embedding->values));
        auto push = [&](std::string name, VisionResult<ModelInput> in) -> bool {
            if (!in) {
                made = std::unexpected(std::move(in.error()));
                return false;
            }
            inputs.push_back({std::move(name), std::move(*in)});
            return true;
        };
        // The chain stops at the first failure, so a later input cannot overwrite the error kept
        // in made.
        bool ok =
            push("inputs_embeds", std::move(made)) &&
            push("encoder_hidden_states", model_input_f32_view({1, length_i, hidden_i}, state)) &&
            push("encoder_attention_mask",
                 model_input_i64({1, length_i}, std::vector<std::int64_t>(length, 1))) &&
            push("use_cache_branch", model_input_bool({1}, {step > 0}));
        // On step 0 there is no past, yet the decoder still expects its cache inputs, so each gets
        // a tensor of length 0 in the third dimension. The same shape stands in later for a name
        // that was never stored.
        for (std::size_t i = 0; ok && i < runner.cache_names.size(); ++i) {
            const std::string& name = runner.cache_names[i];
            const auto held = cache.find(name);
            ok = step > 0 && held != cache.end()
                     ? push(name, model_input_f32_view(held->second.dims, held->second.values))
                     : push(name, model_input_f32_view({1, runner.heads, 0, runner.head_size},
                                                       no_values));
        }
        if (!ok) return std::unexpected(std::move(made.error()));
        auto outputs = run_model_session(runner.decoder, std::move(inputs));
        if (!outputs) return std::unexpected(std::move(outputs.error()));
        auto logits = output_f32(*outputs, "logits");
        if (!logits) return std::unexpected(std::move(logits.error()));
        if (logits->dims.empty() || logits->dims.back() < 0 ||
            logits->values.size() < static_cast<std::uint64_t>(logits->dims.back()))
            return std::unexpected(inference_error("the decoder answered no logits"));
        const auto vocab = static_cast<std::size_t>(logits->dims.back());
        // Takes the row of the last position, the one that predicts the next token, even if the
        // decoder returns logits for several positions.
        const std::span<const float> last = logits->values.last(vocab);
        // Step 0 stores every cache tensor; later steps renew only the decoder's own. The others
        // depend on the encoder state, which does not change during the loop. This must come after
        // the run, as the inputs were views of these same entries.
        for (const std::string& name : runner.cache_names) {
            if (step > 0 && name.find(".decoder.") == std::string::npos) continue;
            auto present = output_f32(*outputs, present_name(name));
            if (!present) continue;  // a missing output leaves the stored tensor
            cache[name] =
                CachedTensor{present->dims, {present->values.begin(), present->values.end()}};
        }
        const bool at_limit = step == limit;
        const std::uint32_t next = choose_next_token(last, generated, at_limit);
        // The limit forced the end when the model would have gone on.
        if (at_limit && generated.size() > 1)
            truncated = choose_next_token(last, generated, false) != kEosId;
        generated.push_back(next);
        if (next == kEosId) break;
    }
    // Drops the decoder's start token; the begin and end tokens are still in the ids passed on.
    const std::string decoded = decode_ids(runner.tokenizer, std::span(generated).subspan(1));
    return florence_answer(task, decoded, truncated);
}

// Encodes the picture once for all tasks and returns the answers in task order. A failing or
// canceled task discards the answers already made. An empty task list still runs the vision
// encoder and gives an empty result.
VisionResult<std::vector<FlorenceAnswer>> florence_run_tasks(
    const FlorenceRunner& runner, std::span<const std::uint8_t> picture, std::uint32_t width,
    std::uint32_t height, std::span<const FlorenceTask> tasks, const std::atomic<bool>& cancel) {
    auto features = florence_encode_image(runner.vision, picture, width, height);
    if (!features) return std::unexpected(std::move(features.error()));
    std::vector<FlorenceAnswer> answers;
    for (const FlorenceTask& task : tasks) {
        auto answer = florence_generate(runner, *features, task, cancel);
        if (!answer) return std::unexpected(std::move(answer.error()));
        answers.push_back(std::move(*answer));
    }
    return answers;
}

}  // namespace tervix::vision
