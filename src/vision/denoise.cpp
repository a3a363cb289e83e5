/*
 * Runs a denoising model over an RGB image of nearly any size by cutting it into overlapping tiles
 * and blending the answers. denoise_in_tiles plans the tiles, then for each one in turn fills the
 * input tensor, runs the model, checks the answer's shape and adds it to weighted sums held in
 * TileRun; a final division by the summed weights gives the image. Tiles run one after another,
 * and only the pixel loops inside a tile are parallel, so the shared sums need no locks. The model
 * is reached through TileModel, which SessionTileModel implements over a loaded session.
 */
#include "vision/denoise.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "vision/runner.h"

namespace tervix::vision {

namespace {

constexpr std::uint64_t kTileQuantum = 64;
// Floor for the divisor in normalise, which keeps a pixel with no weight from causing a division
// by zero.
constexpr float kLeastWeight = 1e-6f;
constexpr std::uint64_t kPixelsPerTask = 16384;

// Gives 64 for 1 and for 64, 128 for 65, and 0 for 0.
std::uint64_t round_up_to_quantum(std::uint64_t n) {
    return (n + kTileQuantum - 1) / kTileQuantum * kTileQuantum;
}

// A tile side is a multiple of 64 and at least 64, even when 0 is asked for; 200 becomes 256.
std::uint64_t plan_tile(std::uint64_t tile) {
    return std::max(kTileQuantum, round_up_to_quantum(tile));
}

// The overlap counts on both sides of a tile, so neighbours share twice that many pixels: tile 256
// and overlap 32 give step 192 and 64 shared pixels. The floor of 64 keeps the walk moving
// forward, and the step never exceeds the tile, so no gap opens between tiles.
std::uint64_t plan_step(std::uint64_t tile, std::uint64_t overlap) {
    // The tile is a multiple of 64: the overlap leaves no step when it is half the tile or more.
    const std::uint64_t step = overlap < tile / 2 ? tile - 2 * overlap : 0;
    return std::max(kTileQuantum, step);
}

// The body receives half-open ranges [begin, end) that together cover all rows once, possibly on
// several threads at the same time. It must write only to data belonging to its own rows. The
// grain is raised to 1 because blocked_range needs a positive one.
template <class Body>
void rows_in_parallel(std::uint64_t rows, std::uint64_t grain, const Body& body) {
    tbb::parallel_for(
        tbb::blocked_range<std::uint64_t>(0, rows, std::max<std::uint64_t>(grain, 1)),
        [&](const tbb::blocked_range<std::uint64_t>& r) { body(r.begin(), r.end()); });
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

    // Fills the tile tensor from the image, mirroring coordinates past the edges.
    void fill(const DenoiseTile& tile) {
        const std::uint64_t plane = tile.width * tile.height;
        input.shape = {1, 3, static_cast<std::int64_t>(tile.height),
                       static_cast<std::int64_t>(tile.width)};
        input.values.resize(3 * plane);
        float* out = input.values.data();
        const float* in = image.data();
        rows_in_parallel(tile.height, 1, [&](std::uint64_t r0, std::uint64_t r1) {
            for (std::uint64_t r = r0; r < r1; ++r) {
                const std::uint64_t sy =
                    mirror_index(static_cast<std::int64_t>(tile.y + r), height);
                for (std::uint64_t c = 0; c < tile.width; ++c) {
                    const std::uint64_t sx =
                        mirror_index(static_cast<std::int64_t>(tile.x + c), width);
                    const float* px = in + (sy * width + sx) * 3;
                    const std::uint64_t at = r * tile.width + c;
                    out[at] = px[0];
                    out[plane + at] = px[1];
                    out[2 * plane + at] = px[2];
                }
            }
        });
    }

    // Adds the model's answer for the tile with feathered weights; pixels past the image are
    // dropped (they only fed the mirroring).
    void blend(const DenoiseTile& tile, std::span<const float> answer) {
        const std::uint64_t plane = tile.width * tile.height;
        // A tile can be larger than the image because its side is rounded up. For an image 100
        // wide the tile is 128 wide and only its first 100 columns are kept.
        const std::uint64_t columns = std::min(tile.width, width - tile.x);
        const std::uint64_t rows = std::min(tile.height, height - tile.y);
        // A side is feathered only where the image continues beyond it. At the image's own border
        // no neighbouring tile would make up for the reduced weight.
        const bool left = tile.x > 0;
        const bool right = tile.x + tile.width < width;
        const bool top = tile.y > 0;
        const bool bottom = tile.y + tile.height < height;
        // Computed before the parallel loop, which then only reads them; the weight of a pixel is
        // its column weight times its row weight.
        column_weights.resize(columns);
        for (std::uint64_t c = 0; c < columns; ++c)
            column_weights[c] = tile_blend_weight(c, tile.width, left, right, kDenoiseFeatherWidth);
        const float* wx = column_weights.data();
        const float* a = answer.data();
        float* s = sum.data();
        float* wsum = weight.data();
        rows_in_parallel(rows, 1, [&](std::uint64_t r0, std::uint64_t r1) {
            for (std::uint64_t r = r0; r < r1; ++r) {
                const float wy =
                    tile_blend_weight(r, tile.height, top, bottom, kDenoiseFeatherWidth);
                const std::uint64_t row = (tile.y + r) * width + tile.x;
                for (std::uint64_t c = 0; c < columns; ++c) {
                    const float w = wx[c] * wy;
                    const std::uint64_t p = row + c;
                    // Two strides are in play: the answer is indexed by the full tile width, even
                    // when fewer columns are kept, and the sums by the image width.
                    const std::uint64_t at = r * tile.width + c;
                    wsum[p] += w;
                    s[3 * p] += w * a[at];
                    s[3 * p + 1] += w * a[plane + at];
                    s[3 * p + 2] += w * a[2 * plane + at];
                }
            }
        });
    }

    // Every channel times 1 / max(weight sum, 1e-6): the sum becomes the result.
    void normalise() {
        float* s = sum.data();
        const float* wsum = weight.data();
        rows_in_parallel(weight.size(), kPixelsPerTask, [&](std::uint64_t p0, std::uint64_t p1) {
            for (std::uint64_t p = p0; p < p1; ++p) {
                const float inverse = 1.0f / std::max(wsum[p], kLeastWeight);
                s[3 * p] *= inverse;
                s[3 * p + 1] *= inverse;
                s[3 * p + 2] *= inverse;
            }
        });
    }
};

}  // namespace

// Covers one axis, with tile expected to be a multiple of 64. For tile 256, step 192 and extent
// 600 the starts are 0, 192 and 344: the last tile is moved back to end exactly at the edge, so it
// overlaps its neighbour more than the others do.
std::vector<TileSpan> denoise_tile_spans(std::uint64_t tile, std::uint64_t step,
                                         std::uint64_t extent) {
    std::vector<TileSpan> spans;
    // A single tile is enough. It is rounded up to a multiple of 64, and the part past the image
    // is filled by mirroring.
    if (extent <= tile) {
        spans.push_back({0, round_up_to_quantum(extent)});
        return spans;
    }
    step = std::max<std::uint64_t>(step, 1);
    for (std::uint64_t start = 0; start + tile < extent; start += step)
        spans.push_back({start, tile});
    spans.push_back({extent - tile, tile});
    return spans;
}

std::vector<DenoiseTile> denoise_tile_plan(std::uint64_t width, std::uint64_t height,
                                           std::uint64_t tile, std::uint64_t overlap) {
    if (width == 0 || height == 0) return {};
    const std::uint64_t side = plan_tile(tile);
    const std::uint64_t step = plan_step(side, overlap);
    const std::vector<TileSpan> rows = denoise_tile_spans(side, step, height);
    const std::vector<TileSpan> columns = denoise_tile_spans(side, step, width);
    std::vector<DenoiseTile> tiles;
    tiles.reserve(rows.size() * columns.size());
    // Row by row from the top, left to right within a row; this is also the order in which the
    // model is run.
    for (const TileSpan& r : rows)
        for (const TileSpan& c : columns) tiles.push_back({c.start, r.start, c.length, r.length});
    return tiles;
}

std::uint64_t denoise_tile_count(std::uint64_t width, std::uint64_t height) {
    // Counted per axis, so that a huge request costs nothing.
    const std::uint64_t side = plan_tile(kDenoiseTileSide);
    const std::uint64_t step = plan_step(side, kDenoiseTileOverlap);
    auto count = [&](std::uint64_t extent) -> std::uint64_t {
        if (extent == 0) return 0;
        if (extent <= side) return 1;
        // The ceiling of (extent - side) / step, plus one, matches the number of spans from
        // denoise_tile_spans. With side 256, step 192 and extent 600 it is 535 / 192 + 1 = 3.
        return (extent - side + step - 1) / step + 1;
    };
    return saturating_mul(count(width), count(height));
}

// Reflects without repeating the edge pixel. For n = 4 the period is 6, so indexes 4, 5, 6 map to
// 2, 1, 0, and -1 maps to 1.
std::uint64_t mirror_index(std::int64_t index, std::uint64_t n) {
    // With n = 1 the period would be 0 and the remainder below undefined.
    if (n < 2) return 0;
    const std::uint64_t period = 2 * n - 2;
    const auto p = static_cast<std::int64_t>(period);
    std::int64_t d = index % p;
    // The remainder takes the sign of the index in C++, so a negative one is shifted into the
    // period.
    if (d < 0) d += p;
    const auto u = static_cast<std::uint64_t>(d);
    return std::min(u, period - u);
}

// Rises linearly from a side with a neighbour before it and falls towards one after it. With
// feather 4 and a neighbour before, positions 0 to 3 weigh 0.25, 0.5, 0.75 and 1; with one after,
// the last position weighs 0.25. The result is never below 1 / feather, so a pixel covered by any
// tile collects some weight.
float tile_blend_weight(std::uint64_t position, std::uint64_t length, bool before, bool after,
                        float feather) {
    require(feather >= 1.0f, "feather width below 1");
    float s = 1.0f;
    if (before) s = std::min(static_cast<float>(position + 1) / feather, 1.0f);
    if (after) s = std::min(s, static_cast<float>(length - position) / feather);
    return std::clamp(s, 1.0f / feather, 1.0f);
}

// The number of values is checked as well as the shape, because blend indexes the answer without
// bounds checks. A 256x192 tile needs dims [1, 3, 192, 256] and 147456 values.
VisionResult<> check_denoised_tile(std::span<const std::int64_t> dims, std::size_t values,
                                   std::uint64_t tile_width, std::uint64_t tile_height) {
    const bool shaped = dims.size() == 4 && dims[0] == 1 && dims[1] == 3 &&
                        dims[2] == static_cast<std::int64_t>(tile_height) &&
                        dims[3] == static_cast<std::int64_t>(tile_width) &&
                        values == 3 * tile_width * tile_height;
    if (shaped) return {};
    return std::unexpected(
        inference_error(fmt::format("the model answered [{}] for a {}x{} RGB tile",
                                    fmt::join(dims, ", "), tile_width, tile_height)));
}

VisionResult<std::vector<float>> denoise_in_tiles(std::span<const float> image, std::uint64_t width,
                                                  std::uint64_t height, TileModel& model,
                                                  const TileProgress& progress) {
    // The products are checked for overflow before being compared with the image's size; a wrapped
    // product could match by chance. The buffers allocated below are thus no larger than the image
    // calls for.
    std::uint64_t pixels = 0, samples = 0;
    if (width == 0 || height == 0 || __builtin_mul_overflow(width, height, &pixels) ||
        __builtin_mul_overflow(pixels, std::uint64_t{3}, &samples) || image.size() != samples)
        return std::unexpected(inference_error("a nonempty HWC RGB image is required"));

    const std::vector<DenoiseTile> plan =
        denoise_tile_plan(width, height, kDenoiseTileSide, kDenoiseTileOverlap);
    TileRun run{
        image, width, height, std::vector<float>(samples, 0.0f), std::vector<float>(pixels, 0.0f),
        {},    {}};
    std::uint64_t done = 0;
    for (const DenoiseTile& tile : plan) {
        run.fill(tile);
        auto outputs = model.run(kDenoiseInputName, run.input);
        // A failure at any tile ends the run, and the sums gathered so far are dropped with it.
        if (!outputs) return std::unexpected(inference_error(std::move(outputs.error())));
        const auto answer =
            std::find_if(outputs->begin(), outputs->end(),
                         [](const NamedTensor& t) { return t.name == kDenoiseOutputName; });
        if (answer == outputs->end())
            return std::unexpected(inference_error("the model did not answer denoised RGB"));
        if (auto shaped = check_denoised_tile(answer->tensor.shape, answer->tensor.values.size(),
                                              tile.width, tile.height);
            !shaped)
            return std::unexpected(std::move(shaped.error()));
        run.blend(tile, answer->tensor.values);
        // Counted after blending, so progress reports 1 up to the number of tiles, and the last
        // report comes before normalise.
        ++done;
        if (progress) progress(done, plan.size());
    }
    run.normalise();
    // The move is written out because a member of a local object is not moved implicitly on
    // return; without it the whole image would be copied.
    return std::move(run.sum);
}

VisionResult<DenoiseModel> load_denoise_model(const std::filesystem::path& base,
                                              const ModelSource& source) {
    auto session = open_model_file(base, source, 0);
    if (!session) return std::unexpected(std::move(session.error()));
    return DenoiseModel{std::move(*session)};
}

// Answers with every output of the session and leaves the choice by name to denoise_in_tiles.
// Errors are reduced to their payload text, which the caller wraps as an inference error again.
std::expected<std::vector<NamedTensor>, std::string> SessionTileModel::run(
    std::string_view input_name, const TileTensor& input) {
    auto tensor = model_input_f32_view(input.shape, input.values);
    if (!tensor) return std::unexpected(tensor.error().payload);
    std::vector<NamedInput> inputs;
    inputs.push_back({std::string(input_name), std::move(*tensor)});
    auto outputs = run_model_session(session_, std::move(inputs));
    if (!outputs) return std::unexpected(outputs.error().payload);
    std::vector<NamedTensor> named;
    for (const std::string& name : outputs->names()) {
        auto read = output_f32(*outputs, name);
        if (!read) return std::unexpected(read.error().payload);
        // Values are copied into vectors of their own, since outputs is destroyed when this
        // function returns.
        named.push_back({name, {read->dims, {read->values.begin(), read->values.end()}}});
    }
    return named;
}

VisionResult<std::vector<float>> run_denoise_model(const DenoiseModel& model,
                                                   std::span<const float> image,
                                                   std::uint64_t width, std::uint64_t height,
                                                   const TileProgress& progress) {
    SessionTileModel tiles(model.session);
    return denoise_in_tiles(image, width, height, tiles, progress);
}

}  // namespace tervix::vision
