// The RAF container: header, JPEG preview with its EXIF block, RAF directory and raw section.
#include <algorithm>
#include <stdexcept>

#include "rawgen/bit_writer.h"
#include "rawgen/raf.h"

namespace tervix::rawgen {
namespace {

// The preview follows directly; as 160 is a multiple of 16, the rounded sections after it also
// start on 16-byte boundaries.
constexpr std::uint64_t kHeaderBytes = 160;

// Writes the low n bytes of v, highest first, and grows b when needed, which lets append_be pass
// the current size as the position. 160 in four bytes is 00 00 00 A0; bits above n bytes are
// dropped.
void put_be(Bytes& b, std::uint64_t at, std::uint64_t v, int n) {
    if (b.size() < at + static_cast<std::uint64_t>(n)) b.resize(at + static_cast<std::uint64_t>(n));
    for (int i = 0; i < n; ++i) {
        b[at + static_cast<std::uint64_t>(i)] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
    }
}

void append_be(Bytes& b, std::uint64_t v, int n) {
    put_be(b, b.size(), v, n);
}

// SOI, an APP1 "Exif" segment (a little-endian TIFF with Make, Model and Orientation, and an Exif
// directory holding CFAPattern when asked) unless left out, a comment segment and EOI.
Bytes preview(const RafOptions& o) {
    Bytes jpeg = {0xFF, 0xD8};
    if (o.exif) {
        TiffDir ifd0;
        ifd0.set_ascii(271, o.make);
        ifd0.set_ascii(272, o.model);
        ifd0.set(274, kShort, {o.orientation});
        if (const auto& p = o.exif_cfa) {
            TiffDir exif;
            // The preview's TIFF is little-endian, hence 2, 0 for each repeat count.
            const Bytes pattern = {2, 0, 2, 0, (*p)[0], (*p)[1], (*p)[2], (*p)[3]};
            exif.set_bytes(0xA302, kUndefined, pattern);
            ifd0.link(34665, std::move(exif));
        }
        const Bytes tiff = write_tiff(std::span(&ifd0, 1), true);
        Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
        payload.insert(payload.end(), tiff.begin(), tiff.end());
        put_segment(jpeg, 0xE1, payload);
    }
    put_segment(jpeg, 0xFE, Bytes{'r', 'a', 'w', 'g', 'e', 'n'});
    jpeg.push_back(0xFF);
    jpeg.push_back(0xD9);
    return jpeg;
}

// A record is a 16-bit tag, a 16-bit byte count and the data, so data may hold at most 65535
// bytes.
void record(Bytes& dir, std::uint16_t tag, const Bytes& data) {
    append_be(dir, tag, 2);
    append_be(dir, data.size(), 2);
    dir.insert(dir.end(), data.begin(), data.end());
}

Bytes be16_values(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (const std::uint32_t v : values) append_be(out, v, 2);
    return out;
}

Bytes raf_directory(const RafOptions& o) {
    Bytes body;
    // Must rise with each record, since it is written ahead of them.
    std::uint32_t count = 0;
    // Height comes first: 6000 x 4000 is stored as 0F A0 17 70.
    record(
        body, 0x0100,
        be16_values({static_cast<std::uint32_t>(o.height), static_cast<std::uint32_t>(o.width)}));
    ++count;
    if (const auto& c = o.stated_crop) {
        record(body, 0x0110, be16_values({(*c)[0], (*c)[1]}));
        record(body, 0x0111, be16_values({(*c)[3], (*c)[2]}));
        count += 2;
    }
    if (o.xtrans) {
        Bytes pattern(36);
        // Stored backwards: cell 0 lands in byte 35.
        for (std::size_t k = 0; k < 36; ++k) pattern[35 - k] = kRafXTransPattern[k];
        record(body, 0x0131, pattern);
        ++count;
    }
    if (o.wb.size() >= 3) {
        // The first level is written twice, so 302, 500, 400 becomes 302, 500, 302, 400.
        record(body, 0x2FF0, be16_values({o.wb[0], o.wb[1], o.wb[0], o.wb[2]}));
        ++count;
    }
    // This coding has no inner TIFF, which carries the black level for the others.
    if (o.coding == RafCoding::Earlier) {
        record(body, 0x4000, be16_values({o.black, o.black, o.black, o.black}));
        ++count;
    }
    Bytes dir;
    append_be(dir, count, 4);
    dir.insert(dir.end(), body.begin(), body.end());
    return dir;
}

Bytes plain_rows(std::span<const std::uint16_t> mosaic, bool big_endian) {
    Bytes out;
    out.reserve(mosaic.size() * 2);
    for (const std::uint16_t s : mosaic) {
        if (big_endian) out.push_back(static_cast<std::uint8_t>(s >> 8));
        out.push_back(static_cast<std::uint8_t>(s));
        if (!big_endian) out.push_back(static_cast<std::uint8_t>(s >> 8));
    }
    return out;
}

// Rows of `bits`-bit samples, most significant first; with word_bytes 4 every 4 bytes of a row
// are stored in reverse order (little-endian 32-bit words read from their top).
Bytes packed_rows(std::span<const std::uint16_t> mosaic, std::uint64_t width, std::uint32_t bits,
                  std::uint64_t word_bytes) {
    Bytes out;
    // Each row has its own writer and flush, so rows begin on a byte. Samples are not masked here
    // and must fit in bits; width must not be zero.
    for (std::uint64_t r = 0; r * width < mosaic.size(); ++r) {
        Bytes row;
        MsbWriter w(row);
        for (std::uint64_t x = 0; x < width; ++x) w.put(mosaic[r * width + x], bits);
        w.flush();
        // Groups start afresh in each row. A tail shorter than word_bytes would keep its order,
        // which make_raf rules out for Words by requiring whole 32-bit words.
        for (std::size_t g = 0; word_bytes > 1 && g + word_bytes <= row.size(); g += word_bytes) {
            std::reverse(row.begin() + static_cast<std::ptrdiff_t>(g),
                         row.begin() + static_cast<std::ptrdiff_t>(g + word_bytes));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

Bytes inner_tiff(const RafOptions& o, const Bytes& samples) {
    // Builds the directory for a given sample offset, counted from the inner TIFF's first byte.
    const auto raw_dir = [&](std::uint64_t offset) {
        TiffDir raw;
        raw.set(0xF001, kLong, {o.width});
        raw.set(0xF002, kLong, {o.height});
        raw.set(0xF003, kLong, {o.bits});
        const bool packed = o.coding == RafCoding::Packed12 || o.coding == RafCoding::Words;
        raw.set(0xF004, kLong, {packed ? 4u : 0u});
        if (o.coding == RafCoding::Words) raw.set(0xF006, kLong, {1});
        raw.set(0xF007, kLong, {offset});
        raw.set(0xF008, kLong, {samples.size()});
        // The same black level is repeated 36 times for X-Trans and 4 times otherwise, unless
        // black_count states a number.
        const std::uint32_t n = o.black_count.value_or(o.xtrans ? 36 : 4);
        raw.set(0xF00A, kLong, std::vector<std::uint64_t>(n, o.black));
        if (!o.wb.empty()) raw.set(0xF00E, kLong, {o.wb.begin(), o.wb.end()});
        TiffDir ifd0;
        ifd0.link(0xF000, std::move(raw));
        return write_tiff(std::span(&ifd0, 1), true);
    };
    // A trial run with offset 0 gives the directory's size; the offset is one 32-bit value either
    // way, so the second run is as long. A size of 150 puts the samples at 160.
    const std::uint64_t size = raw_dir(0).size();
    Bytes out = raw_dir((size + 15) / 16 * 16);
    out.resize((size + 15) / 16 * 16, 0);
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

}  // namespace

// Builds the raw section, preview and directory before the header, which states the position and
// size of each. mosaic is taken mutable, but the plain and packed layouts only read it.
Bytes make_raf(std::vector<std::uint16_t>& mosaic, const RafOptions& o) {
    if (o.width == 0 || o.height == 0 || mosaic.size() != o.width * o.height) {
        throw std::invalid_argument("a RAF needs a mosaic of width x height samples");
    }
    Bytes raw;
    switch (o.coding) {
        case RafCoding::Plain16:
            raw = inner_tiff(o, plain_rows(mosaic, false));
            break;
        case RafCoding::Packed12:
            if (o.width % 2 != 0) throw std::invalid_argument("a 12-bit RAF strip of even width");
            raw = inner_tiff(o, packed_rows(mosaic, o.width, 12, 1));
            break;
        case RafCoding::Words:
            // Sixteen 14-bit samples make 224 bits, or seven words, and pass.
            if (o.width * o.bits % 32 != 0) {
                throw std::invalid_argument("word-packed RAF rows of whole 32-bit words");
            }
            raw = inner_tiff(o, packed_rows(mosaic, o.width, o.bits, 4));
            break;
        case RafCoding::Lossless:
        case RafCoding::Lossy:
            raw = inner_tiff(o, encode_fuji_section(mosaic, o));
            break;
        case RafCoding::Earlier:
            raw = plain_rows(mosaic, o.big_endian_samples);
            break;
    }
    const Bytes jpeg = preview(o);
    const Bytes dir = raf_directory(o);
    Bytes out(kHeaderBytes, 0);
    const std::string magic = "FUJIFILMCCD-RAW 0201FF383501";
    std::copy(magic.begin(), magic.end(), out.begin());
    // At most 31 characters from byte 28 leave byte 59 zero, which ends the model before the text
    // at 60.
    std::copy_n(o.model.begin(), std::min<std::size_t>(o.model.size(), 31), out.begin() + 28);
    std::copy_n("0100", 4, out.begin() + 60);
    const std::uint64_t jpeg_at = kHeaderBytes;
    // Starts are rounded up to 16 bytes, while the header gets unpadded sizes. A 100-byte preview
    // takes 112, so the directory starts at 272.
    const std::uint64_t dir_at = jpeg_at + (jpeg.size() + 15) / 16 * 16;
    const std::uint64_t raw_at = dir_at + (dir.size() + 15) / 16 * 16;
    put_be(out, 84, jpeg_at, 4);
    put_be(out, 88, jpeg.size(), 4);
    put_be(out, 92, dir_at, 4);
    put_be(out, 96, dir.size(), 4);
    put_be(out, 100, raw_at, 4);
    put_be(out, 104, raw.size(), 4);
    out.insert(out.end(), jpeg.begin(), jpeg.end());
    // Pads with zeros up to the address already in the header; the sections must be appended in
    // the order of their addresses.
    out.resize(dir_at, 0);
    out.insert(out.end(), dir.begin(), dir.end());
    out.resize(raw_at, 0);
    out.insert(out.end(), raw.begin(), raw.end());
    // Readers that fetch whole words past the samples find the file's end well behind them.
    out.resize(out.size() + o.trailer, 0);
    return out;
}

}  // namespace tervix::rawgen
