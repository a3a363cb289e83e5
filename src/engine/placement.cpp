/*
 * Places a layer into a frame, driven by numbers and texts in a node's parameter map. Those
 * numbers are read as 64-bit box and corner values, tested at that precision and only then
 * narrowed to the float QuadPlacement. place_in_frame ties the steps together: it first rescales
 * the box for the frame's aspect, then either draws the layer onto a quad, warps the fitted frame,
 * or applies the fit rule alone. Corners run clockwise from the top-left throughout, so index k
 * means the same corner in the box and in the quad. The remaining functions parse a textual
 * placement or apply the same reading rules to masks and to the band planner's question.
 */
#include "engine/placement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/band_state.h"
#include "engine/node_mask.h"
#include "engine/numeric.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"
#include "engine/sample.h"

namespace tervix::engine {

namespace {

// Measured in frame fractions, so on a frame 1920 wide a corner may drift about 0.19 pixel before
// the box counts as a quad.
constexpr double kQuadTolerance = 0.0001;
constexpr float kMinProjectiveWeight = 1e-9f;
constexpr double kAspectTolerance = 1e-6;
constexpr double kMinDiagonalDenominator = 1e-12;
constexpr std::size_t kMinClipNumbers = 12;
constexpr std::size_t kMaxClipNumbers = 14;

// The order matches PlacementValues::box, which is filled by the same index.
constexpr std::string_view kBoxKeys[] = {"warp_bx", "warp_by", "warp_bw", "warp_bh"};
constexpr std::string_view kCornerX[] = {"warp_x0", "warp_x1", "warp_x2", "warp_x3"};
constexpr std::string_view kCornerY[] = {"warp_y0", "warp_y1", "warp_y2", "warp_y3"};
// The keys of a clip placement's numbers, in their order in the text.
constexpr std::string_view kClipKeys[] = {
    "warp_bx", "warp_by", "warp_bw", "warp_bh", "warp_x0", "warp_y0",     "warp_x1",
    "warp_y1", "warp_x2", "warp_y2", "warp_x3", "warp_y3", "warp_aspect", "place_pad"};

// A stored NaN is returned as it is, not replaced by the fallback. Callers therefore write their
// tests as !(value > 0.0), which a NaN fails along with zero and negative values.
double double_param_or(const graph::ParamMap& params, std::string_view name, double fallback) {
    auto it = params.find(name);
    if (it == params.end()) return fallback;
    const double* n = it->second.as_number();
    return n ? *n : fallback;
}

// A box and its corners in 64-bit values, as the parameters hold them.
struct PlacementValues {
    double box[4] = {0, 0, 0, 0};  // x, y, w, h
    double x[4] = {0, 0, 0, 0};
    double y[4] = {0, 0, 0, 0};
    bool corners_zero = false;  // all eight corner values exactly 0
};

// The box's four corners in 64-bit values, clockwise from its top-left corner.
struct BoxCornerValues {
    double x[4];
    double y[4];
};
// A box at 0.25, 0.25 sized 0.5 x 0.5 gives x = {0.25, 0.75, 0.75, 0.25} and y = {0.25, 0.25,
// 0.75, 0.75}.
BoxCornerValues box_corner_values(const PlacementValues& v) {
    const double x0 = v.box[0], x1 = v.box[0] + v.box[2];
    const double y0 = v.box[1], y1 = v.box[1] + v.box[3];
    return {{x0, x1, x1, x0}, {y0, y0, y1, y1}};
}

// The box is read first because each corner coordinate falls back on its own to the box's, so a
// map may name just the one corner it moves.
PlacementValues placement_values(const graph::ParamMap& params) {
    PlacementValues v;
    for (int k = 0; k < 4; ++k) v.box[k] = double_param_or(params, kBoxKeys[k], 0.0);
    const BoxCornerValues box = box_corner_values(v);
    v.corners_zero = true;
    for (int k = 0; k < 4; ++k) {
        v.x[k] = double_param_or(params, kCornerX[k], box.x[k]);
        v.y[k] = double_param_or(params, kCornerY[k], box.y[k]);
        v.corners_zero = v.corners_zero && v.x[k] == 0.0 && v.y[k] == 0.0;
    }
    // The flag stays set after the corners are replaced. read_warp_placement still turns such a
    // placement down, while read_place_placement goes on with the box's corners.
    if (v.corners_zero)
        for (int k = 0; k < 4; ++k) {
            v.x[k] = box.x[k];
            v.y[k] = box.y[k];
        }
    return v;
}

// Tested after narrowing because the placement is used in floats: a width of 1e-60 is positive as
// a double but 0 as a float. NaN fails too.
bool has_box(const PlacementValues& v) {
    return static_cast<float>(v.box[2]) > 0.0f && static_cast<float>(v.box[3]) > 0.0f;
}

QuadPlacement to_quad(const PlacementValues& v) {
    QuadPlacement p;
    p.box_x = static_cast<float>(v.box[0]);
    p.box_y = static_cast<float>(v.box[1]);
    p.box_w = static_cast<float>(v.box[2]);
    p.box_h = static_cast<float>(v.box[3]);
    for (int k = 0; k < 4; ++k)
        p.corners[k] = {static_cast<float>(v.x[k]), static_cast<float>(v.y[k])};
    return p;
}

// Same corner order as box_corner_values, so that each box corner pairs with the quad corner of
// the same index when the homography is built.
QuadPoints box_corners(float x, float y, float w, float h) {
    return {PointF{x, y}, PointF{x + w, y}, PointF{x + w, y + h}, PointF{x, y + h}};
}

// Whether a corner lies off its box corner, both in the 64-bit values the parameters hold: a
// corner left at (or written as) its box corner is never off it, whatever the two round to as
// 32-bit floats.
bool is_true_quad(const PlacementValues& v) {
    // Rebuilt with the same sums that supply the default corners, so a defaulted corner differs by
    // exactly 0.
    const BoxCornerValues box = box_corner_values(v);
    for (int k = 0; k < 4; ++k)
        if (std::fabs(v.x[k] - box.x[k]) > kQuadTolerance ||
            std::fabs(v.y[k] - box.y[k]) > kQuadTolerance)
            return true;
    return false;
}

SharedImage transparent(std::uint64_t width, std::uint64_t rows) {
    return std::make_shared<const RgbaImage>(RgbaImage::create(width, rows));
}

// The scale of a fit rule: "fill" covers the frame, "none" keeps the size, anything else fits
// inside. A NaN comparison keeps the width's ratio.
float fit_scale(std::string_view fit, float wr, float hr) {
    // For a 400 x 200 layer in a 1000 x 1000 frame the ratios are 2.5 and 5: "fill" takes 5 and
    // overflows sideways, "fit" takes 2.5 and leaves bands above and below.
    if (fit == "none") return 1.0f;
    if (fit == "fill") return hr > wr ? hr : wr;
    return hr < wr ? hr : wr;
}

// A size as a signed count, capped so that sums and differences of two stay in range.
std::int64_t capped(std::uint64_t size) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 4);
    return static_cast<std::int64_t>(std::min(size, kMax));
}

// (frame - size) / 2, truncated toward zero.
std::int64_t centred_offset(std::uint64_t frame, std::uint64_t size) {
    // The subtraction is signed, since a layer larger than the frame starts before it: frame 100
    // and size 103 give -1, frame 103 and size 100 give 1.
    return (capped(frame) - capped(size)) / 2;
}

// The layer scaled to nw x nh and centred in the frame, rows of the window only. Each scaled
// pixel is the bilinear resampler's value at its centre (a copy when the size is unchanged).
SharedImage centred_layer(const RgbaImage& layer, std::uint64_t width, std::uint64_t nw,
                          std::uint64_t nh, std::int64_t offx, std::int64_t offy,
                          std::uint64_t first_row, std::uint64_t row_count) {
    RgbaImage out = RgbaImage::create(width, row_count);
    const bool same = nw == layer.width && nh == layer.height;
    // Clips the scaled layer to the frame's columns. With a frame of 100 and nw = 160, offx is
    // -30, x runs over 0..99 and xs over 30..129, so xs stays inside the scaled layer.
    const std::int64_t x_begin = std::max<std::int64_t>(offx, 0);
    const std::int64_t x_end = std::min(offx + capped(nw), capped(width));
    if (x_begin >= x_end) return std::make_shared<const RgbaImage>(std::move(out));
    const float sw = static_cast<float>(layer.width);
    const float sh = static_cast<float>(layer.height);
    const float dw = static_cast<float>(nw);
    const float dh = static_cast<float>(nh);
    // Each task writes only its own output rows and just reads the layer, so the rows need no
    // locking.
    parallel_rows(row_count, [&](std::uint64_t r0, std::uint64_t r1) {
        for (std::uint64_t k = r0; k < r1; ++k) {
            // Frame row turned into a row of the scaled layer. The window's first row is added
            // before the offset is taken off, so a band gets the same pixels as those rows of a
            // whole-frame run.
            const std::int64_t row = static_cast<std::int64_t>(first_row + k) - offy;
            if (row < 0 || static_cast<std::uint64_t>(row) >= nh) continue;
            float* o = out.row(k);
            for (std::int64_t x = x_begin; x < x_end; ++x) {
                const std::int64_t xs = x - offx;
                RgbaPixel p;
                if (same) {
                    p = layer.pixel(static_cast<std::uint64_t>(xs),
                                    static_cast<std::uint64_t>(row));
                } else {
                    // Maps pixel centres, not corners. Halving a 400-wide layer to 200 sends xs =
                    // 0 to 0.5 * 400 / 200 = 1.0, the middle of the two source pixels it covers.
                    const float sx = (static_cast<float>(xs) + 0.5f) * sw / dw;
                    const float sy = sh * (static_cast<float>(row) + 0.5f) / dh;
                    p = sample_bilinear(layer, sx, sy);
                }
                std::copy(p.begin(), p.end(), o + 4 * x);
            }
        }
    });
    return std::make_shared<const RgbaImage>(std::move(out));
}

// The "place" placement grown so that the layer's content, not its padding, lands on the box.
QuadPlacement without_padding(const graph::ParamMap& params, const QuadPlacement& placement,
                              const RgbaImage& layer) {
    const double pad = double_param_or(params, "place_pad", 0.0);
    if (!(pad > 0.0)) return placement;
    // The same upper limit that inner_size_for_padding applies, so the padding worked out below
    // agrees with the inner size it returned.
    const double p = std::min(pad, 100.0);
    const auto nx = inner_size_for_padding(layer.width, p);
    const auto ny = inner_size_for_padding(layer.height, p);
    // Both axes must have a whole-pixel solution. A side of 2 at 100 percent has none, because
    // every candidate n would need 3n pixels, and then the placement stays as given.
    if (!nx || !ny) return placement;
    const auto padx = saturating_round<std::uint64_t>(static_cast<double>(*nx) * p / 100.0);
    const auto pady = saturating_round<std::uint64_t>(static_cast<double>(*ny) * p / 100.0);
    if (padx == 0 && pady == 0) return placement;
    // Padding as a share of the content, not of the padded layer: 120 pixels at 10 percent hold
    // 100 of content and 10 on each side, so fx is 0.1.
    const float fx = static_cast<float>(padx) / static_cast<float>(*nx);
    const float fy = static_cast<float>(pady) / static_cast<float>(*ny);
    return expand_warp_placement(placement, fx, fy).value_or(placement);
}

}  // namespace

std::optional<QuadPlacement> read_warp_placement(const graph::ParamMap& params) {
    const PlacementValues v = placement_values(params);
    if (!has_box(v) || v.corners_zero || !is_true_quad(v)) return std::nullopt;
    return to_quad(v);
}

std::optional<QuadPlacement> read_place_placement(const graph::ParamMap& params) {
    const PlacementValues v = placement_values(params);
    if (!has_box(v)) return std::nullopt;
    return to_quad(v);
}

std::optional<QuadPlacement> expand_warp_placement(const QuadPlacement& placement, float fx,
                                                   float fy) {
    const QuadPlacement& p = placement;
    // The perspective that carries the plain box onto the quad. Applying it to the grown box's
    // corners extends the quad along its own perspective instead of scaling it evenly.
    const auto h =
        homography_from_quads(box_corners(p.box_x, p.box_y, p.box_w, p.box_h), p.corners);
    if (!h) return std::nullopt;
    QuadPlacement grown;
    // With fx = 0.1, a box at 0.2 of width 0.5 becomes one at 0.15 of width 0.6, adding 0.05 on
    // each side.
    grown.box_x = p.box_x - fx * p.box_w;
    grown.box_y = p.box_y - fy * p.box_h;
    grown.box_w = (2.0f * fx + 1.0f) * p.box_w;
    grown.box_h = (2.0f * fy + 1.0f) * p.box_h;
    const QuadPoints corners = box_corners(grown.box_x, grown.box_y, grown.box_w, grown.box_h);
    const Homography& m = *h;
    for (int k = 0; k < 4; ++k) {
        const float x = corners[k][0], y = corners[k][1];
        // The homography's ninth coefficient is fixed at 1, hence the constant term.
        const float d = m[6] * x + m[7] * y + 1.0f;
        // Written negated so that a NaN weight is refused as well as one too near zero to divide
        // by.
        if (!(std::fabs(d) >= kMinProjectiveWeight)) return std::nullopt;
        grown.corners[k] = {(m[0] * x + m[1] * y + m[2]) / d, (m[3] * x + m[4] * y + m[5]) / d};
    }
    return grown;
}

std::optional<std::uint64_t> inner_size_for_padding(std::uint64_t total, double pad_percent) {
    const double p = std::clamp(pad_percent, 0.0, 100.0);
    const auto t = static_cast<double>(total);
    // The division only estimates the size, since the padding is rounded to whole pixels. The
    // search around it finds an exact match: 120 at 10 percent gives g = 100, and 97, 98 and 99
    // yield 117, 118 and 119 before 100 yields 120.
    const auto g = saturating_round<std::int64_t>(t / (1.0 + 2.0 * p / 100.0));
    for (std::int64_t n = g - 3; n <= g + 3; ++n) {
        if (n <= 0) continue;
        const auto pad = saturating_round<std::int64_t>(static_cast<double>(n) * p / 100.0);
        if (static_cast<std::uint64_t>(n + 2 * pad) == total) return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

graph::ParamMap aspect_adjusted_params(const graph::ParamMap& params, std::uint64_t width,
                                       std::uint64_t height) {
    // A missing aspect reads as 0 and so leaves the map unadjusted.
    const double a = double_param_or(params, "warp_aspect", 0.0);
    const double bw = double_param_or(params, "warp_bw", 0.0);
    const double bh = double_param_or(params, "warp_bh", 0.0);
    if (!(a > 0.0) || !std::isfinite(a) || !(bw > 0.0) || !(bh > 0.0) || width == 0 || height == 0)
        return params;
    const double r = static_cast<double>(width) / static_cast<double>(height);
    // A relative test: a stored 1.7777778 against a 1920 x 1080 frame differs by about 1e-8 and
    // changes nothing. Since the result stores r itself, adjusting it again for the same frame has
    // no effect.
    if (!(std::fabs(a / r - 1.0) >= kAspectTolerance)) return params;

    const PlacementValues v = placement_values(params);
    // The centre: where the diagonals corner 0 - corner 2 and corner 1 - corner 3 cross.
    const double dx = v.x[2] - v.x[0], dy = v.y[2] - v.y[0];
    // Cross product of the two diagonals, near zero when they are parallel or one has collapsed to
    // a point. They then have no single crossing, and the corners' mean serves as the centre.
    const double den = (v.y[3] - v.y[1]) * dx - (v.x[3] - v.x[1]) * dy;
    double cx = 0.0, cy = 0.0;
    if (std::fabs(den) >= kMinDiagonalDenominator) {
        // Position along the diagonal from corner 0 to corner 2. The unit square gives den = 2 and
        // t = 0.5, hence the centre 0.5, 0.5.
        const double t =
            ((v.y[3] - v.y[1]) * (v.x[1] - v.x[0]) - (v.x[3] - v.x[1]) * (v.y[1] - v.y[0])) / den;
        cx = v.x[0] + t * dx;
        cy = v.y[0] + t * dy;
    } else {
        cx = (v.x[0] + v.x[1] + v.x[2] + v.x[3]) / 4.0;
        cy = (v.y[0] + v.y[1] + v.y[2] + v.y[3]) / 4.0;
    }
    // Frame sides measured in units of the shorter side. From aspect 2 to 1, sx = 2 and sy = 1: a
    // box width of 0.25 becomes 0.5, which is half the shorter side in both frames.
    const double sx = std::max(a, 1.0) / std::max(r, 1.0);
    const double sy = std::max(1.0 / a, 1.0) / std::max(1.0 / r, 1.0);

    graph::ParamMap out = params;
    const auto set = [&out](std::string_view key, double value) {
        out.insert_or_assign(std::string(key), graph::ParamValue::Number(value));
    };
    set("warp_bx", (v.box[0] - cx) * sx + cx);
    set("warp_by", (v.box[1] - cy) * sy + cy);
    set("warp_bw", bw * sx);
    set("warp_bh", bh * sy);
    set("warp_aspect", r);
    // Corners move with the same centre and factors as the box, so a rectangle stays one up to
    // rounding. All eight are written, including those the input left out or had as zeros.
    for (int k = 0; k < 4; ++k) {
        set(kCornerX[k], (v.x[k] - cx) * sx + cx);
        set(kCornerY[k], (v.y[k] - cy) * sy + cy);
    }
    return out;
}

SharedImage match_plane_size(const SharedImage& layer, std::uint64_t width, std::uint64_t height,
                             std::uint64_t first_row, std::uint64_t row_count) {
    if (layer->width == width && layer->height == height)
        return plane_rows(layer, first_row, row_count);
    // A layer without pixels has nothing to sample, yet the caller still gets a picture of the
    // requested width and rows.
    if (layer->pixel_count() == 0 || width == 0 || height == 0)
        return transparent(width, row_count);
    return std::make_shared<const RgbaImage>(
        resize_rgba_window(*layer, width, height, first_row, row_count));
}

SharedImage fit_into_frame(const SharedImage& layer, std::uint64_t width, std::uint64_t height,
                           std::string_view fit, std::uint64_t first_row, std::uint64_t row_count) {
    // Checked before the rule is looked at, because at equal size each rule comes down to scale 1
    // and offset 0.
    if (layer->width == width && layer->height == height)
        return plane_rows(layer, first_row, row_count);
    if (fit == "stretch") return match_plane_size(layer, width, height, first_row, row_count);
    if (layer->pixel_count() == 0) return transparent(width, row_count);
    const auto w = static_cast<float>(layer->width);
    const auto h = static_cast<float>(layer->height);
    const float s = fit_scale(fit, static_cast<float>(width) / w, static_cast<float>(height) / h);
    // At least one pixel, so a very thin layer does not vanish: 1000 x 1 fitted into 100 x 100
    // scales by 0.1, and its height would round to 0.
    const std::uint64_t nw = std::max<std::uint64_t>(1, saturating_round<std::uint64_t>(w * s));
    const std::uint64_t nh = std::max<std::uint64_t>(1, saturating_round<std::uint64_t>(h * s));
    return centred_layer(*layer, width, nw, nh, centred_offset(width, nw),
                         centred_offset(height, nh), first_row, row_count);
}

SharedImage place_in_frame(const graph::ParamMap& params, const SharedImage& layer,
                           std::uint64_t width, std::uint64_t height, std::uint64_t first_row,
                           std::uint64_t row_count) {
    // Must come first: the box, corners and padding below are all read from the adjusted map.
    const graph::ParamMap adjusted = aspect_adjusted_params(params, width, height);
    const std::string_view fit = exact_text_param(adjusted, "fit", "stretch");
    if (fit == "place") {
        const auto placement = read_place_placement(adjusted);
        // Without a usable box, "place" falls back to stretching over the frame.
        if (!placement) return match_plane_size(layer, width, height, first_row, row_count);
        const QuadPlacement grown = without_padding(adjusted, *placement, *layer);
        return std::make_shared<const RgbaImage>(
            place_rgba_on_quad(*layer, width, height, grown, first_row, row_count));
    }
    if (const auto quad = read_warp_placement(adjusted)) {
        // Fitted over the full height even for a band, because a row of the warped result can draw
        // on rows anywhere in the fitted frame. Only the warp is limited to the window.
        const SharedImage framed = fit_into_frame(layer, width, height, fit, 0, height);
        return std::make_shared<const RgbaImage>(
            warp_rgba_to_quad(*framed, *quad, first_row, row_count));
    }
    return fit_into_frame(layer, width, height, fit, first_row, row_count);
}

SharedImage place_in_frame_whole(const graph::ParamMap& params, const SharedImage& layer,
                                 std::uint64_t width, std::uint64_t height) {
    return place_in_frame(params, layer, width, height, 0, height);
}

std::optional<graph::ParamMap> clip_place_params(const graph::Node& node) {
    const std::string_view text =
        base::trim_white_space(exact_text_param(node.params, "clip_place", ""));
    const auto semicolon = text.find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    graph::ParamMap out;
    out.insert_or_assign(
        "fit",
        graph::ParamValue::Text(std::string(base::trim_white_space(text.substr(0, semicolon)))));
    std::string_view rest = text.substr(semicolon + 1);
    std::size_t count = 0;
    while (true) {
        const auto comma = rest.find(',');
        // For the last number comma is npos, and substr then takes all that is left.
        const auto number = base::parse_double(base::trim_white_space(rest.substr(0, comma)));
        // The count is tested before it indexes kClipKeys, so a fifteenth number is refused
        // instead of reading past the table's 14 entries.
        if (!number || count == kMaxClipNumbers) return std::nullopt;
        out.insert_or_assign(std::string(kClipKeys[count]), graph::ParamValue::Number(*number));
        ++count;
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    // Twelve numbers reach "warp_y3". The aspect and the padding may be left off, and readers then
    // take both as 0, meaning no adjustment and no padding.
    if (count < kMinClipNumbers) return std::nullopt;
    return out;
}

std::optional<MaskPlane> warp_mask_by_placement(const graph::ParamMap& params,
                                                const MaskPlane& mask) {
    // The mask's own size stands in for the frame. "fit" is not consulted here, so a true quad
    // warps the mask whatever the fit rule says.
    const auto quad = read_warp_placement(aspect_adjusted_params(params, mask.width, mask.height));
    if (!quad) return std::nullopt;
    return warp_mask_to_quad(mask, *quad, 0, mask.height);
}

bool placement_needs_quad_warp(const graph::ParamMap& params, std::uint64_t layer_width,
                               std::uint64_t layer_height, std::uint64_t width,
                               std::uint64_t height) {
    // Uses the same adjustment as place_in_frame, so the decision rests on the corners the render
    // will use.
    const graph::ParamMap adjusted = aspect_adjusted_params(params, width, height);
    if (exact_text_param(adjusted, "fit", "") == "place") return false;
    if (layer_width == width && layer_height == height) return false;
    return read_warp_placement(adjusted).has_value();
}

SharedMask mask_for_frame(std::string_view node_id, const SharedMask& mask, std::uint64_t width,
                          std::uint64_t height) {
    if (mask->width == width && mask->height == height) return mask;
    add_render_note("\n" + mask_size_note(node_id, mask->width, mask->height, width, height));
    // Zero weight everywhere: a blend such as mix_by_mask then gives back the base picture.
    return std::make_shared<const MaskPlane>(MaskPlane::create(width, height));
}

}  // namespace tervix::engine
