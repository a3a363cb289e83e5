/*
 * Builds tables of cubic segments that approximate the power parts of the sRGB encoding and
 * decoding curves; their linear parts are not tabulated. Each segment is fitted in double
 * precision and stored as floats. The tables are built once, by the first caller of
 * transfer_tables, and are read-only afterwards.
 */
#include "engine/ops/lut_kernels.h"

#include <cmath>

namespace tervix::engine::lut_kernel {

namespace {

// The cubic through f(x0), f(x0 + h) with the slopes f'(x0), f'(x0 + h), in t = (x - x0) / h.
template <class F, class D>
Cubic hermite_segment(F f, D slope, double x0, double h) {
    const double f0 = f(x0), f1 = f(x0 + h);
    // Slopes are scaled by h because t runs from 0 to 1 across the segment. At t = 1 the four
    // coefficients add up to f1, so neighbouring segments meet.
    const double d0 = slope(x0) * h, d1 = slope(x0 + h) * h;
    return {static_cast<float>(f0), static_cast<float>(d0),
            static_cast<float>(3.0 * (f1 - f0) - 2.0 * d0 - d1),
            static_cast<float>(2.0 * (f0 - f1) + d0 + d1)};
}

TransferTables build_tables() {
    TransferTables t;
    constexpr double kInv = 1.0 / 2.4;
    const auto enc = [](double x) { return 1.055 * std::pow(x, kInv) - 0.055; };
    const auto enc_slope = [](double x) { return 1.055 * kInv * std::pow(x, kInv - 1.0); };
    for (int o = 0; o < kEncodeOctaves; ++o) {
        const double base = std::ldexp(1.0, kEncodeLowOctave + o);
        // Segments double in width with each octave, keeping their relative width constant.
        const double h = base / kSegmentsPerOctave;
        for (int k = 0; k < kSegmentsPerOctave; ++k)
            t.encode[o * kSegmentsPerOctave + k] = hermite_segment(enc, enc_slope, base + k * h, h);
    }
    const auto dec = [](double u) { return std::pow((u + 0.055) / 1.055, 2.4); };
    const auto dec_slope = [](double u) {
        return 2.4 / 1.055 * std::pow((u + 0.055) / 1.055, 1.4);
    };
    const double h = 1.0 / kDecodeSegments;
    for (int k = 0; k < kDecodeSegments; ++k)
        t.decode[k] = hermite_segment(dec, dec_slope, k * h, h);
    return t;
}

}  // namespace

const TransferTables& transfer_tables() {
    static const TransferTables tables = build_tables();
    return tables;
}

}  // namespace tervix::engine::lut_kernel
