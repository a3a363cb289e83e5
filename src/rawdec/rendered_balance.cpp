// The white balance of the camera's own rendering.
#include "rawdec/rendered_balance.h"

#include <algorithm>
#include <cmath>

#include "rawdec/baseline_jpeg.h"
#include "rawdec/color.h"
#include "rawdec/develop_steps.h"

namespace tervix::rawdec {
namespace {

constexpr double kDarkCell = 0.01;  // linear mean below which a cell says little of its colour

// sRGB-encoded 8-bit values as linear light.
std::array<double, 256> srgb_linear_table() {
    std::array<double, 256> t{};
    for (std::size_t v = 0; v < t.size(); ++v) {
        const double x = static_cast<double>(v) / 255.0;
        t[v] = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    }
    return t;
}

std::uint8_t clamp_byte(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

std::optional<std::vector<RenderedCell>> rendered_cells(std::span<const std::uint8_t> file,
                                                        std::span<const std::uint16_t> mosaic,
                                                        const PreparedRaw& p) {
    const RawFrame& f = p.frame;
    if (!f.rendering || !piece_in_file(f.rendering->jpeg, file.size())) return std::nullopt;
    const auto jpeg =
        decode_baseline_jpeg(file.subspan(f.rendering->jpeg.offset, f.rendering->jpeg.length));
    if (!jpeg || jpeg->planes.size() != 3 || jpeg->width == 0 || jpeg->height == 0) {
        return std::nullopt;
    }
    std::uint64_t hmax = 1;
    std::uint64_t vmax = 1;
    for (const JpegPlane& plane : jpeg->planes) {
        hmax = std::max(hmax, plane.h);
        vmax = std::max(vmax, plane.v);
    }
    const auto sample = [&](const JpegPlane& plane, std::uint64_t x, std::uint64_t y) {
        const std::uint64_t px = std::min(x * plane.h / hmax, plane.width - 1);
        const std::uint64_t py = std::min(y * plane.v / vmax, plane.height - 1);
        return static_cast<double>(plane.samples[py * plane.width + px]);
    };
    const auto [top, left, bottom, right] = f.rendering->area;
    const std::uint64_t aw = right - left;
    const std::uint64_t ah = bottom - top;
    const std::uint64_t jw = jpeg->width;
    const std::uint64_t jh = jpeg->height;
    const std::uint64_t ww = p.crop_width;
    const std::uint64_t wh = p.crop_height;
    if (mosaic.size() < ww * wh || p.black_table.empty()) return std::nullopt;
    static const std::array<double, 256> linear = srgb_linear_table();
    const std::uint64_t br = std::max<std::uint64_t>(p.black_pattern_rows, 1);
    const std::uint64_t bc = std::max<std::uint64_t>(p.black_pattern_cols, 1);
    const double raw_clip = kRenderedRawClip * p.white_level;

    std::vector<RenderedCell> cells;
    for (std::uint64_t cy = 0; cy + kRenderedCell <= jh; cy += kRenderedCell) {
        for (std::uint64_t cx = 0; cx + kRenderedCell <= jw; cx += kRenderedCell) {
            // The cell's part of the stored frame, then of the window.
            const std::uint64_t fx0 = left + cx * aw / jw;
            const std::uint64_t fx1 = left + (cx + kRenderedCell) * aw / jw;
            const std::uint64_t fy0 = top + cy * ah / jh;
            const std::uint64_t fy1 = top + (cy + kRenderedCell) * ah / jh;
            if (fx0 < p.crop_left || fy0 < p.crop_top || fx1 > p.crop_left + ww ||
                fy1 > p.crop_top + wh || fx1 <= fx0 + 1 || fy1 <= fy0 + 1) {
                continue;
            }
            RenderedCell cell;
            std::uint32_t jpeg_max = 0;
            for (std::uint64_t y = cy; y < cy + kRenderedCell; ++y) {
                for (std::uint64_t x = cx; x < cx + kRenderedCell; ++x) {
                    const double luma = sample(jpeg->planes[0], x, y);
                    const double cb = sample(jpeg->planes[1], x, y) - 128.0;
                    const double cr = sample(jpeg->planes[2], x, y) - 128.0;
                    const std::array<std::uint8_t, 3> rgb = {
                        clamp_byte(luma + 1.402 * cr),
                        clamp_byte(luma - 0.344136 * cb - 0.714136 * cr),
                        clamp_byte(luma + 1.772 * cb)};
                    for (std::size_t c = 0; c < 3; ++c) {
                        cell.jpeg[c] += linear[rgb[c]];
                        jpeg_max = std::max<std::uint32_t>(jpeg_max, rgb[c]);
                    }
                }
            }
            std::array<std::uint64_t, 3> counts{};
            std::uint32_t raw_max = 0;
            for (std::uint64_t y = fy0 - p.crop_top; y < fy1 - p.crop_top; ++y) {
                for (std::uint64_t x = fx0 - p.crop_left; x < fx1 - p.crop_left; ++x) {
                    const std::uint16_t s = mosaic[y * ww + x];
                    const std::uint32_t black = p.black_table[(y % br) * bc + x % bc];
                    const std::uint8_t colour =
                        static_cast<std::uint8_t>(p.bayer_colors >> (8 * ((y & 1) * 2 + (x & 1))));
                    const std::size_t c = colour == 3 ? 1 : std::min<std::size_t>(colour, 2);
                    cell.raw[c] += s > black ? s - black : 0;
                    ++counts[c];
                    raw_max = std::max<std::uint32_t>(raw_max, s);
                }
            }
            const double pixels = static_cast<double>(kRenderedCell * kRenderedCell);
            const bool colours = counts[0] != 0 && counts[1] != 0 && counts[2] != 0;
            for (std::size_t c = 0; c < 3; ++c) {
                cell.jpeg[c] /= pixels;
                if (colours) cell.raw[c] /= static_cast<double>(counts[c]);
            }
            const double luminance = (cell.jpeg[0] + cell.jpeg[1] + cell.jpeg[2]) / 3.0;
            if (colours && jpeg_max < kRenderedJpegClip && raw_max < raw_clip &&
                luminance > kDarkCell && cell.raw[0] > 0 && cell.raw[1] > 0 && cell.raw[2] > 0) {
                cells.push_back(cell);
            }
        }
    }
    return cells;
}

std::optional<RenderedBalance> balance_of_cells(std::span<const RenderedCell> cells,
                                                const RawFrame& frame) {
    // The cells the camera rendered near grey show what it took for white: whatever the
    // matrices, the develop renders grey exactly the samples in the proportions of its neutral.
    // Their samples' proportions, weighted by how grey the camera made each cell, are the
    // neutral.
    double weights = 0.0;
    std::array<double, 2> logs{};  // ln(red / green), ln(blue / green) of the samples
    std::uint64_t grey = 0;
    for (const RenderedCell& c : cells) {
        if (!(c.jpeg[0] > 0.0 && c.jpeg[1] > 0.0 && c.jpeg[2] > 0.0)) continue;
        const double r = std::log(c.jpeg[0] / c.jpeg[1]);
        const double b = std::log(c.jpeg[2] / c.jpeg[1]);
        if (std::abs(r) > kRenderedGreyBand || std::abs(b) > kRenderedGreyBand) continue;
        const double w =
            std::exp(-(r * r + b * b) / (2.0 * kRenderedGreySpread * kRenderedGreySpread));
        logs[0] += w * std::log(c.raw[0] / c.raw[1]);
        logs[1] += w * std::log(c.raw[2] / c.raw[1]);
        weights += w;
        ++grey;
    }
    if (grey < kRenderedMinCells || !(weights > 0.0)) return std::nullopt;
    const Vector3 neutral = {std::exp(logs[0] / weights), 1.0, std::exp(logs[1] / weights)};
    if (!develop_steps::valid_neutral(neutral) || !std::isfinite(neutral[0]) ||
        !std::isfinite(neutral[2])) {
        return std::nullopt;
    }
    const auto c = settle_color_matrix(frame, neutral);
    if (!c) return std::nullopt;
    return RenderedBalance{develop_steps::multipliers_from_neutral(neutral),
                           develop_steps::to_f32(*c)};
}

std::optional<PreparedRaw> with_rendered_balance(std::span<const std::uint8_t> file,
                                                 std::span<const std::uint16_t> mosaic,
                                                 const PreparedRaw& prepared, bool camera_wb) {
    const RawFrame& f = prepared.frame;
    if (!camera_wb || !f.rendering || f.as_shot_neutral || f.stated_white) return std::nullopt;
    const auto cells = rendered_cells(file, mosaic, prepared);
    if (!cells) return std::nullopt;
    const auto balance = balance_of_cells(*cells, f);
    if (!balance) return std::nullopt;
    PreparedRaw out = prepared;
    out.wb_multipliers = balance->multipliers;
    out.camera_to_output = balance->camera_to_output;
    return out;
}

}  // namespace tervix::rawdec
