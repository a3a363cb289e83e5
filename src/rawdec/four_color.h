#pragma once
// The develop of frames with four colour filters (an 8 x 2 colour pattern and a 3 x 4 matrix to
// RGB): black subtraction and levels, white-balance scaling, a variable-number-of-gradients
// interpolation over eight directions (or 2 x 2 binning at half size), the four-colour highlight
// blend, conversion to RGB and orientation, in one pass over rows on the engine's pool.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "rawdec/develop_raw.h"

namespace tervix::rawdec {

// A gradient term before turning: the points (y1, x1) and (y2, x2) relative to the pixel and the
// term's weight. The axial terms serve north, the diagonal terms north-east; the other directions
// turn them by quarter turns, (y, x) -> (x, -y).
struct FourColorBaseTerm {
    std::int64_t y1, x1, y2, x2;
    std::uint32_t weight;
};
inline constexpr std::array<FourColorBaseTerm, 14> kFourColorAxialTerms = {{{-2, 0, 0, 0, 2},
                                                                            {-1, 0, 1, 0, 2},
                                                                            {-2, -1, 0, -1, 1},
                                                                            {-2, 1, 0, 1, 1},
                                                                            {-1, -1, 1, -1, 1},
                                                                            {-1, 1, 1, 1, 1},
                                                                            {-2, -1, 0, 0, 1},
                                                                            {-2, 1, 0, 0, 1},
                                                                            {-2, 0, 0, -1, 1},
                                                                            {-2, 0, 0, 1, 1},
                                                                            {-1, -1, 1, 0, 1},
                                                                            {-1, 1, 1, 0, 1},
                                                                            {-1, 0, 1, -1, 1},
                                                                            {-1, 0, 1, 1, 1}}};
inline constexpr std::array<FourColorBaseTerm, 16> kFourColorDiagonalTerms = {{{-2, 1, 0, -1, 2},
                                                                               {-1, 2, 1, 0, 2},
                                                                               {-2, 2, 0, 0, 2},
                                                                               {-1, 1, 1, -1, 2},
                                                                               {-2, 1, -1, -1, 1},
                                                                               {-1, 2, 1, 1, 1},
                                                                               {-2, 2, -1, 0, 1},
                                                                               {-2, 2, 0, 1, 1},
                                                                               {-2, 1, 0, 0, 1},
                                                                               {-1, 2, 0, 0, 1},
                                                                               {-2, 0, 0, -1, 1},
                                                                               {0, 2, 1, 0, 1},
                                                                               {-1, 0, 1, -1, 1},
                                                                               {0, 1, 1, -1, 1},
                                                                               {-1, 1, 0, -1, 1},
                                                                               {-1, 1, 1, 0, 1}}};

// One pattern position's terms for a mosaic of a given row stride (offsets in samples).
struct FourColorPositionTable {
    struct Gradient {
        std::int64_t a = 0;
        std::int64_t b = 0;
        std::uint32_t weight = 0;
    };
    struct Term {
        std::int64_t offset = 0;
        std::int32_t weight = 0;
    };
    std::array<std::vector<Gradient>, 8> gradients;               // per direction
    std::array<std::array<std::vector<Term>, 4>, 8> color_terms;  // per direction and colour
    std::array<std::array<std::int32_t, 4>, 8> color_weight{};    // sums of the terms' weights
};

// The 16 position tables (pattern row x 2 + column) of a pattern for row stride `stride`.
std::array<FourColorPositionTable, 16> build_four_color_tables(
    const std::array<std::uint8_t, 16>& pattern, std::uint64_t stride);

// The rest of the develop of a four-colour window mosaic (crop_width x crop_height, changed in
// place): the oriented result and its highlight ratio (1.0 unless blending). Damaged "a four-color
// mosaic of the wrong size" (also below 2 x 2), not here "a highlight mode other than clip and
// blend", canceled, or the output's memory refusal.
struct FourColorResult {
    DevelopedImage image;
    float highlight_ratio = 1.0F;
};
std::expected<FourColorResult, RawdecError> demosaic_four_color(std::span<std::uint16_t> mosaic,
                                                                const PreparedRaw& prepared,
                                                                const RawDevelopOptions& options,
                                                                CancelFlag cancel);

}  // namespace tervix::rawdec
