#pragma once
// The image codecs behind the general decode: PNG, JPEG, GIF, WebP and TIFF recognised from the
// content, each opened over bytes in memory under an allocation limit. A decoder reports the
// picture's size and sample layout, the embedded ICC profile and decodes the first image into a
// caller's buffer (16-bit samples in machine byte order).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tervix::io {

// The format guess; the numbers are what guess_image_format reports (255: not recognised).
enum class ImageFormat : std::uint8_t {
    Png = 0,
    Jpeg = 1,
    Gif = 2,
    WebP = 3,
    Tiff = 4,
    OpenExr = 5,
    Unknown = 255
};

// The format from the first bytes.
ImageFormat guess_format(std::span<const std::uint8_t> bytes);

// Sample layout of a decoded image: channels 1 (grey), 2 (grey + alpha), 3 (RGB) or 4 (RGBA);
// bytes per channel 1, 2 or 4 (4: 32-bit float, RGB and RGBA only).
struct CodecHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 0;
    std::uint8_t bytes_per_channel = 0;
    std::uint64_t total_bytes() const {
        return std::uint64_t{width} * height * channels * bytes_per_channel;
    }
};

// Why a decoder could not be opened: the allocation limit, or the codec's own message.
struct CodecOpenError {
    bool over_limit = false;
    std::string message;
};

class CodecDecoder {
public:
    virtual ~CodecDecoder() = default;
    const CodecHeader& header() const { return header_; }
    // Raises or lowers the allocation limit for the decode; false when the codec refuses.
    virtual bool set_limit(std::uint64_t bytes) {
        limit_ = bytes;
        return true;
    }
    // The embedded ICC profile (none when absent), or the codec's error text.
    virtual std::expected<std::optional<std::vector<std::uint8_t>>, std::string> icc_profile() = 0;
    // Decodes the first image into out (exactly header().total_bytes() bytes), rows top to bottom
    // in storage order; the codec's error text on failure.
    virtual std::expected<void, std::string> decode(std::span<std::uint8_t> out) = 0;

protected:
    CodecHeader header_;
    std::uint64_t limit_ = 0;
};

// What a decoder is opened for: decoding pixels (whose sample bytes must fit the limit), or only
// reading the embedded profile (the limit then bounds the codec's own metadata allocations).
enum class CodecPurpose : std::uint8_t { Decode, ProfileOnly };

// Opens a decoder for the bytes (which must outlive it) with an allocation limit.
std::expected<std::unique_ptr<CodecDecoder>, CodecOpenError> open_codec(
    std::span<const std::uint8_t> bytes, ImageFormat format, std::uint64_t limit,
    CodecPurpose purpose = CodecPurpose::Decode);

// Per-format openers.
std::expected<std::unique_ptr<CodecDecoder>, CodecOpenError> open_jpeg_codec(
    std::span<const std::uint8_t> bytes, std::uint64_t limit);
std::expected<std::unique_ptr<CodecDecoder>, CodecOpenError> open_png_codec(
    std::span<const std::uint8_t> bytes, std::uint64_t limit);
std::expected<std::unique_ptr<CodecDecoder>, CodecOpenError> open_gif_codec(
    std::span<const std::uint8_t> bytes, std::uint64_t limit);
std::expected<std::unique_ptr<CodecDecoder>, CodecOpenError> open_webp_codec(
    std::span<const std::uint8_t> bytes, std::uint64_t limit);
std::expected<std::unique_ptr<CodecDecoder>, CodecOpenError> open_tiff_codec(
    std::span<const std::uint8_t> bytes, std::uint64_t limit);

// Makes a decoder of the given type over the bytes and opens it (Decoder::open(limit)).
template <class Decoder>
std::expected<std::unique_ptr<CodecDecoder>, CodecOpenError> make_codec(
    std::span<const std::uint8_t> bytes, std::uint64_t limit) {
    auto decoder = std::make_unique<Decoder>(bytes);
    if (auto opened = decoder->open(limit); !opened)
        return std::unexpected(std::move(opened.error()));
    return decoder;
}

// The refusal every codec gives when the picture's samples exceed the allocation limit.
inline CodecOpenError over_limit_error() {
    return {true, "memory limit exceeded"};
}

}  // namespace tervix::io
