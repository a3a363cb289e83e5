// The VC-5 tile writer: tag-value segments, lowpass bands as plain numbers and highpass bands
// with the run-length / variable-length codebook. The writer emits the zero runs and single
// coefficients of magnitude 1 to 40, enough for every band it is given.
#include <stdexcept>

#include "rawgen/rawgen.h"

namespace tervix::rawgen {

namespace {

// Encodes four channels of ten subbands each into one VC-5 stream. write_vc5 writes the magic and
// the header segments, then walks each channel's subbands in order: subband 0 goes out as
// fixed-width numbers, the others through put_highpass, which turns zeros into run codes and other
// coefficients into a magnitude code and a sign bit. All of it passes through one Vc5WordWriter,
// and each band is padded to a 4-byte boundary so that the next segment starts on one.
struct RunCode {
    std::uint32_t run;
    std::uint32_t length;
    std::uint32_t code;
};

// Zero runs, longest first.
constexpr RunCode kZeroRuns[] = {{320, 13, 0x1BA5}, {180, 13, 0x18BF}, {100, 11, 0x685},
                                 {60, 10, 0x343},   {32, 9, 0x18A},    {20, 8, 0xD1},
                                 {12, 7, 0x69},     {1, 1, 0x0}};

// Single coefficients: (length, code) of magnitude m at index m - 1.
constexpr Vc5Code kMagnitudes[] = {
    {0x2, 2},     {0x7, 3},     {0x19, 5},    {0x30, 6},    {0x36, 6},    {0x63, 7},
    {0x6B, 7},    {0x6F, 7},    {0xD4, 8},    {0xDC, 8},    {0x189, 9},   {0x1A0, 9},
    {0x1AB, 9},   {0x310, 10},  {0x316, 10},  {0x354, 10},  {0x375, 10},  {0x377, 10},
    {0x623, 11},  {0x684, 11},  {0x6AB, 11},  {0x6EC, 11},  {0xC44, 12},  {0xC5C, 12},
    {0xC5E, 12},  {0xD55, 12},  {0xDD1, 12},  {0xDD3, 12},  {0xDDB, 12},  {0x188B, 13},
    {0x18BB, 13}, {0x1AA8, 13}, {0x1BA0, 13}, {0x1BA4, 13}, {0x1BB5, 13}, {0x3115, 14},
    {0x3175, 14}, {0x317D, 14}, {0x3553, 14}, {0x3768, 14}};

// Packs bits with the most significant first. Bits short of a full byte wait in acc_, so bytes is
// complete only after align_word.
class Vc5WordWriter {
public:
    Bytes bytes;
    void put(std::uint64_t v, std::uint32_t n) {
        for (std::uint32_t i = n; i-- > 0;) {
            acc_ = static_cast<std::uint8_t>(acc_ << 1 | ((v >> i) & 1));
            if (++count_ == 8) {
                bytes.push_back(acc_);
                acc_ = 0;
                count_ = 0;
            }
        }
    }
    void align_word() {
        while (count_ != 0 || bytes.size() % 4 != 0) put(0, 1);
    }
    // Only the low 16 bits of tag and value are kept, so a negative tag goes out as two's
    // complement.
    void segment(std::int32_t tag, std::uint32_t value) {
        put(static_cast<std::uint16_t>(tag), 16);
        put(value & 0xFFFF, 16);
    }

private:
    std::uint8_t acc_ = 0;
    std::uint32_t count_ = 0;
};

void put_highpass(Vc5WordWriter& w, std::span<const std::int32_t> band) {
    std::size_t i = 0;
    while (i < band.size()) {
        if (band[i] == 0) {
            std::size_t n = 0;
            while (i + n < band.size() && band[i + n] == 0) ++n;
            i += n;
            // Takes the longest run that still fits, so the table's order matters, and its last
            // entry, 1, brings n to zero: 75 zeros become 60, 12, 1, 1, 1.
            for (const RunCode& r : kZeroRuns) {
                while (n >= r.run) {
                    w.put(r.code, r.length);
                    n -= r.run;
                }
            }
            continue;
        }
        const std::int32_t v = band[i++];
        const std::uint32_t m = static_cast<std::uint32_t>(v < 0 ? -v : v);
        const Vc5Code c = vc5_magnitude_code(m);
        w.put(c.code, c.length);
        // The sign follows the code: 1 is written as bits 100 and -1 as 101.
        w.put(v < 0 ? 1 : 0, 1);
    }
    const Vc5Code end = vc5_band_end_code();
    w.put(end.code, end.length);
    w.align_word();
}

}  // namespace

Vc5Code vc5_magnitude_code(std::uint32_t magnitude) {
    // Zero is refused because put_highpass codes it as a run; the upper limit follows the table's
    // length.
    if (magnitude < 1 || magnitude > std::size(kMagnitudes)) {
        throw std::invalid_argument("a VC-5 magnitude the writer does not code");
    }
    return kMagnitudes[magnitude - 1];
}

Vc5Code vc5_band_end_code() {
    return {0x3114BA3, 26};
}

std::array<std::uint64_t, 2> vc5_band_size(std::uint64_t width, std::uint64_t height,
                                           std::uint32_t level) {
    // A channel has half the tile's width and height, rounded down; each level then halves again,
    // rounding up. A width of 100 gives 50, then 25, 13 and 7 for levels 0, 1 and 2.
    std::uint64_t w = width / 2;
    std::uint64_t h = height / 2;
    for (std::uint32_t l = 0; l <= level; ++l) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    return {w, h};
}

std::array<std::array<std::uint64_t, 2>, 10> vc5_subband_sizes(std::uint64_t width,
                                                               std::uint64_t height) {
    // Subbands 0 to 3 share the smallest size and 7 to 9 the largest: 7 and 25 at a tile width of
    // 100.
    constexpr std::uint32_t kLevel[10] = {2, 2, 2, 2, 1, 1, 1, 0, 0, 0};
    std::array<std::array<std::uint64_t, 2>, 10> sizes{};
    for (int s = 0; s < 10; ++s) sizes[s] = vc5_band_size(width, height, kLevel[s]);
    return sizes;
}

Bytes write_vc5(std::span<const Vc5ChannelBands, 4> channels, const Vc5Options& o) {
    Vc5WordWriter w;
    w.put('V', 8);
    w.put('C', 8);
    w.put('-', 8);
    w.put('5', 8);
    w.segment(20, static_cast<std::uint32_t>(o.width));
    w.segment(21, static_cast<std::uint32_t>(o.height));
    w.segment(12, 4);
    w.segment(106, 2);
    w.segment(107, 2);
    w.segment(84, 4);
    w.segment(35, o.lowpass_precision);
    w.segment(109, o.prescale);
    const auto sizes = vc5_subband_sizes(o.width, o.height);
    for (std::uint32_t c = 0; c < 4; ++c) {
        w.segment(62, c);
        for (std::uint32_t s = 0; s < 10; ++s) {
            const auto& band = channels[c].subbands[s];
            // The throw discards the whole stream, since w is local.
            if (band.size() != sizes[s][0] * sizes[s][1]) {
                throw std::invalid_argument("a VC-5 band of the wrong size");
            }
            w.segment(48, s);
            if (s != 0) w.segment(53, o.quantization[s]);
            w.segment(0x6000, 0);
            if (s == 0) {
                for (const std::int32_t v : band) {
                    w.put(static_cast<std::uint32_t>(v), o.lowpass_precision);
                }
                // Fixed-width numbers can end inside a word: three values of 16 bits fill 6 bytes
                // and are padded to 8.
                w.align_word();
            } else {
                put_highpass(w, band);
            }
        }
    }
    return std::move(w.bytes);
}

}  // namespace tervix::rawgen
