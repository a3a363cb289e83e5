// Operations of the colorchecker family: the colour-checker correction, a chart calibration's
// 3 x 3 matrix and exposure blended by an amount (rows joined by the dispatch; see
// engine/ops/families.h).
#include "engine/ops/color_ops.h"
#include "engine/ops/families.h"

namespace tervix::engine::ops {

namespace {

OpResult op_color_checker(const graph::Node& node, const GatheredInputs& inputs) {
    return per_lane_op(
        node, inputs, color_checker_settings,
        [](const ColorCheckerSettings& s) { return s.identity; }, color_checker_lanes);
}

constexpr OpRow kColorcheckerRows[] = {
    {"tervix.color_checker", op_color_checker},
};

}  // namespace

std::span<const OpRow> colorchecker_rows() {
    return kColorcheckerRows;
}

}  // namespace tervix::engine::ops
