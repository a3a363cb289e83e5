// The Phase One calibration reader: the main directory's black level, split lines and black
// offset tables, then the calibration block's defects, flat fields, polynomials and quarter data.
#include <algorithm>
#include <bit>
#include <cmath>

#include "base/byte_view.h"
#include "engine/memory.h"
#include "rawdec/dispatch_probes.h"
#include "rawdec/iiq_cal.h"
#include "rawdec/list_budget.h"

namespace tervix::rawdec {
namespace {

// Turns the bytes of a file into an IiqCalibration through two directories: the main one locates
// the black tables and the calibration block, and the block's own entries locate everything else.
// read_calibration drives the order, because the split column must be known before the quadratic
// is considered, and each helper reports malformed data as nullopt, which abandons the whole
// reading. Absent optional data leaves its field untouched or empty instead. List sizes are tested
// against the bytes present and then against a shared budget before storage grows. Memory errors
// become a RawdecError only at the public entry point.
constexpr std::uint32_t kCalTagWidth = 264;
constexpr std::uint32_t kCalTagHeight = 265;
constexpr std::uint32_t kCalTagFormat = 270;
constexpr std::uint32_t kTagCalibration = 272;
constexpr std::uint32_t kTagTemperature = 528;
constexpr std::uint32_t kCalTagBlack = 541;
constexpr std::uint32_t kTagSplitColumn = 546;
constexpr std::uint32_t kTagRowBlack = 547;
constexpr std::uint32_t kTagSplitRow = 548;
constexpr std::uint32_t kTagColumnBlack = 549;

// These are matched against word 0 of a calibration block entry, while the tags above are looked
// up in the main directory.
constexpr std::uint32_t kCalDefects = 1024;
constexpr std::uint32_t kCalFlatF32 = 1025;
constexpr std::uint32_t kCalFlatTwoPlanes = 1035;
constexpr std::uint32_t kCalFlatA = 1040;
constexpr std::uint32_t kCalFlatB = 1046;
constexpr std::uint32_t kCalQuadratic = 1049;
constexpr std::uint32_t kCalCubic = 1050;
constexpr std::uint32_t kCalFactorFlag = 1065;
constexpr std::uint32_t kCalFactors = 1073;

constexpr std::uint16_t kDefectPixel = 129;
constexpr std::uint16_t kDefectColumnA = 131;
constexpr std::uint16_t kDefectColumnB = 137;

constexpr std::uint32_t kFormatNoOffsets = 6;
// The knot count is (values - 1) / 5, so 11 values is the smallest table that gives two knots.
constexpr std::uint64_t kMinFactorValues = 11;
// Float gains are multiplied by this to share the scale of the 16-bit gains: 1.0 becomes 32768.
constexpr float kUnitGain = 32768.0F;

std::optional<float> f32_at(const base::ByteView& v, std::uint64_t pos) {
    const auto bits = v.u32(pos);
    if (!bits) return std::nullopt;
    return std::bit_cast<float>(*bits);
}

using Pairs = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Step 4 and 6 of the reading: a black-offset table, empty when absent or disabled by format 6.
std::optional<Pairs> black_offsets(std::span<const std::uint8_t> file, const IiqEntry* entry,
                                   bool disabled, std::uint64_t limit) {
    // An empty list means there is nothing to apply; nullopt is kept for a table that does not fit
    // the file.
    if (entry == nullptr || disabled) return Pairs{};
    // A pair takes 4 bytes and the limit is the image height or width. A 4000-byte entry with a
    // limit of 3000 gives 1000 pairs, and with a limit of 800 the last 200 are ignored.
    const std::uint64_t count = std::min<std::uint64_t>(limit, entry->size / 4);
    return read_iiq_black_offsets(file, std::uint64_t{entry->value} + 8, count);
}

// Records are 8 bytes apart, but only the first 6 bytes of each are read. No entry gives an empty
// list, and a table running past the block gives nullopt.
std::optional<std::vector<IiqDefect>> read_defects(std::span<const std::uint8_t> block,
                                                   std::span<const CalibrationEntry> entries) {
    std::vector<IiqDefect> out;
    const CalibrationEntry* e = find_cal_entry(entries, kCalDefects);
    if (e == nullptr) return out;
    const base::ByteView v{block, true};
    const std::uint64_t records = (*e)[1] / 8;
    // Testing the last record first rejects an oversized count before the budget check and the
    // loop. With 24 bytes at offset 100 there are 3 records, the last at 116, so the block must
    // reach byte 122.
    if (records > 0 && !v.has(std::uint64_t{(*e)[2]} + 8 * (records - 1), 6)) return std::nullopt;
    check_list_budget(records * sizeof(IiqDefect), kIiqCalibrationLabel);
    for (std::uint64_t i = 0; i < records; ++i) {
        const std::uint64_t at = std::uint64_t{(*e)[2]} + 8 * i;
        if (!v.has(at, 6)) return std::nullopt;
        const std::uint16_t column = *v.u16(at);
        const std::uint16_t row = *v.u16(at + 2);
        const std::uint16_t type = *v.u16(at + 4);
        // A column defect is stored with row 0, and records of other types are dropped without
        // failing the read.
        if (type == kDefectPixel) {
            out.push_back({IiqDefect::Kind::Pixel, column, row});
        } else if (type == kDefectColumnA || type == kDefectColumnB) {
            out.push_back({IiqDefect::Kind::Column, column, 0});
        }
    }
    return out;
}

// Side-by-side or stacked maps of one kind and column step stop where the next one starts.
void trim_overlaps(std::vector<IiqFlatField>& maps) {
    const std::vector<IiqFlatField> snapshot = maps;
    for (IiqFlatField& a : maps) {
        for (const IiqFlatField& b : snapshot) {
            if (b.kind != a.kind || b.column_step != a.column_step) continue;
            // The extent is read again for each neighbour, so the nearest one wins in either
            // order. A map at x 0 with width 1000 and neighbours at 600 and 400 ends at 400.
            const auto aw = static_cast<std::int64_t>(a.covered_width);
            const auto ah = static_cast<std::int64_t>(a.covered_height);
            // The strict comparison skips the map itself and duplicates at the same origin, and
            // keeps the difference positive for the unsigned cast.
            if (b.origin_x > a.origin_x && b.origin_y == a.origin_y &&
                b.origin_x < a.origin_x + aw) {
                a.covered_width = static_cast<std::uint64_t>(b.origin_x - a.origin_x);
            }
            if (b.origin_x == a.origin_x && a.origin_y < b.origin_y &&
                b.origin_y < a.origin_y + ah) {
                a.covered_height = static_cast<std::uint64_t>(b.origin_y - a.origin_y);
            }
        }
    }
}

// Maps keep directory order, and one malformed map fails the whole set.
std::optional<std::vector<IiqFlatField>> read_flat_fields(
    std::span<const std::uint8_t> block, std::span<const CalibrationEntry> entries) {
    std::vector<IiqFlatField> maps;
    for (const CalibrationEntry& e : entries) {
        std::uint32_t planes = 1;
        bool f32 = false;
        switch (e[0]) {
            case kCalFlatF32:
                f32 = true;
                break;
            case kCalFlatTwoPlanes:
                planes = 2;
                break;
            case kCalFlatA:
            case kCalFlatB:
                break;
            default:
                // This continues the entry loop, so entries that are not flat fields are passed
                // over.
                continue;
        }
        // An entry holds its size in word 1 and its offset in word 2, but the reader takes the
        // offset first.
        auto map = read_iiq_flat_field(block, e[2], e[1], planes, f32);
        if (!map) return std::nullopt;
        // The map reader does not set the kind. It must be filled in before trim_overlaps, which
        // compares only maps of equal kind.
        map->kind = e[0];
        maps.push_back(std::move(*map));
    }
    trim_overlaps(maps);
    return maps;
}

// Step 15: the quarter curves of the 1055 or the 1073 encoding; absent with neither.
std::optional<std::optional<std::array<IiqCurve, 4>>> read_quarter_curves(
    std::span<const std::uint8_t> block, std::span<const CalibrationEntry> entries) {
    const CalibrationEntry* levels = find_cal_entry(entries, kCalQuarterLevels);
    const CalibrationEntry* factors = find_cal_entry(entries, kCalFactors);
    if (levels != nullptr) {
        // A block carrying both encodings is refused instead of one being preferred.
        if (factors != nullptr) return std::nullopt;
        check_list_budget(4 * kIiqCurveEntries * sizeof(std::int32_t), kIiqCalibrationLabel);
        auto curves = iiq_linearisation_curves(block, entries);
        if (!curves) return std::nullopt;
        return std::optional{std::move(*curves)};
    }
    // The outer optional is engaged and the inner one empty, meaning "no curves". Returning
    // nullopt here would instead signal a malformed block and fail the calibration.
    if (factors == nullptr) return std::optional<std::array<IiqCurve, 4>>{};
    const auto values = read_calibration_words(block, (*factors)[2], (*factors)[1] / 4);
    if (!values || values->size() < kMinFactorValues) return std::nullopt;
    // Integer division drops leftovers: 21 values give 4 knots, and so do 24.
    const std::uint64_t knots = (values->size() - 1) / 5;
    check_list_budget(4 * kIiqCurveEntries * sizeof(std::int32_t), kIiqCalibrationLabel);
    std::array<IiqCurve, 4> curves;
    for (std::uint32_t q = 0; q < 4; ++q) curves[q] = iiq_factor_curve(knots, *values, q);
    return std::optional{std::move(curves)};
}

std::optional<IiqCalibration> read_calibration(std::span<const std::uint8_t> file) {
    const base::ByteView fv{file, true};
    const auto main = read_phase_one_directory(file);
    if (!main) return std::nullopt;
    IiqCalibration cal;
    // Height, and width further down, are required even when the file has no black tables, since
    // they cap the table lengths.
    const IiqEntry* height = find_iiq_entry(*main, kCalTagHeight);
    if (height == nullptr) return std::nullopt;
    if (const IiqEntry* e = find_iiq_entry(*main, kCalTagBlack)) cal.black = e->value;
    if (const IiqEntry* e = find_iiq_entry(*main, kTagSplitColumn)) cal.split_column = e->value;
    const IiqEntry* format = find_iiq_entry(*main, kCalTagFormat);
    // A missing format entry leaves the offset tables enabled.
    const bool no_offsets = format != nullptr && format->value == kFormatNoOffsets;
    auto rows = black_offsets(file, find_iiq_entry(*main, kTagRowBlack), no_offsets, height->value);
    if (!rows) return std::nullopt;
    cal.row_black_offsets = std::move(*rows);
    if (const IiqEntry* e = find_iiq_entry(*main, kTagSplitRow)) cal.split_row = e->value;
    const IiqEntry* width = find_iiq_entry(*main, kCalTagWidth);
    if (width == nullptr) return std::nullopt;
    auto cols =
        black_offsets(file, find_iiq_entry(*main, kTagColumnBlack), no_offsets, width->value);
    if (!cols) return std::nullopt;
    cal.column_black_offsets = std::move(*cols);

    // The calibration block and its directory.
    const IiqEntry* where = find_iiq_entry(*main, kTagCalibration);
    if (where == nullptr) return std::nullopt;
    const std::uint64_t o = where->value;
    const std::uint64_t n = where->size;
    // Stored offsets count from byte 8 of the file, so o = 1000 and n = 500 need 1508 bytes. The
    // order matters: the size tests come before the marker is compared, and n >= 12 lets the word
    // at block offset 8 be dereferenced below.
    if (o + n + 8 > file.size() || n < 4 || !fv.matches(o + 8, "IIII") || n < 12) {
        return std::nullopt;
    }
    // Offsets in the calibration entries are relative to this span, not to the file.
    const std::span<const std::uint8_t> block = file.subspan(o + 8, n);
    const base::ByteView bv{block, true};
    const std::uint64_t d = *bv.u32(8);
    // The first test guarantees that the entry count at d can be read, and the second caps it
    // before any entries are read.
    if (d + 4 > n || *bv.u32(d) > kMaxIiqEntries) return std::nullopt;
    const auto entries = read_calibration_entries(block, d);
    if (!entries) return std::nullopt;
    // The flag entry is accepted only together with the factor table.
    if (find_cal_entry(*entries, kCalFactorFlag) && !find_cal_entry(*entries, kCalFactors)) {
        return std::nullopt;
    }
    auto defects = read_defects(block, *entries);
    if (!defects) return std::nullopt;
    cal.defects = std::move(*defects);
    auto flats = read_flat_fields(block, *entries);
    if (!flats) return std::nullopt;
    cal.flat_fields = std::move(*flats);

    if (const CalibrationEntry* e = find_cal_entry(*entries, kCalCubic)) {
        const std::uint64_t at = (*e)[2];
        // A cubic that does not fit is skipped, whereas a truncated quadratic below fails the
        // reading. The float at offset 0 is not used.
        if (bv.has(at, 16)) {
            cal.response_cubic = {*f32_at(bv, at + 4), *f32_at(bv, at + 8), *f32_at(bv, at + 12)};
        }
    }
    // The split column was set from the main directory above; without it the quadratic is ignored,
    // even a truncated one.
    if (const CalibrationEntry* e = find_cal_entry(*entries, kCalQuadratic);
        e && cal.split_column) {
        const IiqEntry* temperature = find_iiq_entry(*main, kTagTemperature);
        const std::uint64_t at = (*e)[2];
        if (temperature == nullptr || !bv.has(at, 36)) return std::nullopt;
        // The directory stores the temperature as the bit pattern of a float, so a numeric
        // conversion would give a wrong value.
        const float t = std::bit_cast<float>(temperature->value);
        const float p3 = *f32_at(bv, at + 16);
        const float p5 = *f32_at(bv, at + 24);
        const float p6 = *f32_at(bv, at + 28);
        const float p7 = *f32_at(bv, at + 32);
        // The first coefficient is a gain near 1 that shifts with temperature. With t = 30, p7 =
        // 25, p6 = 0.002 and p3 = 0.01 it is 5 * 0.002 + 1 + 0.01 = 1.02; p5 passes through
        // unchanged.
        cal.right_half_quadratic = {(t - p7) * p6 + 1.0F + p3, p5};
    }
    auto curves = read_quarter_curves(block, *entries);
    if (!curves) return std::nullopt;
    cal.quarter_curves = std::move(*curves);
    return cal;
}

}  // namespace

// The first match wins when a tag is repeated. The pointer refers into the caller's entries and
// must not outlive them.
const IiqEntry* find_iiq_entry(std::span<const IiqEntry> entries, std::uint32_t tag) {
    const auto it = std::ranges::find(entries, tag, &IiqEntry::tag);
    return it == entries.end() ? nullptr : &*it;
}

// Same contract as find_iiq_entry, with the tag in word 0 of the entry.
const CalibrationEntry* find_cal_entry(std::span<const CalibrationEntry> entries,
                                       std::uint32_t tag) {
    const auto it =
        std::ranges::find_if(entries, [tag](const CalibrationEntry& e) { return e[0] == tag; });
    return it == entries.end() ? nullptr : &*it;
}

std::optional<std::vector<std::pair<std::int32_t, std::int32_t>>> read_iiq_black_offsets(
    std::span<const std::uint8_t> file, std::uint64_t offset, std::uint64_t count) {
    const base::ByteView v{file, true};
    // The count is bounded first so that 4 * count cannot overflow in the range test.
    if (count > file.size() / 4 || !v.has(offset, 4 * count)) return std::nullopt;
    check_list_budget(count * sizeof(std::pair<std::int32_t, std::int32_t>), kIiqCalibrationLabel);
    Pairs out(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        // The 16-bit words are signed: 0xFFF6 becomes -10, where widening directly would give
        // 65526.
        out[i] = {static_cast<std::int16_t>(*v.u16(offset + 4 * i)),
                  static_cast<std::int16_t>(*v.u16(offset + 4 * i + 2))};
    }
    return out;
}

// The data starts with a 16-byte header, of which the first 12 bytes are read, and the gains
// follow it. A zero step, fewer than two points in either direction, or gains exceeding the entry
// or the block give nullopt.
std::optional<IiqFlatField> read_iiq_flat_field(std::span<const std::uint8_t> block,
                                                std::uint64_t data_offset, std::uint64_t entry_size,
                                                std::uint32_t planes, bool f32_gains) {
    const base::ByteView v{block, true};
    if (!v.has(data_offset, 12)) return std::nullopt;
    const std::uint64_t x0 = *v.u16(data_offset);
    const std::uint64_t y0 = *v.u16(data_offset + 2);
    const std::uint64_t w = *v.u16(data_offset + 4);
    const std::uint64_t h = *v.u16(data_offset + 6);
    const std::uint64_t dx = *v.u16(data_offset + 8);
    const std::uint64_t dy = *v.u16(data_offset + 10);
    if (dx == 0 || dy == 0) return std::nullopt;
    // Rounded up so that a partial last step still has a point: w = 100 with dx = 16 gives 115 /
    // 16 = 7.
    const std::uint64_t nx = (w + dx - 1) / dx;
    const std::uint64_t ny = (h + dy - 1) / dy;
    if (nx < 2 || ny < 2) return std::nullopt;
    const std::uint64_t n = std::uint64_t{planes} * nx * ny;  // at most 2 x 65535^2
    const std::uint64_t value_bytes = f32_gains ? 4 : 2;
    if (entry_size < 16 + value_bytes * n || !v.has(data_offset + 16, value_bytes * n)) {
        return std::nullopt;
    }
    check_list_budget(n * sizeof(float), kIiqCalibrationLabel);
    IiqFlatField map;
    map.gains.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t at = data_offset + 16 + value_bytes * i;
        map.gains[i] = f32_gains ? *f32_at(v, at) * kUnitGain : static_cast<float>(*v.u16(at));
    }
    map.origin_x = static_cast<std::int64_t>(x0);
    map.origin_y = static_cast<std::int64_t>(y0);
    // With w = 100, dx = 16 and nx = 7 this is min(84, 96, 100) = 84, so coverage stops one step
    // short of the stated width. The comparison keeps the unsigned subtraction from wrapping.
    map.covered_width = std::min({w > dx ? w - dx : 0, dx * (nx - 1), w});
    map.covered_height = std::min({h > dy ? h - dy : 0, dy * (ny - 1), h});
    map.column_step = dx;
    map.row_step = dy;
    map.points_across = nx;
    map.points_down = ny;
    map.planes = planes;
    return map;
}

// Each slot is read independently, so one offset outside the block leaves only its own slot empty.
std::array<std::optional<float>, 4> read_four_f32(std::span<const std::uint8_t> block,
                                                  std::uint64_t data_offset,
                                                  const std::array<std::uint64_t, 4>& relative) {
    const base::ByteView v{block, true};
    std::array<std::optional<float>, 4> out;
    for (std::size_t i = 0; i < 4; ++i) {
        // A sum that wrapped around could land back inside the block and read an unrelated value,
        // so overflow leaves the slot empty.
        const auto at = base::checked_add(data_offset, relative[i]);
        if (at) out[i] = f32_at(v, *at);
    }
    return out;
}

// There are three outcomes: a calibration, an empty optional when the data is missing or
// malformed, and an error only for a MemoryError. Callers must test the inner optional as well as
// the expected.
std::expected<std::optional<IiqCalibration>, RawdecError> read_iiq_calibration(
    std::span<const std::uint8_t> file) {
    try {
        return read_calibration(file);
    } catch (engine::MemoryError& e) {
        return std::unexpected(RawdecError::from_memory(std::move(e)));
    }
}

}  // namespace tervix::rawdec
