/*
 * Writes a print resolution into already encoded PNG, JPEG and WebP bytes without re-encoding the
 * image. resolve_dpi turns an optional request into a whole number, and each setter walks its
 * container's chunks or segments to find where the value belongs. A setter edits only after its
 * checks have passed, so a structure it rejects leaves the buffer as it was, and the caller gets
 * no signal of that.
 */
#include "io/metadata/resolution.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include <webp/decode.h>

#include "base/byte_view.h"
#include "io/codecs/codec_jpeg.h"
#include "io/codecs/codec_png.h"
#include "io/codecs/lazy_libraries.h"
#include "io/metadata/metadata_embed.h"

namespace tervix::io {
namespace {

// Zero becomes 1, so a stored density is never zero.
std::uint32_t limit_dpi(std::uint32_t dpi) {
    return std::clamp<std::uint32_t>(dpi, 1, 65535);
}

void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Appends the low bytes of v, lowest first; bytes must not exceed 4, or the shift would reach the
// width of v.
void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// PNG stores pixels per metre, so dpi is divided by 0.0254 and rounded: 300 dpi gives 11811. Both
// axes get the same value, and the final byte 1 names the metre as unit.
std::vector<std::uint8_t> phys_chunk(std::uint32_t dpi) {
    const double ppm_d = std::round(static_cast<double>(limit_dpi(dpi)) / 0.0254);
    const auto ppm = static_cast<std::uint32_t>(std::min(ppm_d, 4294967295.0));
    std::uint8_t data[9];
    store_be32(data, ppm);
    store_be32(data + 4, ppm);
    data[8] = 1;
    return make_png_chunk("pHYs", data);
}

// The 66-byte little-endian TIFF block holding XResolution, YResolution and ResolutionUnit.
std::vector<std::uint8_t> webp_resolution_block(std::uint32_t dpi) {
    const std::uint32_t d = limit_dpi(dpi);
    std::vector<std::uint8_t> b{'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0};
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        put_le(b, tag, 2);
        put_le(b, type, 2);
        put_le(b, 1, 4);
        put_le(b, value, 4);
    };
    // The rationals follow the directory: 8 header bytes, 2 for the count, three 12-byte entries
    // and 4 for the next-directory offset make 50, and the second lies 8 bytes on at 58. Adding an
    // entry moves both offsets.
    entry(282, 5, 50);
    entry(283, 5, 58);
    // Unit 2 is the inch. The SHORT may be written as four bytes because little-endian order puts
    // its value first and zeros after it.
    entry(296, 3, 2);
    put_le(b, 0, 4);
    for (int i = 0; i < 2; ++i) {
        put_le(b, d, 4);
        put_le(b, 1, 4);
    }
    return b;
}

// Views into the source buffer, valid only while that buffer is neither resized nor replaced.
struct RiffChunk {
    std::string_view fourcc;
    std::span<const std::uint8_t> payload;
};

void put_chunk(std::vector<std::uint8_t>& out, std::string_view fourcc,
               std::span<const std::uint8_t> payload) {
    out.insert(out.end(), fourcc.begin(), fourcc.end());
    put_le(out, static_cast<std::uint32_t>(payload.size()), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    // RIFF pads odd payloads to an even length, and the size field does not count the pad byte.
    if (payload.size() & 1) out.push_back(0);
}

}  // namespace

// A missing, infinite or NaN request takes the default. Others are rounded before clamping, so
// 299.5 gives 300 and 0.3 gives 1.
std::uint32_t resolve_dpi(std::optional<double> dpi) {
    double v = kDefaultDpi;
    if (dpi && std::isfinite(*dpi)) v = std::round(*dpi);
    return static_cast<std::uint32_t>(std::clamp(v, 1.0, 65535.0));
}

void set_png_dpi(std::vector<std::uint8_t>& png, std::uint32_t dpi) {
    if (!is_png_signature(png) || png.size() < 20) return;
    const base::ByteView be{png, false};
    std::optional<std::uint64_t> insert_at;
    std::uint64_t pos = 8;
    while (true) {
        const bool has_header = be.has(pos, 8);
        // pHYs has to precede the image data, so reaching IDAT, IEND or the end of the chunks
        // means there is none to update. The new one then goes right after IHDR, if that was seen.
        if (!has_header || be.matches(pos + 4, "IDAT") || be.matches(pos + 4, "IEND")) {
            if (!insert_at) return;
            const auto chunk = phys_chunk(dpi);
            png.insert(png.begin() + static_cast<std::ptrdiff_t>(*insert_at), chunk.begin(),
                       chunk.end());
            return;
        }
        const std::uint64_t len = *be.u32(pos);
        // The 12 bytes are length, type and CRC around the payload.
        if (!be.has(pos, 12 + len)) return;
        if (be.matches(pos + 4, "IHDR")) {
            if (len != 13) return;
            insert_at = pos + 12 + len;
        } else if (be.matches(pos + 4, "pHYs")) {
            // With a 9-byte payload the old and new chunks have equal size, so the copy overwrites
            // it, CRC included, and moves nothing.
            if (len != 9) return;
            const auto chunk = phys_chunk(dpi);
            std::copy(chunk.begin(), chunk.end(), png.begin() + static_cast<std::ptrdiff_t>(pos));
            return;
        }
        pos += 12 + len;
    }
}

void set_jpeg_dpi(std::vector<std::uint8_t>& jpeg, std::uint32_t dpi) {
    if (jpeg.size() < 4 || !has_jpeg_start_of_image(jpeg)) return;
    const std::uint16_t density =
        dpi == 0 ? 1 : static_cast<std::uint16_t>(std::min<std::uint32_t>(dpi, 65535));
    const auto hi = static_cast<std::uint8_t>(density >> 8);
    const auto lo = static_cast<std::uint8_t>(density);
    std::size_t pos = 2;
    while (pos < jpeg.size() && jpeg[pos] == 0xFF) {
        std::size_t m = pos + 1;
        while (m < jpeg.size() && jpeg[m] == 0xFF) ++m;  // fill bytes
        if (m >= jpeg.size()) return;
        const std::uint8_t marker = jpeg[m];
        if (marker == 0x00 || marker == 0xD8) return;
        // Start of scan or end of image closes the header segments; with no JFIF segment found,
        // one is inserted below.
        if (marker == 0xD9 || marker == 0xDA) break;
        // TEM and the restart markers stand alone, with no length field to skip.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            if (m + 1 + 2 > jpeg.size()) break;
            pos = m + 1;
            continue;
        }
        if (m + 3 > jpeg.size()) return;
        const std::size_t len = (std::size_t{jpeg[m + 1]} << 8) | jpeg[m + 2];
        const std::size_t seg = m + 1;  // start of the length field
        if (len < 2 || seg + len > jpeg.size()) return;
        // The length counts its own two bytes, so at least 16 puts all the density bytes written
        // below inside the segment.
        if (marker == 0xE0 && len >= 16 && std::memcmp(jpeg.data() + seg + 2, "JFIF\0", 5) == 0) {
            // length(2) "JFIF\0"(5) version(2) units(1) Xdensity(2) Ydensity(2)
            jpeg[seg + 9] = 1;
            jpeg[seg + 10] = hi;
            jpeg[seg + 11] = lo;
            jpeg[seg + 12] = hi;
            jpeg[seg + 13] = lo;
            return;
        }
        if (seg + len + 2 > jpeg.size()) break;
        pos = seg + len;
    }
    // JFIF must directly follow the start-of-image marker, hence the insertion at byte 2. The
    // segment has length 16, version 1.02, unit 1 for dots per inch and no thumbnail; 300 dpi is
    // stored as 0x01 0x2C.
    const std::uint8_t app0[18] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00,
                                   0x01, 0x02, 0x01, hi,   lo,  hi,  lo,  0,   0};
    jpeg.insert(jpeg.begin() + 2, app0, app0 + 18);
}

void set_webp_dpi(std::vector<std::uint8_t>& webp, std::uint32_t dpi, std::uint32_t width,
                  std::uint32_t height) {
    const base::ByteView le{webp, true};
    if (webp.size() < 20 || !le.matches(0, "RIFF") || !le.matches(8, "WEBP")) return;
    // The RIFF size leaves out its first 8 bytes; a file with trailing or missing data is not
    // touched.
    if (std::uint64_t{*le.u32(4)} + 8 != webp.size()) return;
    if (width < 1 || width > kMaxWebpCanvasSide || height < 1 || height > kMaxWebpCanvasSide)
        return;

    std::vector<RiffChunk> chunks;
    std::uint64_t pos = 12;
    while (pos < webp.size()) {
        if (!le.has(pos, 8)) return;
        const std::uint64_t size = *le.u32(pos + 4);
        if (!le.has(pos + 8, size)) return;
        const RiffChunk c{std::string_view(reinterpret_cast<const char*>(webp.data() + pos), 4),
                          std::span<const std::uint8_t>(webp).subspan(pos + 8, size)};
        // Steps over the pad byte as well: a 5-byte payload advances 14.
        pos += 8 + size + (size & 1);
        if (pos > webp.size()) return;
        // Old EXIF chunks are dropped whole, since the new block takes their place.
        if (c.fourcc != "EXIF") chunks.push_back(c);
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // VP8X is accepted only as the first chunk and with its fixed 10-byte payload.
        if (chunks[i].fourcc != "VP8X") continue;
        if (i != 0 || chunks[i].payload.size() != 10) return;
    }
    const bool extended = !chunks.empty() && chunks[0].fourcc == "VP8X";
    if (!extended) {
        // A simple file has no canvas header to keep, so the caller's size must match the
        // bitstream before one is built from it. Without the loaded library that cannot be
        // checked, and the file stays unchanged.
        if (!codec_library_loaded(CodecLibrary::Webp)) return;
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(webp.data(), webp.size(), &features) != VP8_STATUS_OK) return;
        if (static_cast<std::uint32_t>(features.width) != width ||
            static_cast<std::uint32_t>(features.height) != height)
            return;
    }

    std::vector<std::uint8_t> out{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    if (extended) {
        std::vector<std::uint8_t> vp8x(chunks[0].payload.begin(), chunks[0].payload.end());
        // Sets the EXIF flag and keeps the other flags and the stored canvas size.
        vp8x[0] |= 0x08;
        put_chunk(out, "VP8X", vp8x);
    } else {
        std::uint8_t flags = 0x08;
        for (const auto& c : chunks)
            if (c.fourcc == "VP8L" && c.payload.size() >= 5 && (c.payload[4] & 0x10)) flags |= 0x10;
        std::vector<std::uint8_t> vp8x{flags, 0, 0, 0};
        // The canvas fields hold the size minus one in 24 bits: 1024 is stored as FF 03 00.
        put_le(vp8x, width - 1, 3);
        put_le(vp8x, height - 1, 3);
        put_chunk(out, "VP8X", vp8x);
    }
    for (std::size_t i = extended ? 1 : 0; i < chunks.size(); ++i)
        put_chunk(out, chunks[i].fourcc, chunks[i].payload);
    put_chunk(out, "EXIF", webp_resolution_block(dpi));
    // The total is known only now, so it replaces the zeros written at bytes 4 to 7.
    const auto riff_size = static_cast<std::uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(riff_size >> (8 * i));
    // Must stay last, because the chunks copied above still point into the old buffer.
    webp = std::move(out);
}

}  // namespace tervix::io
