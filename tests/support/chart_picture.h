// A photographed colour chart made to order: every patch of a chart filled with the colour a
// camera with a known colour matrix, white balance and exposure error would record, so that a
// calibration can be checked against the truth it should find.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "engine/buffers.h"
#include "engine/charts.h"

namespace tervix::test_support {

struct ChartTruth {
    std::array<double, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major; rows sum to 1
    double temperature = 6500.0;
    double tint = 0.0;
    double exposure = 0.0;  // EV the picture is too dark by
};

inline std::array<double, 9> inverse3(const std::array<double, 9>& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7],
                 i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    return {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
            (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
            (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

// The chart laid out on a grid of `cell` pixel squares, corner to corner of the picture (quad
// [[0, 0], [1, 0], [1, 1], [0, 1]]); patches without a reference are 18 % grey.
inline engine::RgbaImage chart_picture(const engine::ChartSpec& chart, const ChartTruth& truth,
                                       std::uint64_t cell) {
    const std::array<double, 9> inv = inverse3(truth.matrix);
    const std::array<float, 3> gains = engine::wb_gains(truth.temperature, truth.tint);
    const double scale = std::exp2(-truth.exposure);
    engine::RgbaImage picture = engine::RgbaImage::create(chart.cols * cell, chart.rows * cell);
    for (std::uint64_t index = 0; index < chart.patches.size(); ++index) {
        const engine::PatchSpec& patch = chart.patches[index];
        const std::array<double, 3> target =
            patch.has_reference ? patch.rgb : std::array<double, 3>{0.18, 0.18, 0.18};
        engine::RgbaPixel pixel{0, 0, 0, 1};
        for (int r = 0; r < 3; ++r) {
            const double v =
                inv[3 * r] * target[0] + inv[3 * r + 1] * target[1] + inv[3 * r + 2] * target[2];
            pixel[r] = static_cast<float>(v * scale / gains[r]);
        }
        const std::uint64_t x0 = (index % chart.cols) * cell;
        const std::uint64_t y0 = (index / chart.cols) * cell;
        for (std::uint64_t y = y0; y < y0 + cell; ++y)
            for (std::uint64_t x = x0; x < x0 + cell; ++x) picture.set_pixel(x, y, pixel);
    }
    return picture;
}

}  // namespace tervix::test_support
