// Black and white ("tervix.black_white"): a grey value from channel weights or from a film seen
// through a coloured filter, with a hue curve and a second filter that takes over with distance,
// mixed over the picture by an amount. Hue and chroma for the hue-dependent terms come from an
// edge-aware smoothed copy of the picture's Oklab chroma (the local colour), cached per input
// picture.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "graph/node.h"

namespace tervix::engine {

// True when the node needs a depth map: "amount" a number above 0, "far_filter" a non-empty
// text, and "far_filter" different from "filter" (a missing "filter" counts as empty).
bool black_white_needs_depth(const graph::ParamMap& params);

// True when the node works with the local colour: a hue curve with a gain, a film response with
// an infrared share, or a far filter (which takes a depth map).
bool black_white_uses_local_color(const graph::Node& node);
// Working bytes per pixel of the local colour (its planes and the guided filter's).
inline constexpr std::uint64_t kBlackWhiteLocalColorBytesPerPixel = (5 + 14 + 2 + 4) * 4;

// The named parameter when it is a non-empty text; else the node's "eq_interp" text; else empty.
std::string interp_param_or_eq_interp(const graph::Node& node, std::string_view name);

// ---- the local colour cache ----
//
// Process-wide, behind one mutex: at most two entries, each holding its input picture weakly
// (matched by its owner and its address together), its shared local colour plane and a use
// stamp; the least recently used entry leaves first. Not consulted while a band frame is set: a
// band's plane is computed with the band's running sums.

// How many local colour planes have been computed since the process started.
std::uint64_t local_color_planes_computed();
// Empties the cache (planes stay alive while renders hold them).
void clear_local_color_cache();

}  // namespace tervix::engine
