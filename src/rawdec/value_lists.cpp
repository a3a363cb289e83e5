/*
 * Turns counted runs of fixed-width numbers into vectors and builds the quantiser tables for
 * compressed RAF. The optional-returning readers work out a start position with an overflow check,
 * then hand it to read_list, which checks the whole range once before it allocates or reads. The
 * small accessors it is given therefore dereference without a test of their own. The quantiser
 * half is pure arithmetic: thresholds are derived from q, then expanded into one gradient code per
 * possible difference. Nothing is shared between calls.
 */
#include "rawdec/value_lists.h"

#include <bit>

#include "rawdec/list_budget.h"

namespace tervix::rawdec {
namespace {

// The four head values fill bytes 2 to 9 of the block; bytes 10 and 11 lie before the curve values
// at 12 and are not read here.
constexpr std::uint64_t kNefCurveHeadOffset = 2;
constexpr std::uint64_t kNefCurveValuesOffset = 12;
constexpr std::uint64_t kNefCurveHeadCount = 4;
constexpr std::uint64_t kG600HeaderCount = 4;
constexpr std::uint64_t kDirectoryHead = 8;
constexpr std::uint64_t kCalibrationEntryBytes = 12;
constexpr std::uint64_t kIiqEntryBytes = 16;

// count values of width bytes from position first, each read by read(view, position); absent
// when any value's bytes leave the view or a position overflows.
template <class T, class Read>
std::optional<std::vector<T>> read_list(const base::ByteView& view, std::uint64_t first,
                                        std::uint64_t count, std::uint64_t width, Read read) {
    // An empty list is present, not absent, even when first lies outside the view.
    if (count == 0) return std::vector<T>{};
    // Dividing instead of multiplying keeps the test itself from overflowing. With width 16 and
    // first 15 below the maximum, 15 / 16 is 0, so even one entry is refused.
    if (count > (UINT64_MAX - first) / width) return std::nullopt;
    // This also bounds a count taken from the file by the bytes really there, before any memory is
    // reserved for it.
    if (!view.has(first, count * width)) return std::nullopt;
    // The product cannot overflow: each caller's T is as large as width, and count * width has
    // just been found inside the view. The check must come before reserve so that a refusal
    // precedes the allocation.
    check_list_budget(count * sizeof(T), kTagValuesLabel);
    std::vector<T> out;
    out.reserve(count);
    for (std::uint64_t k = 0; k < count; ++k) out.push_back(read(view, first + k * width));
    return out;
}

// Precondition: both bytes lie inside the view, which read_list has established; otherwise an
// empty optional would be dereferenced.
std::uint16_t u16_at(const base::ByteView& v, std::uint64_t p) {
    return *v.u16(p);
}
std::uint32_t u32_at(const base::ByteView& v, std::uint64_t p) {
    return *v.u32(p);
}

}  // namespace

std::optional<std::vector<std::uint16_t>> read_nef_curve_head(const TiffView& file,
                                                              std::uint64_t block_start) {
    const auto first = base::checked_add(block_start, kNefCurveHeadOffset);
    if (!first) return std::nullopt;
    return read_list<std::uint16_t>(file, *first, kNefCurveHeadCount, 2, u16_at);
}

std::optional<std::vector<std::uint16_t>> read_nef_curve_values(const TiffView& file,
                                                                std::uint64_t block_start,
                                                                std::uint64_t count) {
    const auto first = base::checked_add(block_start, kNefCurveValuesOffset);
    if (!first) return std::nullopt;
    return read_list<std::uint16_t>(file, *first, count, 2, u16_at);
}

std::optional<std::vector<std::uint16_t>> read_g600_header_values(
    std::span<const std::uint8_t> file) {
    // The false selects big-endian order whatever the file's first bytes say, since this format
    // has no TIFF header to give it.
    return read_list<std::uint16_t>(base::ByteView{file, false}, kG600HeaderPosition,
                                    kG600HeaderCount, 2, u16_at);
}

std::optional<std::vector<CalibrationEntry>> read_calibration_entries(
    std::span<const std::uint8_t> file, std::uint64_t directory_start) {
    const base::ByteView view{file, true};
    // Absent when the four count bytes leave the file, which is why count is tested before it is
    // used below. The count itself needs no limit here because read_list holds it to the file's
    // length.
    const auto count = view.u32(directory_start);
    const auto first = base::checked_add(directory_start, kDirectoryHead);
    if (!count || !first) return std::nullopt;
    return read_list<CalibrationEntry>(
        view, *first, *count, kCalibrationEntryBytes, [](const base::ByteView& v, std::uint64_t p) {
            return CalibrationEntry{*v.u32(p), *v.u32(p + 4), *v.u32(p + 8)};
        });
}

std::optional<std::vector<std::uint32_t>> read_calibration_words(std::span<const std::uint8_t> file,
                                                                 std::uint64_t position,
                                                                 std::uint64_t count) {
    return read_list<std::uint32_t>(base::ByteView{file, true}, position, count, 4, u32_at);
}

std::optional<std::vector<IiqEntry>> read_iiq_entries(std::span<const std::uint8_t> file,
                                                      std::uint64_t directory_start,
                                                      std::uint64_t count) {
    const auto first = base::checked_add(directory_start, kDirectoryHead);
    if (!first) return std::nullopt;
    // Entries are contiguous, so the list lies inside the file exactly when its last entry does:
    // reading in order and stopping at the first entry outside gives the same answer.
    return read_list<IiqEntry>(
        base::ByteView{file, true}, *first, count, kIiqEntryBytes,
        [](const base::ByteView& v, std::uint64_t p) {
            return IiqEntry{*v.u32(p), *v.u32(p + 4), *v.u32(p + 8), *v.u32(p + 12)};
        });
}

std::vector<std::uint32_t> read_undefined_as_u16(const TiffView& file, const TiffEntry& entry) {
    // An odd last byte is dropped: 7 bytes give 3 values. Each 16-bit value takes 32 bits in the
    // result, so the budget request is about twice the entry's size.
    const std::uint64_t n = entry.byte_size() / 2;
    check_list_budget(n * sizeof(std::uint32_t), kTagValuesLabel);
    std::vector<std::uint32_t> out;
    out.reserve(n);
    for (std::uint64_t k = 0; k < n; ++k) {
        // A value outside the view is left out rather than read as zero, so the list would then be
        // shorter than n.
        if (const auto v = file.u16(entry.data_offset + 2 * k)) out.push_back(*v);
    }
    return out;
}

std::vector<std::int8_t> build_gradient_codes(const std::array<std::int32_t, 4>& thresholds,
                                              std::int32_t first, std::int32_t last) {
    std::vector<std::int8_t> out;
    if (last < first) return out;
    const auto [t0, t1, t2, t3] = thresholds;
    // Negated in 64 bits so that a threshold of INT32_MIN cannot overflow.
    const std::int64_t n0 = -std::int64_t{t0}, n1 = -std::int64_t{t1}, n2 = -std::int64_t{t2},
                       n3 = -std::int64_t{t3};
    // The length is computed in 64 bits because last - first can exceed the 32-bit range.
    out.reserve(static_cast<std::size_t>(std::int64_t{last} - first + 1));
    // A 64-bit counter lets the loop end even when last is INT32_MAX.
    for (std::int64_t v = first; v <= last; ++v) {
        std::int8_t code = 4;
        // Tests run from the lowest limit up, so the first match decides. With thresholds 0, 18,
        // 67, 276: -276 gives -4, -18 gives -2, -17 gives -1, 0 gives 0, 17 gives 1, 18 gives 2
        // and 276 gives 4. Where two thresholds are equal, the code between them does not occur.
        if (v <= n3) {
            code = -4;
        } else if (v <= n2) {
            code = -3;
        } else if (v <= n1) {
            code = -2;
        } else if (v < n0) {
            code = -1;
        } else if (v <= t0) {
            code = 0;
        } else if (v < t1) {
            code = 1;
        } else if (v < t2) {
            code = 2;
        } else if (v < t3) {
            code = 3;
        }
        out.push_back(code);
    }
    return out;
}

// For bits 14 and q 1 the limit is 16384, the thresholds are 1, 21, 72 and 283, the step is 3,
// total_values is 5462 and raw_bits is 13.
FujiQuantTable fuji_quant_setup(std::uint32_t bits, std::uint32_t q) {
    const std::int64_t limit = std::int64_t{1} << bits;
    const std::int64_t max = limit - 1;
    const std::int64_t sq = q;
    std::int64_t t1 = 3 * sq + 18;
    // Each fallback keeps the thresholds in rising order, as the code cascade needs. For bits 12
    // and q 1400, T1 would be 4218, past 4096, so it becomes 1401, and T2 and T3 then follow it to
    // 1401.
    if (t1 >= limit || t1 < sq + 1) t1 = sq + 1;
    std::int64_t t2 = 5 * sq + 67;
    if (t2 >= limit || t2 < t1) t2 = t1;
    std::int64_t t3 = 7 * sq + 276;
    if (t3 >= limit || t3 < t2) t3 = t2;
    FujiQuantTable t;
    t.gradient =
        build_gradient_codes({static_cast<std::int32_t>(sq), static_cast<std::int32_t>(t1),
                              static_cast<std::int32_t>(t2), static_cast<std::int32_t>(t3)},
                             static_cast<std::int32_t>(-max), static_cast<std::int32_t>(max));
    t.max = static_cast<std::uint32_t>(max);
    // Adding 2q before dividing rounds up, so a last, partly filled step still counts: max 16383
    // with step 3 gives 5461, plus one for zero.
    t.total_values = static_cast<std::uint32_t>((max + 2 * sq) / (2 * sq + 1) + 1);
    t.raw_bits = static_cast<std::uint32_t>(std::bit_width(t.total_values - 1u));
    t.max_bits = 4 * bits;
    t.step = static_cast<std::uint32_t>(2 * sq + 1);
    t.q = q;
    return t;
}

std::vector<FujiQuantTable> build_quantiser_set(
    std::uint32_t bits, std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs) {
    std::vector<FujiQuantTable> out;
    out.reserve(pairs.size());
    for (const auto& [q, extra] : pairs) {
        FujiQuantTable t = fuji_quant_setup(bits, q);
        // These two replace the main-table defaults that fuji_quant_setup leaves in place; all
        // else depends on bits and q alone.
        t.gradient_multiplier = 3;
        t.max_gradient = extra;
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace tervix::rawdec
