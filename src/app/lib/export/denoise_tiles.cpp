#include "app/lib/export/denoise_tiles.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/lib/frame/result_writers.h"
#include "engine/parallel.h"

namespace tervix::app {

namespace {

constexpr std::uint64_t kTileQuantum = 64;
constexpr float kFeatherOverlap = static_cast<float>(kDenoiseTileOverlap);
constexpr float kLeastWeight = 1e-6f;
constexpr std::uint64_t kPixelsPerTask = 16384;

std::uint64_t round_up_to_quantum(std::uint64_t n) {
    return (n + kTileQuantum - 1) / kTileQuantum * kTileQuantum;
}

// One axis of the plan: the tile side, the step between tile starts, and how many tiles.
struct AxisPlan {
    std::uint64_t side = 0;
    std::uint64_t step = 0;
    std::uint64_t count = 0;
    std::uint64_t extent = 0;

    // Start of tile k: k x step, the last tile ending exactly at the extent.
    std::uint64_t start(std::uint64_t k) const {
        return k + 1 == count && count > 1 ? extent - side : k * step;
    }
};

AxisPlan plan_axis(std::uint64_t extent, std::uint64_t side, std::uint64_t overlap) {
    AxisPlan axis;
    axis.extent = extent;
    axis.side = std::max(kTileQuantum, round_up_to_quantum(side));
    axis.step = axis.side > 2 * overlap + kTileQuantum ? axis.side - 2 * overlap : kTileQuantum;
    if (extent == 0) return axis;
    if (axis.side < extent) {
        // Starts 0, step, ... while start + side < extent, then the one ending at the extent.
        axis.count = (extent - axis.side + axis.step - 1) / axis.step + 1;
    } else {
        axis.side = round_up_to_quantum(extent);
        axis.count = 1;
    }
    return axis;
}

InferenceError failure(std::string message) {
    return InferenceError{std::move(message)};
}

bool checked_multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& product) {
    return !__builtin_mul_overflow(a, b, &product);
}

// Sends "denoise-progress"; a failure to send is ignored.
void report_tile(const DenoiseProgressContext& context, std::uint64_t done, std::uint64_t total) {
    if (context.tile_total) context.tile_total->store(total);
    if (!context.app || !context.app->emit) return;
    const std::string payload =
        denoise_progress_payload(DenoiseProgress{context.image_id, done, total, context.full});
    try {
        context.app->emit(std::string(kDenoiseProgressEvent), payload, std::nullopt);
    } catch (const std::exception&) {}
}

// The working state of one run: the accumulators and the one tile tensor in flight.
struct TileRun {
    std::span<const float> image;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<float> sum;     // weighted sum, three floats per pixel
    std::vector<float> weight;  // one float per pixel
    TileTensor input;           // [1, 3, tile height, tile width], planar
    std::vector<float> column_weights;

    // Fills the tile tensor from the image, reflecting coordinates past the edges.
    void fill(const DenoiseTile& tile) {
        const std::uint64_t plane = tile.width * tile.height;
        input.shape = {1, 3, static_cast<std::int64_t>(tile.height),
                       static_cast<std::int64_t>(tile.width)};
        input.values.resize(3 * plane);
        float* out = input.values.data();
        const float* in = image.data();
        engine::parallel_rows(tile.height, [&](std::uint64_t r0, std::uint64_t r1) {
            for (std::uint64_t r = r0; r < r1; ++r) {
                const std::uint64_t sy = reflect_index(tile.y + r, height);
                for (std::uint64_t c = 0; c < tile.width; ++c) {
                    const float* px = in + (sy * width + reflect_index(tile.x + c, width)) * 3;
                    const std::uint64_t at = r * tile.width + c;
                    out[at] = px[0];
                    out[plane + at] = px[1];
                    out[2 * plane + at] = px[2];
                }
            }
        });
    }

    // Adds the model's answer for the tile with feathered weights; pixels past the image are
    // skipped (they only fed the reflection).
    void blend(const DenoiseTile& tile, std::span<const float> answer) {
        const std::uint64_t plane = tile.width * tile.height;
        const std::uint64_t columns = std::min(tile.width, width - tile.x);
        const std::uint64_t rows = std::min(tile.height, height - tile.y);
        const bool left = tile.x > 0;
        const bool right = tile.x + tile.width < width;
        const bool top = tile.y > 0;
        const bool bottom = tile.y + tile.height < height;
        column_weights.resize(columns);
        for (std::uint64_t c = 0; c < columns; ++c)
            column_weights[c] = tile_feather_weight(c, tile.width, left, right, kFeatherOverlap);
        const float* wx = column_weights.data();
        const float* a = answer.data();
        float* s = sum.data();
        float* wsum = weight.data();
        engine::parallel_rows(rows, [&](std::uint64_t r0, std::uint64_t r1) {
            for (std::uint64_t r = r0; r < r1; ++r) {
                const float wy = tile_feather_weight(r, tile.height, top, bottom, kFeatherOverlap);
                const std::uint64_t row = (tile.y + r) * width + tile.x;
                for (std::uint64_t c = 0; c < columns; ++c) {
                    const float w = wx[c] * wy;
                    const std::uint64_t p = row + c;
                    const std::uint64_t at = r * tile.width + c;
                    wsum[p] += w;
                    s[3 * p] += w * a[at];
                    s[3 * p + 1] += w * a[plane + at];
                    s[3 * p + 2] += w * a[2 * plane + at];
                }
            }
        });
    }

    // Divides the weighted sum by the weights: the sum becomes the result.
    void normalise() {
        float* s = sum.data();
        const float* wsum = weight.data();
        engine::parallel_rows(weight.size(), kPixelsPerTask,
                              [&](std::uint64_t p0, std::uint64_t p1) {
                                  for (std::uint64_t p = p0; p < p1; ++p) {
                                      const float w = std::max(wsum[p], kLeastWeight);
                                      s[3 * p] /= w;
                                      s[3 * p + 1] /= w;
                                      s[3 * p + 2] /= w;
                                  }
                              });
    }
};

}  // namespace

std::vector<DenoiseTile> denoise_in_tiles(std::uint64_t width, std::uint64_t height,
                                          std::uint64_t side, std::uint64_t overlap) {
    const AxisPlan across = plan_axis(width, side, overlap);
    const AxisPlan down = plan_axis(height, side, overlap);
    std::vector<DenoiseTile> tiles;
    tiles.reserve(across.count * down.count);
    for (std::uint64_t j = 0; j < down.count; ++j)
        for (std::uint64_t i = 0; i < across.count; ++i)
            tiles.push_back({across.start(i), down.start(j), across.side, down.side});
    return tiles;
}

std::uint64_t denoise_tile_count(std::uint64_t width, std::uint64_t height) {
    return plan_axis(width, kDenoiseTileSide, kDenoiseTileOverlap).count *
           plan_axis(height, kDenoiseTileSide, kDenoiseTileOverlap).count;
}

std::uint64_t reflect_index(std::uint64_t a, std::uint64_t n) {
    if (n < 2) return 0;
    const std::uint64_t period = 2 * n - 2;
    const std::uint64_t d = a % period;
    return std::min(d, period - d);
}

float tile_feather_weight(std::uint64_t i, std::uint64_t s, bool before, bool after,
                          float overlap) {
    const float least = 1.0f / overlap;
    float w = 1.0f;
    if (before) w = std::min(w, static_cast<float>(i + 1) / overlap);
    if (after) w = std::min(w, static_cast<float>(s - i) / overlap);
    return std::clamp(w, least, 1.0f);
}

std::string InferenceError::text() const {
    return "inference failed: " + message;
}

std::expected<void, InferenceError> check_denoised_shape(std::span<const std::int64_t> shape,
                                                         std::size_t values,
                                                         std::uint64_t tile_width,
                                                         std::uint64_t tile_height) {
    const bool shaped = shape.size() == 4 && shape[0] == 1 && shape[1] == 3 &&
                        shape[2] == static_cast<std::int64_t>(tile_height) &&
                        shape[3] == static_cast<std::int64_t>(tile_width) &&
                        values == 3 * tile_width * tile_height;
    if (shaped) return {};
    return std::unexpected(failure(fmt::format("the model answered [{}] for a {}x{} RGB tile",
                                               fmt::join(shape, ", "), tile_width, tile_height)));
}

std::expected<std::vector<float>, InferenceError> run_denoise_tiles(
    std::span<const float> image, std::uint64_t width, std::uint64_t height,
    const DenoiseProgressContext& context, TileModel& model) {
    std::uint64_t pixels = 0, samples = 0;
    if (width == 0 || height == 0 || !checked_multiply(width, height, pixels) ||
        !checked_multiply(pixels, 3, samples) || image.size() != samples)
        return std::unexpected(failure("a nonempty HWC RGB image is required"));

    const std::vector<DenoiseTile> plan =
        denoise_in_tiles(width, height, kDenoiseTileSide, kDenoiseTileOverlap);
    TileRun run{
        image, width, height, std::vector<float>(samples, 0.0f), std::vector<float>(pixels, 0.0f),
        {},    {}};
    std::uint64_t done = 0;
    for (const DenoiseTile& tile : plan) {
        ++done;
        run.fill(tile);
        auto outputs = model.run(kDenoiseInputName, run.input);
        if (!outputs) return std::unexpected(failure(std::move(outputs.error())));
        const auto answer =
            std::find_if(outputs->begin(), outputs->end(),
                         [](const NamedTensor& t) { return t.name == kDenoiseOutputName; });
        if (answer == outputs->end())
            return std::unexpected(failure("the model did not answer denoised RGB"));
        if (auto shaped = check_denoised_shape(answer->tensor.shape, answer->tensor.values.size(),
                                               tile.width, tile.height);
            !shaped)
            return std::unexpected(std::move(shaped.error()));
        run.blend(tile, answer->tensor.values);
        report_tile(context, done, plan.size());
    }
    run.normalise();
    return std::move(run.sum);
}

}  // namespace tervix::app
