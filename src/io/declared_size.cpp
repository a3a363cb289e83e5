#include "io/declared_size.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/byte_view.h"
#include "io/tiff/tiff_dir.h"

namespace tervix::io {

namespace {

using base::ByteView;

// Markers before the frame header are walked at most this many times.
constexpr int kMaxJpegSegments = 4096;
// Chunks before a WebP's first picture chunk looked at.
constexpr int kMaxWebpChunks = 64;

std::optional<DeclaredPicture> jpeg_picture(std::span<const std::uint8_t> bytes) {
    const ByteView v{bytes, false};
    if (v.u8(0) != 0xFF || v.u8(1) != 0xD8) return std::nullopt;
    std::uint64_t pos = 2;
    for (int segment = 0; segment < kMaxJpegSegments; ++segment) {
        if (v.u8(pos) != 0xFF) return std::nullopt;
        while (v.u8(pos) == 0xFF) ++pos;  // fill bytes
        const auto marker = v.u8(pos);
        if (!marker) return std::nullopt;
        ++pos;
        // Markers without a length: TEM, RSTn, a second SOI.
        if (*marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD8)) continue;
        // The end, or a scan before any frame header.
        if (*marker == 0xD9 || *marker == 0xDA) return std::nullopt;
        const auto length = v.u16(pos);
        if (!length || *length < 2) return std::nullopt;
        const bool frame = *marker >= 0xC0 && *marker <= 0xCF && *marker != 0xC4 &&
                           *marker != 0xC8 && *marker != 0xCC;
        if (frame) {
            const auto height = v.u16(pos + 3);
            const auto width = v.u16(pos + 5);
            if (!height || !width) return std::nullopt;
            double ceiling = 0;  // arithmetic coding (C9..CF) and hierarchical frames (C5..C7)
            if (*marker <= 0xC2) ceiling = kJpegDctPixelsPerByte;
            if (*marker == 0xC3) ceiling = kJpegLosslessPixelsPerByte;
            return DeclaredPicture{"JPEG", *width, *height, ceiling};
        }
        pos += *length;
    }
    return std::nullopt;
}

// Samples per pixel of a PNG colour type, 0 for a type PNG does not define.
std::uint64_t png_channels(std::uint8_t colour_type) {
    switch (colour_type) {
        case 0:
        case 3:
            return 1;
        case 2:
            return 3;
        case 4:
            return 2;
        case 6:
            return 4;
        default:
            return 0;
    }
}

std::optional<DeclaredPicture> png_picture(std::span<const std::uint8_t> bytes) {
    const ByteView v{bytes, false};
    constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
    if (!v.matches(0, kSignature) || !v.matches(12, "IHDR")) return std::nullopt;
    const auto width = v.u32(16);
    const auto height = v.u32(20);
    const auto depth = v.u8(24);
    const auto colour = v.u8(25);
    if (!width || !height || !depth || !colour) return std::nullopt;
    const std::uint64_t bits = png_channels(*colour) * *depth;
    if (bits == 0) return std::nullopt;
    return DeclaredPicture{"PNG", *width, *height,
                           kDeflateBytesPerByte * 8.0 / static_cast<double>(bits)};
}

std::optional<DeclaredPicture> gif_picture(std::span<const std::uint8_t> bytes) {
    const ByteView v{bytes, true};
    if (!v.matches(0, "GIF87a") && !v.matches(0, "GIF89a")) return std::nullopt;
    const auto width = v.u16(6);
    const auto height = v.u16(8);
    if (!width || !height) return std::nullopt;
    // One byte per pixel of the logical screen, which the decode fills whole.
    return DeclaredPicture{"GIF", *width, *height, kLzwBytesPerByte};
}

// The size of a lossy ("VP8 ") frame whose payload starts at `at`.
std::optional<std::pair<std::uint64_t, std::uint64_t>> vp8_size(const ByteView& v,
                                                                std::uint64_t at) {
    if (v.u8(at + 3) != 0x9D || v.u8(at + 4) != 0x01 || v.u8(at + 5) != 0x2A) return std::nullopt;
    const auto width = v.u16(at + 6);
    const auto height = v.u16(at + 8);
    if (!width || !height) return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>{*width & 0x3FFF, *height & 0x3FFF};
}

std::optional<DeclaredPicture> webp_picture(std::span<const std::uint8_t> bytes) {
    const ByteView v{bytes, true};
    if (!v.matches(0, "RIFF") || !v.matches(8, "WEBP")) return std::nullopt;
    if (v.matches(12, "VP8 ")) {
        const auto size = vp8_size(v, 20);
        if (!size) return std::nullopt;
        return DeclaredPicture{"WebP", size->first, size->second, kWebpLossyPixelsPerByte};
    }
    if (v.matches(12, "VP8L")) {
        const auto bits = v.u32(21);
        if (v.u8(20) != 0x2F || !bits) return std::nullopt;
        return DeclaredPicture{"WebP", (*bits & 0x3FFF) + 1, ((*bits >> 14) & 0x3FFF) + 1, 0};
    }
    if (!v.matches(12, "VP8X")) return std::nullopt;
    const auto w0 = v.u16(24);
    const auto w1 = v.u8(26);
    const auto h0 = v.u16(27);
    const auto h1 = v.u8(29);
    const auto chunk_size = v.u32(16);
    if (!w0 || !w1 || !h0 || !h1 || !chunk_size) return std::nullopt;
    DeclaredPicture picture{"WebP", (std::uint64_t{*w1} << 16 | *w0) + 1,
                            (std::uint64_t{*h1} << 16 | *h0) + 1, 0};
    // The canvas carries the ceiling of the first picture chunk: lossy frames only.
    std::uint64_t pos = 20 + std::uint64_t{*chunk_size} + (*chunk_size & 1);
    for (int chunk = 0; chunk < kMaxWebpChunks && v.has(pos, 8); ++chunk) {
        if (v.matches(pos, "VP8 ")) {
            if (vp8_size(v, pos + 8)) picture.pixels_per_byte = kWebpLossyPixelsPerByte;
            return picture;
        }
        if (v.matches(pos, "VP8L") || v.matches(pos, "ANMF")) return picture;
        const auto size = v.u32(pos + 4);
        if (!size) break;
        pos += 8 + std::uint64_t{*size} + (*size & 1);
    }
    return picture;
}

// Pixels per byte of a TIFF compression for pictures of `bits` bits a pixel; 0: no ceiling.
double tiff_ceiling(std::uint32_t compression, double bits) {
    const double pixels_per_raw_byte = 8.0 / bits;
    switch (compression) {
        case 1:
            return pixels_per_raw_byte;
        case 32773:
            return kPackBitsBytesPerByte * pixels_per_raw_byte;
        case 5:
            return kLzwBytesPerByte * pixels_per_raw_byte;
        case 8:
        case 32946:
            return kDeflateBytesPerByte * pixels_per_raw_byte;
        case 6:
        case 7:
            return kJpegDctPixelsPerByte;
        default:
            return 0;
    }
}

std::optional<DeclaredPicture> tiff_picture(std::span<const std::uint8_t> bytes) {
    const auto order = base::tiff_byte_order(bytes);
    if (!order) return std::nullopt;
    const ByteView v{bytes, *order};
    if (v.u16(2) != 42) return std::nullopt;  // BigTIFF (43) sets no ceiling here
    const auto offset = v.u32(4);
    if (!offset) return std::nullopt;
    const auto ifd = read_tiff_ifd(v, *offset);
    if (!ifd) return std::nullopt;
    const auto width = tag_number(v, *ifd, 256);
    const auto height = tag_number(v, *ifd, 257);
    if (!width || !height) return std::nullopt;
    const double samples = std::max(1.0, tag_number(v, *ifd, 277).value_or(1));
    const double depth = std::max(1.0, tag_number(v, *ifd, 258).value_or(1));
    const std::uint32_t compression = saturating_u32(tag_number(v, *ifd, 259).value_or(1));
    return DeclaredPicture{"TIFF", saturating_u32(*width), saturating_u32(*height),
                           tiff_ceiling(compression, samples * depth)};
}

}  // namespace

std::optional<DeclaredPicture> declared_picture(std::span<const std::uint8_t> head) {
    for (auto* reader : {&jpeg_picture, &png_picture, &gif_picture, &webp_picture, &tiff_picture}) {
        if (auto picture = reader(head)) return picture;
    }
    return std::nullopt;
}

std::optional<ImageIoError> impossible_size_refusal(std::span<const std::uint8_t> head,
                                                    std::uint64_t file_size) {
    const auto picture = declared_picture(head);
    if (!picture || picture->pixels_per_byte <= 0) return std::nullopt;
    const double pixels =
        static_cast<double>(picture->width) * static_cast<double>(picture->height);
    const double most = static_cast<double>(file_size) * picture->pixels_per_byte;
    if (pixels <= most * kCutShortAllowance) return std::nullopt;
    return ImageIoError::unsupported_detail(fmt::format(
        "the {} file claims a {} x {} picture in only {} bytes, far too few to hold it; it is "
        "damaged or not a real photograph",
        picture->format, picture->width, picture->height, file_size));
}

}  // namespace tervix::io
