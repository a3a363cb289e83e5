/*
 * Gives the model runners checked access to model files and output tensors, plus size arithmetic
 * that clamps instead of wrapping. Problems with a model or its outputs come back as an error in
 * the VisionResult, while a broken caller precondition ends the process through require.
 * output_planes builds on the smaller readers: two sides come from output_dim, and output_at_least
 * confirms that the values behind them exist before a span is handed out. The functions keep no
 * state between calls.
 */
#include "vision/runner.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "vision/store.h"

namespace tervix::vision {

// Unlike the standard assert, this test also runs in builds that define NDEBUG.
void require(bool holds, const char* text) {
    if (!holds) {
        std::fprintf(stderr, "%s\n", text);
        std::abort();
    }
}

VisionResult<ModelSession> open_model_file(const std::filesystem::path& base,
                                           const ModelSource& source, std::size_t index) {
    const std::vector<std::filesystem::path> paths = model_file_paths(base, source);
    // Indexing the vector does no bounds check, so a record with too few files has to be caught
    // here.
    if (index >= paths.size()) {
        return std::unexpected(
            inference_error(fmt::format("the model {} lists no file {}", source.id, index)));
    }
    return open_model_session(paths[index]);
}

VisionResult<OutputF32> output_at_least(const ModelOutputs& outputs, std::string_view name,
                                        std::size_t least) {
    auto output = output_f32(outputs, name);
    if (!output) return output;
    if (output->values.size() < least) {
        return std::unexpected(inference_error(fmt::format(
            "the output {} holds {} values, wanted {}", name, output->values.size(), least)));
    }
    return output;
}

VisionResult<std::uint64_t> output_dim(const OutputF32& output, std::string_view name,
                                       std::size_t index) {
    // The sign test must precede the cast below: a dimension of -1 would turn into 2^64 - 1 and
    // pass as a huge side.
    if (index >= output.dims.size() || output.dims[index] < 0) {
        return std::unexpected(inference_error(
            fmt::format("the output {} has {} dimensions", name, output.dims.size())));
    }
    return static_cast<std::uint64_t>(output.dims[index]);
}

VisionResult<OutputPlanes> output_planes(const ModelOutputs& outputs, std::string_view name,
                                         std::size_t height_at, std::size_t width_at,
                                         std::uint64_t planes) {
    auto output = output_f32(outputs, name);
    if (!output) return std::unexpected(std::move(output.error()));
    auto height = output_dim(*output, name, height_at);
    if (!height) return std::unexpected(std::move(height.error()));
    auto width = output_dim(*output, name, width_at);
    if (!width) return std::unexpected(std::move(width.error()));
    // Saturation makes an overflowing size fail the next check. With wrapping, sides of 2^32 by
    // 2^32 would give a count of 0, which any output satisfies.
    const std::uint64_t count = saturating_mul(saturating_mul(*width, *height), planes);
    auto values = output_at_least(outputs, name, count);
    if (!values) return std::unexpected(std::move(values.error()));
    // The span owns nothing, so the tensor memory must outlive the returned planes.
    return OutputPlanes{values->values.first(count), *width, *height};
}

std::uint64_t round_half_away(float v) {
    // Written as a negated comparison so that NaN also gives 0.
    if (!(v > 0.0f)) return 0;
    const float r = std::round(v);
    // Converting a float of 2^64 (about 1.845e19) or more to this type is undefined, so the cut
    // lies just below it.
    if (r >= 1.8e19f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
}

std::uint32_t patch_side(std::uint64_t side, float k) {
    std::uint64_t n = round_half_away(static_cast<float>(side) * k);
    // A product of 519 becomes 532 / 14 * 14 = 532, while 518 is already a multiple and stays.
    n = (n + 13) / 14 * 14;
    n = std::max<std::uint64_t>(n, 14);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 1u << 30));
}

WorkingSize patch_working_size(std::uint64_t width, std::uint64_t height, std::uint32_t target) {
    const std::uint64_t long_side = std::max<std::uint64_t>(std::max(width, height), 1);
    // For 4000 x 3000 and a target of 518, k is 0.1295: the long side stays 518 and the short one,
    // about 388.5, rises to 392.
    const float k = static_cast<float>(target) / static_cast<float>(long_side);
    return {patch_side(width, k), patch_side(height, k)};
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max()
                                                  : product;
}

std::uint64_t with_a_quarter_more(std::uint64_t bytes) {
    // Multiplying first keeps the fraction until the end: 7 gives 35 / 4 = 8.
    return saturating_mul(bytes, 5) / 4;
}

}  // namespace tervix::vision
