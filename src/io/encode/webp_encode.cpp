/*
 * Turns a linear float picture into a lossy WebP file held in memory. The picture path reserves
 * memory, converts the pixels to sRGB bytes with alpha and passes them to the byte path. That one
 * checks its input, then sets up libwebp's configuration, picture and memory writer in turn, and
 * copies the encoded bytes out. The two guards release what libwebp allocated on every return,
 * early or late.
 */
#include "io/encode/webp_encode.h"

#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <webp/encode.h>

#include "io/codecs/lazy_libraries.h"
#include "io/encode/encode_8bit.h"
#include "io/encode/jpeg_encode.h"

namespace tervix::io {
namespace {

struct PictureGuard {
    WebPPicture* picture;
    ~PictureGuard() { WebPPictureFree(picture); }
};

struct WriterGuard {
    WebPMemoryWriter* writer;
    ~WriterGuard() { WebPMemoryWriterClear(writer); }
};

}  // namespace

EncodeResult encode_webp_rgba8(std::span<const std::uint8_t> rgba, std::uint32_t width,
                               std::uint32_t height, std::uint8_t quality) {
    if (!codec_library_loaded(CodecLibrary::Webp))
        return std::unexpected(ImageIoError::codec(codec_library_error(CodecLibrary::Webp)));
    // The limit also keeps the int casts below exact: the widest row is 16383 x 4 = 65532 bytes.
    if (width > kMaxWebpSide || height > kMaxWebpSide)
        return std::unexpected(ImageIoError::unsupported_detail(fmt::format(
            "a WebP of {} by {} pixels cannot be written; each side must be at most {} pixels",
            width, height, kMaxWebpSide)));
    if (rgba.size() < std::uint64_t{width} * height * 4)
        return std::unexpected(ImageIoError::codec("the RGBA buffer is smaller than the image"));
    WebPConfig config;
    // The 75 only fills the preset; the clamped quality replaces it before the configuration is
    // validated.
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75.0f))
        return std::unexpected(ImageIoError::codec("WebP configuration failed"));
    config.lossless = 0;
    config.alpha_compression = 1;
    config.quality = static_cast<float>(clamp_quality(quality));
    if (!WebPValidateConfig(&config))
        return std::unexpected(ImageIoError::codec("WebP configuration is invalid"));

    WebPPicture picture;
    if (!WebPPictureInit(&picture))
        return std::unexpected(ImageIoError::codec("WebP picture setup failed"));
    // Must be set before the import, which then keeps the pixels as ARGB instead of converting
    // them to YUV at once.
    picture.use_argb = 1;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    // Created only after the init succeeded, because freeing a picture whose pointers were never
    // set is undefined.
    PictureGuard picture_guard{&picture};
    if (!WebPPictureImportRGBA(&picture, rgba.data(), static_cast<int>(width) * 4))
        return std::unexpected(ImageIoError::codec("WebP picture import failed (out of memory)"));
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    WriterGuard writer_guard{&writer};
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    if (!WebPEncode(&config, &picture))
        return std::unexpected(ImageIoError::codec(
            fmt::format("WebP encoding failed (error {})", static_cast<int>(picture.error_code))));
    // The encoded bytes are kept only when the caller's allowance covers them.
    if (const auto headroom = engine::memory_headroom(); writer.size > headroom)
        return std::unexpected(ImageIoError(
            engine::MemoryError::not_enough("WebP encoded output", writer.size, headroom)));
    // The copy is built before the guards run, so writer.mem is still valid here.
    return std::vector<std::uint8_t>(writer.mem, writer.mem + writer.size);
}

EncodeResult encode_webp(const engine::RgbaImage& image, std::uint8_t quality) {
    // The reservation stays open until the function returns, so it spans both the conversion and
    // the encoding.
    auto scope = reserve_encoder_memory(image.width, image.height, 8, kImageEncodingLabel);
    if (!scope) return std::unexpected(std::move(scope.error()));
    if (image.width == 0 || image.height == 0) return std::unexpected(ImageIoError::unsupported());
    auto rgba = rgba_to_bytes_srgb(image, true);
    if (!rgba) return std::unexpected(ImageIoError(std::move(rgba.error())));
    return encode_webp_rgba8({rgba->data(), rgba->size()}, static_cast<std::uint32_t>(image.width),
                             static_cast<std::uint32_t>(image.height), quality);
}

}  // namespace tervix::io
