#include "io/declared_size.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/byte_view.h"
#include "io/color/heif_color.h"
#include "io/tiff/tiff_dir.h"

namespace tervix::io {

namespace {

using base::ByteView;

// Markers before the frame header are walked at most this many times.
constexpr int kMaxJpegSegments = 4096;
// Chunks before a WebP's first picture chunk looked at.
constexpr int kMaxWebpChunks = 64;
// Entries of a BigTIFF's first directory read at most.
constexpr std::uint64_t kMaxBigTiffEntries = 4096;

// The fewest bits a one-dimensional (Modified Huffman) fax row of `width` pixels takes: a makeup
// code of at most 2560 pixels costs at least 12 bits, and every row ends its runs with a
// terminating code of at least 4.
double fax_row_bits(std::uint64_t width) {
    return 12.0 * static_cast<double>(width / 2560) + 4.0;
}
// Two-dimensional fax rows (T.4 two-dimensional, T.6) cost at least one bit each: a row coded
// against the one above it in a single vertical code.
constexpr double kFax2dRowsPerByte = 8;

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

// The fields of a TIFF's first directory the ceiling needs.
struct TiffFields {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double samples = 1;
    double depth = 1;
    std::uint32_t compression = 1;
    std::uint32_t group3_options = 0;
};

// Pixels per byte of a TIFF compression for the directory's pictures; 0: no ceiling.
double tiff_ceiling(const TiffFields& f) {
    const double pixels_per_raw_byte = 8.0 / (f.samples * f.depth);
    const double width = static_cast<double>(f.width);
    switch (f.compression) {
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
        case 2:
            // Modified Huffman rows start on a byte.
            return width * std::min(1.0, 8.0 / fax_row_bits(f.width));
        case 3:
            // Two-dimensional rows may be a single code; one-dimensional ones code their runs.
            if (f.group3_options & 1) return width * kFax2dRowsPerByte;
            return width * 8.0 / fax_row_bits(f.width);
        case 4:
            return width * kFax2dRowsPerByte;
        default:
            return 0;
    }
}

// A BigTIFF directory's entry value as a number: the first element of a short, long or long8
// entry whose value is stored in the entry itself; none otherwise.
std::optional<std::uint64_t> bigtiff_value(const ByteView& v, std::uint64_t entry) {
    const auto type = v.u16(entry + 2);
    const auto count = v.u64(entry + 4);
    if (!type || !count || *count == 0) return std::nullopt;
    if (*type == 3 && *count <= 4) return v.u16(entry + 12);
    if (*type == 4 && *count <= 2) return v.u32(entry + 12);
    if (*type == 16 && *count == 1) return v.u64(entry + 12);
    return std::nullopt;
}

// The fields of a BigTIFF's first directory (20-byte entries after an 8-byte count).
std::optional<TiffFields> bigtiff_fields(const ByteView& v) {
    if (v.u16(4) != 8) return std::nullopt;  // the offsets' size
    const auto offset = v.u64(8);
    if (!offset) return std::nullopt;
    const auto count = v.u64(*offset);
    if (!count || *count == 0 || *count > kMaxBigTiffEntries) return std::nullopt;
    TiffFields f;
    std::optional<std::uint64_t> width, height;
    for (std::uint64_t i = 0; i < *count; ++i) {
        const std::uint64_t entry = *offset + 8 + 20 * i;
        const auto tag = v.u16(entry);
        if (!tag) return std::nullopt;
        const auto value = bigtiff_value(v, entry);
        if (!value) continue;
        switch (*tag) {
            case 256:
                width = value;
                break;
            case 257:
                height = value;
                break;
            case 258:
                f.depth = std::max<double>(1, static_cast<double>(*value));
                break;
            case 259:
                f.compression = static_cast<std::uint32_t>(std::min<std::uint64_t>(*value, UINT32_MAX));
                break;
            case 277:
                f.samples = std::max<double>(1, static_cast<double>(*value));
                break;
            case 292:
                f.group3_options = static_cast<std::uint32_t>(*value);
                break;
            default:
                break;
        }
    }
    if (!width || !height) return std::nullopt;
    f.width = std::min<std::uint64_t>(*width, UINT32_MAX);
    f.height = std::min<std::uint64_t>(*height, UINT32_MAX);
    return f;
}

std::optional<TiffFields> classic_tiff_fields(const ByteView& v) {
    const auto offset = v.u32(4);
    if (!offset) return std::nullopt;
    const auto ifd = read_tiff_ifd(v, *offset);
    if (!ifd) return std::nullopt;
    const auto width = tag_number(v, *ifd, 256);
    const auto height = tag_number(v, *ifd, 257);
    if (!width || !height) return std::nullopt;
    TiffFields f;
    f.width = saturating_u32(*width);
    f.height = saturating_u32(*height);
    f.samples = std::max(1.0, tag_number(v, *ifd, 277).value_or(1));
    f.depth = std::max(1.0, tag_number(v, *ifd, 258).value_or(1));
    f.compression = saturating_u32(tag_number(v, *ifd, 259).value_or(1));
    f.group3_options = saturating_u32(tag_number(v, *ifd, 292).value_or(0));
    return f;
}

std::optional<DeclaredPicture> tiff_picture(std::span<const std::uint8_t> bytes) {
    const auto order = base::tiff_byte_order(bytes);
    if (!order) return std::nullopt;
    const ByteView v{bytes, *order};
    const auto version = v.u16(2);
    std::optional<TiffFields> fields;
    if (version == 42) fields = classic_tiff_fields(v);
    if (version == 43) fields = bigtiff_fields(v);
    if (!fields) return std::nullopt;
    return DeclaredPicture{"TIFF", fields->width, fields->height, tiff_ceiling(*fields)};
}

// The primary item's image spatial extent ("ispe": version and flags, then width and height as
// 32-bit big-endian numbers); HEVC codes a flat picture in next to nothing, so HEIF sets no
// ceiling.
std::optional<DeclaredPicture> heif_picture(std::span<const std::uint8_t> bytes) {
    if (!is_heif_file(bytes)) return std::nullopt;
    const auto meta = find_heif_meta(bytes);
    if (!meta || !*meta) return std::nullopt;
    const auto properties = heif_primary_properties(**meta);
    if (!properties) return std::nullopt;
    for (const HeifBox& property : *properties) {
        if (property.type != "ispe") continue;
        const ByteView v{property.payload, false};
        const auto width = v.u32(4);
        const auto height = v.u32(8);
        if (!width || !height || *width == 0 || *height == 0) return std::nullopt;
        return DeclaredPicture{"HEIF", *width, *height, 0};
    }
    return std::nullopt;
}

}  // namespace

std::optional<DeclaredPicture> declared_picture(std::span<const std::uint8_t> head) {
    for (auto* reader :
         {&jpeg_picture, &png_picture, &gif_picture, &webp_picture, &tiff_picture, &heif_picture}) {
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
