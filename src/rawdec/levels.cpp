/*
 * Works out the numbers that scale raw samples to 16 bits and writes rows of samples into a
 * cropped plane. The level calculation normalises the white balance multipliers, then derives the
 * channel scales and the clip level from them; the highlight ratio is read from that result. The
 * row writer is independent of both and depends only on the crop.
 */
#include "rawdec/levels.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "rawdec/demosaic.h"

namespace tervix::rawdec {

namespace {

constexpr float kFullScale = 65535.0F;
constexpr float kMeasuredWhiteShare = 0.75F;
constexpr int kClipColors = 3;

}  // namespace

DevelopLevels develop_levels(const PreparedRaw& prepared, const RawDevelopOptions& options,
                             std::uint16_t measured_max) {
    const auto& blacks = prepared.black_table;
    const std::uint32_t floor = blacks.empty() ? 0 : *std::ranges::min_element(blacks);
    std::uint32_t range = prepared.white_level > floor ? prepared.white_level - floor : 0;
    // With white 16383 and floor 512 the range is 15871, so a measured maximum of 13000 replaces
    // it, being above three quarters (11903.25). A lower one leaves the range alone.
    if (!options.keep_white && measured_max != 0 && range > measured_max &&
        static_cast<float>(measured_max) > kMeasuredWhiteShare * static_cast<float>(range)) {
        range = measured_max;
    }

    // NaN multipliers fail both comparisons and so take no part in the reference.
    const bool clip = options.highlights == 0;
    // Clipping divides by the smallest multiplier, other modes by the largest: 2, 1, 1.5, 1 stays
    // as it is or becomes 1, 0.5, 0.75, 0.5.
    double reference = clip ? std::numeric_limits<double>::max() : 0.0;
    for (const float m : prepared.wb_multipliers) {
        const double v = m;
        if (clip ? v < reference : v > reference) reference = v;
    }
    const float ref = static_cast<float>(reference);

    DevelopLevels out;
    out.range = range;
    out.highlight_mode = options.highlights;
    const float divisor = range == 0 ? 1.0F : static_cast<float>(range);
    for (std::size_t c = 0; c < 4; ++c) {
        out.wb[c] = prepared.wb_multipliers[c] / ref;
        out.scale[c] = (kFullScale * out.wb[c]) / divisor;
    }
    out.clip_level = saturating_i32(kFullScale * out.wb[0]);
    for (int c = 1; c < kClipColors; ++c) {
        out.clip_level = std::min(out.clip_level, saturating_i32(kFullScale * out.wb[c]));
    }
    return out;
}

// Spread of the positive multipliers, 2 for 1, 0.5, 0.75, 0.5; without any it is 1.
float highlight_ratio(const DevelopLevels& levels) {
    float lo = 0.0F;
    float hi = 0.0F;
    bool any = false;
    for (const float w : levels.wb) {
        if (!(w > 0.0F)) continue;
        lo = any ? std::min(lo, w) : w;
        hi = any ? std::max(hi, w) : w;
        any = true;
    }
    return any ? hi / lo : 1.0F;
}

void store_plane_row(std::span<std::uint16_t> dest, const PreparedRaw& prepared, std::uint64_t row,
                     std::uint64_t first_col, std::span<const std::uint16_t> values) {
    const std::uint64_t top = prepared.crop_top;
    const std::uint64_t left = prepared.crop_left;
    const std::uint64_t width = prepared.crop_width;
    if (row < top || row - top >= prepared.crop_height || values.empty() || width == 0) return;
    // Checking the row's last index covers the whole row. With width 100, the third crop row
    // checks 299 and starts at 200.
    const std::span<std::uint16_t> out = dest.subspan(
        checked_index((row - top) * width + width - 1, dest.size()) + 1 - width, width);
    for (std::uint64_t k = 0; k < values.size(); ++k) {
        // Values belong to every second column; the columns between keep their contents.
        const std::uint64_t c = first_col + 2 * k;
        if (c < left) continue;
        if (c - left >= width) break;
        out[c - left] = values[k];
    }
}

}  // namespace tervix::rawdec
