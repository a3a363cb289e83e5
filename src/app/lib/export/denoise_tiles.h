// Tiled model noise reduction: runs a noise-reduction model over an image far larger than the
// model's input. The image is cut into overlapping tiles of 256 pixels (overlap 32); each tile is
// handed to the model as a planar tensor with reflected pixels past the image's edges, the
// answers are blended with feathered weights, and "denoise-progress" goes to every window after
// each tile.
//
// The model is an interface: a tile tensor in, named outputs out (the vision subsystem's runtime
// session stands behind it). One tile is in flight at a time; the runner works on the calling
// thread and sends its events from there, with the per-pixel steps on the engine's pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "app/lib/graph/pixel_region.h"

namespace tervix::app {

inline constexpr std::uint64_t kDenoiseTileSide = 256;
inline constexpr std::uint64_t kDenoiseTileOverlap = 32;
inline constexpr std::string_view kDenoiseInputName = "image";
inline constexpr std::string_view kDenoiseOutputName = "denoised";
inline constexpr std::string_view kDenoiseProgressEvent = "denoise-progress";

// ---- the tile plan ----

// One tile in image pixels; it may reach past the right or bottom edge.
using DenoiseTile = PixelRegion;

// The tiles of a width x height image in row-major order (rows of tiles outer). The side is
// rounded up to a multiple of 64 (at least 64), the step is side - 2 x overlap (at least 64). Per
// axis: when the side is less than the extent, tiles start at 0, step, 2 x step, ... while
// start + side is less than the extent, and one last tile starts at extent - side; otherwise one
// tile at 0 whose side is the extent rounded up to a multiple of 64. An empty image has no tiles.
std::vector<DenoiseTile> denoise_in_tiles(std::uint64_t width, std::uint64_t height,
                                          std::uint64_t side, std::uint64_t overlap);
// The number of tiles of the plan with side 256 and overlap 32.
std::uint64_t denoise_tile_count(std::uint64_t width, std::uint64_t height);

// A coordinate mirrored into 0 .. n-1 without repeating the edge sample (period 2n - 2); 0 when
// n < 2.
std::uint64_t reflect_index(std::uint64_t a, std::uint64_t n);
// The blend weight of index i within a tile of size s: rising linearly over the first `overlap`
// indices when a tile lies before, falling over the last `overlap` when a tile lies after, never
// below 1/overlap nor above 1. An overlap below 1 is a programming error.
float tile_feather_weight(std::uint64_t i, std::uint64_t s, bool before, bool after, float overlap);

// ---- the model interface ----

// A tensor of 32-bit floats with its dimensions.
struct TileTensor {
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};
struct NamedTensor {
    std::string name;
    TileTensor tensor;
};

// A loaded noise-reduction model: one input, outputs by name.
class TileModel {
public:
    virtual ~TileModel() = default;
    // Runs the model with `input` under `input_name`; answers its outputs, or the runtime's own
    // error text (the input tensor could not be built, the run failed, an output is not floats).
    virtual std::expected<std::vector<NamedTensor>, std::string> run(std::string_view input_name,
                                                                     const TileTensor& input) = 0;
};

// ---- the runner ----

// A failure of the model's run: the Inference failure of the vision models.
struct InferenceError {
    std::string message;
    // "inference failed: <message>"
    std::string text() const;
};

// Where a denoise run reports: the slot that receives the number of tiles (may be null), the
// application whose emitter sends the events (may be null: no events), the photograph and
// whether this is the full-resolution run.
struct DenoiseProgressContext {
    std::atomic<std::uint64_t>* tile_total = nullptr;
    AppHooksPtr app;
    std::string image_id;
    bool full = false;
};

// Checks the model's answer for one tile: exactly [1, 3, tile height, tile width] and 3 x width x
// height values, else "the model answered [dims] for a {width}x{height} RGB tile".
std::expected<void, InferenceError> check_denoised_shape(std::span<const std::int64_t> shape,
                                                         std::size_t values,
                                                         std::uint64_t tile_width,
                                                         std::uint64_t tile_height);

// Denoises an interleaved RGB image (three floats per pixel, width x height, row-major) and
// answers a new image of the same layout. Fails with "a nonempty HWC RGB image is required"
// before anything runs, or with the model's failure for a tile ("the model did not answer
// denoised RGB", a shape complaint, the runtime's text); events already sent stay sent.
std::expected<std::vector<float>, InferenceError> run_denoise_tiles(
    std::span<const float> image, std::uint64_t width, std::uint64_t height,
    const DenoiseProgressContext& context, TileModel& model);

}  // namespace tervix::app
