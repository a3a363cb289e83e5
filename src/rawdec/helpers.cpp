/*
 * Averages and adds samples per channel, drops optional lists of the wrong shape, converts sample
 * rows and builds lookup tables for prefix codes. The functions share no state and can be called
 * in any order. Failure takes several forms: an unfit list or masked area comes back as none,
 * unusable codes, missing plane tables and oversized buffers come back as an error value, and a
 * channel index above 3 ends the process.
 */
#include "rawdec/helpers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/numeric.h"

namespace tervix::rawdec {
namespace {

// An index past a four-entry array is a fault of the calling code, not of the file.
std::size_t checked_channel(std::uint32_t index) {
    if (index > 3) {
        std::fprintf(stderr, "rawdec: channel index %u past a four-entry array\n", index);
        std::abort();
    }
    return index;
}

// The test runs only on a list that is present. One that fails it becomes none, so callers cannot
// tell a malformed list from a missing one.
template <class List, class Keep>
std::optional<List> keep_if(std::optional<List> list, Keep keep) {
    if (list && keep(*list)) return list;
    return std::nullopt;
}

}  // namespace

// `w` is the share of `p`: 1 gives `p`, 0 gives `q`. It is not clamped, so a weight outside 0 to 1
// extrapolates.
Matrix3 mix_matrices(const Matrix3& p, const Matrix3& q, double w) {
    Matrix3 out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = w * p[i] + (1.0 - w) * q[i];
    return out;
}

// The matrix is stored row by row, so row r starts at element 3 * r.
Vector3 matrix_times_vector(const Matrix3& m, const Vector3& v) {
    Vector3 out{};
    for (std::size_t r = 0; r < 3; ++r) {
        out[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
    }
    return out;
}

// Output k describes channel indices[k], and an index may repeat. The added term raises the mean
// by half of `scale`; with a scale of 1 that rounds to nearest, so a sum of 10 over 4 samples
// gives (10 + 2) / 4 = 3. A channel with no samples is divided by 1 instead of 0.
std::array<std::uint32_t, 4> channel_means(const std::array<std::uint64_t, 4>& sums,
                                           const std::array<std::uint64_t, 4>& counts,
                                           std::uint64_t scale,
                                           const std::array<std::uint32_t, 4>& indices) {
    return map_four([&](std::uint32_t k) {
        const std::size_t i = checked_channel(indices[k]);
        return static_cast<std::uint32_t>((sums[i] + counts[i] * scale / 2) /
                                          std::max<std::uint64_t>(counts[i], 1));
    });
}

std::array<std::uint64_t, 4> channel_sums(const std::array<std::uint64_t, 4>& a,
                                          const std::array<std::uint64_t, 4>& b,
                                          const std::array<std::uint32_t, 4>& indices) {
    return map_four([&](std::uint32_t k) {
        const std::size_t i = checked_channel(indices[k]);
        return a[i] + b[i];
    });
}

// Like the filters that follow, this one keeps or drops a list whole; none of them shortens or
// repairs it.
std::optional<std::vector<std::uint32_t>> keep_three_nonzero_u32(
    std::optional<std::vector<std::uint32_t>> list) {
    return keep_if(std::move(list), [](const auto& l) {
        return l.size() == 3 && std::find(l.begin(), l.end(), 0u) == l.end();
    });
}

std::optional<std::vector<std::uint16_t>> keep_u16_table_4096(
    std::optional<std::vector<std::uint16_t>> list) {
    return keep_if(std::move(list), [](const auto& l) { return l.size() == 4096; });
}

std::optional<std::vector<std::uint16_t>> keep_u16_table_256(
    std::optional<std::vector<std::uint16_t>> list) {
    return keep_if(std::move(list), [](const auto& l) { return l.size() == 256; });
}

std::optional<std::vector<double>> keep_four_positive_f64(std::optional<std::vector<double>> list) {
    return keep_if(std::move(list), [](const auto& l) {
        return l.size() == 4 && std::all_of(l.begin(), l.end(), [](double v) { return v > 0.0; });
    });
}

std::optional<std::vector<double>> keep_positive_triple(std::optional<std::vector<double>> list) {
    return keep_if(std::move(list), [](const auto& l) {
        return l.size() == 3 && std::all_of(l.begin(), l.end(), [](double v) { return v > 0.0; });
    });
}

std::optional<std::vector<std::uint32_t>> keep_four_u32(
    std::optional<std::vector<std::uint32_t>> list) {
    return keep_if(std::move(list), [](const auto& l) { return l.size() == 4; });
}

std::vector<std::uint64_t> new_zeroed_u64x4() {
    return std::vector<std::uint64_t>(4, 0);
}

std::vector<double> matrix_to_vec(const Matrix3& m) {
    return {m.begin(), m.end()};
}

std::optional<std::vector<double>> matrix_option_to_vec(const std::optional<Matrix3>& m) {
    if (!m) return std::nullopt;
    return matrix_to_vec(*m);
}

// Clamps where a plain cast would wrap: 70000 becomes 65535 and not 4464.
std::vector<std::uint16_t> saturate_to_u16(std::span<const std::uint32_t> table) {
    std::vector<std::uint16_t> out(table.size());
    std::transform(table.begin(), table.end(), out.begin(), [](std::uint32_t v) {
        return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 65535));
    });
    return out;
}

std::vector<TiffEntry> clone_tiff_entries(std::span<const TiffEntry> entries) {
    return {entries.begin(), entries.end()};
}

std::vector<GainMap> clone_gain_maps(std::span<const GainMap> maps) {
    return {maps.begin(), maps.end()};
}

// Gives one mean per position in the 2 x 2 pattern, pooled over all the areas and rounded down.
// Areas without rows or columns are skipped, but a right edge left of the left edge, or an area
// outside the mosaic, refuses the whole average.
std::optional<std::array<std::uint32_t, 4>> average_masked_areas(
    std::span<const std::uint16_t> mosaic, std::uint64_t stride,
    std::span<const coding::MaskedArea> areas, std::uint64_t row_phase,
    std::uint64_t column_phase) {
    std::array<std::uint64_t, 4> sums{};
    std::array<std::uint64_t, 4> counts{};
    for (const coding::MaskedArea& a : areas) {
        if (a.bottom <= a.top) continue;
        if (a.right < a.left) return std::nullopt;
        if (a.right == a.left) continue;
        // The last sample of the area must lie inside the mosaic (overflow-checked).
        const auto last_row = engine::checked_mul(a.bottom - 1, stride);
        const auto last = last_row ? engine::checked_add(*last_row, a.right - 1) : std::nullopt;
        // The stride test is separate because an area wider than a row could still end inside the
        // mosaic while reading samples of the next row.
        if (!last || *last >= mosaic.size() || a.right > stride) return std::nullopt;
        for (std::uint64_t r = a.top; r < a.bottom; ++r) {
            // The row's parity picks slots 0 and 1 or 2 and 3, and the column's parity picks
            // within the pair: row 3 with phase 0 and column 4 with phase 1 land in slot 3.
            const std::uint64_t row_slot = 2 * ((r + row_phase) & 1);
            const std::uint16_t* row = mosaic.data() + r * stride;
            for (std::uint64_t c = a.left; c < a.right; ++c) {
                const std::uint64_t slot = row_slot + ((c + column_phase) & 1);
                sums[slot] += row[c];
                ++counts[slot];
            }
        }
    }
    // Each slot needs a sample, which also keeps the division below from dividing by zero. No
    // areas at all, or a single column alone, end here.
    if (std::find(counts.begin(), counts.end(), 0u) != counts.end()) return std::nullopt;
    return map_four(
        [&](std::uint32_t k) { return static_cast<std::uint32_t>(sums[k] / counts[k]); });
}

// An index past the end of the block reads as 0 rather than failing.
float tiff_u16_as_f32(const TiffView& view, std::span<const std::uint8_t> block, std::uint64_t i) {
    const auto value = base::ByteView{block, view.little_endian}.u16(2 * i);
    return value ? static_cast<float>(*value) : 0.0f;
}

// Any depth other than 8 is read as 16-bit pairs. The shorter of the two rows sets the count, so
// an odd last byte is ignored and surplus destination samples keep their values.
void convert_scan_row(std::span<std::uint16_t> destination, std::span<const std::uint8_t> source,
                      std::uint32_t bits, bool little_endian) {
    if (bits == 8) {
        const std::size_t n = std::min(destination.size(), source.size());
        for (std::size_t k = 0; k < n; ++k) {
            // Multiplying by 257 repeats the byte in both halves, so 255 reaches the full 65535
            // and 128 becomes 32896.
            destination[k] = static_cast<std::uint16_t>(source[k] * 257u);
        }
        return;
    }
    const std::size_t n = std::min(destination.size(), source.size() / 2);
    const std::size_t low = little_endian ? 0 : 1;
    for (std::size_t k = 0; k < n; ++k) {
        destination[k] =
            static_cast<std::uint16_t>(source[2 * k + low] | (source[2 * k + 1 - low] << 8));
    }
}

// All or nothing: one missing plane refuses the set, and otherwise the tables keep the order of
// the planes.
std::expected<std::vector<PlaneTable>, RawdecError> collect_plane_tables(
    std::vector<std::optional<PlaneTable>> planes) {
    std::vector<PlaneTable> out;
    out.reserve(planes.size());
    for (auto& plane : planes) {
        if (!plane)
            return std::unexpected(RawdecError::not_here("a lossy DNG plane without a polynomial"));
        out.push_back(*plane);
    }
    return out;
}

std::expected<std::uint64_t, engine::MemoryError> sum_working_buffer_sizes(
    const std::array<std::uint64_t, 9>& sizes) {
    std::int64_t previous = 0;
    std::uint64_t total = 0;
    for (const std::uint64_t size : sizes) {
        total += size;  // wraps; the signed reading below catches it
        const auto partial = static_cast<std::int64_t>(total);
        // The running total may not pass the signed 64-bit maximum. A sum that wraps past 64 bits
        // lands below the previous total, because each size is less than 2^64, so the second
        // comparison catches it even when the result looks positive.
        if (partial < 0 || partial < previous) {
            return std::unexpected(engine::MemoryError::too_large(engine::kWorkingBuffersLabel));
        }
        previous = partial;
    }
    return total;
}

// Builds a table indexed by the next `bits` bits of the stream, where `bits` is the longest code's
// length. Entries that no code reaches keep the default value.
std::expected<PrefixCodeTable, RawdecError> build_prefix_code_table(
    std::span<const coding::PrefixCode> codes) {
    if (codes.empty()) return std::unexpected(RawdecError::damaged("an empty Huffman code"));
    std::vector<coding::PrefixCode> sorted(codes.begin(), codes.end());
    // Shorter codes go first, which the overlap test below depends on; the stable sort lets the
    // earlier of two identical codes win.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.length < b.length; });
    const std::uint32_t bits = sorted.back().length;
    if (bits == 0 || bits > kMaxPrefixCodeBits) {
        return std::unexpected(RawdecError::damaged("a Huffman code longer than 24 bits"));
    }
    const std::uint64_t size = std::uint64_t{1} << bits;
    auto entries = engine::alloc_filled(size, PrefixCodeEntry{}, kPrefixTableLabel);
    if (!entries) return std::unexpected(RawdecError::from_memory(std::move(entries.error())));
    // A code fills each index that begins with it. With 3-bit indices, the 2-bit code 10 has one
    // spare bit, starts at 4 and fills entries 4 and 5.
    for (const coding::PrefixCode& c : sorted) {
        const std::uint32_t spare = bits - c.length;
        const std::uint64_t start = std::uint64_t{c.code} << spare;
        const std::uint64_t span = std::uint64_t{1} << spare;
        // Refuses a code value with more bits than its length: 100 in binary given as 2 bits long
        // would start at 8 in a table of 8.
        if (start + span > size) {
            return std::unexpected(RawdecError::damaged("a Huffman code past its length"));
        }
        // Ranges are aligned blocks and earlier records are never longer, so an earlier record's
        // range either holds this whole range or misses it: the first entry tells which.
        if ((*entries)[start].length != 0) continue;
        std::fill(entries->begin() + start, entries->begin() + start + span,
                  PrefixCodeEntry{c.symbol, c.length});
    }
    return PrefixCodeTable{std::move(*entries), bits};
}

}  // namespace tervix::rawdec
