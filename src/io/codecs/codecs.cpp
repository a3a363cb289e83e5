#include "io/codecs/codecs.h"

#include <cstring>

namespace tervix::io {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> magic,
                 std::size_t at = 0) {
    if (bytes.size() < at + magic.size()) return false;
    return std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

ImageFormat guess_format(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return ImageFormat::Png;
    if (starts_with(bytes, {0xFF, 0xD8, 0xFF})) return ImageFormat::Jpeg;
    if (starts_with(bytes, {'G', 'I', 'F', '8', '7', 'a'}) ||
        starts_with(bytes, {'G', 'I', 'F', '8', '9', 'a'})) {
        return ImageFormat::Gif;
    }
    if (starts_with(bytes, {'R', 'I', 'F', 'F'}) && starts_with(bytes, {'W', 'E', 'B', 'P'}, 8)) {
        return ImageFormat::WebP;
    }
    if (starts_with(bytes, {'I', 'I', 42, 0}) || starts_with(bytes, {'M', 'M', 0, 42}) ||
        starts_with(bytes, {'I', 'I', 43, 0}) || starts_with(bytes, {'M', 'M', 0, 43})) {
        return ImageFormat::Tiff;
    }
    if (starts_with(bytes, {0x76, 0x2F, 0x31, 0x01})) return ImageFormat::OpenExr;
    return ImageFormat::Unknown;
}

namespace {

using Opener = std::expected<std::unique_ptr<CodecDecoder>, CodecOpenError> (*)(
    std::span<const std::uint8_t>, std::uint64_t);

Opener opener_of(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
            return open_png_codec;
        case ImageFormat::Jpeg:
            return open_jpeg_codec;
        case ImageFormat::Gif:
            return open_gif_codec;
        case ImageFormat::WebP:
            return open_webp_codec;
        case ImageFormat::Tiff:
            return open_tiff_codec;
        default:
            return nullptr;
    }
}

}  // namespace

std::expected<std::unique_ptr<CodecDecoder>, CodecOpenError> open_codec(
    std::span<const std::uint8_t> bytes, ImageFormat format, std::uint64_t limit,
    CodecPurpose purpose) {
    const Opener open = opener_of(format);
    if (!open)
        return std::unexpected(CodecOpenError{false, "The image format could not be determined"});
    auto decoder = open(bytes, limit);
    if (decoder && purpose == CodecPurpose::Decode && (*decoder)->header().total_bytes() > limit) {
        return std::unexpected(over_limit_error());
    }
    return decoder;
}

}  // namespace tervix::io
