// rawgen's Nikon makers: the Nikon Huffman coder, NEF files of every coding, small NEFs and
// Coolscan film scans.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "rawgen/bit_writer.h"
#include "rawgen/nikon_pentax.h"

namespace tervix::rawgen {
namespace {

// One code of a Nikon table: its bits, the category and the shift.
struct NikonCode {
    // Kept as text so that the code's length, leading zeros included, stays part of the entry.
    std::string_view bits;
    // Category k covers the differences whose magnitude lies in 2^(k-1)..2^k - 1; category 0 is
    // the difference 0 alone.
    std::uint32_t category;
    // The number of low bits left out of the payload: k - shift bits follow the code, so a nonzero
    // shift makes the category lossy.
    std::uint32_t shift = 0;
};
// Categories up to 12 reach a difference of 4095 either way, so each step between two 12-bit
// samples has exactly one code and is kept exactly. No code is the start of another, here or in
// the tables below.
constexpr NikonCode kLossless12[] = {
    {"00", 5},      {"010", 4},      {"011", 6},      {"100", 3},   {"101", 7},
    {"1100", 2},    {"1101", 8},     {"11100", 1},    {"11101", 9}, {"11110", 0},
    {"111110", 10}, {"1111110", 11}, {"1111111", 12},
};
constexpr NikonCode kLossless14[] = {
    {"00", 7},     {"010", 6},    {"011", 8},     {"100", 5},       {"101", 9},
    {"1100", 4},   {"1101", 10},  {"11100", 3},   {"11101", 11},    {"111100", 12},
    {"111101", 2}, {"111110", 0}, {"1111110", 1}, {"11111110", 13}, {"11111111", 14},
};
// Lossy frames code curve indices, not samples. With 12-bit samples an index is at most 1023, so
// category 10 is enough.
constexpr NikonCode kLossy12[] = {
    {"00", 5},   {"010", 4},   {"011", 3},    {"100", 6},     {"101", 2},        {"110", 7},
    {"1110", 1}, {"11110", 0}, {"111110", 8}, {"1111110", 9}, {"111111110", 10},
};
// The 14-bit curve has indices up to 4095, hence categories up to 12.
constexpr NikonCode kLossy14[] = {
    {"00", 5},       {"010", 6},       {"011", 4},        {"100", 7},   {"101", 8},
    {"1100", 3},     {"1101", 9},      {"1110", 2},       {"11110", 1}, {"111110", 0},
    {"1111110", 10}, {"11111110", 11}, {"111111110", 12},
};
// Large categories carry shifts here. {"010", 12, 5} has a 7-bit payload: 64 positive differences
// from 2064 to 4080 in steps of 32, and their 64 negatives.
constexpr NikonCode kAfterSplit14[] = {
    {"00", 8},       {"010", 12, 5},   {"011", 11, 4},    {"100", 10, 3}, {"101", 9, 2},
    {"110", 7},      {"1110", 6},      {"11110", 5},      {"111110", 4},  {"1111110", 3},
    {"11111110", 2}, {"111111110", 1}, {"1111111110", 0},
};
constexpr NikonCode kAfterSplit12[] = {
    {"00", 9, 3}, {"010", 10, 5}, {"011", 8, 3}, {"100", 7, 2},  {"101", 6, 1},   {"110", 5},
    {"1110", 4},  {"11110", 3},   {"111110", 2}, {"1111110", 1}, {"11111110", 0},
};

// Turns "110" into 6. The value alone can't tell "00" from "0", so the writer is given the length
// as well.
std::uint32_t code_value(std::string_view bits) {
    std::uint32_t v = 0;
    for (const char b : bits) v = (v << 1) | (b == '1' ? 1u : 0u);
    return v;
}

// The representable difference of one code nearest to d with pred + difference in 0..top.
std::optional<std::int64_t> nearest_of(const NikonCode& c, std::int64_t d, std::int64_t pred,
                                       std::int64_t top) {
    const std::int64_t k = c.category;
    const std::int64_t s = c.shift;
    // Category 0 can only repeat the prediction, which therefore has to be in range itself.
    if (k == 0) return pred <= top && pred >= 0 ? std::optional<std::int64_t>(0) : std::nullopt;
    // With a shift, the codes stand for the middle of each step instead of its lower end. Category
    // 6 with shift 1 has half 1 and step 2, which gives 33, 35 .. 63 and -63 .. -33; without a
    // shift it would give 32..63 and -63..-32.
    const std::int64_t half = s == 0 ? 0 : std::int64_t{1} << (s - 1);
    const std::int64_t step = std::int64_t{1} << s;
    // Two runs: positive and negative.
    const std::array<std::array<std::int64_t, 2>, 2> runs = {{
        {(std::int64_t{1} << (k - 1)) + half, (std::int64_t{1} << k) - (s == 0 ? 1 : half)},
        {-(std::int64_t{1} << k) + (s == 0 ? 1 : half), -(std::int64_t{1} << (k - 1)) - half},
    }};
    std::optional<std::int64_t> best;
    for (const auto& run : runs) {
        // Clipping the run to -pred..top - pred keeps the decoded value in 0..top, whatever
        // difference was asked for.
        const std::int64_t lo = std::max(run[0], -pred);
        const std::int64_t hi = std::min(run[1], top - pred);
        if (lo > hi) continue;
        // Grid points run[0] + j x step inside [lo, hi].
        const std::int64_t first = run[0] + (lo - run[0] + step - 1) / step * step;
        // The first point is rounded up and the last one down. For the run 528..1008 in steps of
        // 32, clipped to 540..600, they are 560 and 592.
        const std::int64_t last = run[0] + (hi - run[0]) / step * step;
        // A clipped interval can fall between two grid points: 530..550 in that run gives first
        // 560 and last 528, so the run has nothing to offer.
        if (first > last) continue;
        // Rounds to the nearest grid point counted from the run's start: 575 becomes 560, not 592.
        // Without a shift the step is 1 and the clamped difference is kept as it is.
        std::int64_t v = run[0] + (std::clamp(d, first, last) - run[0] + step / 2) / step * step;
        v = std::clamp(v, first, last);
        // The strict comparison keeps the positive run's value when both runs are equally far from
        // d.
        if (!best || std::llabs(v - d) < std::llabs(*best - d)) best = v;
    }
    return best;
}

// Codes one difference as close to d as the table allows; returns the difference coded.
std::int64_t put_nikon(MsbWriter& out, std::span<const NikonCode> table, std::int64_t d,
                       std::int64_t pred, std::int64_t top) {
    const NikonCode* chosen = nullptr;
    std::int64_t coded = 0;
    for (const NikonCode& c : table) {
        const auto v = nearest_of(c, d, pred, top);
        if (!v) continue;
        // Closeness comes first, then code length, then table order. With kAfterSplit12 and d =
        // 32, category 6 offers 33 and category 5 offers 31; both codes have three bits, so the
        // earlier row wins and 33 is coded, if the range allows it.
        const bool better =
            chosen == nullptr || std::llabs(*v - d) < std::llabs(coded - d) ||
            (std::llabs(*v - d) == std::llabs(coded - d) && c.bits.size() < chosen->bits.size());
        if (better) {
            chosen = &c;
            coded = *v;
        }
    }
    // Each table has a category 0 that accepts any prediction within 0..top, so this is reached
    // only when the prediction itself lies outside that range and no difference brings it back.
    if (chosen == nullptr) throw std::invalid_argument("a difference no code can carry");
    out.put(code_value(chosen->bits), static_cast<std::uint32_t>(chosen->bits.size()));
    const std::uint32_t k = chosen->category;
    const std::uint32_t s = chosen->shift;
    // Category 0 has no payload bits: the code says it all.
    if (k == 0) return coded;
    std::int64_t v = 0;
    if (s == 0) {
        // Negative differences fill the lower half of the payload range. In category 5, -31..-16
        // become 0..15 while 16..31 stay as they are, so the payload's top bit tells the sign.
        v = coded >= 0 ? coded : coded + (std::int64_t{1} << k) - 1;
    } else {
        const std::int64_t half = std::int64_t{1} << (s - 1);
        // The same layout counted in steps: in category 6 with shift 1, -63 becomes 0, -33 becomes
        // 15, 33 becomes 16 and 63 becomes 31. This must mirror the grid in nearest_of, or the
        // returned difference would not be the one written.
        v = coded >= 0 ? (coded - half) >> s : (coded + (std::int64_t{1} << k) - half) >> s;
    }
    out.put(static_cast<std::uint32_t>(v), k - s);
    return coded;
}

// Codes the values (changed to what they decode to) of a frame under the two-column predictor;
// rows from `split` on use the second table.
Bytes encode_nikon(std::vector<std::uint16_t>& values, std::uint64_t w, std::uint64_t h,
                   std::span<const NikonCode> first, std::span<const NikonCode> second,
                   std::uint64_t split, const std::array<std::uint16_t, 4>& predictors,
                   std::int64_t top) {
    Bytes out;
    MsbWriter bits(out);
    for (std::uint64_t y = 0; y < h; ++y) {
        // An empty second table turns the split off, so callers without one can pass any split
        // row.
        const auto table = !second.empty() && y >= split ? second : first;
        for (std::uint64_t x = 0; x < w; ++x) {
            // The prediction comes from two columns back, which is the same colour in a Bayer row.
            // The first two columns look two rows up, and the 2 x 2 corner uses the stated
            // predictors in the order (row 0, column 0), (0, 1), (1, 0), (1, 1).
            std::int64_t pred = 0;
            if (x >= 2) {
                pred = values[y * w + x - 2];
            } else if (y >= 2) {
                pred = values[(y - 2) * w + x];
            } else {
                pred = predictors[2 * (y & 1) + x];
            }
            // Values above top are clamped before the difference is taken, as nothing above it can
            // be coded.
            const std::int64_t target = std::min<std::int64_t>(values[y * w + x], top);
            const std::int64_t coded = put_nikon(bits, table, target - pred, pred, top);
            // Storing the decoded value before moving on makes later predictions equal to those of
            // a decoder. Predicting from the original values would let the errors of the shifted
            // codes add up along the row.
            values[y * w + x] = static_cast<std::uint16_t>(pred + coded);
        }
    }
    bits.flush();
    return out;
}

// There is no bounds check: b must already reach at + 2 bytes.
void put_u16(Bytes& b, std::uint64_t at, std::uint32_t v, bool le) {
    b[at] = static_cast<std::uint8_t>(le ? v : v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(le ? v >> 8 : v);
}

// The samples run on without a break until the one flush at the end. A caller that needs each row
// to begin on a byte boundary has to pack row by row.
Bytes pack_msb(std::span<const std::uint16_t> samples, std::uint32_t bits) {
    Bytes out;
    MsbWriter w(out);
    for (const std::uint16_t s : samples) w.put(s, bits);
    w.flush();
    return out;
}

// The 0x0096 entry: version, predictors, point count, points, split row.
Bytes linearization_tag(std::uint8_t v0, std::uint8_t v1, const std::array<std::uint16_t, 4>& p,
                        std::span<const std::uint16_t> points, std::uint64_t split, bool le) {
    // The layout is fixed: points start at byte 12 and the split row sits at 562, so at most 275
    // points fit before it. The 257 points of the lossy files end at byte 526.
    Bytes b(600, 0);
    b[0] = v0;
    b[1] = v1;
    for (std::size_t i = 0; i < 4; ++i) put_u16(b, 2 + 2 * i, p[i], le);
    put_u16(b, 10, static_cast<std::uint32_t>(points.size()), le);
    for (std::size_t i = 0; i < points.size(); ++i) put_u16(b, 12 + 2 * i, points[i], le);
    put_u16(b, 562, static_cast<std::uint32_t>(split), le);
    return b;
}

// The Nikon maker note: "Nikon\0", version, then a TIFF header of its own at byte 10.
Bytes nikon_note(const TiffDir& dir, bool le) {
    // The header is copied over the first 8 bytes of the body, so the directory has to start at
    // offset 8 and those bytes must hold nothing else.
    Bytes body = write_dir_at(dir, le, 8);
    const std::uint8_t o = le ? 'I' : 'M';
    const Bytes head = {
        o, o, static_cast<std::uint8_t>(le ? 42 : 0), static_cast<std::uint8_t>(le ? 0 : 42), 0, 0,
        0, 0};
    std::copy(head.begin(), head.end(), body.begin());
    // The directory's offset is a 32-bit 8, whose low byte comes first in little-endian order and
    // last in big-endian order.
    body[le ? 4 : 7] = 8;
    // These ten bytes go in front after the body is complete, so offsets inside the note count
    // from its own TIFF header and not from the note's start.
    Bytes note = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
    note.insert(note.end(), body.begin(), body.end());
    return note;
}

std::span<const NikonCode> lossless_table(std::uint32_t bits) {
    // Anything other than 12 selects the 14-bit table.
    return bits == 12 ? std::span<const NikonCode>(kLossless12) : kLossless14;
}

}  // namespace

Bytes encode_nikon_lossless(std::span<const std::uint16_t> mosaic, std::uint64_t width,
                            std::uint64_t height, std::uint32_t bits,
                            const std::array<std::uint16_t, 4>& predictors) {
    // The coder writes into its input, so it works on a copy and the caller's mosaic stays as it
    // was.
    std::vector<std::uint16_t> values(mosaic.begin(), mosaic.end());
    return encode_nikon(values, width, height, lossless_table(bits), {}, 0, predictors,
                        (std::int64_t{1} << bits) - 1);
}

// The mosaic is both input and output: the lossless and lossy codings replace it with what the
// file decodes to, while the packed, plain and small codings leave it unchanged.
Bytes make_nef(std::vector<std::uint16_t>& mosaic, const NefOptions& o) {
    const std::uint64_t w = o.width;
    const std::uint64_t h = o.height;
    const bool le = o.little_endian;
    TiffDir raw;
    raw.set(254, kLong, {0});
    raw.set(256, kLong, {w});
    raw.set(257, kLong, {h});
    raw.set(262, kShort, {32803});
    raw.set(277, kShort, {1});
    raw.set(278, kLong, {h});
    // stated_crop is ordered top, left, width, height, and the DNG crop origin tag takes the
    // horizontal position first, hence the swapped indices.
    if (const auto& c = o.stated_crop) {
        raw.set(50719, kLong, {(*c)[1], (*c)[0]});
        raw.set(50720, kLong, {(*c)[2], (*c)[3]});
    }
    if (o.cfa_tag) {
        raw.set(33421, kShort, {2, 2});
        raw.set(33422, kByte, {0, 1, 1, 2});
    }
    TiffDir note;
    note.set(0x000C, kRational, rationals(std::array<double, 4>{o.wb[0], o.wb[1], 1.0, 1.0}, 256));
    note.set(0x003D, kShort, {o.black[0], o.black[1], o.black[2], o.black[3]});
    // The 258 and 259 entries are set after the switch because the cases choose these values. Only
    // Packed12 and Plain16 state compression 1; the others keep 34713.
    std::uint32_t bits = 14;
    std::uint32_t compression = 34713;
    switch (o.coding) {
        case NefCoding::Lossless12:
        case NefCoding::Lossless14: {
            bits = o.coding == NefCoding::Lossless12 ? 12 : 14;
            // Clamps in the caller's mosaic too, so that it ends up equal to the decoded frame.
            for (auto& s : mosaic)
                s = static_cast<std::uint16_t>(std::min<std::uint32_t>(s, (1u << bits) - 1));
            raw.pieces.push_back(encode_nikon(mosaic, w, h, lossless_table(bits), {}, 0,
                                              o.predictors, (std::int64_t{1} << bits) - 1));
            note.set(0x0093, kShort, {3});
            Bytes lin = linearization_tag('F', '0', o.predictors, {}, 0, le);
            // An override replaces only the two version bytes, not the coding, and must have at
            // least two characters.
            if (!o.version.empty()) std::copy_n(o.version.begin(), 2, lin.begin());
            if (o.linearization_tag) note.set_bytes(0x0096, kUndefined, lin);
            break;
        }
        case NefCoding::Lossy12:
        case NefCoding::Lossy14: {
            bits = o.coding == NefCoding::Lossy12 ? 12 : 14;
            // Version 1 0x40: a curve over 2^(bits - 2) + 1 indices from 257 points.
            const std::uint32_t c = bits - 2;
            const double white = static_cast<double>((1u << bits) - 1);
            std::vector<std::uint16_t> points(257);
            for (std::size_t j = 0; j < points.size(); ++j) {
                // The exponent puts the points close together in the shadows and far apart near
                // white: for 12 bits, point 128 is 1351 and not 2048.
                points[j] =
                    static_cast<std::uint16_t>(std::lround(white * std::pow(j / 256.0, 1.6)));
            }
            // For 12 bits there are 1024 steps with 4 between points, for 14 bits 4096 with 16
            // between points.
            const std::uint64_t size = std::uint64_t{1} << c;
            const std::uint64_t step = size / 256;
            std::vector<std::uint16_t> curve(size + 1);
            for (std::uint64_t i = 0; i <= size; ++i) {
                const std::uint32_t a = points[i / step];
                // The clamp matters only for the last entry, where i / step is 256. Its remainder
                // is 0, so the second point adds nothing there. The points never decrease, so b -
                // a can't wrap.
                const std::uint32_t b = points[std::min<std::uint64_t>(i / step + 1, 256)];
                curve[i] = static_cast<std::uint16_t>(a + (b - a) * (i % step) / step);
            }
            // Indices: the curve's inverse of each sample.
            std::vector<std::uint16_t> index(mosaic.size());
            for (std::size_t i = 0; i < mosaic.size(); ++i) {
                // Takes the first entry not below the sample, so it rounds up rather than to the
                // nearest. The last curve entry is left out of the search and the index is held to
                // size - 1, so a 12-bit sample of 4095 comes back as curve[1023], which is 4088.
                const auto it = std::lower_bound(curve.begin(), curve.end() - 1, mosaic[i]);
                index[i] = static_cast<std::uint16_t>(std::min<std::ptrdiff_t>(
                    it - curve.begin(), static_cast<std::ptrdiff_t>(size - 1)));
            }
            const auto first = bits == 12 ? std::span<const NikonCode>(kLossy12) : kLossy14;
            const auto second =
                bits == 12 ? std::span<const NikonCode>(kAfterSplit12) : kAfterSplit14;
            std::array<std::uint16_t, 4> p = o.predictors;
            // The predictors stand for indices here and must fit their range: 2048 becomes 1023 in
            // a 12-bit file. The tag below has to state these clamped values, since the stream was
            // coded with them.
            for (auto& v : p) v = static_cast<std::uint16_t>(std::min<std::uint64_t>(v, size - 1));
            raw.pieces.push_back(encode_nikon(
                index, w, h, first, o.split_row != 0 ? second : std::span<const NikonCode>{},
                o.split_row, p, static_cast<std::int64_t>(size - 1)));
            // Has to follow the coding, which may have changed the indices where the second table
            // drops low bits.
            for (std::size_t i = 0; i < mosaic.size(); ++i) mosaic[i] = curve[index[i]];
            note.set(0x0093, kShort, {1});
            Bytes lin = linearization_tag('D', 0x40, p, points, o.split_row, le);
            if (!o.version.empty()) std::copy_n(o.version.begin(), 2, lin.begin());
            if (o.linearization_tag) note.set_bytes(0x0096, kUndefined, lin);
            break;
        }
        case NefCoding::Packed12:
            bits = 12;
            compression = 1;
            raw.pieces.push_back(pack_msb(mosaic, 12));
            break;
        case NefCoding::Packed14: {
            bits = 14;
            Bytes strip;
            // Each row is packed and flushed on its own, so it ends on a whole byte: 3 samples are
            // 42 bits and take 6 bytes.
            for (std::uint64_t y = 0; y < h; ++y) {
                const Bytes row = pack_msb(std::span(mosaic).subspan(y * w, w), 14);
                strip.insert(strip.end(), row.begin(), row.end());
            }
            raw.pieces.push_back(std::move(strip));
            break;
        }
        case NefCoding::Plain16: {
            bits = 14;
            compression = 1;
            // The strip is sized from the stated dimensions but filled from the mosaic, which must
            // not hold more than w * h samples.
            Bytes strip(2 * w * h);
            for (std::size_t i = 0; i < mosaic.size(); ++i) put_u16(strip, 2 * i, mosaic[i], le);
            raw.pieces.push_back(std::move(strip));
            break;
        }
        case NefCoding::Small: {
            // Two neighbouring pixels share one Cb and one Cr, so an odd width would leave a pixel
            // without its pair.
            if (w % 2 != 0) throw std::invalid_argument("a small NEF needs an even width");
            bits = 12;
            Bytes strip;
            // The mosaic holds Y1, Y2, Cb, Cr for each pixel pair, which is twice as many entries
            // as pixels. One to three entries left over at the end are dropped.
            for (std::size_t i = 0; i + 4 <= mosaic.size(); i += 4) {
                const std::uint32_t y1 = mosaic[i];
                const std::uint32_t y2 = mosaic[i + 1];
                const std::uint32_t cb = mosaic[i + 2];
                const std::uint32_t cr = mosaic[i + 3];
                strip.push_back(static_cast<std::uint8_t>(y1));
                // The middle byte shares its nibbles: Y1 = 0xABC and Y2 = 0xDEF are stored as BC
                // FA DE. The chroma pair follows in the same way.
                strip.push_back(static_cast<std::uint8_t>(((y1 >> 8) & 15) | (y2 & 15) << 4));
                strip.push_back(static_cast<std::uint8_t>(y2 >> 4));
                strip.push_back(static_cast<std::uint8_t>(cb));
                strip.push_back(static_cast<std::uint8_t>(((cb >> 8) & 15) | (cr & 15) << 4));
                strip.push_back(static_cast<std::uint8_t>(cr >> 4));
            }
            raw.pieces.push_back(std::move(strip));
            break;
        }
    }
    raw.set(258, kShort, {bits});
    raw.set(259, kShort, {compression});

    TiffDir exif;
    exif.set_bytes(37500, kUndefined, nikon_note(note, le));
    TiffDir ifd0;
    // Marks the first directory as a reduced image; it holds the camera's data, and the raw frame
    // hangs below it as a sub-directory.
    ifd0.set(254, kLong, {1});
    ifd0.set_ascii(271, o.make);
    ifd0.set_ascii(272, o.model);
    ifd0.set(274, kShort, {o.orientation});
    ifd0.sub_dirs.push_back(std::move(raw));
    ifd0.link(34665, std::move(exif));
    return write_tiff(std::span(&ifd0, 1), le);
}

Bytes make_coolscan(std::span<const std::uint16_t> rgb, const CoolscanOptions& o) {
    const bool le = o.little_endian;
    const auto rgb_dir = [&](std::uint64_t w, std::uint64_t h, std::uint32_t bits, Bytes strip) {
        TiffDir d;
        d.set(256, kLong, {w});
        d.set(257, kLong, {h});
        d.set(258, kShort, {bits, bits, bits});
        d.set(259, kShort, {1});
        d.set(262, kShort, {2});
        d.set(277, kShort, {3});
        d.set(278, kLong, {h});
        d.pieces.push_back(std::move(strip));
        return d;
    };
    Bytes scan;
    for (const std::uint16_t s : rgb) {
        if (o.bits == 8) {
            // Keeps the low byte without scaling, so an 8-bit scan expects samples that are
            // already in 0..255.
            scan.push_back(static_cast<std::uint8_t>(s));
        } else {
            scan.push_back(static_cast<std::uint8_t>(le ? s : s >> 8));
            scan.push_back(static_cast<std::uint8_t>(le ? s >> 8 : s));
        }
    }
    TiffDir image = rgb_dir(o.width, o.height, o.bits, std::move(scan));
    // The compression and planar options only change what the tags say; the strip always holds
    // uncompressed interleaved samples.
    image.set(259, kShort, {o.compression});
    image.set(284, kShort, {o.planar});
    if (!o.icc_profile.empty()) image.set_bytes(34675, kUndefined, o.icc_profile);
    std::vector<TiffDir> chain;
    if (o.thumbnail) {
        // A flat grey 16 x 12 image takes the first place, and the scan then becomes the second
        // directory.
        chain.push_back(rgb_dir(16, 12, 8, Bytes(16 * 12 * 3, 128)));
        chain.back().set(254, kLong, {1});
    } else {
        chain.push_back(std::move(image));
    }
    // Make, model and orientation go to whichever directory is first, so with a thumbnail the
    // scan's own directory doesn't carry them.
    chain.front().set_ascii(271, o.make);
    chain.front().set_ascii(272, o.model);
    chain.front().set(274, kShort, {o.orientation});
    if (o.exif_srgb) {
        TiffDir exif;
        exif.set(0xA001, kShort, {1});
        chain.front().link(34665, std::move(exif));
    }
    if (o.thumbnail) chain.push_back(std::move(image));
    return write_tiff(chain, le);
}

namespace {

void put_be(Bytes& b, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The profile: a 128-byte header, three tag entries pointing at the one curve element.
Bytes icc_profile_of(const Bytes& curve) {
    Bytes p;
    // The curve starts at byte 168, after the header, the tag count and three 12-byte entries. The
    // sum must match the offset written into the entries below.
    const std::uint64_t size = 128 + 4 + 3 * 12 + curve.size();
    put_be(p, size, 4);
    p.insert(p.end(), {'r', 'a', 'w', 'g'});
    put_be(p, 0x04300000, 4);  // version 4.3
    p.insert(p.end(), {'m', 'n', 't', 'r', 'R', 'G', 'B', ' ', 'X', 'Y', 'Z', ' '});
    // Zero-fills up to byte 36, where the ICC header has its "acsp" signature; the rest of the 128
    // bytes stays zero.
    p.resize(36, 0);
    p.insert(p.end(), {'a', 'c', 's', 'p'});
    p.resize(128, 0);
    put_be(p, 3, 4);
    for (const char* tag : {"rTRC", "gTRC", "bTRC"}) {
        p.insert(p.end(), tag, tag + 4);
        put_be(p, 128 + 4 + 3 * 12, 4);
        put_be(p, curve.size(), 4);
    }
    p.insert(p.end(), curve.begin(), curve.end());
    return p;
}

}  // namespace

Bytes icc_profile_srgb_curve() {
    Bytes c = {'p', 'a', 'r', 'a', 0, 0, 0, 0};
    // Parametric function 3 is a power curve with a linear part near black; its parameters follow
    // in the order g, a, b, c, d.
    put_be(c, 3, 2);
    put_be(c, 0, 2);
    for (const double v : {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045}) {
        // Written as s15Fixed16 numbers: 2.4 becomes 157286.
        put_be(c, static_cast<std::uint32_t>(std::lround(v * 65536.0)), 4);
    }
    return icc_profile_of(c);
}

Bytes icc_profile_gamma(double gamma) {
    Bytes c = {'c', 'u', 'r', 'v', 0, 0, 0, 0};
    // A count of 1 makes the single entry a gamma in 8.8 fixed point instead of a table: 2.2 is
    // stored as 563.
    put_be(c, 1, 4);
    put_be(c, static_cast<std::uint32_t>(std::lround(gamma * 256.0)), 2);
    c.resize(c.size() + 2, 0);  // to a multiple of four
    return icc_profile_of(c);
}

Bytes icc_profile_table(std::span<const std::uint16_t> table) {
    Bytes c = {'c', 'u', 'r', 'v', 0, 0, 0, 0};
    // By the ICC rules a count of 0 means the identity and 1 means a gamma, so a real table needs
    // at least two entries.
    put_be(c, table.size(), 4);
    for (const std::uint16_t v : table) put_be(c, v, 2);
    return icc_profile_of(c);
}

void write_nikon_pentax_seeds(const std::filesystem::path& root) {
    const std::uint64_t w = 64;
    const std::uint64_t h = 16;
    const std::array<std::uint16_t, 4> p{2048, 2048, 2048, 2048};
    // maker_huffman: mode, count / 4 (two bytes), chunk, switch index (two bytes), stream.
    const Bytes nikon = encode_nikon_lossless(make_mosaic(w, h, 14, 3), w, h, 14, p);
    // The count bytes 1, 0 read big-endian are 256, a quarter of the 64 x 16 samples.
    save_seed(root / "maker_huffman", "nikon14_64x16", prefixed({2, 1, 0, 0, 0, 0}, nikon));
    // The bytes 0x01, 0xF4 give a switch index of 500, inside the 1024 samples.
    save_seed(root / "maker_huffman", "nikon14_switch_500",
              prefixed({2 | 8, 1, 0, 0, 0x01, 0xF4}, nikon));
    // No lossless 14-bit code takes fewer than 6 bits, so the 1024 samples need at least 768 bytes
    // and 300 is a real cut.
    save_seed(root / "maker_huffman", "nikon14_cut",
              prefixed({2, 1, 0, 0, 0, 0}, Bytes(nikon.begin(), nikon.begin() + 300)));
    save_seed(root / "maker_huffman", "pentax_64x16",
              prefixed({1, 1, 0, 0, 0, 0}, encode_pentax(make_mosaic(w, h, 14, 3), w, h)));
    save_seed(root / "maker_huffman", "all_ff",
              prefixed({6 | 8, 1, 0, 0, 0, 200}, Bytes(700, 0xFF)));

    // nef_maker_note: maker notes as the NEF makers write them.
    {
        TiffDir note;
        note.set(0x000C, kRational, rationals(std::array<double, 4>{2.0, 1.5, 1.0, 1.0}, 256));
        note.set(0x003D, kShort, {600, 600, 600, 600});
        note.set_bytes(0x0096, kUndefined, linearization_tag('F', '0', p, {}, 0, false));
        Bytes note_bytes = nikon_note(note, false);
        // The lossless note, then a coded stream the decode reads from the note's bytes.
        save_seed(root / "nef_maker_note", "lossless_mm", note_bytes);
        std::vector<std::uint16_t> points(257);
        for (std::size_t j = 0; j < points.size(); ++j)
            points[j] = static_cast<std::uint16_t>(j * 16);
        TiffDir lossy;
        // With the split at row 2, the second table takes over almost at once.
        lossy.set_bytes(0x0096, kUndefined, linearization_tag('D', 0x40, p, points, 2, true));
        Bytes wb(40, 0);
        std::copy_n("0102", 4, wb.begin());
        wb[10] = 2;
        wb[12] = 1;
        wb[14] = 1;
        wb[16] = 3;
        lossy.set_bytes(0x0097, kUndefined, wb);
        save_seed(root / "nef_maker_note", "lossy_split_ii", nikon_note(lossy, true));
    }

    for (const auto& dir : {root / "decode_raw_file", root / "raw_front"}) {
        NefOptions o;
        o.width = w;
        o.height = h;
        auto m = make_mosaic(w, h, 14, 2);
        save_seed(dir, "rawgen_lossless14.nef", make_nef(m, o));
        o.coding = NefCoding::Lossy12;
        o.split_row = 8;
        // A new mosaic is needed for each file because make_nef may have rewritten the last one.
        m = make_mosaic(w, h, 12, 2);
        save_seed(dir, "rawgen_lossy12_split.nef", make_nef(m, o));
        o.coding = NefCoding::Small;
        // Twice the width, as a small NEF takes two entries per pixel. The split row set above
        // stays in the options, but this coding doesn't read it.
        m = make_mosaic(w * 2, h, 11, 2);
        save_seed(dir, "rawgen_small.nef", make_nef(m, o));
        PefOptions pef;
        pef.width = w;
        pef.height = h;
        save_seed(dir, "rawgen_huffman.pef", make_pef(make_mosaic(w, h, 14, 2), pef));
        CoolscanOptions scan;
        scan.width = 24;
        scan.height = 16;
        // 72 entries per row are 24 pixels of three samples.
        save_seed(dir, "rawgen_scan16.nef", make_coolscan(make_mosaic(72, 16, 16, 2), scan));
        // An 8-bit scan with an embedded display profile, linearised through its curves.
        scan.bits = 8;
        scan.icc_profile = icc_profile_srgb_curve();
        save_seed(dir, "rawgen_scan8_srgb.nef", make_coolscan(make_mosaic(72, 16, 8, 2), scan));
    }
}

}  // namespace tervix::rawgen
