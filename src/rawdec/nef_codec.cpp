// The Nikon compressed NEF coding: built-in tables, the linearisation table and the frame decode.
#include "rawdec/nef_codec.h"

#include <algorithm>
#include <string_view>

#include "rawdec/develop.h"
#include "rawdec/helpers.h"
#include "rawdec/huffman.h"

namespace tervix::rawdec {
namespace {

// One code of a built-in table: its bits as text, the category and the shift.
struct TableCode {
    // The length of this text is the code's length, so leading zeros matter: "00" and "010" start
    // different codes although both begin with a zero bit.
    std::string_view bits;
    std::uint8_t category;
    std::uint8_t shift = 0;
};

constexpr TableCode kLossless12[] = {
    {"00", 5},      {"010", 4},      {"011", 6},      {"100", 3},   {"101", 7},
    {"1100", 2},    {"1101", 8},     {"11100", 1},    {"11101", 9}, {"11110", 0},
    {"111110", 10}, {"1111110", 11}, {"1111111", 12},
};
constexpr TableCode kLossless14[] = {
    {"00", 7},     {"010", 6},    {"011", 8},     {"100", 5},       {"101", 9},
    {"1100", 4},   {"1101", 10},  {"11100", 3},   {"11101", 11},    {"111100", 12},
    {"111101", 2}, {"111110", 0}, {"1111110", 1}, {"11111110", 13}, {"11111111", 14},
};
// Not every bit pattern is a code here: 11111110 and 111111111 stand for nothing, so coded data
// can hold a pattern that has no entry.
constexpr TableCode kLossy12[] = {
    {"00", 5},   {"010", 4},   {"011", 3},    {"100", 6},     {"101", 2},        {"110", 7},
    {"1110", 1}, {"11110", 0}, {"111110", 8}, {"1111110", 9}, {"111111110", 10},
};
constexpr TableCode kLossy14[] = {
    {"00", 5},       {"010", 6},       {"011", 4},        {"100", 7},   {"101", 8},
    {"1100", 3},     {"1101", 9},      {"1110", 2},       {"11110", 1}, {"111110", 0},
    {"1111110", 10}, {"11111110", 11}, {"111111110", 12},
};
// The third number is the shift, left out where it is 0. It ends up in the high four bits of the
// value byte, so {12, 5} becomes 0x5C.
constexpr TableCode kAfterSplit14[] = {
    {"00", 8},       {"010", 12, 5},   {"011", 11, 4},    {"100", 10, 3}, {"101", 9, 2},
    {"110", 7},      {"1110", 6},      {"11110", 5},      {"111110", 4},  {"1111110", 3},
    {"11111110", 2}, {"111111110", 1}, {"1111111110", 0},
};
constexpr TableCode kAfterSplit12[] = {
    {"00", 9, 3}, {"010", 10, 5}, {"011", 8, 3}, {"100", 7, 2},  {"101", 6, 1},   {"110", 5},
    {"1110", 4},  {"11110", 3},   {"111110", 2}, {"1111110", 1}, {"11111110", 0},
};

// The arrays have static storage, so the returned span stays valid. None and any value without an
// enumerator give an empty span, which decode_nikon_huffman turns into a refusal.
std::span<const TableCode> table_text(NikonTable t) {
    switch (t) {
        case NikonTable::Lossless12:
            return kLossless12;
        case NikonTable::Lossless14:
            return kLossless14;
        case NikonTable::Lossy12:
            return kLossy12;
        case NikonTable::Lossy14:
            return kLossy14;
        case NikonTable::AfterSplit14:
            return kAfterSplit14;
        case NikonTable::AfterSplit12:
            return kAfterSplit12;
        case NikonTable::None:
            break;
    }
    return {};
}

constexpr std::uint64_t kCurveEntries = 16384;
constexpr std::uint32_t kCurvePoints257 = 257;
// The split row is the two bytes at 562 and 563, so an entry must count at least 564 to hold it.
constexpr std::uint64_t kSplitCountMin = 564;
constexpr std::uint64_t kSplitAt = 562;
// The last index of a curve of kCurveEntries entries; the padding in read_nef_linearization makes
// sure that index exists.
constexpr std::uint32_t kNikonMaximum = 16383;

// Reads at an offset counted from the entry's data. The test keeps the sum from wrapping round to
// a small offset that would read unrelated bytes.
std::optional<std::uint16_t> u16_in(const TiffView& view, std::uint64_t base, std::uint64_t at) {
    if (base > UINT64_MAX - at) return std::nullopt;
    return view.u16(base + at);
}

}  // namespace

std::vector<coding::PrefixCode> nikon_table_codes(NikonTable table) {
    std::vector<coding::PrefixCode> out;
    for (const TableCode& c : table_text(table)) {
        std::uint16_t code = 0;
        // The first character ends up as the highest bit: "1101" gives code 13 with length 4.
        for (const char b : c.bits) code = static_cast<std::uint16_t>((code << 1) | (b == '1'));
        out.push_back({code, static_cast<std::uint8_t>(c.bits.size()),
                       static_cast<std::uint8_t>(c.category | (c.shift << 4))});
    }
    return out;
}

std::expected<NefLinearization, RawdecError> read_nef_linearization(const MakerNoteIfd& note,
                                                                    const TiffEntry& entry,
                                                                    std::uint32_t bits) {
    const TiffView& view = note.view;
    const auto data = entry.data(view);
    if (!data) return fail_damaged(kNefLinearizationTable);
    // The two bytes that name the kind must exist before they are indexed below.
    if (data->size() < 2) return fail_not_here(kNikonKindNotRead);
    const std::uint8_t v0 = (*data)[0];
    const std::uint8_t v1 = (*data)[1];
    NefLinearization out;
    // The second byte is compared as a binary number here, but as the character '0' (0x30) in the
    // 'F' kinds.
    const bool lossy =
        (bits == 12 || bits == 14) && v0 == 'D' && (v1 == 0x10 || v1 == 0x20 || v1 == 0x40);
    if (v0 == 'F' && v1 == '0' && bits == 12) {
        out.table = NikonTable::Lossless12;
    } else if (v0 == 'F' && v1 == '0' && bits == 14) {
        out.table = NikonTable::Lossless14;
    } else if (!lossy) {
        return fail_not_here(kNikonKindNotRead);
    }
    const std::uint64_t base = entry.data_offset;
    if (lossy) {
        // With 0x40 the curve spans two bits less than the samples: for 14 bits c is 12, so 257
        // points lie 16 entries apart instead of 64.
        const std::uint32_t c = v1 == 0x40 ? bits - 2 : bits;
        const auto n = u16_in(view, base, 10);
        if (!n) return fail_damaged(kNefLinearizationTable);
        std::vector<std::uint16_t> points(*n);
        for (std::uint32_t i = 0; i < *n; ++i) {
            const auto p = u16_in(view, base, 12 + 2 * std::uint64_t{i});
            if (!p) return fail_damaged(kNefLinearizationTable);
            points[i] = *p;
        }
        // Tested after the points are read, so a point that cannot be read is reported as damage
        // before a short curve is refused.
        if (*n < 2) return fail_not_here(kNefCurveTooShort);
        std::vector<std::uint16_t> curve;
        if (*n == kCurvePoints257) {
            const std::uint64_t size = std::uint64_t{1} << c;
            const std::uint64_t step = size / 256;
            // One entry more than the span, since the loop includes i == size. There j is 256, and
            // the cap on j + 1 makes both ends the last point.
            curve.resize(size + 1);
            for (std::uint64_t i = 0; i <= size; ++i) {
                const std::uint64_t j = i / step;
                const std::uint32_t a = points[j];
                const std::uint32_t b = points[std::min<std::uint64_t>(j + 1, 256)];
                // The points are unsigned, so a falling pair would wrap; it holds the value a
                // instead. For a rising pair, a = 100, b = 164, step 16 and remainder 4 give 100 +
                // 64 * 4 / 16 = 116.
                const std::uint64_t rise = b > a ? b - a : 0;
                curve[i] = static_cast<std::uint16_t>(a + rise * (i % step) / step);
            }
        } else {
            // With another number of points they are the curve's first entries as they stand, one
            // per index, with no interpolation.
            curve = std::move(points);
        }
        // Fills up to 16384 entries with values equal to their index, so a sample up to
        // kNikonMaximum has an entry. A 4097-entry curve gains 4097 to 16383; one of 16385 entries
        // gains none.
        for (std::uint64_t k = curve.size(); k < kCurveEntries; ++k) {
            curve.push_back(static_cast<std::uint16_t>(k));
        }
        out.table = bits == 12 ? NikonTable::Lossy12 : NikonTable::Lossy14;
        out.curve = std::move(curve);
        // A split row that is 0 or cannot be read is no refusal: the first table then serves the
        // whole frame.
        if (*n == kCurvePoints257 && entry.count >= kSplitCountMin) {
            const auto split = u16_in(view, base, kSplitAt);
            if (split && *split != 0) {
                out.split_row = *split;
                out.second = bits == 12 ? NikonTable::AfterSplit12 : NikonTable::AfterSplit14;
            }
        }
    }
    // The predictors take bytes 2 to 9, before the point count at 10, and are read for the
    // lossless kinds too.
    for (std::uint64_t i = 0; i < 4; ++i) {
        const auto p = u16_in(view, base, 2 + 2 * i);
        if (!p) return fail_damaged(kNefLinearizationTable);
        out.predictors[i] = *p;
    }
    return out;
}

coding::NikonHuffman nikon_huffman_coding(const NefLinearization& lin) {
    coding::NikonHuffmanLayout layout;
    layout.codes = nikon_table_codes(lin.table);
    // The order is a contract with decode_nikon_huffman, which reads the split row at index 4 and
    // the second table at index 5. The curve is not part of this payload.
    layout.curve_params = {lin.predictors[0], lin.predictors[1],
                           lin.predictors[2], lin.predictors[3],
                           lin.split_row,     static_cast<std::uint64_t>(lin.second)};
    return coding::NikonHuffman{std::move(layout)};
}

std::expected<void, RawdecError> decode_nikon_huffman(std::span<const std::uint8_t> coded,
                                                      std::uint64_t width, std::uint64_t rows,
                                                      const coding::NikonHuffman& coding,
                                                      const MosaicSink& sink) {
    const coding::NikonHuffmanLayout& layout = *coding.layout;
    // Values missing from a short payload stay 0, which means no second table.
    std::array<std::uint64_t, 6> params{};
    std::copy_n(layout.curve_params.begin(), std::min<std::size_t>(6, layout.curve_params.size()),
                params.begin());
    auto first = build_prefix_code_table(layout.codes);
    if (!first) return std::unexpected(first.error());
    std::vector<HuffmanTableSwitch> tables{{0, &*first}};
    // Declared outside the branch because the table list keeps a pointer to it that must stay
    // valid through the decode.
    std::optional<MakerHuffmanTable> second;
    // Capped before narrowing to the enum's 8 bits: 256 would otherwise become 0 and pass for
    // None. The value 7 has no codes and is refused below.
    const auto second_kind = static_cast<NikonTable>(std::min<std::uint64_t>(params[5], 7));
    if (second_kind != NikonTable::None) {
        const auto codes = nikon_table_codes(second_kind);
        if (codes.empty()) return fail_not_here(kNikonKindNotRead);
        auto built = build_prefix_code_table(codes);
        if (!built) return std::unexpected(built.error());
        second = std::move(*built);
        std::uint64_t at = 0;
        // The switch is a sample index, not a row: split row 2 at width 6000 gives 12000. On
        // overflow the largest index is used, which lies past the frame's last sample.
        if (__builtin_mul_overflow(params[4], width, &at)) at = UINT64_MAX;
        tables.push_back({at, &*second});
    }
    std::uint64_t count = 0;
    if (__builtin_mul_overflow(rows, width, &count)) return fail_damaged(kNikonDataEndsEarly);
    auto differences =
        decode_nikon_difference_runs(coded, tables, count, maker_huffman_chunk_bytes(coded.size()));
    if (!differences) {
        const std::string_view reason = differences.error().reason;
        // The general decoder's two reasons are restated as this coding's own, one as unsupported
        // and one as damage; other errors pass through unchanged.
        if (reason == kHuffmanCodeNotInTable.text()) return fail_not_here(kNikonCodeNotRead);
        if (reason == kHuffmanStreamEndsEarly.text()) return fail_damaged(kNikonDataEndsEarly);
        return std::unexpected(differences.error());
    }
    std::array<std::int64_t, 4> starts{};
    // Starting values are 16-bit, so higher bits in the payload are dropped.
    for (std::size_t i = 0; i < 4; ++i) starts[i] = static_cast<std::int64_t>(params[i] & 0xFFFF);
    store_predicted_rows(*differences, width, rows, starts, kNikonMaximum, sink);
    return {};
}

}  // namespace tervix::rawdec
