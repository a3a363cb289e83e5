/*
 * Turns camera metadata into EXIF bytes and splices EXIF or XMP data into finished JPEG and PNG
 * images held in memory. build_exif_block lays out two directories and their values as one block
 * with offsets worked out in advance; the jpeg_ and png_ functions wrap such a block, or an XMP
 * packet, and insert it into the caller's vector. JPEG segments go near the front, PNG chunks go
 * through png_insert_chunk. In a JPEG the two inserts may run in either order: the EXIF segment
 * ends up ahead of the XMP one both ways.
 */
#include "io/metadata/metadata_embed.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <zlib.h>

#include "io/codecs/codec_jpeg.h"
#include "io/codecs/codec_png.h"

namespace tervix::io {
namespace {

// The XMP signature of a JPEG APP1 segment: the XMP basic namespace URI and a zero byte.
constexpr std::string_view kJpegXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};

std::uint32_t clamp_i64_u32(std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 4294967295LL));
}

std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -2147483648LL, 2147483647LL));
}

// Clamps the two terms separately, so a term outside 32 bits changes the ratio instead of
// wrapping: 5000000000/1 is written as 4294967295/1, and a negative term becomes 0.
IfdEntry unsigned_rational(std::uint16_t tag, const Rational& r) {
    const std::pair<std::uint32_t, std::uint32_t> p{clamp_i64_u32(r.num), clamp_i64_u32(r.den)};
    return rational_entry(tag, std::span(&p, 1));
}

// An ISO of 102400 becomes 65535, the most a 16-bit field holds; a plain cast would give 36864.
std::uint16_t clamp_u16(std::uint32_t v) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 65535));
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

void append_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// Offset of the IEND chunk, or none.
std::optional<std::size_t> png_iend_offset(std::span<const std::uint8_t> png) {
    if (png.size() < 16 || !is_png_signature(png)) return std::nullopt;
    std::size_t pos = 8;
    while (pos + 8 <= png.size()) {
        if (std::memcmp(png.data() + pos + 4, "IEND", 4) == 0) return pos;
        // A chunk takes 12 bytes beside its data: length, type and CRC. A 13-byte IHDR at 8 leads
        // to 8 + 12 + 13 = 33. The sum is 64-bit so that a huge length cannot wrap, and a chunk
        // reaching past the end stops the search.
        const std::uint64_t next = pos + 12 + std::uint64_t{be32(png, pos)};
        if (next > png.size()) break;
        pos = static_cast<std::size_t>(next);
    }
    return std::nullopt;
}

void png_insert_chunk(std::vector<std::uint8_t>& png, std::string_view type,
                      std::span<const std::uint8_t> data) {
    const auto at = png_iend_offset(png);
    if (!at) return;
    const auto chunk = make_png_chunk(type, data);
    png.insert(png.begin() + static_cast<std::ptrdiff_t>(*at), chunk.begin(), chunk.end());
}

}  // namespace

std::vector<std::uint8_t> make_png_chunk(std::string_view type,
                                         std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> chunk;
    chunk.reserve(12 + data.size());
    append_be32(chunk, static_cast<std::uint32_t>(data.size()));
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), data.begin(), data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    // Starts at byte 4 because a chunk's CRC leaves out the length field. The fixed 4 in the count
    // means that type must have exactly four characters.
    crc = crc32_z(crc, chunk.data() + 4, 4 + data.size());
    append_be32(chunk, static_cast<std::uint32_t>(crc));
    return chunk;
}

std::vector<IfdEntry> build_exif_subifd_entries(const ExportMetadata& m, std::uint32_t width,
                                                std::uint32_t height) {
    std::vector<IfdEntry> list;
    if (m.exposure_time) list.push_back(unsigned_rational(0x829A, *m.exposure_time));
    if (m.f_number) list.push_back(unsigned_rational(0x829D, *m.f_number));
    if (m.iso) list.push_back(short_entry(0x8827, clamp_u16(*m.iso)));
    if (m.date_time) list.push_back(ascii_entry(0x9003, *m.date_time));
    if (m.exposure_bias) {
        const std::pair<std::int32_t, std::int32_t> p{clamp_i32(m.exposure_bias->num),
                                                      clamp_i32(m.exposure_bias->den)};
        list.push_back(srational_entry(0x9204, std::span(&p, 1)));
    }
    if (m.focal_length) list.push_back(unsigned_rational(0x920A, *m.focal_length));
    list.push_back(long_entry(0xA002, width));
    list.push_back(long_entry(0xA003, height));
    if (m.focal_length_35mm) list.push_back(short_entry(0xA405, clamp_u16(*m.focal_length_35mm)));
    if (m.lens_model) list.push_back(ascii_entry(0xA434, *m.lens_model));
    return list;
}

std::vector<std::uint8_t> build_exif_block(const ExportMetadata& m, const ExifOutputSize& size) {
    std::vector<IfdEntry> ifd0;
    if (m.make) ifd0.push_back(ascii_entry(0x010F, *m.make));
    if (m.model) ifd0.push_back(ascii_entry(0x0110, *m.model));
    ifd0.push_back(short_entry(0x0112, 1));
    // A dpi of 0 becomes 1, so the resolution written below is at least 1/1.
    const std::uint32_t dpi = std::clamp<std::uint32_t>(size.dpi, 1, 65535);
    const std::pair<std::uint32_t, std::uint32_t> res{dpi, 1};
    ifd0.push_back(rational_entry(0x011A, std::span(&res, 1)));
    ifd0.push_back(rational_entry(0x011B, std::span(&res, 1)));
    ifd0.push_back(short_entry(0x0128, 2));
    ifd0.push_back(ascii_entry(0x0131, "Tervix"));
    if (m.date_time) ifd0.push_back(ascii_entry(0x0132, *m.date_time));
    if (m.artist) ifd0.push_back(ascii_entry(0x013B, *m.artist));
    if (m.copyright) ifd0.push_back(ascii_entry(0x8298, *m.copyright));

    auto sub = build_exif_subifd_entries(m, size.width, size.height);
    const std::uint32_t n_without = static_cast<std::uint32_t>(ifd0.size());
    const std::uint32_t m_count = static_cast<std::uint32_t>(sub.size());
    // Offset of the sub-directory: 8 header bytes, a 2-byte entry count, 12 bytes for each of
    // n_without + 1 entries and a 4-byte link. The 12 for this entry itself is inside the 26, so
    // n_without must be taken before this push. With no optional field set, n_without is 5 and the
    // offset 86.
    ifd0.push_back(long_entry(0x8769, 12 * n_without + 26));
    // The value area follows the sub-directory, which adds 2 + 12 * m_count + 4 bytes: 5 and 2
    // entries give 60 + 24 + 32 = 116.
    const std::uint32_t base = 12 * n_without + 12 * m_count + 32;

    std::vector<std::uint8_t> area;
    const auto dir0 = write_ifd_block(std::move(ifd0), base, area);
    // Both calls get the same base and the same area, so the second directory's values share one
    // address range with the first's.
    const auto dir1 = write_ifd_block(std::move(sub), base, area);
    std::vector<std::uint8_t> block{'I', 'I', 42, 0, 8, 0, 0, 0};
    block.reserve(block.size() + dir0.size() + dir1.size() + area.size());
    block.insert(block.end(), dir0.begin(), dir0.end());
    block.insert(block.end(), dir1.begin(), dir1.end());
    block.insert(block.end(), area.begin(), area.end());
    return block;
}

void jpeg_insert_exif(std::vector<std::uint8_t>& jpeg, std::span<const std::uint8_t> block) {
    if (!has_jpeg_start_of_image(jpeg)) return;
    if (block.size() > kMaxJpegExifBlock) return;
    // The length field counts itself (2) and the six-byte prefix but not the marker. A 300-byte
    // block gives 308, stored as 0x01 0x34.
    const std::size_t len = block.size() + 8;
    std::vector<std::uint8_t> seg{0xFF,
                                  0xE1,
                                  static_cast<std::uint8_t>(len >> 8),
                                  static_cast<std::uint8_t>(len),
                                  'E',
                                  'x',
                                  'i',
                                  'f',
                                  0,
                                  0};
    seg.insert(seg.end(), block.begin(), block.end());
    jpeg.insert(jpeg.begin() + 2, seg.begin(), seg.end());
}

void jpeg_insert_xmp(std::vector<std::uint8_t>& jpeg, std::string_view packet) {
    if (!has_jpeg_start_of_image(jpeg)) return;
    if (packet.size() > kMaxJpegXmpPacket) return;
    std::size_t pos = 2;
    if (jpeg.size() >= 6) {
        while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] == 0xE1) {
            // Adds 2 for the marker, which the length leaves out: a segment at 2 with length 308
            // ends at 312. If one claims more bytes than the file has, the image is left as it
            // was.
            const std::size_t next = pos + 2 + ((std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3]);
            if (next > jpeg.size()) return;
            pos = next;
            if (pos + 4 > jpeg.size()) break;
        }
    }
    const std::size_t len = packet.size() + 31;
    std::vector<std::uint8_t> seg{0xFF, 0xE1, static_cast<std::uint8_t>(len >> 8),
                                  static_cast<std::uint8_t>(len)};
    seg.insert(seg.end(), kJpegXmpSignature.begin(), kJpegXmpSignature.end());
    seg.insert(seg.end(), packet.begin(), packet.end());
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(pos), seg.begin(), seg.end());
}

void png_insert_exif(std::vector<std::uint8_t>& png, std::span<const std::uint8_t> block) {
    png_insert_chunk(png, "eXIf", block);
}

void png_insert_xmp(std::vector<std::uint8_t>& png, std::string_view packet) {
    // The 17-character keyword is followed by five zero bytes: its terminator, the compression
    // flag and method, and the ends of an empty language tag and an empty translated keyword. The
    // explicit 22 keeps these zeros, at which a plain string literal would be cut.
    constexpr std::string_view kHeader{"XML:com.adobe.xmp\0\0\0\0\0", 22};
    std::vector<std::uint8_t> data(kHeader.begin(), kHeader.end());
    data.insert(data.end(), packet.begin(), packet.end());
    png_insert_chunk(png, "iTXt", data);
}

}  // namespace tervix::io
