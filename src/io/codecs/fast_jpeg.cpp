/*
 * Decodes JPEG bytes into RGBA float images, either whole or as a band of rows handed out in
 * pieces. Both paths open a libjpeg session, return an empty result for colour spaces they leave
 * to others, reserve memory before allocating, and take 8-bit RGB samples from libjpeg. The
 * samples of both go through RgbCodes, which keeps a band equal to the same rows of the full-size
 * picture. A separate scan of a TIFF directory recognises bakes, and the whole decode uses it to
 * keep such files out of its reduction.
 */
#include "io/codecs/fast_jpeg.h"

#include <fmt/format.h>

#include "base/byte_view.h"
#include "engine/downscale.h"
#include "engine/parallel.h"
#include "io/codecs/codec_failures.h"
#include "io/codecs/codec_jpeg.h"
#include "io/codecs/jpeg_common.h"
#include "io/color/input_color.h"
#include "io/color/srgb.h"
#include "io/declared_size.h"
#include "io/image_work.h"
#include "io/orientation.h"

namespace tervix::io {

namespace {

// Bounds the directory scan, since the 16-bit count could announce 65535 entries; a tag placed
// after the first 512 is not seen.
constexpr std::uint32_t kBakeMaxEntries = 512;
constexpr std::string_view kBakeModelPrefix = "Tervix Bake";

// Only one message text passes through as it is; any other failure is reported by its number.
std::string library_error(const JpegSession& session) {
    if (!session.message.empty() && session.message == "the decoder gave no rows")
        return session.message;
    return fmt::format("libjpeg error {}", session.message_code);
}

}  // namespace

// Gathers the model and the exposure in one pass, so their order in the directory does not matter;
// both must be found for a value to come back.
std::optional<float> bake_baseline_exposure(std::span<const std::uint8_t> bytes) {
    const auto little = base::tiff_byte_order(bytes);
    // Eight bytes cover the fields at 2 and 4, so the two reads below are dereferenced without a
    // check of their own.
    if (!little || bytes.size() < 8) return std::nullopt;
    const base::ByteView view{bytes, *little};
    if (*view.u16(2) != 42) return std::nullopt;
    const std::uint64_t ifd = *view.u32(4);
    const auto count = view.u16(ifd);
    if (!count || *count == 0) return std::nullopt;
    bool bake = false;
    std::optional<float> exposure;
    const std::uint32_t examined = std::min<std::uint32_t>(*count, kBakeMaxEntries);
    for (std::uint32_t i = 0; i < examined; ++i) {
        // Entries of 12 bytes follow the 2-byte count: with the directory at 8, entry 0 is at 10
        // and entry 1 at 22. The sum is 64-bit so that a directory offset near 4 GiB cannot wrap.
        const std::uint64_t e = ifd + 2 + 12 * std::uint64_t{i};
        // An entry or a value of the two tags that the bytes cut off makes the file no bake.
        if (!view.has(e, 12)) return std::nullopt;
        const std::uint16_t tag = *view.u16(e);
        const std::uint32_t n = *view.u32(e + 4);
        const std::uint64_t offset = *view.u32(e + 8);
        if (tag == 50708) {
            if (!view.has(offset, n)) return std::nullopt;
            // The length test keeps the 11-character prefix within the tag's own text, so bytes
            // that merely follow a shorter model cannot complete a match.
            if (n >= kBakeModelPrefix.size() && view.matches(offset, kBakeModelPrefix)) bake = true;
        } else if (tag == 50730) {
            if (!view.has(offset, 8)) return std::nullopt;
            // The rational is signed: the bits 0xFFFFFFFF over 2 give -0.5. A zero denominator
            // leaves the exposure unset.
            const auto num = static_cast<std::int32_t>(*view.u32(offset));
            const auto den = static_cast<std::int32_t>(*view.u32(offset + 4));
            if (den != 0) exposure = static_cast<float>(num) / static_cast<float>(den);
        }
    }
    if (bake && exposure) return exposure;
    return std::nullopt;
}

namespace {

// How 8-bit RGB codes become values: the sRGB decoding table when the picture is read as sRGB,
// else the byte colour transform of its profile (the values apply_input_color gives the codes
// scaled to 0..1, bit for bit, without a curve evaluated per sample).
class RgbCodes {
public:
    // Prepares the conversion once per picture, leaving only lookups for the rows. An unreadable
    // profile is not "none", so it too goes through prepare_input_color.
    RgbCodes(const IccExtraction& state, PixelColors pixels) {
        if (state.is_none()) return;
        const InputColorTransform transform = prepare_input_color(state, pixels);
        if (!is_plain_srgb(transform)) bytes_ = byte_color_transform(transform);
    }

    // One row of `width` pixels; alpha 1.
    void row(const std::uint8_t* src, float* dst, std::uint64_t width) const {
        if (bytes_) {
            byte_color_run(*bytes_, src, 3, 1, -1, width, dst);
            return;
        }
        for (std::uint64_t x = 0; x < width; ++x) {
            dst[4 * x] = table_[src[3 * x]];
            dst[4 * x + 1] = table_[src[3 * x + 1]];
            dst[4 * x + 2] = table_[src[3 * x + 2]];
            dst[4 * x + 3] = 1.0f;
        }
    }

private:
    // Borrowed, not copied: the table has to outlive this object.
    const float* table_ = srgb_decode_table().value.data();
    // Empty selects the sRGB table in row().
    std::optional<ByteColorTransform> bytes_;
};

}  // namespace

// The samples must be packed, width x 3 bytes a row for every row of the image; the size is not
// checked here. The row ranges share one constant RgbCodes and each writes only its own rows.
void jpeg_rgb_to_rgba(std::span<const std::uint8_t> rgb, engine::RgbaImage& image,
                      const IccExtraction& state, PixelColors pixels) {
    const RgbCodes codes(state, pixels);
    const std::uint64_t width = image.width;
    engine::parallel_rows(image.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y)
            codes.row(rgb.data() + y * width * 3, image.row(y), width);
    });
}

std::expected<std::optional<engine::RgbaImage>, ImageIoError> decode_jpeg_fast(
    std::span<const std::uint8_t> bytes, bool reduce, std::uint64_t target_edge) {
    if (!has_jpeg_start_of_image(bytes)) return std::optional<engine::RgbaImage>{};
    if (auto refused = impossible_size_refusal(bytes, bytes.size()))
        return std::unexpected(std::move(*refused));
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    PixelColors pixels = PixelColors::Rgb;
    // Declared outside the block because the samples outlive the session. Leaving the block also
    // drops the workspace reservation, so it does not add to the conversion's reservation below.
    IoBuffer<std::uint8_t> samples;
    {
        JpegSession session;
        if (!start_jpeg_session(session, bytes))
            return std::unexpected(codec_failure(kJpegFormat, library_error(session)));
        const J_COLOR_SPACE space = session.cinfo.jpeg_color_space;
        if (space != JCS_GRAYSCALE && space != JCS_RGB && space != JCS_YCbCr)
            return std::optional<engine::RgbaImage>{};
        // The samples arrive as RGB even for a grey file, so its kind is kept for the profile
        // conversion.
        if (space == JCS_GRAYSCALE) pixels = PixelColors::Grey;
        w = session.cinfo.image_width;
        h = session.cinfo.image_height;
        // A 4000 x 3000 picture needs 36,000,000 bytes of samples and 192,000,000 of RGBA floats.
        // Counting both now refuses a picture too large for the budget before any row is decoded.
        auto s = engine::buffer_byte_size(w, h, 3, 1);
        if (!s) return std::unexpected(std::move(s.error()));
        auto f = engine::buffer_byte_size(w, h, 16, 1);
        if (!f) return std::unexpected(std::move(f.error()));
        auto total = sum_working_bytes_4(*s, *f, bytes.size(), 0);
        if (!total) return std::unexpected(std::move(total.error()));
        auto scope = engine::reserve_memory_scoped(*total, kJpegWorkspaceLabel);
        if (!scope) return std::unexpected(std::move(scope.error()));
        auto buffer = io_alloc_filled_bytes(*s, 0, kJpegSamplesLabel);
        if (!buffer) return std::unexpected(std::move(buffer.error()));
        samples = std::move(*buffer);
        if (!decode_jpeg_rows(session, JCS_RGB, engine::memory_headroom(),
                              {samples.data(), samples.size()}, nullptr)) {
            return std::unexpected(codec_failure(kJpegFormat, library_error(session)));
        }
    }
    // The picture beside the samples: the profile is applied in place.
    auto rgba_bytes = engine::buffer_byte_size(w, h, 16, 1);
    if (!rgba_bytes) return std::unexpected(std::move(rgba_bytes.error()));
    auto total = sum_working_bytes_4(*rgba_bytes, samples.size(), bytes.size(), 0);
    if (!total) return std::unexpected(std::move(total.error()));
    auto scope = engine::reserve_memory_scoped(*total, kJpegConversionLabel);
    if (!scope) return std::unexpected(std::move(scope.error()));
    const IccExtraction state = read_jpeg_icc(bytes);
    try {
        // The reduction decodes codes through the sRGB table alone, so it cannot honour a profile.
        // When a condition fails the picture comes back at full size, so callers cannot count on
        // the target edge being met.
        if (reduce && target_edge != 0 && std::max(w, h) > target_edge && state.is_none() &&
            image_orientation(bytes) == 1 && !bake_baseline_exposure(bytes)) {
            return std::optional<engine::RgbaImage>(engine::downscale_rgb(
                {samples.data(), samples.size()}, w, h, srgb_decode_table().value, target_edge));
        }
        auto image = engine::RgbaImage::try_create(w, h);
        if (!image) return std::unexpected(std::move(image.error()));
        jpeg_rgb_to_rgba({samples.data(), samples.size()}, *image, state, pixels);
        return std::optional<engine::RgbaImage>(std::move(*image));
    } catch (const engine::MemoryError& error) {
        // Memory refusals thrown while reducing or converting become returned errors; other
        // exceptions pass through.
        return std::unexpected(ImageIoError(error));
    }
}

std::expected<std::optional<std::pair<std::uint64_t, std::uint64_t>>, ImageIoError>
read_jpeg_fast_rows(std::span<const std::uint8_t> bytes, std::uint64_t first, std::uint64_t end,
                    bool to_end, const JpegRowsTake& take) {
    using Size = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    constexpr std::uint64_t kPieceRows = 32;
    if (!has_jpeg_start_of_image(bytes)) return Size{};
    JpegSession session;
    if (!start_jpeg_session(session, bytes))
        return std::unexpected(codec_failure(kJpegFormat, library_error(session)));
    const J_COLOR_SPACE space = session.cinfo.jpeg_color_space;
    // Several scans are all decoded before the first row, so a band would cost a whole decode;
    // a profile or a turn is applied to the whole picture.
    if ((space != JCS_GRAYSCALE && space != JCS_RGB && space != JCS_YCbCr) ||
        jpeg_has_multiple_scans(&session.cinfo) || image_orientation(bytes) != 1) {
        return Size{};
    }
    const std::uint64_t w = session.cinfo.image_width;
    const std::uint64_t h = session.cinfo.image_height;
    // The band is cut so that top <= bottom <= h: for 100 rows, [90, 200) becomes [90, 100) and
    // [150, 200) becomes empty. The clamp needs top <= h, which the line before it ensures.
    const std::uint64_t top = std::min(first, h);
    const std::uint64_t bottom = std::clamp(end, top, h);
    auto s = engine::buffer_byte_size(w, std::min(kPieceRows, h), 3, 1);
    if (!s) return std::unexpected(std::move(s.error()));
    auto f = engine::buffer_byte_size(w, std::min(kPieceRows, h), 16, 1);
    if (!f) return std::unexpected(std::move(f.error()));
    auto total = sum_working_bytes_4(*s, *f, 0, 0);
    if (!total) return std::unexpected(std::move(total.error()));
    auto scope = engine::reserve_memory_scoped(*total, kJpegWorkspaceLabel);
    if (!scope) return std::unexpected(std::move(scope.error()));
    auto samples = io_alloc_filled_bytes(*s, 0, kJpegSamplesLabel);
    if (!samples) return std::unexpected(std::move(samples.error()));
    // Rows come strictly in sequence, so the skip has to follow the start and precede the first
    // read.
    if (!start_jpeg_rows(session, JCS_RGB, engine::memory_headroom()) ||
        (top > 0 && !skip_jpeg_rows(session, static_cast<std::uint32_t>(top)))) {
        return std::unexpected(codec_failure(kJpegFormat, library_error(session)));
    }
    // Each piece converted as jpeg_rgb_to_rgba converts the whole picture (a read of no rows, as
    // of the size alone, prepares no conversion).
    std::optional<RgbCodes> codes;
    // The loop below runs under this same condition, so codes is set whenever it is dereferenced.
    // An embedded profile is applied here row by row.
    if (top < bottom)
        codes.emplace(read_jpeg_icc(bytes),
                      space == JCS_GRAYSCALE ? PixelColors::Grey : PixelColors::Rgb);
    engine::RgbaImage piece;
    try {
        for (std::uint64_t r0 = top; r0 < bottom; r0 += kPieceRows) {
            // The last piece may be shorter: rows 10 to 80 come as 32 from 10, 32 from 42 and 6
            // from 74.
            const std::uint64_t n = std::min(kPieceRows, bottom - r0);
            if (!read_jpeg_rows(session, samples->data(), w * 3, static_cast<std::uint32_t>(n),
                                nullptr)) {
                return std::unexpected(codec_failure(kJpegFormat, library_error(session)));
            }
            // The image is reused while the height stays the same. It can start uninitialised
            // because row() writes all four channels of every pixel.
            if (piece.height != n) piece = engine::RgbaImage::create_uninit(w, n);
            for (std::uint64_t y = 0; y < n; ++y)
                codes->row(samples->data() + y * w * 3, piece.row(y), w);
            // The next piece overwrites this image, so the callback must copy what it wants to
            // keep. A later failure still returns an error after earlier pieces were delivered.
            take(r0, piece);
        }
    } catch (const engine::MemoryError& error) {
        return std::unexpected(ImageIoError(error));
    }
    // Without to_end the session is dropped after the band, and damage further down goes
    // unreported.
    if (to_end) {
        if ((bottom < h && !skip_jpeg_rows(session, static_cast<std::uint32_t>(h - bottom))) ||
            !finish_jpeg_rows(session)) {
            return std::unexpected(codec_failure(kJpegFormat, library_error(session)));
        }
    }
    // The size is the whole picture's, not the band's, even when no rows were delivered.
    return Size{std::pair{w, h}};
}

}  // namespace tervix::io
