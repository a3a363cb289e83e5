/*
 * Draws strokes through one of two rasterisers, renders a single-dab preview and finds the
 * bounding rectangle of a mask's positive values. Every stroke passes through the window overload
 * of draw_stroke_dabs, which picks plain flow coverage or builds a DabTexture first. The preview
 * uses that same path with a one-point stroke, then maps the float plane to bytes. The extent
 * search is separate: parallel tasks fill their own slots, which are merged once the scan has
 * finished.
 */
#include "engine/masks/brush_tip.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/masks/stroke_coverage.h"
#include "engine/numeric.h"
#include "engine/parallel.h"

namespace tervix::engine {
namespace {

// Rows per reduction slot of positive_extent.
constexpr std::uint64_t kExtentRows = 32;

// One slot's finding: the rows and columns that held a positive value.
struct ExtentPart {
    // The starting values are neutral for min and max, so the first merge simply takes over the
    // other part's bounds. `found` is what tells an empty result from a single hit at (0, 0).
    std::uint64_t first_col = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t first_row = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t last_col = 0;
    std::uint64_t last_row = 0;
    bool found = false;
};

void merge_into(ExtentPart& into, const ExtentPart& part) {
    if (!part.found) return;
    into.first_col = std::min(into.first_col, part.first_col);
    into.first_row = std::min(into.first_row, part.first_row);
    into.last_col = std::max(into.last_col, part.last_col);
    into.last_row = std::max(into.last_row, part.last_row);
    into.found = true;
}

}  // namespace

void draw_stroke_dabs(MaskPlane& target, std::span<const std::array<float, 2>> points,
                      const DabParams& dab, std::int64_t x0, std::int64_t y0) {
    draw_stroke_dabs({target.values(), target.width, target.height, x0, y0}, points, dab);
}

void draw_stroke_dabs(const CoverWindow& window, std::span<const std::array<float, 2>> points,
                      const DabParams& dab) {
    StrokeShape stroke{points, dab.radius, dab.hardness, dab.kind == TipKind::Square};
    // The depth test is exact, so a tiny positive depth still takes the textured path.
    if (!tip_is_textured(dab.kind) || dab.texture_depth == 0.0f) {
        cover_stroke_flow(window, stroke, dab.flow);
        return;
    }
    stroke.square = false;
    cover_stroke_textured(window, stroke, make_dab_texture(dab));
}

std::uint64_t brush_tip_side(std::uint64_t size) {
    // A size of 0 becomes 8 and 5000 becomes 2048, so the preview radius is never below 3.
    return std::clamp(size, kBrushTipMinSide, kBrushTipMaxSide);
}

MaskPlane render_brush_tip(std::string_view tip, std::uint64_t size, float hardness,
                           float texture_scale, float texture_depth, float texture_angle) {
    const std::uint64_t side = brush_tip_side(size);
    MaskPlane plane = MaskPlane::create(side, side);
    // Side 9 gives centre 4.5 and radius 3.5, which leaves a one-pixel margin around the dab.
    const float centre = static_cast<float>(side) / 2.0f;
    DabParams dab;
    dab.radius = centre - 1.0f;
    dab.hardness = hardness;
    dab.flow = 1.0f;
    dab.texture_scale = texture_scale;
    dab.texture_depth = texture_depth;
    dab.texture_angle = texture_angle;
    dab.kind = brush_tip_kind(tip);
    const std::array<std::array<float, 2>, 1> point{{{centre, centre}}};
    draw_stroke_dabs(plane, point, dab, 0, 0);
    return plane;
}

std::uint8_t coverage_byte(float v) {
    return saturating_round<std::uint8_t>(clamp01(v) * 255.0f);
}

std::vector<std::uint8_t> brush_tip_preview_bytes(std::string_view tip, std::uint64_t size,
                                                  float hardness, float texture_scale,
                                                  float texture_depth, float texture_angle) {
    const MaskPlane plane =
        render_brush_tip(tip, size, hardness, texture_scale, texture_depth, texture_angle);
    const auto values = plane.values();
    std::vector<std::uint8_t> bytes(values.size());
    std::transform(values.begin(), values.end(), bytes.begin(), coverage_byte);
    return bytes;
}

std::optional<PixelRect> positive_extent(const MaskPlane& mask) {
    return positive_extent(mask, 0, mask.height);
}

std::optional<PixelRect> positive_extent(const MaskPlane& mask, std::uint64_t first_row,
                                         std::uint64_t end_row) {
    // Limiting end_row before the comparison below keeps the unsigned row count from wrapping and
    // the scan inside the mask.
    end_row = std::min(end_row, mask.height);
    if (mask.width == 0 || first_row >= end_row) return std::nullopt;
    const std::uint64_t rows = end_row - first_row;
    // Rounds up so that a short last range has a slot too: 70 rows need 3 slots, for 32, 32 and 6
    // rows.
    const std::uint64_t slots = (rows + kExtentRows - 1) / kExtentRows;
    std::vector<ExtentPart> parts(slots);
    // Ranges start at multiples of kExtentRows, so each call owns the slot of its first row.
    parallel_rows(rows, kExtentRows, [&](std::uint64_t begin, std::uint64_t end) {
        ExtentPart& part = parts[begin / kExtentRows];
        // The task's range counts from first_row, while y and the reported rows are absolute mask
        // rows.
        for (std::uint64_t y = first_row + begin; y < first_row + end; ++y) {
            const float* row = mask.row(y);
            std::uint64_t x0 = 0;
            while (x0 < mask.width && !(row[x0] > 0.0f)) ++x0;
            if (x0 == mask.width) continue;
            // The backward scan needs no bounds check, because it stops at x0 at the latest.
            std::uint64_t x1 = mask.width - 1;
            while (!(row[x1] > 0.0f)) --x1;
            merge_into(part, {x0, y, x1, y, true});
        }
    });
    ExtentPart all;
    for (const auto& part : parts) merge_into(all, part);
    if (!all.found) return std::nullopt;
    return PixelRect{all.first_col, all.first_row, all.last_col, all.last_row};
}

}  // namespace tervix::engine
