// rawgen's Pentax maker: the Pentax Huffman coder and PEF files.
#include <stdexcept>

#include "rawgen/bit_writer.h"
#include "rawgen/nikon_pentax.h"

namespace tervix::rawgen {
namespace {

// Code lengths rawgen uses for the difference lengths 0..14 (a prefix code, at most 12 bits):
// 15 codes, as 14-bit cameras write them.
constexpr std::array<std::uint32_t, kPentaxCodes> kPentaxLengths = {6, 6, 5, 5, 4, 3, 3, 3,
                                                                    3, 4, 5, 6, 7, 8, 8};

void put_u16(Bytes& b, std::uint32_t v, bool le) {
    b.push_back(static_cast<std::uint8_t>(le ? v : v >> 8));
    b.push_back(static_cast<std::uint8_t>(le ? v >> 8 : v));
}

}  // namespace

// Symbol s is a difference length. Lengths 5 to 8 get the 3-bit codes 000 to 011, while 0 and 1
// get 101110 and 101111. make_pef writes its table tag from this same function, so table and
// stream agree.
std::array<std::pair<std::uint32_t, std::uint32_t>, kPentaxCodes> pentax_codes() {
    // Canonical codes: shorter lengths first, equal lengths in symbol order.
    std::array<std::pair<std::uint32_t, std::uint32_t>, kPentaxCodes> out{};
    std::uint32_t code = 0;
    std::uint32_t length = 0;
    for (std::uint32_t l = 1; l <= 12; ++l) {
        for (std::size_t s = 0; s < kPentaxLengths.size(); ++s) {
            if (kPentaxLengths[s] != l) continue;
            // code is already one past the last shorter code; appending zero bits keeps the set
            // prefix-free. After 011 it is 4, which becomes 1000 for symbol 4.
            code <<= (l - length);
            length = l;
            out[s] = {l, code++};
        }
    }
    return out;
}

Bytes encode_pentax(std::span<const std::uint16_t> mosaic, std::uint64_t width,
                    std::uint64_t height) {
    const auto codes = pentax_codes();
    Bytes out;
    MsbWriter bits(out);
    // Last values of the first two columns, kept apart by row parity, so row 2 predicts from row
    // 0. They start at zero, so the leading samples of the first two rows are coded whole.
    std::array<std::int64_t, 4> vertical{};
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            const std::int64_t s = mosaic[y * width + x];
            std::int64_t pred = 0;
            if (x < 2) {
                std::int64_t& v = vertical[2 * (y & 1) + x];
                pred = v;
                v = s;
            } else {
                pred = mosaic[y * width + x - 2];
            }
            const std::int64_t d = s - pred;
            // n is the bit length of the difference's size: 3 for both 5 and -5, 0 for 0. It
            // reaches 15 from 16384 on, for which there is no code.
            std::uint32_t n = 0;
            while (n < kPentaxCodes && (d < 0 ? -d : d) >= (std::int64_t{1} << n)) ++n;
            if (n >= kPentaxCodes)
                throw std::invalid_argument("a Pentax difference of over 14 bits");
            bits.put(codes[n].second, codes[n].first);
            if (n > 0) {
                // Negatives are shifted so that their top bit is 0: with n 3, -5 becomes 010 while
                // 5 stays 101. A decoder tells the sign from that bit.
                const std::int64_t v = d >= 0 ? d : d + (std::int64_t{1} << n) - 1;
                bits.put(static_cast<std::uint32_t>(v), n);
            }
        }
    }
    bits.flush();
    return out;
}

Bytes make_pef(std::span<const std::uint16_t> mosaic, const PefOptions& o) {
    const bool le = o.little_endian;
    TiffDir ifd0;
    ifd0.set(256, kLong, {o.width});
    ifd0.set(257, kLong, {o.height});
    ifd0.set(262, kShort, {32803});
    ifd0.set_ascii(271, o.make);
    ifd0.set_ascii(272, o.model);
    ifd0.set(274, kShort, {o.orientation});
    ifd0.set(277, kShort, {1});
    ifd0.set(278, kLong, {o.height});
    std::uint32_t bits = o.bits;
    std::uint32_t compression = 65535;
    Bytes strip;
    switch (o.coding) {
        case PefCoding::Huffman:
            strip = encode_pentax(mosaic, o.width, o.height);
            break;
        case PefCoding::Packed12: {
            bits = 12;
            compression = 32773;
            MsbWriter packed(strip);
            // Samples run on across row ends with a single flush after the last, so an odd width
            // leaves some rows starting inside a byte.
            for (const std::uint16_t s : mosaic) packed.put(s & 0xFFFu, 12);
            packed.flush();
            break;
        }
        case PefCoding::Plain16:
            bits = 16;
            compression = 1;
            // Uncompressed PEF words are big-endian in either byte order.
            for (const std::uint16_t s : mosaic) put_u16(strip, s, false);
            break;
    }
    ifd0.set(258, kShort, {bits});
    // A stated compression changes only the tag; the strip keeps the layout of o.coding.
    ifd0.set(259, kShort, {o.compression != 0 ? o.compression : compression});
    ifd0.pieces.push_back(std::move(strip));

    TiffDir note;
    if (o.black_tag) note.set(0x0200, kShort, {o.black[0], o.black[1], o.black[2], o.black[3]});
    if (o.wb_tag) note.set(0x0201, kShort, {o.wb[0], o.wb[1], o.wb[2], o.wb[3]});
    if (o.table_tag) {
        const auto codes = pentax_codes();
        Bytes table;
        // The table takes 59 bytes: a count word (15 - 12 = 3), zeros up to byte 14, fifteen
        // 16-bit codes, then fifteen length bytes.
        put_u16(table, static_cast<std::uint32_t>(codes.size() - 12), le);
        table.resize(14, 0);
        // Codes are aligned to the top of 12 bits, so 1000 is stored as 0x800; lengths must not
        // exceed 12.
        for (const auto& [length, code] : codes) put_u16(table, code << (12 - length), le);
        for (const auto& c : codes) table.push_back(static_cast<std::uint8_t>(c.first));
        note.set_bytes(0x0220, kUndefined, table);
    }
    // "PENTAX \0" and the note's byte order; its offsets count from the note's first byte.
    Bytes body = write_dir_at(note, le, 10);
    const Bytes head = {'P',
                        'E',
                        'N',
                        'T',
                        'A',
                        'X',
                        ' ',
                        0,
                        static_cast<std::uint8_t>(le ? 'I' : 'M'),
                        static_cast<std::uint8_t>(le ? 'I' : 'M')};
    std::copy(head.begin(), head.end(), body.begin());
    TiffDir exif;
    exif.set_bytes(37500, kUndefined, body);
    if (const auto& c = o.stated_crop) {
        // The origin tag wants horizontal before vertical, so left, element 1, precedes top.
        ifd0.set(50719, kLong, {(*c)[1], (*c)[0]});
        ifd0.set(50720, kLong, {(*c)[2], (*c)[3]});
    }
    if (o.cfa_tag) exif.set(0xA302, kUndefined, {0, 2, 0, 2, 0, 1, 1, 2});
    ifd0.link(34665, std::move(exif));
    return write_tiff(std::span(&ifd0, 1), le);
}

}  // namespace tervix::rawgen
