// rawgen's Kodak TIFF makers: DCS, DCR (65000 segments), KDC and DC120.
#include "rawgen/kodak.h"

#include <algorithm>
#include <stdexcept>

#include "rawgen/bit_writer.h"

namespace tervix::rawgen {
namespace {

// These must match the frame size that dc120_jpeg_from_mosaic checks for itself, 848 x 976 or
// 827,648 samples, because make_dc120 hands one mosaic to either coding.
constexpr std::uint64_t kDc120Width = 848;
constexpr std::uint64_t kDc120Height = 976;

// The row loops and `subspan` calls of the makers index by width and height without further tests,
// so a mosaic of another length has to stop here.
void check_size(std::span<const std::uint16_t> mosaic, const KodakOptions& o, const char* what) {
    if (mosaic.size() != o.width * o.height || o.width == 0) throw std::invalid_argument(what);
}

// The Kodak maker directory: black tags, white-balance mode and values, curve.
TiffDir kodak_directory(const KodakOptions& o, std::span<const std::uint16_t> curve) {
    TiffDir kodak;
    if (o.black_first) kodak.set(1007, kLong, {*o.black_first});
    if (o.black_second) kodak.set(1008, kLong, {*o.black_second});
    if (o.wb_mode) {
        kodak.set(1020, kLong, {*o.wb_mode});
        // The tag follows the mode and stops at 50: mode 2 writes its values to tag 2122, mode 60
        // to tag 2170.
        const auto tag = static_cast<std::uint16_t>(2120 + std::min<std::uint32_t>(*o.wb_mode, 50));
        kodak.set(tag, kLong, std::vector<std::uint64_t>(o.wb_values.begin(), o.wb_values.end()));
    }
    // An empty curve leaves the tag out, which agrees with apply_curve leaving the mosaic as it
    // is.
    if (!curve.empty()) {
        kodak.set(2317, kShort, std::vector<std::uint64_t>(curve.begin(), curve.end()));
    }
    return kodak;
}

// The stored values mapped through the curve (values past the curve take its last entry).
void apply_curve(std::vector<std::uint16_t>& mosaic, std::span<const std::uint16_t> curve) {
    // This return also keeps `curve.size() - 1` below from wrapping round. With 256 entries a
    // value of 300 reads entry 255.
    if (curve.empty()) return;
    for (std::uint16_t& v : mosaic) v = curve[std::min<std::size_t>(v, curve.size() - 1)];
}

// Overwrites four bytes that must already exist; `out` does not grow. The byte at `at` is the
// lowest one in little-endian order and the highest one in big-endian order.
void put_u32(Bytes& out, std::uint64_t at, std::uint32_t v, bool little) {
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<std::uint64_t>(i)] =
            static_cast<std::uint8_t>(v >> (little ? 8 * i : 24 - 8 * i));
    }
}

// The options' CFARepeatPatternDim and CFAPattern, when they state one.
void add_cfa_pattern(TiffDir& dir, const KodakOptions& o) {
    if (!o.cfa) return;
    dir.set(33421, kShort, {2, 2});
    dir.set(33422, kByte, {(*o.cfa)[0], (*o.cfa)[1], (*o.cfa)[2], (*o.cfa)[3]});
}

}  // namespace

std::vector<std::uint16_t> kodak_curve(std::uint64_t n) {
    std::vector<std::uint16_t> curve(n);
    // With n of 0 the loop does not run and the curve is empty. With n of 1, x is set to 1.0,
    // which avoids dividing by zero and makes the single entry 4095.
    for (std::uint64_t i = 0; i < n; ++i) {
        // A gentle S-shaped rise from 0 to 4095.
        const double x = n < 2 ? 1.0 : static_cast<double>(i) / static_cast<double>(n - 1);
        // Half smoothstep and half straight line, so the curve never falls. At x = 0.25 the parts
        // are 0.078125 and 0.125, y is 0.203125 and the entry is 832.
        const double y = x * x * (3.0 - 2.0 * x) * 0.5 + x * 0.5;
        curve[i] = static_cast<std::uint16_t>(std::min(4095.0, y * 4095.0 + 0.5));
    }
    return curve;
}

// ---------------------------------------------------------------------------------------------
// DCS
// ---------------------------------------------------------------------------------------------

Bytes make_dcs(std::vector<std::uint16_t>& mosaic, const KodakOptions& o) {
    // The mosaic is encoded first and mapped through the curve last: the file holds stored values,
    // while the caller gets back the decoded ones.
    check_size(mosaic, o, "DCS mosaic size");
    TiffDir ifd0;
    ifd0.set_ascii(271, o.make.empty() ? "Kodak" : o.make);
    ifd0.set_ascii(272, o.model.empty() ? "DCS560C" : o.model);
    ifd0.set(274, kShort, {o.orientation});
    TiffDir raw;
    raw.set(256, kLong, {o.width});
    raw.set(257, kLong, {o.height});
    raw.set(277, kShort, {1});
    const auto curve = kodak_curve(o.curve_size);
    if (o.eight_bit) {
        raw.set(258, kShort, {8});
        raw.set(262, kShort, {1});
        // Each sample narrows to its low byte here, so 8-bit input must stay below 256 to agree
        // with what apply_curve later looks up.
        Bytes strip(mosaic.begin(), mosaic.end());
        raw.pieces.push_back(std::move(strip));
        // The 8-bit form carries its curve in IFD0 and links no Kodak directory, so the black and
        // white-balance options have no effect on it.
        ifd0.set(291, kShort, std::vector<std::uint64_t>(curve.begin(), curve.end()));
    } else {
        raw.set(258, kShort, {12});
        raw.set(259, kShort, {7});
        raw.set(262, kShort, {32803});
        LjpegOptions lj;
        lj.precision = 12;
        // Neighbouring samples become the two components of one JPEG column, hence half the width:
        // 3000 samples per row are 1500 columns. The width has to be even for this.
        lj.components = 2;
        lj.width = o.width / 2;
        lj.height = o.height;
        raw.pieces.push_back(encode_ljpeg(mosaic, lj));
        ifd0.link(33424, kodak_directory(o, curve));
    }
    ifd0.sub_dirs.push_back(std::move(raw));
    apply_curve(mosaic, curve);
    const std::vector<TiffDir> chain = {ifd0};
    return write_tiff(chain, o.little_endian);
}

// ---------------------------------------------------------------------------------------------
// DCR
// ---------------------------------------------------------------------------------------------

Bytes encode_kodak_65000_segment(std::span<const std::uint16_t> values) {
    const std::uint64_t u = values.size();
    std::vector<std::uint32_t> lengths(u);
    std::vector<std::int32_t> diffs(u);
    // One predictor for even and one for odd positions, since two colours alternate along a mosaic
    // row. Values 100, 200, 103 give differences 100, 200, 3.
    std::array<std::int32_t, 2> predictor{0, 0};
    for (std::uint64_t j = 0; j < u; ++j) {
        const std::int32_t d = static_cast<std::int32_t>(values[j]) - predictor[j % 2];
        predictor[j % 2] = values[j];
        // Finds the smallest w whose range, up to 2^w - 1, holds the size of d: 0 needs no bits, 3
        // needs 2 and 4 needs 3.
        std::uint32_t w = 0;
        while (w < 16 && (std::int32_t{1} << w) - 1 < std::abs(d)) ++w;
        // A length has to fit its nibble, so differences beyond 32767 either way are refused.
        if (w > 15) throw std::invalid_argument("65000 difference too large");
        lengths[j] = w;
        diffs[j] = d;
    }
    // Two lengths share a byte, the even position in the low nibble: lengths 7 and 8 make 0x87. An
    // odd count leaves the last high nibble at 0.
    Bytes out((u + 1) / 2, 0);
    for (std::uint64_t j = 0; j < u; ++j) {
        out[j / 2] = static_cast<std::uint8_t>(out[j / 2] | (lengths[j] << (j % 2 == 0 ? 0 : 4)));
    }
    // Bits filled from the low end of an accumulator; every 16 bits leave as a big-endian word.
    std::uint64_t acc = 0;
    std::uint32_t held = 0;
    std::uint64_t total = 0;
    const auto emit = [&] {
        // Only the low 16 bits leave, high byte first: 0x1234 goes out as 12 34. The shift then
        // brings later bits down to the bottom.
        out.push_back(static_cast<std::uint8_t>(acc >> 8));
        out.push_back(static_cast<std::uint8_t>(acc));
        acc >>= 16;
        held -= 16;
    };
    for (std::uint64_t j = 0; j < u; ++j) {
        const std::uint32_t w = lengths[j];
        if (w == 0) continue;
        const std::int32_t d = diffs[j];
        // Negative differences are shifted up by 2^w - 1, which leaves their top bit clear. With w
        // = 2, the codes 0, 1, 2, 3 stand for -3, -2, 2, 3.
        const std::uint64_t v = d >= 0 ? static_cast<std::uint64_t>(d)
                                       : static_cast<std::uint64_t>(d + (std::int32_t{1} << w) - 1);
        // Fewer than 16 bits are held at this point and at most 15 join them, so the 64-bit
        // accumulator cannot overflow.
        acc |= v << held;
        held += w;
        total += w;
        while (held >= 16) emit();
    }
    if (held > 0) {
        // The unused high bits of the last word are already zero. Claiming a full word keeps the
        // subtraction in `emit` from wrapping below zero.
        held = 16;
        emit();
    }
    // Whole 32-bit groups of bit data (a reader may fetch 32 bits at a time).
    const std::uint64_t words = (total + 15) / 16;
    // For example, 40 bits take 3 words, so one zero word follows and the bit data is 8 bytes
    // long.
    if (words % 2 != 0) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

Bytes make_dcr(std::vector<std::uint16_t>& mosaic, const KodakOptions& o) {
    check_size(mosaic, o, "DCR mosaic size");
    // A width of 0 would keep the segment loop below from ever advancing.
    if (o.segment_width == 0) throw std::invalid_argument("DCR segment width");
    const auto curve = kodak_curve(o.curve_size);
    Bytes data;
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t row = 0; row < o.height; ++row) {
        for (std::uint64_t t = 0; t < o.width; t += o.segment_width) {
            // Offsets count from the start of the strip data. The first segment's offset, 0, is
            // not listed, so entry i is where segment i ends and segment i + 1 begins.
            if (row != 0 || t != 0) offsets.push_back(data.size());
            // The last segment of a row may be shorter: 600 samples split by 256 give 256, 256 and
            // 88. Each segment is encoded by its own call, so prediction starts afresh and
            // segments can be decoded independently.
            const std::uint64_t u = std::min(o.segment_width, o.width - t);
            const Bytes segment = encode_kodak_65000_segment(
                std::span<const std::uint16_t>(mosaic).subspan(row * o.width + t, u));
            data.insert(data.end(), segment.begin(), segment.end());
        }
    }
    offsets.push_back(data.size());  // the end of the last segment
    // Entries go from the back, the end offset first. The `min` keeps a larger request from
    // wrapping and simply empties the list.
    offsets.resize(offsets.size() - std::min<std::uint64_t>(o.missing_segments, offsets.size()));
    TiffDir ifd0;
    ifd0.set_ascii(271, o.make.empty() ? "Kodak" : o.make);
    ifd0.set_ascii(272, o.model.empty() ? "DCS Pro 14N" : o.model);
    ifd0.set(274, kShort, {o.orientation});
    TiffDir raw;
    raw.set(254, kLong, {0});
    raw.set(256, kLong, {o.width});
    raw.set(257, kLong, {o.height});
    raw.set(258, kShort, {16});
    raw.set(259, kShort, {65000});
    raw.set(262, kShort, {32803});
    raw.set(277, kShort, {1});
    if (o.segment_width != 0) raw.set(65000, kLong, {o.segment_width});
    raw.set(65001, kLong, offsets);
    add_cfa_pattern(raw, o);
    raw.pieces.push_back(std::move(data));
    ifd0.sub_dirs.push_back(std::move(raw));
    ifd0.link(33424, kodak_directory(o, curve));
    // This must follow the segment loop, which needs the stored values.
    apply_curve(mosaic, curve);
    const std::vector<TiffDir> chain = {ifd0};
    return write_tiff(chain, o.little_endian);
}

// ---------------------------------------------------------------------------------------------
// KDC
// ---------------------------------------------------------------------------------------------

Bytes make_kdc(std::vector<std::uint16_t>& mosaic, const KodakOptions& o) {
    // No curve applies to this kind, so the mosaic is left unchanged.
    check_size(mosaic, o, "KDC mosaic size");
    TiffDir ifd0;
    ifd0.set_ascii(271, o.make.empty() ? "EASTMAN KODAK COMPANY" : o.make);
    ifd0.set_ascii(272, o.model.empty() ? "KODAK P880 ZOOM DIGITAL CAMERA" : o.model);
    ifd0.set(274, kShort, {o.orientation});
    TiffDir kdc;
    kdc.set(64019, kLong, {o.width});
    // A stated height changes this tag alone; the samples written below still cover all `height`
    // rows.
    kdc.set(64020, kLong, {o.stated_height.value_or(static_cast<std::uint32_t>(o.height))});
    if (o.wb_mode) {
        kdc.set(64013, kLong, {*o.wb_mode});
        // Mode 0 selects 64037 and mode 3 selects 64040; any other mode shares 64042.
        const std::uint16_t tag = *o.wb_mode == 0 ? 64037 : *o.wb_mode == 3 ? 64040 : 64042;
        kdc.set(tag, kLong, std::vector<std::uint64_t>(o.wb_values.begin(), o.wb_values.end()));
    }
    ifd0.link(65024, std::move(kdc));
    add_cfa_pattern(ifd0, o);
    // The block of tag 64772: 17 values, marked so the samples' position can be written in.
    TiffDir strips;
    // The block needs the samples' position, which is known only once write_tiff has laid out the
    // file. It is therefore written with a marker, found again in the bytes and patched.
    std::vector<std::uint64_t> block(17, 0);
    block[0] = 0x4B444342;  // marker
    block[1] = 0x4C4F434B;
    strips.set(64772, kLong, block);
    ifd0.sub_dirs.push_back(std::move(strips));
    const std::vector<TiffDir> chain = {ifd0};
    Bytes out = write_tiff(chain, o.little_endian);
    // The marker is built in the file's own byte order, otherwise the search would miss it in one
    // of the two orders.
    const Bytes marker = [&] {
        Bytes m(8);
        put_u32(m, 0, 0x4B444342, o.little_endian);
        put_u32(m, 4, 0x4C4F434B, o.little_endian);
        return m;
    }();
    const auto at = std::search(out.begin(), out.end(), marker.begin(), marker.end());
    if (at == out.end()) throw std::invalid_argument("KDC block");
    // An index is kept because the padding below may reallocate `out` and invalidate the iterator
    // `at`.
    const auto v = static_cast<std::uint64_t>(at - out.begin());
    while (out.size() % 16 != 0) out.push_back(0);
    const std::uint64_t samples = out.size();
    put_u32(out, v, 0, o.little_endian);
    put_u32(out, v + 4, 0, o.little_endian);
    // Entry 4 holds 64 and entries 12 and 16 hold the rest, so 64 plus either one is the samples'
    // position: for samples at 400 they hold 336. The byte offsets 16, 48 and 64 are four times
    // the entry numbers.
    put_u32(out, v + 16, 64, o.little_endian);
    put_u32(out, v + 48, static_cast<std::uint32_t>(samples - 64), o.little_endian);
    put_u32(out, v + 64, static_cast<std::uint32_t>(samples - 64), o.little_endian);
    MsbWriter bits(out);
    // Samples run on at 12 bits each with no padding between rows; only the end of the data is
    // flushed.
    for (const std::uint16_t s : mosaic) bits.put(s, 12);
    bits.flush();
    return out;
}

// ---------------------------------------------------------------------------------------------
// DC120
// ---------------------------------------------------------------------------------------------

Bytes dc120_strip(std::span<const std::uint16_t> mosaic) {
    constexpr std::array<std::uint64_t, 4> kFactor = {50, 20, 25, 120};
    Bytes out(kDc120Width * kDc120Height);
    for (std::uint64_t r = 0; r < kDc120Height; ++r) {
        // Row r is stored rotated left by this many samples: row 1 by 20, row 2 by 50, and row 11
        // by 1320 % 848 = 472. A reader has to rotate by the same amount to restore the columns.
        const std::uint64_t shift = (r * kFactor[r % 4]) % kDc120Width;
        for (std::uint64_t j = 0; j < kDc120Width; ++j) {
            out[r * kDc120Width + j] =
                static_cast<std::uint8_t>(mosaic[r * kDc120Width + (j + shift) % kDc120Width]);
        }
    }
    return out;
}

Bytes make_dc120(std::vector<std::uint16_t>& mosaic, const KodakOptions& o) {
    // The frame size is fixed, so the width and height options are not consulted.
    if (mosaic.size() != kDc120Width * kDc120Height) throw std::invalid_argument("DC120 size");
    TiffDir ifd0;
    ifd0.set_ascii(271, o.make.empty() ? "Eastman Kodak Company" : o.make);
    ifd0.set_ascii(272, o.model.empty() ? "Kodak DC120 ZOOM Digital Camera" : o.model);
    ifd0.set(274, kShort, {o.orientation});
    TiffDir raw;
    raw.set(256, kLong, {kDc120Width});
    // The tag states 976 in the JPEG form too, although that JPEG has `jpeg_rows` rows, each of
    // which stands for two mosaic rows.
    raw.set(257, kLong, {kDc120Height});
    raw.set(262, kShort, {32803});
    if (o.jpeg) {
        raw.set(259, kShort, {7});
        // This call also replaces the mosaic with the decoded samples, so nothing more is done to
        // it here.
        raw.pieces.push_back(dc120_jpeg_from_mosaic(mosaic, o.jpeg_rows));
    } else {
        raw.set(259, kShort, {1});
        // Brings the caller's mosaic in line with the bytes that dc120_strip keeps: 300 becomes 44
        // in both.
        for (std::uint16_t& v : mosaic) v &= 0xFF;
        raw.pieces.push_back(dc120_strip(mosaic));
    }
    ifd0.sub_dirs.push_back(std::move(raw));
    const std::vector<TiffDir> chain = {ifd0};
    return write_tiff(chain, o.little_endian);
}

}  // namespace tervix::rawgen
