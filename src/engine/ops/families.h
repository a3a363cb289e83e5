// The operation families: each exports its {id, function} rows, and the dispatch (dispatch.cpp)
// joins them in this order. Every id of a row is a row of the operation table (op_table.h) and a
// node type of the catalogue; no id is bound twice.
//
// To add an operation: write its function in its family's file (or a file of its own beside it,
// with its line in engine/CMakeLists.txt) and add its row to the family's rows.
#pragma once

#include <span>

#include "engine/op_context.h"

namespace tervix::engine::ops {

// ---- output, depth map, export layer and file (passthrough.cpp) ----
std::span<const OpRow> passthrough_rows();

// ---- core colour operations ----
std::span<const OpRow> exposure_rows();       // exposure.cpp
std::span<const OpRow> white_balance_rows();  // white_balance.cpp: also luminance extract
std::span<const OpRow> color_balance_rows();  // color_balance.cpp
std::span<const OpRow> levels_rows();         // levels.cpp
std::span<const OpRow> channel_rows();        // channels.cpp: channel gain and channel mixer
std::span<const OpRow> tone_mask_rows();      // tone_mask.cpp
std::span<const OpRow> tone_eq_rows();        // tone_eq.cpp
std::span<const OpRow> black_white_rows();    // black_white.cpp
std::span<const OpRow> blend_rows();          // blend.cpp: blend and merge
std::span<const OpRow> curves_rows();         // curves.cpp
std::span<const OpRow> tone_color_rows();     // tone_color.cpp: split tone, tone profile, colour,
                                              // channel extract, luminance range mask
std::span<const OpRow> detail_eq_rows();      // detail_eq.cpp

// ---- the families, one file each (ops/<family>.cpp) ----
std::span<const OpRow> selection_rows();
std::span<const OpRow> masks_rows();
std::span<const OpRow> smart_rows();
std::span<const OpRow> logic_rows();
std::span<const OpRow> primitives_rows();
std::span<const OpRow> warp_rows();
std::span<const OpRow> geometry_rows();
std::span<const OpRow> depth_rows();
std::span<const OpRow> field_rows();
std::span<const OpRow> fx_rows();
std::span<const OpRow> stylize_rows();
std::span<const OpRow> halation_rows();
std::span<const OpRow> flare_rows();
std::span<const OpRow> recolor_rows();
std::span<const OpRow> colorchecker_rows();
std::span<const OpRow> advanced_rows();
std::span<const OpRow> detail_rows();  // also "tervix.detail" and "tervix.clarity"
std::span<const OpRow> denoise_rows();  // denoise.cpp: pixel / patch, Gaussian, model raster
std::span<const OpRow> layers_rows();
std::span<const OpRow> retouch_rows();
std::span<const OpRow> lut_rows();
std::span<const OpRow> lens_rows();
std::span<const OpRow> console_rows();

}  // namespace tervix::engine::ops
