/*
 * Resamples a frame by working backwards from the canvas: each canvas pixel becomes a world
 * direction, frame_source_position turns that into a frame position, and warp_frame blends the
 * four pixels around it. Pixels without a usable source keep the zeros the planes start with. Rows
 * write disjoint index ranges, so they need no locking.
 */
#include "stitch/warp.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "engine/parallel.h"
#include "stitch/lens.h"

namespace tervix::stitch {

std::optional<std::array<double, 2>> frame_source_position(const WarpRecord& record,
                                                           const Vec3& d) {
    const Vec3 c = apply3(record.rotation, d);
    // Written as a negation so that a NaN depth is rejected too.
    if (!(c[2] > 1e-9)) return std::nullopt;
    double px = record.focal * c[0] / c[2];
    double py = record.focal * record.aspect * c[1] / c[2];
    const double wf = static_cast<double>(record.frame->width);
    const double hf = static_cast<double>(record.frame->height);
    if (!std::holds_alternative<NoDistortion>(record.lens)) {
        // The radius is measured in halves of the shorter side: in a 4000 by 3000 frame, 750
        // pixels from the centre is r = 0.5.
        const double r = std::hypot(px, py) / std::max(std::min(wf, hf) / 2, 1.0);
        const double f = distortion_scale_at(record.lens, r);
        px *= f;
        py *= f;
    }
    return std::array<double, 2>{px + wf / 2, py + hf / 2};
}

WarpedFrame warp_frame(const WarpRecord& record, const Canvas& canvas) {
    const std::uint64_t w = canvas.width;
    WarpedFrame out{new_gray_plane(w, canvas.height), new_gray_plane(w, canvas.height),
                    new_gray_plane(w, canvas.height), new_gray_plane(w, canvas.height)};
    const engine::RgbaImage& frame = *record.frame;
    const double wf = static_cast<double>(frame.width);
    const double hf = static_cast<double>(frame.height);
    const float* src = frame.data.data();
    const std::uint64_t stride = frame.width * 4;
    engine::parallel_for_each_row(canvas.height, [&](std::uint64_t py) {
        for (std::uint64_t px = 0; px < w; ++px) {
            const auto [u, v] = canvas_pixel_surface(canvas, px, py);
            const Vec3 d = turn_to_world(surface_to_direction(canvas.projection.surface, u, v),
                                         canvas.projection.turn);
            const auto q = frame_source_position(record, d);
            if (!q) continue;
            const double qx = (*q)[0];
            const double qy = (*q)[1];
            // Leaves room for the right and lower neighbours: at width 100, qx = 98.9 reads
            // columns 98 and 99. NaN fails the test as well.
            if (!(qx >= 0 && qx < wf - 1 && qy >= 0 && qy < hf - 1)) continue;
            const double x0d = std::floor(qx);
            const double y0d = std::floor(qy);
            const auto fx = static_cast<float>(qx - x0d);
            const auto fy = static_cast<float>(qy - y0d);
            const auto x0 = static_cast<std::uint64_t>(x0d);
            const auto y0 = static_cast<std::uint64_t>(y0d);
            const float* p00 = src + y0 * stride + x0 * 4;
            const float* p01 = p00 + stride;
            const std::uint64_t i = py * w + px;
            float* planes[3] = {out.red.samples.data(), out.green.samples.data(),
                                out.blue.samples.data()};
            for (int ch = 0; ch < 3; ++ch) {
                const float top = (1 - fx) * p00[ch] + fx * p00[4 + ch];
                const float bottom = (1 - fx) * p01[ch] + fx * p01[4 + ch];
                planes[ch][i] = (1 - fy) * top + fy * bottom;
            }
            // At width 100 and height 80, the position (75, 40) gives wx = 0.5, wy = 1 and a
            // weight of 0.5. The floor of 0.0001 keeps a covered pixel distinct from an uncovered
            // one.
            const double wx = std::max(0.0, 1 - std::fabs(2 * qx / wf - 1));
            const double wy = std::max(0.0, 1 - std::fabs(2 * qy / hf - 1));
            out.weight.samples[i] = static_cast<float>(std::max(0.0001, wx * wy));
        }
    });
    return out;
}

}  // namespace tervix::stitch
