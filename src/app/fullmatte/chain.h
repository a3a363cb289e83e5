// A baked matte's recipe chain: the edit steps that led from a base (the first baked matte, or an
// ancestor that already has a full-resolution raster) to the selected matte, read back from their
// recipe files, and the steps grouped into the bands the full-resolution computation works
// through. An unbaked selection is a chain of one step.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/readers/matte_inputs.h"

namespace tervix::app {

// A chain holds at most this many steps; a recipe file at most this many bytes.
inline constexpr std::size_t kMaxMatteChainSteps = 512;
inline constexpr std::uint64_t kMaxMatteRecipeBytes = std::uint64_t{32} << 20;

// Steps from the one right after the base to the selected matte.
struct MatteChain {
    std::uint64_t base_id = 0;
    std::vector<MatteStep> steps;
};

// Consecutive steps refined together.
struct MatteBand {
    std::string regions;              // the first step's regions text
    std::vector<BandStroke> strokes;  // the usable strokes of every step, in step order
    std::vector<std::uint64_t> step_ids;
    std::uint32_t reach = 0;  // the first step's
    std::uint32_t contrast = 0;
    bool from_regions = false;  // starts the chain, or its first step has regions
    bool no_strokes = false;    // its first step has no usable strokes
};

// The chain of the selected matte: recipes are followed parent by parent (a parent reads as
// hex_matte_id) until an ancestor has a full-resolution raster, a recipe cannot be read or does not
// read as a step (that id is the base). None when the selected matte has no readable recipe, a
// parent does not read, an id comes round again, or the chain grows past kMaxMatteChainSteps.
std::optional<MatteChain> read_matte_recipe_chain(const std::filesystem::path& vision,
                                                  std::uint64_t matte_id);

// Groups the steps: a step without regions but with strokes joins the band before it when that
// band has strokes and the same reach and contrast; any other step opens a band. The strokes'
// error ("bad strokes: {}") ends the grouping.
std::expected<std::vector<MatteBand>, std::string> group_matte_bands(
    const std::vector<MatteStep>& steps);

}  // namespace tervix::app
