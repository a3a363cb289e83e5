// Paint and clone ("tervix.paint", "tervix.clone"): the stroke list and region of interest a node
// carries, the frame its output window sits in, and the rows of context a band of it needs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "engine/errors.h"
#include "engine/mask_frame.h"
#include "engine/params/stroke.h"
#include "graph/node.h"

namespace tervix::engine {

struct PaintSetup {
    std::vector<Stroke> strokes;
    float roi_x = 0.0f;
    float roi_y = 0.0f;
    float roi_w = 1.0f;  // at least 0.000001
    float roi_h = 1.0f;
};

// "strokes" (InvalidParam "bad stroke JSON: {}" when it does not read) and "roi_x".."roi_h".
std::expected<PaintSetup, EngineError> read_paint_strokes(const graph::Node& node);

// The full frame and the origin of a w x h output window: the window itself for the whole picture
// (then the band frame's height and first row inside a band of the window's size), else
// round(w / roi_w) x round(h / roi_h) with the origin at the ROI's corner.
FrameGeometry paint_frame(const PaintSetup& setup, std::uint64_t w, std::uint64_t h);

// The rows above and below a band of a w x h frame, or none when the node renders whole
// (the planner's rule, engine/band_requirements.h).
std::optional<std::uint64_t> paint_clone_halo(const graph::Node& node, std::uint64_t w,
                                              std::uint64_t h);

}  // namespace tervix::engine
