// The band rules of the operations, as the operation table's rows point at them (op_table.cpp):
// the rows of context an operation reads above and below a band at its input size w x h (none:
// it renders whole) and the radii of its wide-blur prepass. Each reads the node's parameters the
// way its operation does. Defined in band_requirements.cpp.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/op_table.h"

namespace tervix::engine::band_rules {

using Rows = std::optional<std::uint64_t>;
using Node = graph::Node;

// ---- rows of context ----

Rows zero_rows(const Node&, std::uint64_t w, std::uint64_t h);
// The rules in this section share one signature, node then width then height, so a table row can
// point at whichever one fits its operation. A rule that needs no size or parameter still has to
// accept them.
Rows one_row(const Node&, std::uint64_t w, std::uint64_t h);
Rows five_rows(const Node&, std::uint64_t w, std::uint64_t h);
// The result is an optional count, so 0 and none are different answers: 0 still lets the operation
// run in bands, only without neighbouring rows, while none takes it out of banding. Code that
// tests the result has to check for a value before it looks at the number.
Rows blur_rows(const Node& node, std::uint64_t w, std::uint64_t h);
// Here w and h are the size of the whole input, not of the band in hand, so one answer holds for
// every band of a render.
Rows paint_clone_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows median_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows denoise_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows layer_style_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows halation_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows high_pass_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows key_light_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows morphology_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows edge_field_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows skin_soften_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows detail_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows clarity_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows tone_eq_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows measure_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows recolor_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows sharpen_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows detail_eq_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows black_white_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows guided_filter_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows color_console_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows blend_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows lens_correct_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows dof_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows flare_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows grain_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows smart_mask_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows matte_mask_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows brush_mask_rows(const Node& node, std::uint64_t w, std::uint64_t h);
Rows selection_mask_rows(const Node& node, std::uint64_t w, std::uint64_t h);

// ---- band scratch ----

BandScratch no_scratch(const Node& node);
// Scratch rules see the node but no image size, so what they return can follow the parameters
// only, not w or h.
BandScratch tone_eq_scratch(const Node& node);
BandScratch black_white_scratch(const Node& node);
BandScratch detail_eq_scratch(const Node& node);
BandScratch clarity_kept_scratch(const Node& node);
// Blur has a rule in each section: rows, scratch and prepass radii. A change to how the operation
// reads a parameter has to hold in all three, or they would describe different blurs.
BandScratch blur_scratch(const Node& node);
BandScratch sharpen_scratch(const Node& node);
// Unlike the scratch rules around it, this one takes the input size and returns a plain 64-bit
// byte count, which has no empty state.
std::uint64_t sharpen_leased_bytes(const Node& node, std::uint64_t w, std::uint64_t h);
BandScratch nlm_denoise_scratch(const Node& node);

// ---- wide-blur prepass radii ----

PrepassRadii dof_radii(const Node& node, std::uint64_t w, std::uint64_t h);
// Radii rules take the same whole-input size as the row rules, so both can be worked out for a
// node before any band exists.
PrepassRadii blur_radii(const Node& node, std::uint64_t w, std::uint64_t h);
PrepassRadii glow_shadow_radii(const Node& node, std::uint64_t w, std::uint64_t h);
PrepassRadii bevel_radii(const Node& node, std::uint64_t w, std::uint64_t h);
PrepassRadii sharpening_radii(const Node& node, std::uint64_t w, std::uint64_t h);
PrepassRadii halation_radii(const Node& node, std::uint64_t w, std::uint64_t h);
PrepassRadii skin_soften_radii(const Node& node, std::uint64_t w, std::uint64_t h);

}  // namespace tervix::engine::band_rules
