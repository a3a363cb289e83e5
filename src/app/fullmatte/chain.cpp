#include "app/fullmatte/chain.h"

#include <algorithm>
#include <unordered_set>

#include "app/fullmatte/strokes.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/full_matte_files.h"
#include "base/fs.h"
#include "base/text.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

bool has_regions(std::string_view regions) {
    const std::string_view t = base::trim_white_space(regions);
    return !t.empty() && t != "[]";
}

}  // namespace

std::optional<MatteChain> read_matte_recipe_chain(const fs::path& vision, std::uint64_t matte_id) {
    std::vector<MatteStep> steps;
    std::unordered_set<std::uint64_t> met;
    std::uint64_t current = matte_id;
    for (;;) {
        if (!met.insert(current).second) return std::nullopt;
        if (steps.size() > kMaxMatteChainSteps) return std::nullopt;
        std::error_code ec;
        if (current != matte_id && fs::exists(full_matte_raster_path(vision, current), ec)) break;
        auto text = base::read_regular_file_limited(matte_recipe_path(vision, current),
                                                    kMaxMatteRecipeBytes);
        if (!text) break;
        auto step = read_matte_step(*text);
        if (!step) break;
        const auto parent = hex_matte_id(step->parent);
        if (!parent) return std::nullopt;
        step->id = current;
        steps.push_back(std::move(*step));
        current = *parent;
    }
    if (steps.empty()) return std::nullopt;
    std::reverse(steps.begin(), steps.end());
    return MatteChain{current, std::move(steps)};
}

std::expected<std::vector<MatteBand>, std::string> group_matte_bands(
    const std::vector<MatteStep>& steps) {
    std::vector<MatteBand> bands;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const MatteStep& step = steps[i];
        auto strokes = parse_band_strokes(step.strokes);
        if (!strokes) return std::unexpected(std::move(strokes.error()));
        const bool regions = has_regions(step.regions);
        const bool joins = i > 0 && !regions && !strokes->empty() && !bands.empty() &&
                           !bands.back().no_strokes && bands.back().reach == step.reach &&
                           bands.back().contrast == step.contrast;
        if (joins) {
            MatteBand& band = bands.back();
            std::move(strokes->begin(), strokes->end(), std::back_inserter(band.strokes));
            band.step_ids.push_back(step.id);
            continue;
        }
        MatteBand band;
        band.regions = step.regions;
        band.no_strokes = strokes->empty();
        band.strokes = std::move(*strokes);
        band.step_ids = {step.id};
        band.reach = step.reach;
        band.contrast = step.contrast;
        band.from_regions = i == 0 || regions;
        bands.push_back(std::move(band));
    }
    return bands;
}

}  // namespace tervix::app
