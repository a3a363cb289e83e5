#pragma once
// The develop's levels: the per-colour scale that maps black-subtracted samples onto 0..65535,
// the normalised white-balance multipliers, the signal range and the highlight clip point; and
// the two small companions, the highlight ratio reported by a blending develop and the placement
// of one decoded colour-plane row into the cropped mosaic.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>

#include "rawdec/frame.h"

namespace tervix::rawdec {

struct DevelopLevels {
    std::array<float, 4> scale{};  // per colour index: 65535 x wb[c] / range
    std::array<float, 4> wb{};     // per colour index: multiplier / reference multiplier
    std::uint32_t range = 0;      // white minus the smallest black, or the measured white; may be 0
    std::int32_t clip_level = 0;  // min over colours 0..2 of 65535 x wb[c], saturated to i32
    std::int32_t highlight_mode = 0;  // 0 clip, 2 blend

    bool operator==(const DevelopLevels&) const = default;
};

// f32 -> i32 truncating toward zero; NaN gives 0, anything above 2147483520 gives 2147483647 and
// anything below -2147483648 gives -2147483648. Inline: the demosaics call it per sample.
inline std::int32_t saturating_i32(float v) {
    constexpr float kLargestBelowTwoPow31 = 2147483520.0F;
    if (!(v == v)) return 0;
    if (v > kLargestBelowTwoPow31) return std::numeric_limits<std::int32_t>::max();
    if (v < -2147483648.0F) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// saturating_i32 limited to 0..65535: a developed sample.
inline std::uint16_t clamped_sample(float v) {
    // Written without branches so loops over samples vectorise: NaN and everything below 0 give
    // 0, 65535 and above 65535, the rest truncates, exactly as limiting saturating_i32(v).
    return static_cast<std::uint16_t>(
        static_cast<std::int32_t>(v >= 0.0F ? std::min(v, 65535.0F) : 0.0F));
}

// The levels of one develop from the prepared frame's black table, white level and multipliers,
// the options' highlight mode and keep-white flag, and the largest black-subtracted sample
// measured in the developed window (0 when none). Never fails.
DevelopLevels develop_levels(const PreparedRaw& prepared, const RawDevelopOptions& options,
                             std::uint16_t measured_max);

// Largest over smallest of the positive wb values; 1.0 when none is positive.
float highlight_ratio(const DevelopLevels& levels);

// Stores values[k] at absolute column first_col + 2k of absolute row `row` into the cropped
// mosaic `dest` (crop_width samples per row), skipping what lies outside the crop window.
void store_plane_row(std::span<std::uint16_t> dest, const PreparedRaw& prepared, std::uint64_t row,
                     std::uint64_t first_col, std::span<const std::uint16_t> values);

}  // namespace tervix::rawdec
