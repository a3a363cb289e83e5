/*
 * Writes RGBA, RGB and grey samples as PNG files in memory and reads grey masks back. The float
 * encoders go through encode_image, which reserves memory, converts the picture and hands packed
 * bytes to encode_png; ready samples and masks enter at encode_png directly. That checks the
 * length and calls write_png. A PngJob carries the input, the output and the first failure message
 * between libpng's callbacks and the calling functions. libpng reports errors by a long jump, so
 * write_png and read_mask leave their buffers in the caller's frame and return false, and the
 * caller builds the error.
 */
#include "io/encode/png_encode.h"

#include <csetjmp>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <png.h>

#include "io/codecs/lazy_libraries.h"
#include "io/color/srgb_profile.h"
#include "io/encode/encode_8bit.h"
#include "io/encode/encoder_buffers.h"

namespace tervix::io {
namespace {

// State shared with libpng's callbacks. Failures jump back with a message.
struct PngJob {
    EncodedBuffer out;
    std::span<const std::uint8_t> in;  // decoding
    std::size_t read_pos = 0;
    std::string failure;
    bool reserved = false;  // a "mask decoding" scope is open and must be left
    // A mask refused for its size or channels, as width and height: worded by the caller, so no
    // string is built in the frame that calls setjmp.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> refused_size;
};

// A libpng error handler must not return, so this one jumps back to the active setjmp. Only the
// first message is kept: on_write stores the reason of a refused write before it raises its
// generic "write failed", and that reason survives.
void png_job_error(png_structp png, png_const_charp message) {
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    if (job->failure.empty()) job->failure = message;
    png_longjmp(png, 1);
}

// Warnings are dropped; without a handler libpng would print them to stderr.
void png_job_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (auto written = job->out.write_all({data, length}); !written) {
        job->failure = written.error().message;
        png_error(png, "write failed");
    }
}

// Empty but needed: given no flush function, libpng falls back to its own, which treats the io
// pointer as a FILE, and here that pointer is a PngJob.
void on_flush(png_structp) {}

void on_read(png_structp png, png_bytep data, png_size_t length) {
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    // read_pos never passes the end, so the subtraction cannot wrap, whereas read_pos + length
    // could.
    if (job->in.size() - job->read_pos < length) png_error(png, "unexpected end of the PNG data");
    std::memcpy(data, job->in.data() + job->read_pos, length);
    job->read_pos += length;
}

std::uint32_t samples_per_pixel(PngColor color) {
    return color == PngColor::Gray ? 1 : color == PngColor::Rgb ? 3 : 4;
}

// libpng's part; only plain objects live across setjmp.
bool write_png(PngJob& job, const std::uint8_t* samples, std::uint32_t width, std::uint32_t height,
               PngColor color, int depth, bool with_profile, png_bytep* rows) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, png_job_error, png_job_warning);
    if (png == nullptr) {
        job.failure = "cannot create the PNG encoder";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Set before any call that writes; an error raised later lands here with a non-zero value, so
    // both structs are freed in one place.
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        if (job.failure.empty()) job.failure = "cannot create the PNG encoder";
        return false;
    }
    png_set_write_fn(png, &job, on_write, on_flush);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, width, height, depth, static_cast<int>(color), PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (with_profile) {
        const auto profile = srgb_icc_profile();
        png_set_iCCP(png, info, "sRGB", PNG_COMPRESSION_TYPE_BASE, profile.data(),
                     static_cast<png_uint_32>(profile.size()));
    }
    png_write_info(png, info);
    if (depth == 16) png_set_swap(png);  // native little-endian samples, stored big-endian
    const std::size_t stride = std::size_t{width} * samples_per_pixel(color) * (depth / 8);
    // libpng's row pointers are not const, but writing copies each row before transforming it, so
    // the caller's samples stay unchanged. For 16-bit RGBA at a width of 10, stride is 10 x 4 x 2
    // = 80 bytes and row 3 starts at byte 240.
    for (std::uint32_t y = 0; y < height; ++y)
        rows[y] = const_cast<png_bytep>(samples + y * stride);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

EncodeResult encode_png(std::span<const std::uint8_t> samples, std::uint32_t width,
                        std::uint32_t height, PngColor color, std::uint8_t depth,
                        bool with_profile) {
    if (!codec_library_loaded(CodecLibrary::Png))
        return std::unexpected(ImageIoError::codec(codec_library_error(CodecLibrary::Png)));
    // Counted in 64 bits and required exactly, since write_png derives row addresses from the
    // sides alone and would read past a shorter buffer.
    const std::uint64_t expected =
        std::uint64_t{width} * height * samples_per_pixel(color) * (depth / 8);
    if (samples.size() != expected)
        return std::unexpected(ImageIoError::codec(
            fmt::format("the sample buffer holds {} bytes where {} by {} pixels need {}",
                        samples.size(), width, height, expected)));
    PngJob job;
    std::vector<png_bytep> rows(height);
    if (!write_png(job, samples.data(), width, height, color, depth, with_profile, rows.data()))
        return std::unexpected(ImageIoError::codec(job.failure));
    return job.out.to_vector();
}

// The common frame of the float encoders: reserve, convert, encode.
template <class Convert>
EncodeResult encode_image(const engine::RgbaImage& image, std::uint64_t factor, Convert convert,
                          std::uint8_t depth, bool with_profile) {
    // The scope stays open until the file is encoded, so it covers conversion and compression
    // alike: 1,000 x 1,000 pixels at a factor of 22 reserve 22,000,000 + 65,536 bytes.
    auto scope = reserve_encoder_memory(image.width, image.height, factor, kImageEncodingLabel);
    if (!scope) return std::unexpected(std::move(scope.error()));
    auto samples = convert(image);
    if (!samples) return std::unexpected(ImageIoError(std::move(samples.error())));
    return encode_png({samples->data(), samples->size()}, static_cast<std::uint32_t>(image.width),
                      static_cast<std::uint32_t>(image.height), PngColor::Rgba, depth,
                      with_profile);
}

}  // namespace

EncodeResult encode_png_bytes(std::span<const std::uint8_t> samples, std::uint32_t width,
                              std::uint32_t height, PngColor color, std::uint8_t bit_depth) {
    return encode_png(samples, width, height, color, bit_depth, true);
}

EncodeResult encode_png8(const engine::RgbaImage& image) {
    return encode_image(
        image, 22, [](const engine::RgbaImage& im) { return rgba_to_bytes_srgb(im, true); }, 8,
        true);
}

EncodeResult encode_png16(const engine::RgbaImage& image) {
    return encode_image(
        image, 48,
        [](const engine::RgbaImage& im) {
            return rgba_to_samples16(im, Sample16Curve::Srgb, true);
        },
        16, true);
}

EncodeResult encode_png8_display(const engine::RgbaImage& image) {
    return encode_image(
        image, 48, [](const engine::RgbaImage& im) { return rgba_to_display_bytes(im); }, 8, false);
}

EncodeResult encode_png16_display(const engine::RgbaImage& image) {
    return encode_image(
        image, 48,
        [](const engine::RgbaImage& im) {
            return rgba_to_samples16(im, Sample16Curve::Linear, true);
        },
        16, false);
}

EncodeResult encode_mask_png(std::span<const std::uint8_t> bytes, std::uint32_t width,
                             std::uint32_t height) {
    if (bytes.size() != std::uint64_t{width} * height)
        return std::unexpected(ImageIoError::unsupported_detail("one byte a pixel expected"));
    auto scope = engine::reserve_memory_scoped(bytes.size() + kEncoderSlackBytes, "mask encoding");
    if (!scope) return std::unexpected(ImageIoError(std::move(scope.error())));
    return encode_png(bytes, width, height, PngColor::Gray, 8, false);
}

namespace {

// False leaves the reason in one of three places: refusal for memory, job.refused_size for size or
// channels, job.failure for libpng's errors. mask and rows belong to the caller, so a jump out of
// libpng skips no destructor of theirs.
bool read_mask(PngJob& job, DecodedMask& mask, std::vector<png_bytep>& rows,
               std::optional<ImageIoError>& refusal) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, png_job_error, png_job_warning);
    if (png == nullptr) {
        job.failure = "cannot create the PNG decoder";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        // The flag is kept in job because a local changed after setjmp would have an indeterminate
        // value once a jump returns here.
        if (job.reserved) engine::leave_memory_scope();
        if (job.failure.empty()) job.failure = "cannot create the PNG decoder";
        return false;
    }
    png_set_read_fn(png, &job, on_read);
    png_set_chunk_malloc_max(png, kMaskDecodeMaxBytes);
    png_read_info(png, info);
    const auto width = png_get_image_width(png, info);
    const auto height = png_get_image_height(png, info);
    const int color = png_get_color_type(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    // A palette PNG has colour type 3, which includes the colour bit 2, so it is reduced to grey
    // too once expanded. The 1 asks for conversion without a warning or error, and the negative
    // weights select libpng's defaults.
    if (color & PNG_COLOR_MASK_COLOR) png_set_rgb_to_gray_fixed(png, 1, -1, -1);
    // Makes the info struct describe the transformed rows, so the channel count tested next is
    // that of the output.
    png_read_update_info(png, info);
    // The output has one byte a pixel, so the limit counts pixels: 32,768 x 16,384 is exactly 512
    // MiB and passes, one more row does not.
    if (png_get_channels(png, info) != 1 || std::uint64_t{width} * height > kMaskDecodeMaxBytes) {
        job.refused_size = {width, height};
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // A plain reservation: a libpng failure jumps past destructors, so the error path leaves it.
    if (auto reserved = engine::reserve_memory(std::uint64_t{width} * height, "mask decoding");
        !reserved) {
        refusal = ImageIoError(std::move(reserved.error()));
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    job.reserved = true;
    mask.width = width;
    mask.height = height;
    mask.bytes.resize(std::size_t{width} * height);
    rows.resize(height);
    for (std::uint32_t y = 0; y < height; ++y) rows[y] = mask.bytes.data() + std::size_t{y} * width;
    png_read_image(png, rows.data());
    // Reads on to the end of the file, so a PNG that libpng finds broken after its last row is
    // refused, not returned as a mask.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    // The scope opened by hand is closed once: here, or after setjmp when job.reserved is set. It
    // covers the decoding only, not the mask handed back.
    engine::leave_memory_scope();
    job.reserved = false;
    return true;
}

}  // namespace

std::expected<DecodedMask, ImageIoError> decode_mask_png(std::span<const std::uint8_t> png) {
    if (!codec_library_loaded(CodecLibrary::Png))
        return std::unexpected(ImageIoError::codec(codec_library_error(CodecLibrary::Png)));
    PngJob job;
    job.in = png;
    DecodedMask mask;
    std::vector<png_bytep> rows;
    std::optional<ImageIoError> refusal;
    if (!read_mask(job, mask, rows, refusal)) {
        if (refusal) return std::unexpected(std::move(*refusal));
        if (job.refused_size) {
            return std::unexpected(ImageIoError::codec(
                fmt::format("a {} by {} mask is larger than the decoder accepts",
                            job.refused_size->first, job.refused_size->second)));
        }
        return std::unexpected(ImageIoError::codec(job.failure));
    }
    return mask;
}

}  // namespace tervix::io
