// rawgen's Sony maker: the block coder, the version 1 stream, the SR2 cipher and ARW files.
#include "rawgen/sony.h"

#include <algorithm>
#include <stdexcept>

#include "rawgen/bit_writer.h"
#include "rawgen/tiff_patch.h"

namespace tervix::rawgen {
namespace {

constexpr std::uint16_t kTagPrivateData = 50740;

// Writes the low 16 bits in the requested order and drops higher bits: 0x1234 becomes 34 12 when
// le is set.
void append_u16(Bytes& b, std::uint32_t v, bool le) {
    b.push_back(static_cast<std::uint8_t>(le ? v : v >> 8));
    b.push_back(static_cast<std::uint8_t>(le ? v >> 8 : v));
}

// The block's 16 codes at positions base + 2j: header, then the fourteen offsets in order.
void encode_block(std::span<std::uint16_t, 16> s, std::uint8_t* out) {
    std::uint32_t imax = 0;
    std::uint32_t imin = 0;
    // Strict comparisons keep the first position when values tie.
    for (std::uint32_t j = 1; j < 16; ++j) {
        if (s[j] > s[imax]) imax = j;
        if (s[j] < s[imin]) imin = j;
    }
    // The positions coincide only in a flat block, where both are 0, so the minimum moves to 1.
    // They must differ: the loop below skips two positions, and a fifteenth 7-bit offset would not
    // fit in the 128 bits.
    if (imax == imin) imin = imax == 0 ? 1 : 0;
    const std::uint32_t max = s[imax];
    const std::uint32_t min = s[imin];
    const std::uint32_t d = max - min;
    // Picks the smallest shift that brings the range into 7 bits. A range of 300 needs 2, and the
    // largest, 2047, needs 4, since 2047 >> 4 is 127.
    const std::uint32_t sh = d < 128 ? 0 : d < 256 ? 1 : d < 512 ? 2 : d < 1024 ? 3 : 4;
    // The header takes 30 bits: maximum in 0-10, minimum in 11-21, then the two positions in four
    // bits each. This relies on codes of at most 2047, which encode_arw_blocks ensures by
    // clamping.
    unsigned __int128 block = max | min << 11 | imax << 22 | imin << 26;
    std::uint32_t p = 30;
    for (std::uint32_t j = 0; j < 16; ++j) {
        if (j == imax || j == imin) continue;
        const std::uint32_t v = std::min<std::uint32_t>((s[j] - min) >> sh, 127);
        // Stores back what a decoder will rebuild, as the shift loses low bits. With minimum 100
        // and shift 2, code 399 gives offset 74 and returns as 396.
        s[j] = static_cast<std::uint16_t>(std::min<std::uint32_t>(min + (v << sh), 2047));
        block |= static_cast<unsigned __int128>(v) << p;
        p += 7;
    }
    // The block goes out low byte first, 30 header bits plus 14 x 7 offset bits filling all 16
    // bytes.
    for (int i = 0; i < 16; ++i) out[i] = static_cast<std::uint8_t>(block >> (8 * i));
}

// The code table of the version 1 difference lengths: (code, code length) for length e.
std::pair<std::uint32_t, std::uint32_t> arw1_length_code(std::uint32_t e) {
    // No code is the start of another: 0 is 011, 1 is 11, 2 is 10, 3 is 010, 4 is 001 and 5 is
    // 0001. A decoder can therefore read the length bit by bit.
    switch (e) {
        case 0:
            return {3, 3};
        case 1:
            return {3, 2};
        case 2:
            return {2, 2};
        case 3:
            return {2, 3};
        case 4:
            return {1, 3};
        default:
            return {1, e - 1};  // e - 2 zeros, then a one
    }
}

}  // namespace

// Turns MCUs of h x v luma samples followed by two chroma samples into prediction differences in
// the same order. It tracks one predictor per luma line of the MCU and one per chroma plane, so
// mcus must hold mcu_columns x mcu_rows whole MCUs.
std::vector<std::int32_t> sony_ycc_differences(std::span<const std::uint16_t> mcus,
                                               std::uint64_t mcu_columns, std::uint64_t mcu_rows,
                                               std::uint32_t h, std::uint32_t v,
                                               std::uint32_t precision) {
    const std::uint32_t spm = h * v + 2;
    const std::size_t slots = v + 2;
    // The first MCU row has nothing above it, so prediction starts from half the range: 16384 at
    // precision 15.
    std::vector<std::int32_t> above(slots, 1 << (precision - 1));
    std::vector<std::int32_t> first(slots, 0);
    std::vector<std::int32_t> left(slots, 0);
    std::vector<std::int32_t> out;
    out.reserve(mcus.size());
    for (std::uint64_t y = 0; y < mcu_rows; ++y) {
        for (std::uint64_t t = 0; t < mcu_columns; ++t) {
            const std::uint16_t* m = mcus.data() + (y * mcu_columns + t) * spm;
            for (std::uint32_t k = 0; k < spm; ++k) {
                const bool luma = k < spm - 2;
                // Maps a sample to its predictor slot. With 2 x 2 sampling, samples 0 and 1 use
                // slot 0, samples 2 and 3 slot 1, and the chroma samples slots 2 and 3.
                const std::size_t u = luma ? k / h : (k == spm - 2 ? v : v + 1);
                std::int32_t pred = 0;
                bool line_start = false;
                // Away from the left edge the predictor is the previous sample on the same line,
                // either in this MCU or at the end of the one before.
                if (t > 0 || (luma && k % h != 0)) {
                    pred = left[u];
                } else if (luma && u > 0) {
                    // At the left edge a lower luma line starts from the first sample of the line
                    // above it in the same MCU. That value is already stored, because the samples
                    // are visited in line order.
                    pred = first[u - 1];
                    line_start = true;
                } else {
                    pred = above[u];
                    line_start = true;
                }
                // Differences are taken modulo 65536 and brought into -32767 to 32768: 65535
                // becomes -1, while 32768 stays positive.
                std::int32_t d = (static_cast<std::int32_t>(m[k]) - pred) & 0xFFFF;
                if (d > 32768) d -= 65536;
                out.push_back(d);
                left[u] = m[k];
                if (line_start) first[u] = m[k];
            }
        }
        // Hands the line starts to the next MCU row. The left values need no reset, since in the
        // first column each is set before it is read.
        above = first;
    }
    return out;
}

// Expands four knots into a curve for 11-bit codes, made of five straight pieces whose slope
// doubles at each knot: 1, 2, 4, 8 and 16. The knots must not decrease, or the unsigned segment
// lengths would wrap.
std::vector<std::uint16_t> sony_tone_curve(const std::array<std::uint32_t, 4>& tag) {
    // The tag values are divided by 4 to reach the curve's input scale. The leading zero and the
    // huge last entry close the outer pieces, so every input finds its segment.
    const std::array<std::uint32_t, 6> k = {0,          tag[0] >> 2, tag[1] >> 2,
                                            tag[2] >> 2, tag[3] >> 2, 0xFFFFFFFFu};
    std::vector<std::uint16_t> curve(2048);
    for (std::uint32_t i = 0; i < curve.size(); ++i) {
        // Codes step the input by two. With a first tag of 4000 the first knot is 1000, so code
        // 600 has input 1200 and gives 1000 + 200 x 2 = 1400, provided the second knot is at least
        // 1200.
        const std::uint32_t x = 2 * i;
        std::uint32_t value = 0;
        for (std::uint32_t s = 0; s < 5; ++s) {
            if (x <= k[s + 1]) {
                value += (x - k[s]) << s;
                break;
            }
            value += (k[s + 1] - k[s]) << s;
        }
        curve[i] = static_cast<std::uint16_t>(std::min<std::uint32_t>(value, 65535));
    }
    return curve;
}

// Packs each row as 16-byte blocks of 16 samples, one byte per sample. The codes are changed in
// place to the values a decoder will get, and make_arw depends on that when it applies the curve.
Bytes encode_arw_blocks(std::vector<std::uint16_t>& codes, std::uint64_t width,
                        std::uint64_t height) {
    if (width % 32 != 0) throw std::invalid_argument("a compressed ARW width not a multiple of 32");
    Bytes out(width * height, 0);
    std::array<std::uint16_t, 16> s{};
    for (std::uint64_t y = 0; y < height; ++y) {
        std::uint16_t* row = codes.data() + y * width;
        for (std::uint64_t b = 0; b < width / 16; ++b) {
            // Two neighbouring blocks share 32 columns, the first taking the even and the second
            // the odd ones. Blocks 0 to 3 start at columns 0, 1, 32 and 33, which is why the width
            // must be a multiple of 32.
            const std::uint64_t base = 32 * (b / 2) + (b % 2);
            // Clamps to 11 bits so that the maximum and minimum fit their header fields.
            for (std::uint64_t j = 0; j < 16; ++j) s[j] = std::min<std::uint16_t>(row[base + 2 * j], 2047);
            encode_block(s, out.data() + y * width + 16 * b);
            for (std::uint64_t j = 0; j < 16; ++j) row[base + 2 * j] = s[j];
        }
    }
    return out;
}

// Codes differences along the columns from right to left, taking the even rows of a column before
// its odd rows. The previous sample carries over from one column to the next, so the stream can
// only be read from its start.
Bytes encode_arw1(std::span<const std::uint16_t> mosaic, std::uint64_t width,
                  std::uint64_t height) {
    Bytes out;
    MsbWriter bits(out);
    std::uint16_t sum = 0;
    // Rounds up because an odd height has one more even row: five rows are visited as 0, 2, 4, 1,
    // 3.
    const std::uint64_t half = (height + 1) / 2;
    // Tests before decrementing, so the unsigned counter visits width - 1 down to 0 and a zero
    // width does nothing.
    for (std::uint64_t x = width; x-- > 0;) {
        for (std::uint64_t k = 0; k < height; ++k) {
            const std::uint64_t y = k < half ? 2 * k : 2 * (k - half) + 1;
            const std::int32_t target = mosaic[y * width + x];
            std::int32_t d = target - sum;
            // Folds the difference into -32767 to 32768, which needs at most 16 bits. A decoder
            // that adds modulo 65536 reaches the same sample.
            if (d > 32768) d -= 65536;
            if (d < -32767) d += 65536;
            // Counts the bits of the magnitude: 0 needs none, 5 needs 3 and 32768 needs all 16.
            std::uint32_t e = 0;
            while (e < 16 && (d < 0 ? -d : d) >= (1 << e)) ++e;
            const auto [code, length] = arw1_length_code(e);
            bits.put(code, length);
            if (e > 0) {
                // Negative values are offset so that their top bit is zero, as in JPEG: in three
                // bits 5 is 101 and -5 is 010. A length of zero has no value bits.
                const std::int32_t v = d >= 0 ? d : d + (1 << e) - 1;
                bits.put(static_cast<std::uint32_t>(v), e);
            }
            sum = static_cast<std::uint16_t>(target);
        }
    }
    bits.flush();
    return out;
}

// XORs the data with a key stream grown from the key, so running it again with the same key
// restores the data. Only whole 4-byte words change: of 37 bytes the last one stays as it was.
void encipher_sr2(std::span<std::uint8_t> data, std::uint32_t key) {
    std::array<std::uint32_t, 128> pad{};
    for (std::uint32_t p = 0; p < 4; ++p) {
        // The first four words come from a multiply-and-add generator that wraps at 32 bits.
        key = key * 48828125u + 1;
        pad[p] = key;
    }
    pad[3] = pad[3] << 1 | (pad[0] ^ pad[2]) >> 31;
    // Stops before word 127, which the first step of the data loop fills in.
    for (std::uint32_t p = 4; p < 127; ++p) {
        pad[p] = (pad[p - 4] ^ pad[p - 2]) << 1 | (pad[p - 3] ^ pad[p - 1]) >> 31;
    }
    for (std::size_t j = 0; j + 1 <= data.size() / 4; ++j) {
        const std::size_t q = 127 + j;
        // The pad is a ring of 128 words, renewed as it is used. The first step sets word 127 from
        // words 0 and 64.
        pad[q & 127] = pad[(q + 1) & 127] ^ pad[(q + 65) & 127];
        for (int i = 0; i < 4; ++i) {
            // Each key word is applied high byte first, whatever the file's byte order.
            data[4 * j + i] ^= static_cast<std::uint8_t>(pad[q & 127] >> (24 - 8 * i));
        }
    }
}

// Builds the raw directory, codes the samples, then adds levels and the main directory. With the
// compressed coding the mosaic is overwritten by the values a decoder should return, so callers
// can compare against it.
Bytes make_arw(std::vector<std::uint16_t>& mosaic, const ArwOptions& o) {
    constexpr bool le = true;
    const std::uint64_t w = o.width;
    const std::uint64_t h = o.height;
    TiffDir raw;
    if (o.raw_subfile_type) raw.set(254, kLong, {*o.raw_subfile_type});
    raw.set(256, kLong, {w});
    raw.set(257, kLong, {h});
    raw.set(262, kShort, {32803});
    raw.set(277, kShort, {1});
    std::vector<std::uint64_t> knots;
    // More than four knots repeat the set with one added each round, so entry 5 is knot 1 plus 1.
    // A count of zero gives an empty tag.
    for (std::uint32_t i = 0; i < o.knot_count; ++i) knots.push_back(o.knots[i % 4] + i / 4);
    raw.set(0x7010, kShort, std::move(knots));
    std::uint32_t bits = 16;
    std::uint32_t compression = 32767;
    switch (o.coding) {
        case ArwCoding::Compressed: {
            bits = 12;
            raw.pieces.push_back(encode_arw_blocks(mosaic, w, h));
            const auto curve = sony_tone_curve(o.knots);
            // Must follow the encoding, which leaves the rebuilt codes in the mosaic. They are at
            // most 2047 by then, so they stay inside the curve's 2048 entries.
            for (std::uint16_t& s : mosaic) s = curve[s];
            break;
        }
        case ArwCoding::Version1:
            bits = 12;
            raw.set(0x7000, kShort, {3});
            // Encodes eight rows more than the height tag states, so the mosaic must supply w x (h
            // + 8) samples.
            raw.pieces.push_back(encode_arw1(mosaic, w, h + 8));
            break;
        case ArwCoding::Packed12: {
            bits = 12;
            raw.pieces.push_back(pack12_low_first(mosaic));
            break;
        }
        case ArwCoding::Plain16: {
            compression = 1;
            Bytes strip;
            for (const std::uint16_t s : mosaic) append_u16(strip, s, le);
            raw.pieces.push_back(std::move(strip));
            break;
        }
        case ArwCoding::Ycc: {
            compression = 7;
            bits = 16;
            raw.tiled = true;
            raw.set(262, kShort, {6});
            raw.set(530, kShort, {o.ycc_h, o.ycc_v});
            raw.set(322, kLong, {o.tile});
            raw.set(323, kLong, {o.tile});
            if (o.image_width != 0) raw.set(0x7038, kLong, {o.image_width, o.image_height});
            const std::uint32_t v = o.ycc_v == 1 ? 1 : 2;
            const std::uint64_t cw = w / 2;
            // The mosaic is planar here: w x h luma samples, then Cb and Cr, each w / 2 wide and h
            // / v high.
            const std::uint16_t* luma = mosaic.data();
            const std::uint16_t* cb = luma + w * h;
            const std::uint16_t* cr = cb + cw * (h / v);
            const std::uint64_t cols = o.tile / 2;
            const std::uint64_t rows = o.tile / v;
            LjpegOptions jo;
            jo.precision = 15;
            jo.components = 3;
            jo.h_sampling = 2;
            jo.v_sampling = v;
            jo.width = o.tile;
            jo.height = o.tile;
            std::vector<std::uint16_t> mcus(cols * rows * (2 * v + 2));
            for (std::uint64_t ty = 0; ty < h; ty += o.tile) {
                for (std::uint64_t tx = 0; tx < w; tx += o.tile) {
                    std::uint16_t* m = mcus.data();
                    for (std::uint64_t r = 0; r < rows; ++r) {
                        for (std::uint64_t c = 0; c < cols; ++c) {
                            for (std::uint32_t k = 0; k < 2 * v; ++k) {
                                // Tiles that reach past the image repeat its last row and column.
                                // Within an MCU, k / 2 selects the line and k % 2 the column.
                                const std::uint64_t y = std::min(h - 1, ty + r * v + k / 2);
                                const std::uint64_t x = std::min(w - 1, tx + 2 * c + k % 2);
                                *m++ = luma[y * w + x];
                            }
                            // Chroma uses subsampled coordinates, so the tile origin is divided
                            // too and the limits are those of the smaller plane.
                            const std::uint64_t y = std::min(h / v - 1, ty / v + r);
                            const std::uint64_t x = std::min(cw - 1, tx / 2 + c);
                            *m++ = cb[y * cw + x];
                            *m++ = cr[y * cw + x];
                        }
                    }
                    raw.pieces.push_back(write_ljpeg(
                        sony_ycc_differences(mcus, cols, rows, 2, v, jo.precision), jo));
                }
            }
            break;
        }
        case ArwCoding::Lossless: {
            compression = 7;
            bits = 14;
            raw.tiled = true;
            raw.set(322, kLong, {o.tile});
            raw.set(323, kLong, {o.tile});
            LjpegOptions jo;
            jo.precision = 14;
            jo.components = 4;
            // Each 2 x 2 cell becomes one pixel of four components, so the coded frame is half the
            // tile in both directions. A tile of 32 gives 16 x 16 pixels and still 1024 samples.
            jo.width = o.tile / 2;
            jo.height = o.tile / 2;
            std::vector<std::uint16_t> groups(o.tile * o.tile);
            for (std::uint64_t ty = 0; ty < h; ty += o.tile) {
                for (std::uint64_t tx = 0; tx < w; tx += o.tile) {
                    for (std::uint64_t i = 0; i < o.tile / 2; ++i) {
                        for (std::uint64_t j = 0; j < o.tile / 2; ++j) {
                            for (std::uint64_t q = 0; q < 4; ++q) {
                                const std::uint64_t y = std::min(h - 1, ty + 2 * i + q / 2);
                                const std::uint64_t x = std::min(w - 1, tx + 2 * j + q % 2);
                                // Cells are stored in row order, with q running top left, top
                                // right, bottom left, bottom right. Cells outside the image repeat
                                // the edge samples.
                                groups[(i * (o.tile / 2) + j) * 4 + q] = mosaic[y * w + x];
                            }
                        }
                    }
                    raw.pieces.push_back(encode_ljpeg(groups, jo));
                }
            }
            break;
        }
    }
    // Lengthening has to come before dropping, since the last piece may be gone afterwards.
    if (o.extra_bytes != 0) raw.pieces.back().resize(raw.pieces.back().size() + o.extra_bytes, 0);
    // The minimum keeps the unsigned subtraction from wrapping when more pieces are to be dropped
    // than exist; the list then ends up empty.
    raw.pieces.resize(raw.pieces.size() - std::min(o.dropped_pieces, raw.pieces.size()));
    // A nonzero option overrides the depth the coding chose, and compression works the same way.
    // This lets a file state values that differ from its data.
    raw.set(258, kShort, {o.bits != 0 ? o.bits : bits});
    raw.set(259, kShort, {o.compression != 0 ? o.compression : compression});
    if (const auto& c = o.stated_crop) {
        // The crop is held as top, left, width, height, while the origin tag wants the horizontal
        // offset first. A crop of 1, 3, 56, 28 is written as origin 3, 1 and size 56, 28.
        raw.set(50719, kShort, {(*c)[1], (*c)[0]});
        raw.set(50720, kShort, {(*c)[2], (*c)[3]});
    }
    // YCC data is not a mosaic, so it gets no pattern. The others state a 2 x 2 cell of red,
    // green, green, blue.
    if (o.cfa_tag && o.coding != ArwCoding::Ycc) {
        raw.set(33421, kShort, {2, 2});
        raw.set(33422, kByte, {0, 1, 1, 2});
    }
    if (o.white != 0) raw.set(50717, kShort, {o.white});

    const auto& b = o.black;
    const auto& wb = o.wb;
    TiffDir sub;
    switch (o.levels) {
        case ArwLevels::RawDirectory:
            raw.set(0x7310, kShort, {b[0], b[1], b[2], b[3]});
            raw.set(0x7313, kShort, {wb[0], wb[1], wb[2], wb[3]});
            break;
        case ArwLevels::Sr2:
            sub.set(0x7310, kShort, {b[0], b[1], b[2], b[3]});
            sub.set(0x7313, kShort, {wb[0], wb[1], wb[2], wb[3]});
            break;
        case ArwLevels::Sr2Ordered:
            // These tags use another order: the last two black levels change places, and the white
            // balance values are swapped within each pair.
            sub.set(0x7300, kShort, {b[0], b[1], b[3], b[2]});
            sub.set(0x7303, kShort, {wb[1], wb[0], wb[3], wb[2]});
            break;
        case ArwLevels::None:
            break;
    }
    const bool sr2 = o.levels == ArwLevels::Sr2 || o.levels == ArwLevels::Sr2Ordered;

    TiffDir ifd0;
    // The raw directory moves away here, so everything that belongs in it must be set before this
    // point. The same flag below prevents a second move.
    if (o.raw_in_ifd0) ifd0 = std::move(raw);
    ifd0.set(254, kLong, {o.raw_in_ifd0 ? 0u : 1u});
    ifd0.set_ascii(271, o.make);
    ifd0.set_ascii(272, o.model);
    ifd0.set(274, kShort, {o.orientation});
    if (o.dng_version) ifd0.set(50706, kByte, {1, 4, 0, 0});
    if (sr2) {
        TiffDir priv;
        // Offset and length are placeholders, because the place of the enciphered directory is
        // known only once the file has been written. The key is stored in the clear beside them.
        priv.set(0x7200, kLong, {0});
        priv.set(0x7201, kLong, {0});
        priv.set(0x7221, kLong, {o.key});
        ifd0.link(kTagPrivateData, std::move(priv));
    }
    if (!o.raw_in_ifd0) ifd0.sub_dirs.push_back(std::move(raw));
    Bytes file = write_tiff(std::span(&ifd0, 1), le);
    if (!sr2) return file;

    // The sub-directory goes at the end, enciphered; the private directory learns where.
    while (file.size() % 4 != 0) file.push_back(0);
    const std::uint64_t at = file.size();
    // Writes the directory with offsets that count from the start of the final file. The buffer is
    // therefore used from position at onwards.
    Bytes dir = write_dir_at(sub, le, at);
    while (dir.size() % 4 != 0) dir.push_back(0);
    // Both ends are multiples of 4, so the length is too and the cipher leaves no tail uncovered.
    const std::uint64_t length = dir.size() - at;
    encipher_sr2(std::span(dir).subspan(at), o.key);
    file.insert(file.end(), dir.begin() + static_cast<std::ptrdiff_t>(at), dir.end());
    const std::uint64_t priv_at = patch_linked_dir(file, kTagPrivateData, le);
    // Fills in the real offset and length. The private directory itself is not enciphered, so its
    // entries can be patched in place.
    patch_entry_value(file, priv_at, 0x7200, static_cast<std::uint32_t>(at), le);
    patch_entry_value(file, priv_at, 0x7201, static_cast<std::uint32_t>(length), le);
    return file;
}

// Writes samples interleaved four per pixel into a single strip, so it expects width x height x 4
// of them. Each takes two bytes whatever depth the options state.
Bytes make_arq(std::span<const std::uint16_t> samples, const ArqOptions& o) {
    const bool le = !o.big_endian;
    TiffDir raw;
    raw.set(254, kLong, {0});
    raw.set(256, kLong, {o.width});
    raw.set(257, kLong, {o.height});
    raw.set(258, kShort, {o.bits, o.bits, o.bits, o.bits});
    raw.set(259, kShort, {o.compression});
    raw.set(262, kShort, {32892});
    raw.set(277, kShort, {4});
    raw.set(284, kShort, {o.planar});
    // An empty list leaves the plane colour tag out altogether.
    if (!o.plane_colors.empty()) {
        raw.set(50710, kByte, std::vector<std::uint64_t>(o.plane_colors.begin(),
                                                         o.plane_colors.end()));
    }
    if (o.white_tag) raw.set(50717, kShort, {o.white});
    raw.set(0x7310, kShort, {o.black[0], o.black[1], o.black[2], o.black[3]});
    raw.set(0x7313, kShort, {o.wb[0], o.wb[1], o.wb[2], o.wb[3]});
    Bytes strip;
    for (const std::uint16_t s : samples) append_u16(strip, s, le);
    raw.pieces.push_back(std::move(strip));
    TiffDir ifd0;
    ifd0.set(254, kLong, {1});
    ifd0.set_ascii(271, o.make);
    ifd0.set_ascii(272, o.model);
    ifd0.set(274, kShort, {o.orientation});
    ifd0.sub_dirs.push_back(std::move(raw));
    return write_tiff(std::span(&ifd0, 1), le);
}

void write_sony_seeds(const std::filesystem::path& root) {
    constexpr std::uint64_t w = 64;
    constexpr std::uint64_t h = 6;
    // The width is stored as it is, high byte first, while the row count goes in minus one: 64 x 6
    // gives 0, 64, 5.
    const auto hi = static_cast<std::uint8_t>(w >> 8);
    const auto lo = static_cast<std::uint8_t>(w);
    // sony_rows: mode (0 compressed rows, 1 version 1 stream, 2 cipher), width, rows - 1.
    std::vector<std::uint16_t> codes = make_mosaic(w, h, 11, 5);
    save_seed(root / "sony_rows", "blocks_64x6",
              prefixed({0, hi, lo, h - 1}, encode_arw_blocks(codes, w, h)));
    const std::vector<std::uint16_t> mosaic = make_mosaic(w, h, 12, 5);
    save_seed(root / "sony_rows", "version1_64x6",
              prefixed({1, hi, lo, h - 1}, encode_arw1(mosaic, w, h)));
    // Adds 3 x 2 to mode 1, giving 7, which still leaves 1 when divided by 3. The stream is
    // encoded from the same mosaic as the seed before.
    save_seed(root / "sony_rows", "version1_keep_4_64x6",
              prefixed({1 + 3 * 2, hi, lo, h - 1}, encode_arw1(mosaic, w, h)));
    // 37 bytes are nine whole words and one byte more, so the tail that the cipher leaves alone is
    // covered as well.
    save_seed(root / "sony_rows", "cipher_37", prefixed({2, hi, lo, h - 1}, Bytes(37, 0x3C)));

    struct FileSeed {
        const char* name;
        ArwCoding coding;
        ArwLevels levels;
    };
    constexpr std::array<FileSeed, 5> files = {{
        {"arw_compressed_sr2", ArwCoding::Compressed, ArwLevels::Sr2},
        {"arw_version1", ArwCoding::Version1, ArwLevels::RawDirectory},
        {"arw_packed12_sr2_ordered", ArwCoding::Packed12, ArwLevels::Sr2Ordered},
        {"arw_plain16", ArwCoding::Plain16, ArwLevels::RawDirectory},
        {"arw_lossless", ArwCoding::Lossless, ArwLevels::Sr2},
    }};
    for (const FileSeed& s : files) {
        ArwOptions o;
        o.width = 64;
        o.height = 32;
        o.tile = 32;
        o.coding = s.coding;
        o.levels = s.levels;
        // The version 1 coding reads eight extra rows, so its mosaic has 40 rows for a height of
        // 32.
        const std::uint64_t rows = s.coding == ArwCoding::Version1 ? o.height + 8 : o.height;
        // The compressed coding takes 11-bit codes rather than samples, because the tone curve is
        // applied after packing.
        const std::uint32_t bits = s.coding == ArwCoding::Compressed ? 11 : 12;
        std::vector<std::uint16_t> m = make_mosaic(o.width, rows, bits, 3);
        const Bytes file = make_arw(m, o);
        // The file is built once and stored for both targets, so their copies are identical.
        for (const auto& dir : {root / "decode_raw_file", root / "raw_front"}) {
            save_seed(dir, s.name, file);
        }
    }
    // A body without a geometry row: the raw directory's DefaultCrop and CFAPattern.
    ArwOptions stated;
    stated.width = 64;
    stated.height = 32;
    stated.coding = ArwCoding::Plain16;
    stated.levels = ArwLevels::RawDirectory;
    stated.model = "ZV-E10M2";
    stated.white = 4095;
    stated.stated_crop = StatedCrop{1, 3, 56, 28};
    std::vector<std::uint16_t> sm = make_mosaic(stated.width, stated.height, 12, 3);
    const Bytes stated_file = make_arw(sm, stated);
    for (const auto& dir : {root / "decode_raw_file", root / "raw_front"}) {
        save_seed(dir, "arw_stated_frame", stated_file);
    }
    ArqOptions a;
    a.width = 32;
    a.height = 16;
    // Four samples per pixel make each mosaic row 128 samples long for a width of 32.
    const Bytes arq = make_arq(make_mosaic(a.width * 4, a.height, 14, 6), a);
    for (const auto& dir : {root / "decode_raw_file", root / "raw_front"}) {
        save_seed(dir, "arq_32x16", arq);
    }
}

}  // namespace tervix::rawgen
