// The mosaic steps of the develop between unpacking and the finished picture: black subtraction,
// zero repair, scaling, the half-size develop, the full demosaic and the pixel-aspect stretches.
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "engine/frame_pool.h"
#include "engine/parallel.h"
#include "engine/scratch_pool.h"
#include "rawdec/ahd.h"
#include "rawdec/crop_stretch.h"
#include "rawdec/develop_raw.h"
#include "rawdec/finish_pixel.h"
#include "rawdec/superccd.h"
#include "rawdec/xtrans.h"

namespace tervix::rawdec {

namespace {

// Colour numbers as the CFA tables use them. Red is 0 and has no name here. 3 never needs to stand
// in the pattern: it is a separate slot that keeps the greens of a cell's two rows apart.
constexpr std::uint8_t kCfaGreen = 1;
constexpr std::uint8_t kCfaBlue = 2;
constexpr std::uint8_t kSecondGreen = 3;
constexpr std::uint64_t kXTransPatternSize = 6;
// Two samples away in either direction is the nearest position with the same colour in a 2x2 Bayer
// cell.
constexpr std::uint64_t kRepairStep = 2;

std::uint16_t scaled(std::uint16_t sample, float factor) {
    return clamped_sample(static_cast<float>(sample) * factor);
}

// The 2x2 cell is packed one byte per position, the top left in the lowest byte. Row 3, column 2
// gives 1 * 2 + 0 = 2, so a shift by 16 bits and the third byte. The result is not range checked
// here; a caller that indexes with it has to see to that.
std::uint8_t bayer_color(std::uint32_t bayer_colors, std::uint64_t row, std::uint64_t col) {
    return static_cast<std::uint8_t>(bayer_colors >> (8 * ((row & 1) * 2 + (col & 1))));
}

// Bit 2 of flip is the one that exchanges width and height: 5 and 6 transpose, 3 does not.
bool transposes(const PreparedRaw& p) {
    return (p.flip & 4U) != 0;
}

// Unpacks the four colours and puts each through the range check. Besides the demosaics, which
// need the array, the half-size develop calls this for the check alone.
std::array<std::uint8_t, 4> bayer_cell(std::uint32_t bayer_colors) {
    std::array<std::uint8_t, 4> cfa{};
    for (std::size_t k = 0; k < 4; ++k) {
        cfa[k] = checked_color(static_cast<std::uint8_t>(bayer_colors >> (8 * k)));
    }
    return cfa;
}

// One Bayer block: red, the mean of the greens, blue.
PackedRgb bayer_block(std::span<const std::uint16_t> m, std::uint64_t w, std::uint32_t cfa,
                      std::uint64_t a, std::uint64_t i) {
    // One slot for each of red, first green, blue and second green. The colours index this array
    // unchecked, so bayer_cell must have accepted cfa before any block is read.
    std::array<std::uint32_t, 4> v{};
    for (std::uint64_t dc = 0; dc < 2; ++dc) {
        v[bayer_color(cfa, 0, dc)] = m[(2 * a) * w + 2 * i + dc];
    }
    // Green in the lower row goes to slot 3, because slot 1 may already hold the upper row's green
    // and would be overwritten.
    for (std::uint64_t dc = 0; dc < 2; ++dc) {
        const std::uint8_t c = bayer_color(cfa, 1, dc);
        v[c == kCfaGreen ? kSecondGreen : c] = m[(2 * a + 1) * w + 2 * i + dc];
    }
    // The mean of the greens rounds down: 100 and 103 give 101. The sum is taken in 32 bits, so
    // two full 16-bit samples cannot overflow it.
    return pack_rgb(v[0], (v[1] + v[3]) >> 1, v[2]);
}

// One X-Trans block's own colours (those the block lacks are 0) and whether all four positions
// of the block are green in the pattern.
struct XTransBlock {
    std::array<std::uint32_t, 3> v{};
    // Starts true and is cleared by the first position whose pattern colour is not green.
    bool all_green = true;
};

// Reads the 2x2 block at block row a, block column i. In a mosaic of odd width or height the last
// block reaches over the edge: with w = 5 and i = 2 the columns are 4 and 5, and column 5 has no
// sample.
XTransBlock xtrans_block(std::span<const std::uint16_t> m, std::uint64_t w, std::uint64_t h,
                         const std::array<std::uint8_t, 36>& pattern, std::uint64_t a,
                         std::uint64_t i) {
    XTransBlock b;
    for (std::uint64_t k = 0; k < 4; ++k) {
        const std::uint64_t r = 2 * a + k / 2;
        const std::uint64_t c = 2 * i + k % 2;
        const std::uint8_t color =
            pattern[(r % kXTransPatternSize) * kXTransPatternSize + c % kXTransPatternSize];
        // This stands before the edge test on purpose: a position outside the mosaic still counts
        // by its pattern colour, though it adds no sample.
        if (color != kCfaGreen) b.all_green = false;
        if (r >= h || c >= w) continue;
        // Samples are assigned, not averaged, so where a colour occurs more than once in the
        // block, the last in reading order stays.
        b.v[checked_color(color)] = m[r * w + c];
    }
    return b;
}

// An output of ow x oh pixels for a stretched picture, under "RAW stretched image".
std::expected<DevelopedImage, RawdecError> stretched_output(std::uint64_t ow, std::uint64_t oh) {
    // Three samples of two bytes per pixel. The size is checked before the allocation, so a size
    // that fails returns its error before ow * oh * 3 is computed.
    const auto bytes = engine::buffer_byte_size(ow, oh, 3, 2);
    if (!bytes) return std::unexpected(RawdecError::from_memory(bytes.error()));
    auto out = engine::alloc_filled<std::uint16_t>(ow * oh * 3, 0, kRawStretchedLabel);
    if (!out) return std::unexpected(RawdecError::from_memory(out.error()));
    return DevelopedImage{std::move(*out), ow, oh};
}

}  // namespace

// w and h are the picture's size before orientation. Callers pass the same pair to
// oriented_output, which may swap them in the image, so they must not be read back from the image
// afterwards.
FinishContext finish_context(const PreparedRaw& p, const DevelopLevels& levels,
                             std::span<const PreparedCorrection> gains, std::uint64_t w,
                             std::uint64_t h, std::span<std::uint16_t> output) {
    FinishContext c;
    c.matrix = p.camera_to_output;
    c.highlight_mode = levels.highlight_mode;
    c.clip_level = levels.clip_level;
    c.gains = gains;
    c.flip = p.flip;
    c.width = w;
    c.height = h;
    c.output = output;
    return c;
}

// Takes the size before orientation and returns a zeroed image labelled with the size after it.
// The sample count is the same either way, so only the two numbers are swapped: 6000 x 4000 with
// flip 6 becomes 4000 x 6000.
std::expected<DevelopedImage, RawdecError> oriented_output(const PreparedRaw& p, std::uint64_t w,
                                                           std::uint64_t h) {
    const auto bytes = engine::buffer_byte_size(w, h, 3, 2);
    if (!bytes) return std::unexpected(RawdecError::from_memory(bytes.error()));
    auto samples = engine::alloc_filled<std::uint16_t>(w * h * 3, 0, kRawSamplesLabel);
    if (!samples) return std::unexpected(RawdecError::from_memory(samples.error()));
    // The demosaic's tiles store into this block from every pool thread at once. Its pages are
    // advised to be small ones, where each thread's first touch of a huge page took the kernel's
    // zone lock (often compacting memory for it) while the others waited; they are not faulted
    // in ahead: the tiles' first touches interleave with their work, where faulting the whole
    // block first (both develops' at once) left the pool waiting on the kernel's page lists.
    if (*bytes >= engine::kPooledFrameMinBytes) engine::advise_small_pages(samples->data(), *bytes);
    DevelopedImage image{std::move(*samples), w, h};
    if (transposes(p)) std::swap(image.width, image.height);
    return image;
}

// Subtracts the black level in place and returns the largest sample left, or nothing for an empty
// crop. The black pattern repeats from the crop's top left corner. Results stop at zero: with a
// black of 512, a sample of 600 becomes 88 and one of 500 becomes 0.
std::optional<std::uint16_t> subtract_black_and_maximum(std::span<std::uint16_t> mosaic,
                                                        const PreparedRaw& p) {
    const std::uint64_t w = p.crop_width;
    const std::uint64_t h = p.crop_height;
    if (mosaic.empty() || w == 0 || h == 0) return std::nullopt;
    // Checking the last index once covers the raw row pointers used in the loop below, which have
    // no checks of their own. Rows are packed, w samples apart.
    checked_index(w * h - 1, mosaic.size());
    // A pattern size of 0 counts as 1, which keeps the remainders below defined; the table must
    // then still hold one entry.
    const std::uint64_t rows = std::max<std::uint64_t>(p.black_pattern_rows, 1);
    const std::uint64_t cols = std::max<std::uint64_t>(p.black_pattern_cols, 1);
    checked_index(rows * cols - 1, p.black_table.size());
    // Each row writes its own slot, so the pool threads need no lock, and the slots are combined
    // after the loop.
    std::vector<std::uint16_t> row_max(h, 0);
    engine::parallel_for_each_row(h, [&](std::uint64_t y) {
        const std::uint32_t* pattern = p.black_table.data() + (y % rows) * cols;
        std::uint16_t* row = mosaic.data() + y * w;
        // A row whose blacks are all zero needs no writes, only its maximum.
        const bool zero =
            std::all_of(pattern, pattern + cols, [](std::uint32_t v) { return v == 0; });
        std::uint16_t top = 0;
        if (zero) {
            for (std::uint64_t x = 0; x < w; ++x) top = std::max(top, row[x]);
        } else if (cols <= 2) {
            // One or two columns of black: in column pairs, so the loop vectorises.
            const std::uint32_t even = pattern[0];
            // With a single column this is the same entry as the even one, so both cases share the
            // loop.
            const std::uint32_t odd = pattern[cols - 1];
            // The comparison comes before the subtraction, since an unsigned difference below zero
            // would wrap to a huge value.
            const auto less_black = [](std::uint16_t v, std::uint32_t black) {
                return v > black ? static_cast<std::uint16_t>(v - black) : std::uint16_t{0};
            };
            for (std::uint64_t x = 0; x + 1 < w; x += 2) {
                row[x] = less_black(row[x], even);
                row[x + 1] = less_black(row[x + 1], odd);
                top = std::max({top, row[x], row[x + 1]});
            }
            // The column left over in an odd width has an even index and takes the even black: w =
            // 5 handles 0-1 and 2-3 in pairs, then 4 alone.
            if ((w & 1) != 0) {
                row[w - 1] = less_black(row[w - 1], even);
                top = std::max(top, row[w - 1]);
            }
        } else {
            for (std::uint64_t x = 0; x < w; ++x) {
                const std::uint32_t black = pattern[x % cols];
                row[x] = row[x] > black ? static_cast<std::uint16_t>(row[x] - black) : 0;
                top = std::max(top, row[x]);
            }
        }
        row_max[y] = top;
    });
    // h is not zero here, so there is an element to dereference.
    return *std::ranges::max_element(row_max);
}

// An odd last row is left out: a height of 5 measures 4 rows, and a height of 1 gives nothing.
// Only rows are cut here; the width is passed on as it is.
std::optional<std::uint16_t> even_area_maximum(std::span<const std::uint16_t> mosaic,
                                               std::uint64_t width, std::uint64_t height) {
    const std::uint64_t rows = height & ~std::uint64_t{1};
    if (width == 0 || rows == 0) return std::nullopt;
    checked_index(width * height - 1, mosaic.size());
    return mosaic_maximum(mosaic.first(rows * width), width);
}

// Replaces each zero sample by the mean of its non-zero neighbours two rows or columns away, up to
// eight of them. It runs only for Rw2 frames and for headerless ones that ask for it; for others
// the mosaic stays untouched.
void repair_zero_pixels(std::span<std::uint16_t> mosaic, const PreparedRaw& p) {
    const auto* headerless = std::get_if<coding::HeaderlessPacked>(&p.frame.coding);
    const bool wanted = p.frame.format == RawFormat::Rw2 ||
                        (headerless != nullptr && headerless->repair_zero_pixels != 0);
    const std::uint64_t w = p.crop_width;
    const std::uint64_t h = p.crop_height;
    if (!wanted || w == 0 || h == 0) return;
    checked_index(w * h - 1, mosaic.size());
    // Rows in parallel find the zeros; the repair runs in order because a repaired sample feeds
    // later ones.
    std::vector<std::uint8_t> has_zero(h, 0);
    engine::parallel_for_each_row(h, [&](std::uint64_t y) {
        const std::uint16_t* row = mosaic.data() + y * w;
        has_zero[y] = std::find(row, row + w, std::uint16_t{0}) != row + w ? 1 : 0;
    });
    // The flags stay valid while samples change, because a repair never creates a zero. A repaired
    // sample counts as a neighbour for zeros further right or below, so running these rows in
    // parallel would make the result depend on timing.
    for (std::uint64_t y = 0; y < h; ++y) {
        if (has_zero[y] == 0) continue;
        for (std::uint64_t x = 0; x < w; ++x) {
            if (mosaic[y * w + x] != 0) continue;
            std::uint64_t sum = 0;
            std::uint64_t n = 0;
            for (std::int64_t dy = -2; dy <= 2; dy += kRepairStep) {
                for (std::int64_t dx = -2; dx <= 2; dx += kRepairStep) {
                    if (dy == 0 && dx == 0) continue;
                    // Signed coordinates let positions above or left of the mosaic show up as
                    // negative and be skipped.
                    const std::int64_t yy = static_cast<std::int64_t>(y) + dy;
                    const std::int64_t xx = static_cast<std::int64_t>(x) + dx;
                    if (yy < 0 || xx < 0 || yy >= static_cast<std::int64_t>(h) ||
                        xx >= static_cast<std::int64_t>(w)) {
                        continue;
                    }
                    const std::uint16_t v =
                        mosaic[static_cast<std::uint64_t>(yy) * w + static_cast<std::uint64_t>(xx)];
                    sum += v;
                    // Zeros add nothing to the sum and are not counted, so they do not pull the
                    // mean down.
                    n += v != 0 ? 1 : 0;
                }
            }
            // Five non-zero neighbours with a sum of 1003 give 200. With no non-zero neighbour the
            // sample stays 0.
            if (n > 0) mosaic[y * w + x] = static_cast<std::uint16_t>(sum / n);
        }
    }
}

namespace {

// Rows of `in` scaled into `out` (the same span, or another of the same size).
void scale_mosaic_rows(std::span<const std::uint16_t> in, std::span<std::uint16_t> out,
                       const PreparedRaw& p, const DevelopLevels& levels) {
    // Each output sample depends only on the input at the same position, which is why the two
    // spans may be the same one.
    const std::uint64_t w = p.crop_width;
    const std::uint64_t h = p.crop_height;
    if (w == 0 || h == 0) return;
    checked_index(w * h - 1, in.size());
    checked_index(w * h - 1, out.size());
    const std::array<float, 4> scale = levels.scale;
    if (p.xtrans_pattern) {
        const std::array<std::uint8_t, 36> pattern = *p.xtrans_pattern;
        // The pattern is checked once here, because the loop indexes the four scales with it
        // unchecked.
        for (const std::uint8_t c : pattern) checked_index(c, 4);
        engine::parallel_for_each_row(h, [&](std::uint64_t y) {
            const std::uint16_t* from = in.data() + y * w;
            std::uint16_t* row = out.data() + y * w;
            const std::uint8_t* colors =
                pattern.data() + (y % kXTransPatternSize) * kXTransPatternSize;
            for (std::uint64_t x = 0; x < w; ++x) {
                row[x] = scaled(from[x], scale[colors[x % kXTransPatternSize]]);
            }
        });
        return;
    }
    const std::uint32_t cfa = p.bayer_colors;
    engine::parallel_for_each_row(h, [&](std::uint64_t y) {
        std::array<std::uint8_t, 2> index{};
        const std::uint8_t a = bayer_color(cfa, y, 0);
        const std::uint8_t b = bayer_color(cfa, y, 1);
        // Green in a row shared with blue takes the fourth scale, green beside red the second. For
        // a cell of red, green over green, blue, the even rows use scales 0 and 1 and the odd rows
        // 3 and 2.
        index[0] = a == kCfaGreen && b == kCfaBlue ? kSecondGreen : checked_color(a);
        index[1] = b == kCfaGreen && a == kCfaBlue ? kSecondGreen : checked_color(b);
        const float even = scale[index[0]];
        const float odd = scale[index[1]];
        const std::uint16_t* from = in.data() + y * w;
        std::uint16_t* row = out.data() + y * w;
        // In column pairs, so the loop vectorises.
        for (std::uint64_t x = 0; x + 1 < w; x += 2) {
            row[x] = scaled(from[x], even);
            row[x + 1] = scaled(from[x + 1], odd);
        }
        if ((w & 1) != 0) row[w - 1] = scaled(from[w - 1], even);
    });
}

}  // namespace

void scale_mosaic(std::span<std::uint16_t> mosaic, const PreparedRaw& p,
                  const DevelopLevels& levels) {
    scale_mosaic_rows(mosaic, mosaic, p, levels);
}

// Leaves the source samples as they were when the spans do not overlap. Both spans must hold the
// whole crop.
void scale_mosaic_into(std::span<const std::uint16_t> mosaic, std::span<std::uint16_t> out,
                       const PreparedRaw& p, const DevelopLevels& levels) {
    scale_mosaic_rows(mosaic, out, p, levels);
}

// Makes one pixel of each 2x2 block with no demosaic. Bayer drops an odd last row or column, while
// X-Trans keeps it as a partial block: a width of 5 gives 2 pixels for Bayer and 3 for X-Trans.
std::expected<DevelopedImage, RawdecError> develop_half_size(std::span<const std::uint16_t> m,
                                                             const PreparedRaw& p,
                                                             const DevelopLevels& levels) {
    const std::uint64_t w = p.crop_width;
    const std::uint64_t h = p.crop_height;
    const bool xtrans = p.xtrans_pattern.has_value();
    const std::uint64_t gw = xtrans ? w - w / 2 : w / 2;
    const std::uint64_t gh = xtrans ? h - h / 2 : h / 2;
    auto image = oriented_output(p, gw, gh);
    if (!image) return std::unexpected(std::move(image.error()));
    // Past this point w and h are both at least 1, so w * h - 1 cannot wrap.
    if (gw == 0 || gh == 0) return image;
    checked_index(w * h - 1, m.size());
    const std::vector<PreparedCorrection> gains = plan_pixel_gains(p, true);
    const FinishContext ctx = finish_context(p, levels, gains, gw, gh, image->samples);
    const std::uint32_t cfa = p.bayer_colors;
    // Called for its check only. bayer_block indexes with these colours unchecked, so a bad
    // pattern has to be caught before the parallel loop.
    if (!xtrans) bayer_cell(cfa);
    const std::array<std::uint8_t, 36> pattern =
        xtrans ? *p.xtrans_pattern : std::array<std::uint8_t, 36>{};
    // A chunk's output row and, for X-Trans, its row of blocks.
    struct HalfRow {
        std::vector<PackedRgb> row;
        std::vector<XTransBlock> blocks;
    };
    // Chunks borrow their buffers from the pool. Every entry is rewritten for each row, so what an
    // earlier chunk left behind does not matter.
    engine::ScratchPool<HalfRow> scratch;
    engine::parallel_rows(gh, [&](std::uint64_t begin, std::uint64_t end) {
        const auto lease = scratch.take([&] {
            return std::make_unique<HalfRow>(
                HalfRow{std::vector<PackedRgb>(gw), std::vector<XTransBlock>(xtrans ? gw : 0)});
        });
        std::vector<PackedRgb>& row = lease->row;
        std::vector<XTransBlock>& blocks = lease->blocks;
        for (std::uint64_t a = begin; a < end; ++a) {
            if (!xtrans) {
                for (std::uint64_t i = 0; i < gw; ++i) row[i] = bayer_block(m, w, cfa, a, i);
            } else {
                // The whole row of blocks is read first, because an all-green block also needs its
                // right-hand neighbour.
                for (std::uint64_t i = 0; i < gw; ++i)
                    blocks[i] = xtrans_block(m, w, h, pattern, a, i);
                for (std::uint64_t i = 0; i < gw; ++i) {
                    std::array<std::uint32_t, 3> v = blocks[i].v;
                    // An all-green block has no red or blue of its own and takes the mean of the
                    // blocks beside it: reds of 400 and 500 give 450. That needs a block on both
                    // sides, so the first and last stay as read. The change goes to a copy, so
                    // neighbours still see the values from the mosaic.
                    if (blocks[i].all_green && i > 0 && i + 1 < gw) {
                        v[0] = (blocks[i - 1].v[0] + blocks[i + 1].v[0]) >> 1;
                        v[2] = (blocks[i - 1].v[2] + blocks[i + 1].v[2]) >> 1;
                    }
                    row[i] = pack_rgb(v[0], v[1], v[2]);
                }
            }
            finish_pixel_run(ctx, a, 0, row);
        }
    });
    return image;
}

namespace {

// The diagonal grid demosaiced into a plain raster, turned upright, then every pixel finished.
std::expected<DevelopedImage, RawdecError> demosaic_superccd_frame(
    std::span<const std::uint16_t> m, const PreparedRaw& p, const coding::SuperCcdLayout& layout,
    const DevelopLevels& levels, CancelFlag cancel) {
    const std::uint64_t w = p.crop_width;
    const std::uint64_t h = p.crop_height;
    // An element size of 1 makes this a count of samples, w * h * 3, and not of bytes; it is used
    // as the allocation's length.
    const auto count = engine::buffer_byte_size(w, h, 3, 1);
    if (!count) return std::unexpected(RawdecError::from_memory(count.error()));
    auto grid = engine::alloc_filled<std::uint16_t>(*count, 0, kRawSamplesLabel);
    if (!grid) return std::unexpected(RawdecError::from_memory(grid.error()));
    const LabSetup lab = build_ahd_lab_tables(p.camera_to_output);
    const MosaicView view{m, w, h, bayer_cell(p.bayer_colors)};
    const SuperCcdStore store{std::span(grid->data(), grid->size()), levels.highlight_mode,
                              levels.clip_level};
    auto done = demosaic_superccd(cancel, view, lab, store);
    if (!done) return std::unexpected(std::move(done.error()));
    // The last look at the cancel flag on this path: the resampling and the finishing below run to
    // their end.
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    // Once the upright picture exists the grid is let go, before the output is allocated, so that
    // the two large blocks are not held together.
    UprightImage upright =
        superccd_to_square(std::span<const std::uint16_t>(grid->data(), grid->size()), layout);
    *grid = {};
    auto image = oriented_output(p, upright.wide, upright.high);
    if (!image) return std::unexpected(std::move(image.error()));
    const std::vector<PreparedCorrection> gains = plan_pixel_gains(p, false);
    FinishContext ctx =
        finish_context(p, levels, gains, upright.wide, upright.high, image->samples);
    // The grid's pixels were blended as they were stored; the upright ones, resampled from
    // them, take the gains, the matrix and the orientation only.
    ctx.highlight_mode = 0;
    const std::span<const std::uint16_t> all(upright.samples);
    engine::ScratchPool<std::vector<PackedRgb>> rows;
    engine::parallel_rows(upright.high, [&](std::uint64_t begin, std::uint64_t end) {
        const auto lease =
            rows.take([&] { return std::make_unique<std::vector<PackedRgb>>(upright.wide); });
        std::vector<PackedRgb>& row = *lease;
        for (std::uint64_t y = begin; y < end; ++y) {
            const auto in = all.subspan(y * upright.wide * 3, upright.wide * 3);
            for (std::uint64_t x = 0; x < upright.wide; ++x) {
                row[x] = pack_rgb(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
            }
            finish_pixel_run(ctx, y, 0, row);
        }
    });
    return image;
}

}  // namespace

// Chooses the demosaic by the frame: SuperCCD first, then X-Trans if there is such a pattern,
// otherwise Bayer AHD. The last two hand their rows to a sink that finishes them into the image,
// so no full-size intermediate picture is allocated here.
std::expected<DevelopedImage, RawdecError> demosaic_frame(std::span<const std::uint16_t> m,
                                                          const PreparedRaw& p,
                                                          const DevelopLevels& levels,
                                                          CancelFlag cancel) {
    if (const auto* s = std::get_if<coding::SuperCcd>(&p.frame.coding)) {
        return demosaic_superccd_frame(m, p, *s->layout, levels, cancel);
    }
    const std::uint64_t w = p.crop_width;
    const std::uint64_t h = p.crop_height;
    auto image = oriented_output(p, w, h);
    if (!image) return std::unexpected(std::move(image.error()));
    // An empty crop returns its empty image without running a demosaic.
    if (w == 0 || h == 0) return image;
    const LabSetup lab = build_ahd_lab_tables(p.camera_to_output);
    const std::vector<PreparedCorrection> gains = plan_pixel_gains(p, false);
    // The gains, the context and the image have to stay alive until the demosaic returns, since
    // the sink works through them.
    const FinishContext ctx = finish_context(p, levels, gains, w, h, image->samples);
    const PixelRowSink sink = finishing_sink(ctx);
    std::expected<void, RawdecError> done;
    if (p.xtrans_pattern) {
        const XTransMosaic mosaic{m, w, h, *p.xtrans_pattern};
        done = demosaic_xtrans_frame(cancel, mosaic, lab, sink);
    } else {
        const MosaicView view{m, w, h, bayer_cell(p.bayer_colors)};
        done = demosaic_bayer_ahd(cancel, view, lab, sink);
    }
    // On an error or a cancel the partly filled image is dropped and only the error goes back.
    if (!done) return std::unexpected(std::move(done.error()));
    return image;
}

// Doubles the height as the sensor saw it. The image is already oriented, so for a transposed one
// that is its width: 400 x 300 becomes 400 x 600, or 800 x 300 when transposed.
std::expected<DevelopedImage, RawdecError> stretch_aspect_double(DevelopedImage image,
                                                                 bool transposed) {
    const std::uint64_t w = image.width;
    const std::uint64_t h = image.height;
    const std::uint64_t ow = transposed ? 2 * w : w;
    const std::uint64_t oh = transposed ? h : 2 * h;
    auto out = stretched_output(ow, oh);
    if (!out) return out;
    const std::span<const std::uint16_t> src(image.samples.data(), image.samples.size());
    const std::span<std::uint16_t> dst(out->samples.data(), out->samples.size());
    if (!transposed) {
        // This loop counts source rows, h and not oh, and hands over the whole output instead of
        // one row of it.
        engine::parallel_for_each_row(h, [&](std::uint64_t r) { double_rows(src, w * 3, r, dst); });
    } else {
        std::vector<std::uint64_t> index(ow);
        // Each source pixel is named twice in a row: 0, 0, 1, 1, 2, 2.
        for (std::uint64_t j = 0; j < ow; ++j) index[j] = j / 2;
        engine::parallel_for_each_row(h, [&](std::uint64_t r) {
            stretch_row_pixels(src, w * 3, index, r, dst.subspan(r * ow * 3, ow * 3));
        });
    }
    return out;
}

// Stretches the width as the sensor saw it, which is the height of a transposed image. The table
// holds one source index per output position, so its length is the new size on that axis.
std::expected<DevelopedImage, RawdecError> stretch_aspect_wide(DevelopedImage image,
                                                               bool transposed) {
    const std::uint64_t w = image.width;
    const std::uint64_t h = image.height;
    const std::vector<std::uint64_t> index = stretch_index_table(transposed ? h : w);
    const std::uint64_t ow = transposed ? w : index.size();
    const std::uint64_t oh = transposed ? index.size() : h;
    auto out = stretched_output(ow, oh);
    if (!out) return out;
    const std::span<const std::uint16_t> src(image.samples.data(), image.samples.size());
    const std::span<std::uint16_t> dst(out->samples.data(), out->samples.size());
    if (!transposed) {
        // Columns are stretched within each row, so an output row needs only the source row of the
        // same number.
        engine::parallel_for_each_row(oh, [&](std::uint64_t r) {
            stretch_row_pixels(src, w * 3, index, r, dst.subspan(r * ow * 3, ow * 3));
        });
    } else {
        // Here whole rows are stretched, and the table is applied to row numbers instead of
        // columns.
        engine::parallel_for_each_row(
            oh, [&](std::uint64_t r) { stretch_rows(src, w * 3, index, r, dst); });
    }
    return out;
}

// Averages each 2x2 block of an RGB picture, colour by colour. An odd last row or column is left
// out, so 5 x 5 gives 2 x 2, and a side below 2 gives an empty result.
std::vector<std::uint16_t> average_half_size(std::span<const std::uint16_t> s, std::uint64_t width,
                                             std::uint64_t height) {
    const std::uint64_t hw = width / 2;
    const std::uint64_t hh = height / 2;
    if (hw == 0 || hh == 0) return {};
    checked_index(width * height * 3 - 1, s.size());
    std::vector<std::uint16_t> out(hw * hh * 3, 0);
    engine::parallel_for_each_row(hh, [&](std::uint64_t y) {
        const std::uint16_t* top = s.data() + (2 * y) * width * 3;
        const std::uint16_t* bottom = top + width * 3;
        std::uint16_t* dst = out.data() + y * hw * 3;
        for (std::uint64_t x = 0; x < hw; ++x) {
            for (std::uint64_t c = 0; c < 3; ++c) {
                // Neighbouring pixels are three samples apart, and one output pixel spans six. The
                // added 2 rounds to nearest: 10, 11, 11 and 11 make 43, then 45, and 45 >> 2 is
                // 11. Four samples of 65535 still fit the 32-bit sum and come back as 65535.
                const std::uint32_t sum = std::uint32_t{top[6 * x + c]} + top[6 * x + 3 + c] +
                                          bottom[6 * x + c] + bottom[6 * x + 3 + c] + 2;
                dst[3 * x + c] = static_cast<std::uint16_t>(sum >> 2);
            }
        }
    });
    return out;
}

}  // namespace tervix::rawdec
