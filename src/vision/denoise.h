// Model noise reduction: the installed noise-reduction model run over a photograph far larger than
// its input, in overlapping tiles of 256 pixels (overlap 32). Each tile reaches the model as a
// planar tensor whose pixels past the photograph's edges are mirrored in; the answers are blended
// with feathered weights. The plan, the mirror index, the feather weights and the answer check
// are plain functions; the run takes the model as an interface (a loaded session stands behind
// it in the program, scripted models in the tests) and reports after every tile.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vision/catalog.h"
#include "vision/errors.h"
#include "vision/session.h"
#include "vision/tiles.h"

namespace tervix::vision {

inline constexpr std::uint64_t kDenoiseTileSide = 256;
inline constexpr std::uint64_t kDenoiseTileOverlap = 32;
inline constexpr float kDenoiseFeatherWidth = 32.0f;
inline constexpr std::string_view kDenoiseInputName = "image";
inline constexpr std::string_view kDenoiseOutputName = "denoised";

// ---- the tile plan ----

// One tile in photo pixels; it reaches past the right or bottom edge only where the photo is
// smaller than a tile along that axis.
using DenoiseTile = TileRect;

// Along one axis: (0, tile), (step, tile), ... while start + tile < extent, then one span ending
// at the extent; an extent of at most one tile is one span of the extent rounded up to 64.
std::vector<TileSpan> denoise_tile_spans(std::uint64_t tile, std::uint64_t step,
                                         std::uint64_t extent);
// The tiles in row-major order. The tile is rounded up to a multiple of 64 (at least 64), the step
// is tile - 2 x overlap (at least 64). An empty photo has no tiles.
std::vector<DenoiseTile> denoise_tile_plan(std::uint64_t width, std::uint64_t height,
                                           std::uint64_t tile, std::uint64_t overlap);
// The number of tiles of the plan with tile 256 and overlap 32.
std::uint64_t denoise_tile_count(std::uint64_t width, std::uint64_t height);

// An index mirrored into 0 .. n-1 without repeating the edge sample (period 2n - 2); 0 when n < 2.
std::uint64_t mirror_index(std::int64_t index, std::uint64_t n);
// The blend weight of a position within a tile of the given length: rising over the first
// `feather` positions when a neighbour lies before, falling over the last when one lies after,
// clamped to 1/feather .. 1. A feather width below 1 is a programming error.
float tile_blend_weight(std::uint64_t position, std::uint64_t length, bool before, bool after,
                        float feather);
// The answer for one tile must be exactly [1, 3, tile height, tile width] with 3 x width x height
// values, else Inference "the model answered [dims] for a {w}x{h} RGB tile".
VisionResult<> check_denoised_tile(std::span<const std::int64_t> dims, std::size_t values,
                                   std::uint64_t tile_width, std::uint64_t tile_height);

// ---- the model interface ----

struct TileTensor {
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};
struct NamedTensor {
    std::string name;
    TileTensor tensor;
};

// A loaded model with one float input: runs it under `input_name` and answers its float outputs,
// or the runtime's own error text.
class TileModel {
public:
    virtual ~TileModel() = default;
    virtual std::expected<std::vector<NamedTensor>, std::string> run(std::string_view input_name,
                                                                     const TileTensor& input) = 0;
};

// Denoises an interleaved RGB image (width x height x 3 floats, passed to the model unchanged) and
// answers a new image of the same layout. Inference "a nonempty HWC RGB image is required" before
// anything runs; a tile's failure ("the model did not answer denoised RGB", the shape complaint,
// the runtime's text) ends the run without a result. One tile is in flight at a time; the
// per-pixel steps fan out over the pool.
VisionResult<std::vector<float>> denoise_in_tiles(std::span<const float> image, std::uint64_t width,
                                                  std::uint64_t height, TileModel& model,
                                                  const TileProgress& progress = {});

// ---- the installed model ----

struct DenoiseModel {
    ModelSession session;
};

// Opens the session on the record's first file.
VisionResult<DenoiseModel> load_denoise_model(const std::filesystem::path& models_root,
                                              const ModelSource& source);
// The loaded session behind the tile interface: every float output of a run is copied out.
class SessionTileModel : public TileModel {
public:
    explicit SessionTileModel(const ModelSession& session) : session_(session) {}
    std::expected<std::vector<NamedTensor>, std::string> run(std::string_view input_name,
                                                             const TileTensor& input) override;

private:
    const ModelSession& session_;
};
// denoise_in_tiles through the loaded model.
VisionResult<std::vector<float>> run_denoise_model(const DenoiseModel& model,
                                                   std::span<const float> image,
                                                   std::uint64_t width, std::uint64_t height,
                                                   const TileProgress& progress = {});

}  // namespace tervix::vision
