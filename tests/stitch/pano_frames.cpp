#include "pano_frames.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "engine/downscale.h"
#include "engine/parallel.h"
#include "io/image_decode.h"

namespace tervix::stitch::testing {

std::filesystem::path source_photo_path() {
    return std::filesystem::path(TERVIX_TESTDATA_DIR) / "io" / "jpg_iphone_p3_o6.jpg";
}

std::filesystem::path other_photo_path() {
    return std::filesystem::path(TERVIX_TESTDATA_DIR) / "photos" /
           "flower_small.q85_444_non_interleaved.jpg";
}

PinholeSource load_source(std::uint64_t long_side) {
    auto decoded = io::decode_image_default(source_photo_path());
    if (!decoded) throw std::runtime_error("the test photograph does not decode");
    PinholeSource out;
    const double full_long = static_cast<double>(std::max(decoded->width, decoded->height));
    if (long_side == 0 || long_side >= std::max(decoded->width, decoded->height)) {
        out.picture = std::move(*decoded);
        out.focal = kSourceFocal;
    } else {
        out.picture = engine::fit_to_long_side(*decoded, long_side);
        out.focal = kSourceFocal *
                    static_cast<double>(std::max(out.picture.width, out.picture.height)) /
                    full_long;
    }
    return out;
}

Mat3 view_rotation(const FrameView& view) {
    const double d = std::numbers::pi / 180.0;
    const Mat3 ry = axis_angle_to_rotation({0, view.yaw_deg * d, 0});
    const Mat3 rx = axis_angle_to_rotation({view.pitch_deg * d, 0, 0});
    const Mat3 rz = axis_angle_to_rotation({0, 0, view.roll_deg * d});
    return mul3(rz, mul3(rx, ry));
}

engine::RgbaImage render_frame(const PinholeSource& source, std::uint64_t width,
                               std::uint64_t height, double focal, const FrameView& view) {
    engine::RgbaImage out = engine::RgbaImage::create(width, height);
    const Mat3 to_world = transpose3(view_rotation(view));
    const engine::RgbaImage& src = source.picture;
    const double scx = static_cast<double>(src.width) / 2.0;
    const double scy = static_cast<double>(src.height) / 2.0;
    const auto gain = static_cast<float>(view.gain);
    const double half_short = static_cast<double>(std::min(width, height)) / 2.0;
    engine::parallel_for_each_row(height, [&](std::uint64_t y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            double u = static_cast<double>(x) - static_cast<double>(width) / 2.0;
            double v = static_cast<double>(y) - static_cast<double>(height) / 2.0;
            const double rho2 = (u * u + v * v) / (half_short * half_short);
            u *= 1 + view.radial_k * rho2;
            v *= 1 + view.radial_k * rho2;
            const Vec3 w = apply3(to_world, {u / focal, v / focal, 1.0});
            if (w[2] <= 1e-9) continue;
            const double sx = source.focal * w[0] / w[2] + scx;
            const double sy = source.focal * w[1] / w[2] + scy;
            if (sx < 0 || sy < 0 || sx > static_cast<double>(src.width) - 1 ||
                sy > static_cast<double>(src.height) - 1)
                continue;
            const auto x0 = static_cast<std::uint64_t>(sx);
            const auto y0 = static_cast<std::uint64_t>(sy);
            const std::uint64_t x1 = std::min(x0 + 1, src.width - 1);
            const std::uint64_t y1 = std::min(y0 + 1, src.height - 1);
            const auto fx = static_cast<float>(sx - static_cast<double>(x0));
            const auto fy = static_cast<float>(sy - static_cast<double>(y0));
            const auto p00 = src.pixel(x0, y0);
            const auto p10 = src.pixel(x1, y0);
            const auto p01 = src.pixel(x0, y1);
            const auto p11 = src.pixel(x1, y1);
            engine::RgbaPixel p{};
            for (int c = 0; c < 3; ++c) {
                const float top = p00[c] + (p10[c] - p00[c]) * fx;
                const float bottom = p01[c] + (p11[c] - p01[c]) * fx;
                p[c] = (top + (bottom - top) * fy) * gain;
            }
            p[3] = 1.0f;
            out.set_pixel(x, y, p);
        }
    });
    return out;
}

double rotation_angle_deg(const Mat3& a, const Mat3& b) {
    const Vec3 v = rotation_to_axis_angle(mul3(a, transpose3(b)));
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) * 180.0 / std::numbers::pi;
}

}  // namespace tervix::stitch::testing
