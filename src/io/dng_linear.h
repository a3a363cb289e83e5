#pragma once
// Linear DNG sample arithmetic: the black and white levels after the decoder's own 0..1 scaling,
// the MapPolynomial opcodes of OpcodeList2, white balance by AsShotNeutral and the ForwardMatrix
// taken through XYZ (D50) to linear Rec.709. All arithmetic is in doubles; only the stored result
// is a float.

#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "base/byte_view.h"
#include "io/tiff/tiff_dir.h"

namespace tervix::io {

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

struct SampleLevels {
    bool floating = false;      // SampleFormat 3
    double scale = 65535.0;     // 2^bits - 1 for integer samples, 1 for floats
    std::vector<double> black;  // BlackLevel values (possibly empty)
    std::vector<double> white;  // WhiteLevel values (possibly empty)
};

// Per colour plane 0..2 the polynomial coefficients c0, c1, ... (at most nine; empty: identity).
struct MapPolynomials {
    std::array<std::vector<double>, 3> planes;
    bool any() const { return !planes[0].empty() || !planes[1].empty() || !planes[2].empty(); }
};

using LinearMatrix = std::array<double, 9>;  // row-major; rows R, G, B; columns the channels

// XYZ (D50) to linear Rec.709.
inline constexpr LinearMatrix kXyzD50ToRec709 = {
    3.133797845978288,   -1.6168363065044926,  -0.49078694491292935,
    -0.9787333473189277, 1.916102677462774,    0.033486948963333506,
    0.071931691710971,   -0.22898743892650547, 1.4056835157484198};

inline constexpr std::uint32_t kMapPolynomialMaxDegree = 8;

// ---------------------------------------------------------------------------------------------
// Reading the records from the directories
// ---------------------------------------------------------------------------------------------

// Levels, sample format and bit depth of the main image directory; "invalid sample bit depth" for
// integer samples whose BitsPerSample is not a whole number 1..32.
std::expected<SampleLevels, std::string> read_sample_levels(const base::TiffBytes& tiff,
                                                            const TiffIfd& main);
// The MapPolynomial opcodes of an OpcodeList2 (big-endian); a damaged list gives fewer of them.
MapPolynomials parse_map_polynomials(std::span<const std::uint8_t> list);
// The OpcodeList2 of the main directory parsed (none, or outside the bytes: empty planes).
MapPolynomials read_map_polynomials(const base::TiffBytes& tiff, const TiffIfd& main);
// K x FM x diag(1 / neutral).
LinearMatrix camera_to_rec709_matrix(const std::array<double, 3>& neutral,
                                     const std::array<double, 9>& forward);
// AsShotNeutral, CalibrationIlluminant2 and the ForwardMatrix of IFD0 to the matrix; "no
// ForwardMatrix, and the ColorMatrix path is not built" without a usable ForwardMatrix.
std::expected<LinearMatrix, std::string> read_camera_matrix(const base::TiffBytes& tiff,
                                                            const TiffIfd& ifd0);

// ---------------------------------------------------------------------------------------------
// Per pixel
// ---------------------------------------------------------------------------------------------

inline double map_polynomial(const MapPolynomials& maps, std::size_t plane, double x) {
    const std::vector<double>& c = maps.planes[plane];
    if (c.empty()) return x;
    double sum = 0.0;
    double power = 1.0;
    for (const double k : c) {
        sum += k * power;
        power *= x;
    }
    return sum;
}

// Everything the per-pixel step reads, built once per file.
struct LinearPixelMap {
    SampleLevels levels;
    MapPolynomials maps;
    LinearMatrix matrix{};
};

// Three decoded samples to linear Rec.709 R, G, B (negative and NaN stored as 0, no upper clamp).
inline void map_linear_pixel(const LinearPixelMap& map, const float* s, float* out) {
    const SampleLevels& lv = map.levels;
    const bool polys = map.maps.any();
    double v[3];
    for (std::size_t c = 0; c < 3; ++c) {
        const double black = lv.black.empty() ? 0.0 : lv.black[std::min(c, lv.black.size() - 1)];
        const double white =
            lv.white.empty() ? lv.scale : lv.white[std::min(c, lv.white.size() - 1)];
        const double d = white - black;
        const double divisor = std::abs(d) < 1e-9 ? 1.0 : d;
        v[c] = (lv.scale * static_cast<double>(s[c]) - black) / divisor;
        if (polys) v[c] = map_polynomial(map.maps, c, v[c]);
    }
    const LinearMatrix& m = map.matrix;
    for (std::size_t r = 0; r < 3; ++r) {
        const double x = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
        out[r] = x > 0.0 ? static_cast<float>(x) : 0.0f;  // NaN fails the test: 0
    }
}

}  // namespace tervix::io
