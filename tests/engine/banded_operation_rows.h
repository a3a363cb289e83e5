// The two halves of the banded-equals-full-frame table of rows (banded_operation_rows_*.cpp), in
// the table's order, and the side inputs their rows use.
#pragma once

#include <string_view>
#include <vector>

#include "banded_equality_fixtures.h"

namespace tervix::engine::test {

// A depth plane made from the source (a ramp across the frame).
SideInput depth_side();
// One of two masks made from the source: a tilted ramp (0) or a soft ellipse (1).
SideInput mask_side(std::string_view port, int which);

// Tones, colour, detail, denoise, geometry and the masks.
std::vector<OperationRow> tone_detail_and_mask_rows();
// Maths and logic, fields, warps, selections, paint, layer effects, grain, flares and the rest.
std::vector<OperationRow> field_warp_and_effect_rows();

}  // namespace tervix::engine::test
