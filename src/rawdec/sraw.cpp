// The Canon small-RAW conversion.
#include "rawdec/sraw.h"

#include <algorithm>

#include "engine/parallel.h"
#include "rawdec/list_budget.h"
#include "rawdec/ljpeg.h"
#include "rawdec/samples_label.h"

namespace tervix::rawdec {
namespace {

// The stored chroma value that means no colour; sraw_pixel subtracts it to get signed differences.
constexpr std::int64_t kChromaBias = 16384;

// The derived sizes of a layout: samples per MCU, per coded MCU row, per un-sliced row, and the
// un-sliced rows; none when they do not fit together.
struct SrawSizes {
    std::uint64_t s = 0;
    std::uint64_t coded_row = 0;
    std::uint64_t row = 0;
    std::uint64_t rows = 0;
};

// The slices are a count of leading slices, their width in samples, and the width of the last one.
// All zeros mean the stream is already in row order.
bool sliced(const coding::CanonSrawLayout& l) {
    return l.slices[0] != 0 || l.slices[1] != 0 || l.slices[2] != 0;
}

// Every product is checked, so callers may multiply row by rows again without overflow. For
// example, 2 x 1 sampling gives 4 samples per MCU; a JPEG size of 100 x 50 gives 20,000 samples,
// and slices {2, 160, 180} make rows of 500, hence 40 rows.
std::optional<SrawSizes> sizes_of(const coding::CanonSrawLayout& l) {
    SrawSizes z;
    std::uint64_t hv = 0;
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(l.h_sampling, l.v_sampling, &hv) ||
        __builtin_add_overflow(hv, 2, &z.s) ||
        __builtin_mul_overflow(z.s, l.jpeg_width, &z.coded_row) ||
        __builtin_mul_overflow(z.coded_row, l.jpeg_height, &total)) {
        return std::nullopt;
    }
    z.row = z.coded_row;
    if (sliced(l)) {
        std::uint64_t body = 0;
        if (__builtin_mul_overflow(l.slices[0], l.slices[1], &body) ||
            __builtin_add_overflow(body, l.slices[2], &z.row)) {
            return std::nullopt;
        }
    }
    // The zero test must come first because the row divides afterwards. A row must hold whole
    // MCUs, and the rows must use up the scan exactly.
    if (z.row == 0 || z.row % z.s != 0 || total % z.row != 0) return std::nullopt;
    z.rows = total / z.row;
    return z;
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> sraw_frame_size(
    const coding::CanonSrawLayout& layout) {
    const auto z = sizes_of(layout);
    if (!z) return std::nullopt;
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    if (__builtin_mul_overflow(layout.h_sampling, z->row / z->s, &w) ||
        __builtin_mul_overflow(layout.v_sampling, z->rows, &h)) {
        return std::nullopt;
    }
    return std::pair{w, h};
}

std::array<std::int64_t, 3> sraw_pixel(const coding::CanonSrawLayout& layout, std::int64_t y,
                                       std::int64_t cb, std::int64_t cr) {
    cb -= kChromaBias;
    cr -= kChromaBias;
    if (layout.version == kSrawHue) {
        // The hue form works in 1/16384 steps, with the offset added to both chroma differences
        // after scaling by 4. The shifts round towards minus infinity: offset 0, cb 100 above the
        // bias and cr at it add 1, -138 and 708 to y.
        const auto h = static_cast<std::int64_t>(layout.conversion);
        const std::int64_t a = 4 * cb + h;
        const std::int64_t c = 4 * cr + h;
        return {y + ((50 * a + 22929 * c) >> 14), y + ((-5640 * a - 11751 * c) >> 14),
                y + ((29040 * a - 101 * c) >> 14)};
    }
    // Here the conversion value lowers luma instead, and green's weights are in 1/4096 steps: cr
    // 100 above the bias adds 100 to red and takes 50 from green.
    const std::int64_t luma = y - static_cast<std::int64_t>(layout.conversion);
    return {luma + cr, luma + ((-778 * cb - 2048 * cr) >> 12), luma + cb};
}

std::uint16_t sraw_level(std::int64_t value, std::int32_t level) {
    // A level of 1024 leaves the value unchanged. At 2048, 30000 becomes 60000 and 40000
    // saturates; negative results of sraw_pixel become 0.
    const std::int64_t out = (value * level) >> 10;
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(out, 0, 65535));
}

std::expected<std::vector<std::uint16_t>, RawdecError> convert_sraw(
    std::span<const std::uint8_t> stream, const coding::CanonSrawLayout& layout) {
    const auto z = sizes_of(layout);
    // The bound on the conversion value keeps its signed cast and the products in sraw_pixel
    // within 64 bits.
    if (!z || layout.conversion > (std::uint64_t{1} << 32)) {
        return fail_damaged("sRAW slices that do not fit the scan");
    }
    const std::uint64_t samples = z->row * z->rows;
    check_list_budget(samples * sizeof(std::uint16_t), kRawSamplesLabel);
    std::vector<std::uint16_t> decoded;
    decoded.reserve(samples);
    const auto header = decode_ljpeg_subsampled(stream, decoded);
    if (!header) return std::unexpected(header.error());
    // The stream's own header must agree with the layout. The exact sample count is what keeps the
    // unchecked copies and pointer reads below inside the buffer.
    if (header->h_sampling != layout.h_sampling || header->v_sampling != layout.v_sampling ||
        header->width != layout.jpeg_width || header->height != layout.jpeg_height ||
        decoded.size() != samples) {
        return fail_damaged("an sRAW scan not its frame's size");
    }
    if (sliced(layout)) {
        // Slice s holds rows of w_s samples, one after another, placed at column s x width.
        check_list_budget(samples * sizeof(std::uint16_t), kRawSamplesLabel);
        std::vector<std::uint16_t> rows(samples, 0);
        // Runs through the decoded samples across all slices. With slices {2, 160, 180} and 40
        // rows, slice 1 starts at sample 6400 and goes to column 160, slice 2 at 12800 and column
        // 320.
        std::uint64_t next = 0;
        for (std::uint64_t s = 0; s <= layout.slices[0]; ++s) {
            const std::uint64_t w = s < layout.slices[0] ? layout.slices[1] : layout.slices[2];
            for (std::uint64_t r = 0; r < z->rows; ++r) {
                std::copy_n(
                    decoded.begin() + static_cast<std::ptrdiff_t>(next), w,
                    rows.begin() + static_cast<std::ptrdiff_t>(r * z->row + s * layout.slices[1]));
                next += w;
            }
        }
        decoded = std::move(rows);
    }
    const std::uint64_t hs = layout.h_sampling;
    const std::uint64_t vs = layout.v_sampling;
    const std::uint64_t ow = layout.output_width;
    const std::uint64_t oh = layout.output_height;
    // The output may be smaller than the frame, which crops it at the right and bottom, but never
    // larger, or the MCU reads would leave the buffer.
    if (ow == 0 || oh == 0 || ow > hs * (z->row / z->s) || oh > vs * z->rows) {
        return fail_damaged("an sRAW image larger than its frame");
    }
    check_list_budget(ow * oh * 3 * sizeof(std::uint16_t), kRawSamplesLabel);
    std::vector<std::uint16_t> out(ow * oh * 3, 0);
    // MCUs needed to cover the output, rounded up: a width of 5 with H = 2 takes 3, and the column
    // test below drops the last one's second pixel.
    const std::uint64_t jn = (ow + hs - 1) / hs;
    const std::uint64_t in = (oh + vs - 1) / vs;
    const std::uint64_t hv = hs * vs;
    const std::uint16_t* d = decoded.data();
    // An MCU holds its H x V luma samples row by row, then Cb, then Cr, so chroma k sits at index
    // hv + k.
    const auto mcu = [&](std::uint64_t i, std::uint64_t j) { return d + i * z->row + j * z->s; };
    const auto avg = [](std::int64_t a, std::int64_t b) { return (a + b + 1) >> 1; };
    // Each MCU row writes its own output rows and only reads the decoded samples, so the rows can
    // run in parallel.
    engine::parallel_for_each_row(in, [&](std::uint64_t i) {
        // At the last row the MCU is its own lower neighbour, so the edge repeats its chroma; j2
        // does the same at the right.
        const std::uint64_t i2 = std::min(i + 1, in - 1);
        for (std::uint64_t j = 0; j < jn; ++j) {
            const std::uint64_t j2 = std::min(j + 1, jn - 1);
            const std::uint16_t* here = mcu(i, j);
            const std::uint16_t* right = mcu(i, j2);
            const std::uint16_t* below = mcu(i2, j);
            const std::uint16_t* diagonal = mcu(i2, j2);
            for (std::uint64_t m = 0; m < vs; ++m) {
                const std::uint64_t row = i * vs + m;
                if (row >= oh) break;
                for (std::uint64_t p = 0; p < hs; ++p) {
                    const std::uint64_t col = j * hs + p;
                    if (col >= ow) break;
                    std::array<std::int64_t, 2> chroma{};
                    for (std::uint64_t k = 0; k < 2; ++k) {
                        const std::uint64_t at = hv + k;
                        // Chroma belongs to the MCU's top left pixel; the others take rounded
                        // averages with the neighbours. With 100 here, 104 below, 110 right and
                        // 112 diagonal, the lower right pixel gets avg(102, 111) = 107.
                        const std::int64_t v0 = m == 0 ? here[at] : avg(here[at], below[at]);
                        if (p == 0) {
                            chroma[k] = v0;
                        } else {
                            const std::int64_t v1 =
                                m == 0 ? right[at] : avg(right[at], diagonal[at]);
                            chroma[k] = avg(v0, v1);
                        }
                    }
                    const auto rgb = sraw_pixel(layout, here[m * hs + p], chroma[0], chroma[1]);
                    std::uint16_t* px = out.data() + (row * ow + col) * 3;
                    for (std::size_t c = 0; c < 3; ++c)
                        px[c] = sraw_level(rgb[c], layout.levels[c]);
                }
            }
        }
    });
    return out;
}

}  // namespace tervix::rawdec
