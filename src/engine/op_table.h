// The operation table: one row per operation id the engine knows, with what the band planner, the
// memory estimate and the result cache need to know of it. The table holds facts only; the
// functions that compute the operations are bound by the operation families (ops/families.h),
// which the dispatch joins. An id may have a row and no function yet: it then answers "not
// implemented".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tervix::engine {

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

enum OpTrait : std::uint8_t {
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

struct OpFacts {
    std::string_view id;
    std::uint8_t band_class = kOpNotListed;  // an OpCategory code
    // Full-frame RGBA working planes (16 bytes per pixel each) beyond the output.
    std::uint8_t planes = kDefaultWorkingPlanes;
    std::uint8_t traits = kNoTraits;  // OpTrait bits
    // Layer-style effects count their working bytes by this rule instead of planes.
    std::optional<LayerStyleRule> layer_style{};
};

// ---- lookups ----

// Every row, in table order.
std::span<const OpFacts> op_table();
// The row of an id (exact, case-sensitive comparison through a hashed index), or null.
const OpFacts* find_op_facts(std::string_view type_id);
// The traits of an id; none for an id without a row.
std::uint8_t op_traits(std::string_view type_id);
// The name of a band class code ("per-pixel", ...; "not listed" for any other code).
std::string_view band_class_name(std::uint8_t code);

}  // namespace tervix::engine
