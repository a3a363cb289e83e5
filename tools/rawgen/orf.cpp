// Olympus ORF files: the compressed-stream encoder, the packed 12-bit layouts and the container
// with its maker note.
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "rawgen/bit_writer.h"
#include "rawgen/rawgen.h"

namespace tervix::rawgen {
namespace {

// Coder state for one column parity. encode_orf_stream starts a fresh pair on every row, so no
// state passes between rows, though predictions still read the row two above.
struct Carry {
    // Folded magnitude of the last difference; it sizes the low field of the next one.
    std::uint32_t magnitude = 0;
    // Slow estimate of recent differences, subtracted from the next one before coding.
    std::int32_t running = 0;
    // Successive magnitudes below 17; from three on, the low field may shrink from four bits to
    // two.
    std::int32_t calm = 0;
};

std::uint16_t predict(std::uint16_t w, std::uint16_t n, std::uint16_t nw) {
    const int wi = w;
    const int ni = n;
    const int nwi = nw;
    // True only when nw lies strictly between the other two, on a steady slope. With w 100, nw 120
    // and n 140 both steps are within 32 and the result is the mean, 120.
    if ((w < nw && nw < n) || (n < nw && nw < w)) {
        if (std::abs(wi - nwi) <= 32 && std::abs(ni - nwi) <= 32) {
            return static_cast<std::uint16_t>((wi + ni) >> 1);
        }
        // Steep slope: w 100, nw 200, n 210 gives 110. As nw lies between w and n, so does the
        // result, and the cast loses nothing.
        return static_cast<std::uint16_t>(wi + ni - nwi);
    }
    // Off a slope the neighbour farther from nw wins; equal distances give n.
    return std::abs(wi - nwi) > std::abs(ni - nwi) ? w : n;
}

// Twelve-bit rows most significant bit first, W x 3 / 2 bytes each.
Bytes pack12_row(std::span<const std::uint16_t> row) {
    Bytes out;
    MsbWriter bits(out);
    for (const std::uint16_t s : row) bits.put(s & 0xFFFu, 12);
    bits.flush();
    out.resize(row.size() * 3 / 2);
    return out;
}

}  // namespace

Bytes encode_orf_stream(std::span<const std::uint16_t> mosaic, std::uint64_t width,
                        std::uint64_t height) {
    Bytes out;
    MsbWriter bits(out);
    for (std::uint64_t y = 0; y < height; ++y) {
        std::array<Carry, 2> carries{};
        const std::uint16_t* cur = mosaic.data() + y * width;
        // Two rows up and two columns left are the nearest samples of the same colour. The first
        // two rows predict from the left only, the first two columns from above, and the top-left
        // 2 x 2 from zero.
        const std::uint16_t* up = y >= 2 ? cur - 2 * width : nullptr;
        for (std::uint64_t x = 0; x < width; ++x) {
            std::uint16_t pred = 0;
            if (up == nullptr) {
                pred = x < 2 ? 0 : cur[x - 2];
            } else {
                pred = x < 2 ? up[x] : predict(cur[x - 2], up[x], up[x - 2]);
            }
            // The difference wraps to 16 bits and splits so that t = 4 * diff + low for negatives
            // too: t = -5 gives low 3 and diff -2.
            const auto t = static_cast<std::int16_t>(static_cast<std::uint16_t>(cur[x] - pred));
            const std::uint32_t low = static_cast<std::uint32_t>(t) & 3u;
            const std::int32_t diff = t >> 2;
            Carry& c = carries[x & 1];
            // The low field starts at four bits, or two after three calm samples, and widens with
            // the last magnitude: 100 with calm at 0 gives five bits, as 100 >> 6 is 1 and 100 >>
            // 7 is 0.
            const std::uint32_t i = c.calm < 3 ? 2 : 0;
            std::uint32_t nbits = 2 + i;
            while (((c.magnitude & 0xFFFFu) >> (nbits + i)) != 0) ++nbits;
            const std::int32_t m = diff - c.running;
            const bool negative = m < 0;
            // Folding keeps zero unique: m = -1 becomes magnitude 0 with the sign set, and m = -3
            // becomes magnitude 2.
            const auto magnitude = static_cast<std::uint32_t>(negative ? -m - 1 : m);
            const std::uint32_t high = magnitude >> nbits;
            bits.put((negative ? 4u : 0u) | low, 3);
            if (high < 12) {
                // Unary: high zeros, then a one. At most eleven zeros occur, so the twelve zeros
                // of the other branch cannot be mistaken for it.
                bits.put(1, high + 1);
            } else {
                if (nbits >= 16 || high >= (1u << (15 - nbits))) {
                    throw std::invalid_argument("an ORF difference too large to code");
                }
                bits.put(0, 12);
                bits.put(high << 1, 16 - nbits);
            }
            // A first sample of 100 gives diff 25, magnitude 25 and nbits 4: the bits are 000,
            // then 01 for high 1, then 1001 for the remaining 9.
            bits.put(magnitude & ((1u << nbits) - 1), nbits);
            // Updated from diff only after m is coded, since a decoder knows diff only then. The
            // shift rounds down: diff 25 from 0 gives 75 >> 5 = 2.
            c.running = (diff * 3 + c.running) >> 5;
            c.calm = static_cast<std::int32_t>(magnitude) >= 17 ? 0 : c.calm + 1;
            c.magnitude = magnitude;
        }
    }
    bits.flush();
    return out;
}

// Sample j takes bits 12j to 12j + 11 of a little-endian 128-bit number, so 0xABC and 0x123 begin
// the block with BC 3A 12. Ten samples fill 120 bits and the last byte stays zero. block must have
// room for 16 bytes.
void pack_orf_block10(std::span<const std::uint16_t> samples, std::uint8_t* block) {
    unsigned __int128 n = 0;
    for (std::size_t j = 0; j < 10 && j < samples.size(); ++j) {
        n |= static_cast<unsigned __int128>(samples[j] & 0xFFFu) << (12 * j);
    }
    for (int b = 0; b < 16; ++b) block[b] = static_cast<std::uint8_t>(n >> (8 * b));
}

Bytes make_orf(std::span<const std::uint16_t> mosaic, const OrfOptions& o) {
    const std::uint64_t w = o.width;
    const std::uint64_t h = o.height;
    const bool le = o.little_endian;
    TiffDir ifd0;
    ifd0.set(256, kLong, {w});
    ifd0.set(257, kLong, {h});
    ifd0.set(259, kShort, {1});
    ifd0.set(262, kShort, {32803});
    ifd0.set_ascii(271, o.make);
    ifd0.set_ascii(272, o.model);
    ifd0.set(274, kShort, {1});
    ifd0.set(277, kShort, {1});
    std::uint32_t bits = 12;
    switch (o.coding) {
        case OrfCoding::Stream12:
        case OrfCoding::Stream14: {
            Bytes strip = o.coding == OrfCoding::Stream12 ? Bytes{0, 0, 0, 0, 1, 0, 0}
                                                          : Bytes{0, 0, 0, 0, 0, 1, 0, 0};
            const Bytes coded = encode_orf_stream(mosaic, w, h);
            strip.insert(strip.end(), coded.begin(), coded.end());
            // Prefix included, the strip must stay shorter than packed 12-bit samples: under 1500
            // bytes for 100 x 10.
            if (strip.size() >= w * h * 3 / 2) {
                throw std::invalid_argument("an ORF stream as long as packed samples");
            }
            ifd0.pieces.push_back(std::move(strip));
            break;
        }
        case OrfCoding::Blocks10: {
            if (w % 10 != 0) throw std::invalid_argument("Blocks10 needs a width in tens");
            Bytes strip(w * h / 10 * 16);
            for (std::uint64_t k = 0; k < w * h / 10; ++k) {
                pack_orf_block10(mosaic.subspan(10 * k, 10), strip.data() + 16 * k);
            }
            ifd0.pieces.push_back(std::move(strip));
            break;
        }
        case OrfCoding::SwappedWords: {
            // Eight samples pack into twelve bytes, so the reversed groups of four cover the whole
            // row.
            if (w % 8 != 0) throw std::invalid_argument("SwappedWords needs a width in eights");
            Bytes strip;
            for (std::uint64_t y = 0; y < h; ++y) {
                Bytes row = pack12_row(mosaic.subspan(y * w, w));
                for (std::size_t i = 0; i + 4 <= row.size(); i += 4) {
                    std::reverse(row.begin() + static_cast<std::ptrdiff_t>(i),
                                 row.begin() + static_cast<std::ptrdiff_t>(i + 4));
                }
                strip.insert(strip.end(), row.begin(), row.end());
            }
            ifd0.pieces.push_back(std::move(strip));
            break;
        }
        case OrfCoding::Interlaced: {
            if (w % 2 != 0 || h % 2 != 0 || !le) {
                throw std::invalid_argument("Interlaced needs even sizes and an IIRS header");
            }
            const std::uint64_t r = o.rows_per_strip;
            const std::uint64_t even = h / 2;
            // Odd rows start on a strip boundary, after even rows padded with blank ones. With h
            // 10 and r 4, even is 5 and first_odd 8, so slots 5 to 7 stay zero and row 3 goes to
            // slot 9. r must not be zero.
            const std::uint64_t first_odd = (even + r - 1) / r * r;
            const std::uint64_t slots = first_odd + h / 2;
            std::vector<Bytes> slot_rows(slots, Bytes(w * 3 / 2, 0));
            for (std::uint64_t y = 0; y < h; ++y) {
                const std::uint64_t d = y % 2 == 0 ? y / 2 : first_odd + y / 2;
                slot_rows[d] = pack12_row(mosaic.subspan(y * w, w));
            }
            for (std::uint64_t s = 0; s * r < slots; ++s) {
                Bytes strip;
                for (std::uint64_t d = s * r; d < std::min(slots, (s + 1) * r); ++d) {
                    strip.insert(strip.end(), slot_rows[d].begin(), slot_rows[d].end());
                }
                ifd0.pieces.push_back(std::move(strip));
            }
            ifd0.set(278, kLong, {r});
            // The interlaced bodies state RGB where the others state a colour filter array.
            ifd0.set(262, kShort, {2});
            break;
        }
        case OrfCoding::Plain16: {
            const std::uint64_t r = std::min(o.rows_per_strip, h);
            for (std::uint64_t y0 = 0; y0 < h; y0 += r) {
                Bytes strip;
                for (std::uint64_t i = y0 * w; i < std::min(h, y0 + r) * w; ++i) {
                    // Samples sit high in the word: 12 bits fit when shifted by 4, 10 bits when
                    // shifted by 6.
                    const auto v = static_cast<std::uint16_t>(mosaic[i] << (le ? 4 : 6));
                    strip.push_back(static_cast<std::uint8_t>(le ? v : v >> 8));
                    strip.push_back(static_cast<std::uint8_t>(le ? v >> 8 : v));
                }
                ifd0.pieces.push_back(std::move(strip));
            }
            ifd0.set(278, kLong, {r});
            bits = 16;
            break;
        }
    }
    // Compressed files state 16 bits per sample, as the cameras write them.
    const bool stream = o.coding == OrfCoding::Stream12 || o.coding == OrfCoding::Stream14;
    ifd0.set(258, kShort, {stream ? 16u : bits});

    TiffDir processing;
    processing.set(0x0100, kShort, {o.wb[0], o.wb[1]});
    if (o.black_in_note) {
        processing.set(0x0600, kShort, {o.black[0], o.black[1], o.black[2], o.black[3]});
    }
    if (const auto& c = o.stated_crop) {
        // StatedCrop is ordered top, left, width, height; left is written first here.
        processing.set(0x0612, kShort, {(*c)[1]});
        processing.set(0x0613, kShort, {(*c)[0]});
        processing.set(0x0614, kShort, {(*c)[2]});
        processing.set(0x0615, kShort, {(*c)[3]});
    }
    TiffDir note_dir;
    note_dir.set(0x0000, kUndefined, {'0', '1', '0', '0'});
    note_dir.link(0x2040, std::move(processing));
    // Leaves twelve bytes before the directory for head, which must keep exactly that length.
    Bytes note = write_dir_at(note_dir, le, 12);
    const Bytes head = {'O',
                        'L',
                        'Y',
                        'M',
                        'P',
                        'U',
                        'S',
                        0,
                        static_cast<std::uint8_t>(le ? 'I' : 'M'),
                        static_cast<std::uint8_t>(le ? 'I' : 'M'),
                        3,
                        0};
    std::copy(head.begin(), head.end(), note.begin());

    TiffDir exif;
    exif.set_bytes(37500, kUndefined, note);
    // Two repeat counts of 2, high byte first in either byte order, then red, green, green, blue.
    if (o.cfa_tag) exif.set(0xA302, kUndefined, {0, 2, 0, 2, 0, 1, 1, 2});
    ifd0.link(34665, std::move(exif));

    const std::array<TiffDir, 1> chain = {std::move(ifd0)};
    Bytes file = write_tiff(chain, le);
    const bool rs = o.coding == OrfCoding::Interlaced;
    // Replaces the TIFF magic, so it must follow write_tiff: IIRO, IIRS or MMOR. Little-endian RO
    // and big-endian OR are the same 16-bit number, 0x4F52.
    file[2] = le ? 'R' : (rs ? 'S' : 'O');
    file[3] = le ? (rs ? 'S' : 'O') : 'R';
    return file;
}

}  // namespace tervix::rawgen
