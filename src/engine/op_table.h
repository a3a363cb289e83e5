// The operation table: one row per operation id the engine knows, with what the band planner, the
// memory estimate, the result cache, the pointwise fusion and the application's per-operation
// questions need to know of it. The table holds facts, and points at the rules that compute a
// fact from a node's parameters (band_rules.h) and at the row step of a pointwise operation
// (pointwise.h); the functions that compute the operations are bound by the operation families
// (ops/families.h), which the dispatch joins. An id may have a row and no function yet: it then
// answers "not implemented".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "graph/param.h"

namespace tervix::graph {
struct Node;
}

namespace tervix::engine {

struct PointwiseStep;  // engine/pointwise.h
struct MemoryError;    // engine/memory.h

// ---- band classes ----

// Whether a band of a node's output depends only on the same rows of its inputs, on a margin of
// rows, or on the whole frame.
enum OpCategory : std::uint8_t {
    kOpSourceOrGroup = 0,
    kOpPerPixel = 1,
    kOpNeighbourhood = 2,
    kOpArea = 3,
    kOpPlacement = 4,
    kOpScatteredLight = 5,
    kOpMaskOrModel = 6,
    kOpDistanceField = 7,
    kOpNotListed = 255,
};

// ---- traits (bits of OpFacts::traits) ----

enum OpTrait : std::uint16_t {
    kNoTraits = 0,
    // The node's image is the source table's entry under the node id; the key takes its stamp.
    kServedFromSources = 1u << 0,
    // Takes the raster registered under its `planted_as` text (or its node id) as "raster".
    kPlantedRaster = 1u << 1,
    // Takes the normal map registered under "<node>@normal" as "normal".
    kNormalSource = 1u << 2,
    // Its "image" and "mask" output ports carry its evaluated value, like "out".
    kExportLayerPorts = 1u << 3,
    // Passes an input on: the memory estimate counts no output buffer for it.
    kNoOutputBytes = 1u << 4,
    // Its output size is the crop rectangle of its parameters (crop_rotate_size).
    kCropSize = 1u << 5,
    // Per-pixel with one working plane while standard_color_is_pointwise holds for its
    // parameters; otherwise its row's class and planes.
    kPointwiseWithoutDetail = 1u << 6,
    // Reads the .cube file its "path" names: the key takes the file's modification stamp
    // (lut_file_stamp, ops/lut.h), so a rewritten file is not served from the result cache.
    kLutFileStamp = 1u << 7,
    // Its result depends only on its inputs' pixels and its own parameters (no file, raster,
    // model or picture of its own): a preview may key it by the source's identity.
    kPixelsAndParamsOnly = 1u << 8,
    // One of the colour adjustments whose settings a catalogue's colour tools read and write.
    kColorAdjustment = 1u << 9,
    // Scales the light by its "exposure" parameter in stops, unmasked: the tonal operations below
    // it are told the exposure lying between them and the display transform.
    kAddsExposure = 1u << 10,
    // Its result depends on where a pixel lies in the whole frame (its parameters place things
    // in frame fractions, or it reads the frame's size): a region render must not crop before it.
    kPositionAware = 1u << 11,
    // On a region grown by its rows of context its result equals, inside the region, the same
    // part of its whole-frame result (to float rounding); it learns the frame through "roi_*".
    kRegionGrowable = 1u << 12,
};

// ---- band facts ----

// The rows of context a node reads above and below a band at its input size w x h; none when it
// renders whole.
using BandContextRule = std::optional<std::uint64_t> (*)(const graph::Node& node, std::uint64_t w,
                                                         std::uint64_t h);
// The blur radii (pixels) of an operation's wide-blur prepass, at most three.
struct PrepassRadii {
    std::array<float, 3> r{};
    std::size_t n = 0;
};
using PrepassRadiiRule = PrepassRadii (*)(const graph::Node& node, std::uint64_t w,
                                          std::uint64_t h);

enum BandFlag : std::uint16_t {
    kNoBandFlags = 0,
    kWarp = 1u << 0,                // a warp of the planner's WarpOfFull rule
    kWarpWhenBandSafe = 1u << 1,    // a warp only while its layer-warp parameters are band-safe
    kDepthLink = 1u << 2,           // takes a wired depth plane whole
    kPlanesNeedGlow = 1u << 3,      // its blur planes exist only with "glow" above 0
    kPrepassNeedsBytes = 1u << 4,   // a wide blur only when its prepass has bytes
    kPlacesLayers = 1u << 5,        // a blend that may place its layer on a banded base
    kWholeWithDepthEdge = 1u << 6,  // renders whole when a linked edge enters a "depth" port
    // In a band without a node mask, answers just the rows the band keeps (BandFrame::kept_rows)
    kMakesKeptRows = 1u << 7,
    // Its running sums keep the rows it read above a band from the band before (in their rings
    // and the finished rows they hand on): banded, it reads no rows above the rows it computes
    kCarriesRowsAbove = 1u << 8,
    // Reads its planted raster whole beside its band: renders whole while one is registered
    kWholeWithPlantedRaster = 1u << 9,
};

// What an operation allocates while it works over a band, in f32 values per pixel of the rows it
// reads: the most its scratch holds before its result exists, the scratch still alive beside its
// result, and whether it carries running-sum rows on to the next band (its carried width).
// kept_rows_leased: answering its kept rows alone (kMakesKeptRows, no node mask), it works in
// scratch leased outside the budget (a strip smoothing carried from band to band) and carries no
// running sums: nothing beyond its result is charged then. per_thread: the bytes of working arrays
// it holds for each pool thread it gives work to, at most `threads`, over width x rows (counted
// before its result and beside it).
using PerThreadScratchRule = std::uint64_t (*)(std::uint64_t width, std::uint64_t rows,
                                               std::uint64_t threads);
struct BandScratch {
    std::uint8_t during = 0;
    std::uint8_t beside = 0;
    bool carries = true;
    bool kept_rows_leased = false;
    PerThreadScratchRule per_thread = nullptr;
};
// The scratch an operation uses with the node's parameters.
using BandScratchRule = BandScratch (*)(const graph::Node& node);
// The bytes an operation answering its kept rows from leased scratch carries in it from band to
// band, for a frame of width x height.
using LeasedBytesRule = std::uint64_t (*)(const graph::Node& node, std::uint64_t width,
                                          std::uint64_t height);

// What the band planner knows of an operation beyond its class. Every field empty: per-pixel
// operations need nothing; any other class without a context rule renders whole.
struct BandFacts {
    BandContextRule context = nullptr;
    std::uint8_t carried_width = 0;  // f32 values per pixel of its context rows carried on
    std::uint8_t blur_planes = 0;    // reduced-resolution planes of its wide-blur prepass
    PrepassRadiiRule prepass_radii = nullptr;
    std::uint16_t flags = kNoBandFlags;  // BandFlag bits
    std::uint8_t style_reach = 0;       // layer styles: the rows added beyond the blur
    // Its band scratch; none: the estimate counts its working planes over the band.
    BandScratchRule scratch = nullptr;
    // What its leased scratch carries (with kept_rows_leased); none: nothing.
    LeasedBytesRule leased = nullptr;
    // Its band scratch while it answers the rows a band keeps alone (kMakesKeptRows, no node
    // mask); none: as in any band.
    BandScratchRule kept_scratch = nullptr;
};

// The row step of a pointwise operation made from its node's parameters and the pixel count of
// the whole frame being rendered (pointwise_frame_pixels: the same for every band of a render),
// for a step whose cheapest form depends on the frame's size (pointwise.h).
using PreparePointwise = PointwiseStep (*)(const graph::ParamMap& params,
                                           std::uint64_t frame_pixels);

// The preview's GPU colour kernel of an operation (the gpu module builds its parameter block).
enum class GpuKernel : std::uint8_t {
    None,
    Exposure,
    WhiteBalance,
    Levels,
    BlackWhite,
    ColorBalance,
    SplitTone,
    ToneProfile,
    ColorGrade,
};

// ---- rows ----

// Working planes of an operation without a planes entry of its own.
inline constexpr std::uint8_t kDefaultWorkingPlanes = 2;

// The layer-style effects' working-bytes rule: the "size" default and lower bound, and whether
// the "distance" parameter adds to the reach.
struct LayerStyleRule {
    float size_default = 0.0f;
    float size_min = 0.0f;
    bool uses_distance = false;
};

// Bytes an operation holds beside its output for an output of width x rows of a frame
// frame_height rows high (rows equal to it outside a band), the output counted at the input's
// size; TooLarge when its working buffers do not fit.
using WorkingBytesRule = std::expected<std::uint64_t, MemoryError> (*)(
    const graph::Node& node, std::uint64_t width, std::uint64_t rows, std::uint64_t frame_height);

struct OpFacts {
    std::string_view id;
    std::uint8_t band_class = kOpNotListed;  // an OpCategory code
    // Full-frame RGBA working planes (16 bytes per pixel each) beyond the output.
    std::uint8_t planes = kDefaultWorkingPlanes;
    std::uint16_t traits = kNoTraits;  // OpTrait bits
    // Layer-style effects count their working bytes by this rule instead of planes.
    std::optional<LayerStyleRule> layer_style{};
    BandFacts band{};
    // Pointwise operations: the step the executor fuses with its neighbours and runs alone.
    PreparePointwise pointwise = nullptr;
    // The trailing colour runs of a preview may run it on the GPU through this kernel.
    GpuKernel gpu_kernel = GpuKernel::None;
    // Operations whose working bytes follow their parameters count them by this rule instead of
    // planes.
    WorkingBytesRule working_bytes = nullptr;
};

// ---- lookups ----

// Every row, in table order.
std::span<const OpFacts> op_table();
// The row of an id (exact, case-sensitive comparison through a hashed index), or null.
const OpFacts* find_op_facts(std::string_view type_id);
// The traits of an id; none for an id without a row.
std::uint16_t op_traits(std::string_view type_id);
// The GPU colour kernel of an id; None for an id without a row or a kernel.
GpuKernel gpu_kernel_of(std::string_view type_id);
// The name of a band class code ("per-pixel", ...; "not listed" for any other code).
std::string_view band_class_name(std::uint8_t code);

}  // namespace tervix::engine
