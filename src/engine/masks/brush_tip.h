// Stroke dabs and the brush-tip preview: one stroke drawn with its tip (round, square or textured)
// into a mask, the square preview of one dab, and the positive extent of a mask.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/buffers.h"
#include "engine/masks/dab_texture.h"
#include "engine/masks/stroke_coverage.h"

namespace tervix::engine {

// ---- stroke dabs ----

// Raises `target` (whose top-left pixel sits at (x0, y0) in frame pixels) to the stroke's dab
// coverage: round and square tips, and any tip with texture depth exactly 0, are the plain stroke
// times flow; the textured tips multiply it by their texture.
void draw_stroke_dabs(MaskPlane& target, std::span<const std::array<float, 2>> points,
                      const DabParams& dab, std::int64_t x0, std::int64_t y0);
// The same into a window of the frame (engine/masks/stroke_coverage.h).
void draw_stroke_dabs(const CoverWindow& window, std::span<const std::array<float, 2>> points,
                      const DabParams& dab);

// ---- brush-tip preview ----

inline constexpr std::uint64_t kBrushTipMinSide = 8;
inline constexpr std::uint64_t kBrushTipMaxSide = 2048;

// The side of a preview: size limited to 8..2048.
std::uint64_t brush_tip_side(std::uint64_t size);

// One dab of the named tip centred in a side x side mask (side from brush_tip_side), radius
// side / 2 - 1, flow 1. Throws MemoryError when the budget refuses the mask.
MaskPlane render_brush_tip(std::string_view tip, std::uint64_t size, float hardness,
                           float texture_scale, float texture_depth, float texture_angle);

// A coverage value as one byte: round(clamp(v, 0, 1) * 255), halves away from zero; NaN gives 0.
std::uint8_t coverage_byte(float v);

// The preview as side x side bytes, row-major. Throws MemoryError like render_brush_tip.
std::vector<std::uint8_t> brush_tip_preview_bytes(std::string_view tip, std::uint64_t size,
                                                  float hardness, float texture_scale,
                                                  float texture_depth, float texture_angle);

// ---- positive extent ----

// Inclusive rectangle of mask pixels.
struct PixelRect {
    std::uint64_t first_col = 0;
    std::uint64_t first_row = 0;
    std::uint64_t last_col = 0;
    std::uint64_t last_row = 0;

    bool operator==(const PixelRect&) const = default;
};

// The smallest rectangle holding every value above 0 (NaN does not count); none for an empty
// mask or one without such a value. Rows are scanned in parallel.
std::optional<PixelRect> positive_extent(const MaskPlane& mask);
// The same over rows [first_row, end_row) only (end_row at most the height).
std::optional<PixelRect> positive_extent(const MaskPlane& mask, std::uint64_t first_row,
                                         std::uint64_t end_row);

}  // namespace tervix::engine
