/*
 * Copies and remaps rows of 16-bit samples: a window cut out of a mosaic or RGB image, a row
 * passed through a lookup curve, rows doubled, and rows or pixels picked through an index table.
 * checked_range and copy_exact turn a size that does not fit into stop_develop before any sample
 * is written. stretch_index_table has to run before stretch_rows and stretch_row_pixels, which
 * read their source positions from such a table. No state is kept between calls.
 */
#include "rawdec/crop_stretch.h"

#include <algorithm>

#include "rawdec/develop.h"

namespace tervix::rawdec {

namespace {

constexpr std::uint64_t kStretchNumerator = 244;
constexpr std::uint64_t kStretchDenominator = 159;
constexpr double kStretchStep = 0.6516393442622951;  // 159 / 244

// [offset, offset + count) of `s`, checked.
template <class T>
std::span<T> checked_range(std::span<T> s, std::uint64_t offset, std::uint64_t count) {
    // The offset is compared first so that s.size() - offset cannot wrap; testing offset + count
    // instead could overflow and pass.
    if (offset > s.size() || count > s.size() - offset) stop_develop();
    return s.subspan(offset, count);
}

void copy_exact(std::span<const std::uint16_t> from, std::span<std::uint16_t> to) {
    if (from.size() != to.size()) stop_develop();
    std::ranges::copy(from, to.begin());
}

}  // namespace

void crop_mosaic_rows(std::span<const std::uint16_t> mosaic, std::uint64_t stride,
                      const ActiveArea& area, std::uint64_t r, std::span<std::uint16_t> out_row) {
    copy_exact(checked_range(mosaic, (r + area.top) * stride + area.left, area.width), out_row);
}

void crop_rgb_rows(std::span<const std::uint16_t> rgb, std::uint64_t stride, const ActiveArea& area,
                   std::uint64_t r, std::span<std::uint16_t> out_row) {
    // The stride and the area count pixels, so the whole pixel offset is tripled, not only the
    // column.
    copy_exact(checked_range(rgb, ((r + area.top) * stride + area.left) * 3, area.width * 3),
               out_row);
}

void crop_row_through_curve(std::span<const std::uint16_t> row, std::uint64_t y,
                            const ActiveArea& area,
                            std::optional<std::span<const std::uint16_t>> curve,
                            std::span<std::uint16_t> out) {
    // Tested before rows are dropped, so an empty curve stops the develop even for a row outside
    // the area, and table.size() - 1 below cannot wrap.
    if (curve && curve->empty()) stop_develop();
    if (y < area.top || y - area.top >= area.height) return;
    // A short row leaves the rest of its output row untouched: with left 10, width 100 and 90
    // samples, 80 are written and the last 20 columns keep their old values.
    const std::uint64_t end = std::min<std::uint64_t>(area.left + area.width, row.size());
    if (area.left >= end) return;
    const std::span<const std::uint16_t> kept = row.subspan(area.left, end - area.left);
    const std::span<std::uint16_t> dest =
        checked_range(out, (y - area.top) * area.width, kept.size());
    if (!curve) {
        std::ranges::copy(kept, dest.begin());
        return;
    }
    const std::span<const std::uint16_t> table = *curve;
    const std::uint64_t last = table.size() - 1;
    for (std::uint64_t i = 0; i < kept.size(); ++i) {
        dest[i] = table[std::min<std::uint64_t>(kept[i], last)];
    }
}

void double_rows(std::span<const std::uint16_t> image, std::uint64_t row_length, std::uint64_t r,
                 std::span<std::uint16_t> out) {
    const std::span<const std::uint16_t> source = checked_range(image, r * row_length, row_length);
    copy_exact(source, checked_range(out, 2 * r * row_length, row_length));
    copy_exact(source, checked_range(out, (2 * r + 1) * row_length, row_length));
}

void stretch_rows(std::span<const std::uint16_t> image, std::uint64_t row_length,
                  std::span<const std::uint64_t> index, std::uint64_t r,
                  std::span<std::uint16_t> out) {
    const std::uint64_t from = checked_range(index, r, 1)[0];
    copy_exact(checked_range(image, from * row_length, row_length),
               checked_range(out, r * row_length, row_length));
}

void stretch_row_pixels(std::span<const std::uint16_t> image, std::uint64_t row_length,
                        std::span<const std::uint64_t> index, std::uint64_t r,
                        std::span<std::uint16_t> out_row) {
    const std::span<const std::uint16_t> source = checked_range(image, r * row_length, row_length);
    const std::uint64_t pixels = source.size() / 3;
    const std::uint64_t n = std::min<std::uint64_t>(index.size(), out_row.size() / 3);
    for (std::uint64_t j = 0; j < n; ++j) {
        if (index[j] >= pixels) stop_develop();
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(index[j] * 3), 3,
                    out_row.begin() + static_cast<std::ptrdiff_t>(j * 3));
    }
}

std::vector<std::uint64_t> stretch_index_table(std::uint64_t n) {
    // Adding half the denominator rounds to the nearest count: n = 100 gives 24479 / 159 = 153
    // entries. For n = 0 the table is empty, so n - 1 below is never evaluated.
    const std::uint64_t m = (n * kStretchNumerator + kStretchDenominator / 2) / kStretchDenominator;
    std::vector<std::uint64_t> index(m);
    double s = 0.0;
    for (std::uint64_t j = 0; j < m; ++j) {
        // The cast floors s, so the table starts 0, 0, 1, 1, 2; the minimum keeps accumulated
        // rounding from naming a row or column past the last.
        index[j] = std::min(n - 1, static_cast<std::uint64_t>(s));
        s += kStretchStep;
    }
    return index;
}

}  // namespace tervix::rawdec
