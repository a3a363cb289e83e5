// Small filters over the parameter lists and caches of neighbouring operations: the bright spots
// and flare lights of the lens flare, the key lights of the relighting, and the entries of a
// per-thread cache under one key. Every filter keeps the surviving entries in their order and
// releases the removed ones.
//
// The extent of a mask's positive values is positive_extent (masks/brush_tip.h).
#pragma once

#include <algorithm>
#include <span>
#include <vector>

#include "engine/params/flare.h"
#include "engine/params/key_light.h"
#include "engine/params/value_forms.h"

namespace tervix::engine {

// Keeps the spots whose strength is above 0 and that no switched-off position (x, y) lies within
// kSpotOffReach of, strictly, in both x and y.
void filter_bright_spots(std::vector<BrightSpot>& spots, std::span<const PointF> switched_off);

// Keeps the lights that are on, throw a flare, and have a flare strength above 0.
void filter_flare_lights(std::vector<FlareLight>& lights);

// Keeps the lights that are on and whose (already scaled) strength is above 0.001 in magnitude.
void filter_key_lights(std::vector<KeyLightSpec>& lights);

// Removes the entries whose `key` equals the given key (every field compared), releasing their
// values. For a cache that belongs to the calling thread.
template <class Entry, class Key>
void remove_cache_key(std::vector<Entry>& cache, const Key& key) {
    std::erase_if(cache, [&key](const Entry& e) { return e.key == key; });
}

}  // namespace tervix::engine
