/*
 * Erases unwanted entries in place. The strength test of each filter is the negation of what
 * stays, so an entry with a NaN strength goes too.
 */
#include "engine/list_filters.h"

#include <cmath>

namespace tervix::engine {

void filter_bright_spots(std::vector<BrightSpot>& spots, std::span<const PointF> switched_off) {
    std::erase_if(spots, [switched_off](const BrightSpot& s) {
        if (!(s.strength > 0.0f)) return true;
        return std::any_of(switched_off.begin(), switched_off.end(), [&s](const PointF& p) {
            return std::fabs(s.x - p[0]) < kSpotOffReach && std::fabs(s.y - p[1]) < kSpotOffReach;
        });
    });
}

void filter_flare_lights(std::vector<FlareLight>& lights) {
    std::erase_if(
        lights, [](const FlareLight& l) { return !(l.on && l.flare && l.flare_strength > 0.0f); });
}

void filter_key_lights(std::vector<KeyLightSpec>& lights) {
    // The sign does not matter: a strength of -0.5 stays, one of 0.0005 goes.
    std::erase_if(lights,
                  [](const KeyLightSpec& l) { return !(l.on && std::fabs(l.strength) > 0.001f); });
}

}  // namespace tervix::engine
