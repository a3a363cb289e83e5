// Frame warping: one solved frame resampled onto the panorama canvas with bilinear colour and a
// tent weight that is 1 at the frame centre and falls to 0 at its edges.
#pragma once

#include "stitch/canvas.h"
#include "stitch/planes.h"

namespace tervix::stitch {

// Red, green, blue and weight planes of the canvas size; the weight is at least 0.0001 where the
// frame covers a pixel and every plane is 0 elsewhere.
struct WarpedFrame {
    GrayPlane red;
    GrayPlane green;
    GrayPlane blue;
    GrayPlane weight;
};

// The frame's source position for the canvas direction d (after the turn), or nothing when the
// direction lies behind the camera.
std::optional<std::array<double, 2>> frame_source_position(const WarpRecord& record, const Vec3& d);
// Four zero planes of the canvas size filled where the frame covers the canvas (rows on the pool;
// every pixel depends on its own position alone). Raises MemoryError.
WarpedFrame warp_frame(const WarpRecord& record, const Canvas& canvas);

}  // namespace tervix::stitch
