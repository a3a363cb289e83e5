/*
 * Builds TIFF files from float pictures and grey planes, as 16-bit integers or 32-bit floats.
 * Layers, 32-bit float and grey files are described by a TiffSpec and run through encode_family,
 * which converts into a buffer before writing. The 16-bit export takes its tags from write_tiff16,
 * shared by encode_tiff16, which returns the whole file, and by the row writer. There
 * begin_tiff16_rows sends the head and write_tiff16_rows then sends the pixels, whose bands must
 * arrive from the top without gaps; encode_tiff16_pieces drives the two for a finished picture.
 */
#include "io/encode/tiff_encode.h"

#include "base/version.h"

#include <algorithm>
#include <cstring>

#include "engine/parallel.h"
#include "io/color/srgb_profile.h"
#include "io/encode/encode_8bit.h"
#include "io/encode/encoder_buffers.h"
#include "io/metadata/metadata_embed.h"
#include "io/sample_convert.h"
#include "io/tiff/tiff_write.h"

namespace tervix::io {
namespace {

// TIFF's BlackIsZero: sample 0 is black, so grey values are stored without inversion.
constexpr std::uint16_t kPhotometricGray = 1;
constexpr std::uint16_t kPhotometricRgb = 2;
constexpr std::uint16_t kFormatUnsigned = 1;
constexpr std::uint16_t kFormatFloat = 3;

// What one encoder of the family writes.
struct TiffSpec {
    std::uint64_t width;
    std::uint64_t height;
    std::uint64_t factor;  // reservation bytes a pixel
    std::string_view label;
    std::uint16_t photometric;
    std::uint16_t samples;
    // Whole bytes only: the strip is sized from samples x (bits / 8), and the converter passed
    // along must write exactly that many bytes a pixel.
    std::uint16_t bits;
    std::uint16_t format;
    std::string_view description;
    bool icc;
    std::optional<std::uint32_t> dpi;
};

using Samples = std::expected<IoBuffer<std::uint8_t>, ImageIoError>;

// The common frame: reserve, refuse empty pictures and input that does not fill the picture,
// check the 4 GiB limit, convert, build the entries and write; a thrown memory refusal becomes
// ImageIoError::Memory.
template <class Convert>
EncodeResult encode_family(const TiffSpec& spec, Convert convert, bool input_fits = true) {
    return catch_memory_refusal([&]() -> EncodeResult {
        auto scope = reserve_encoder_memory(spec.width, spec.height, spec.factor, spec.label);
        if (!scope) return std::unexpected(std::move(scope.error()));
        // Tested after the reservation, so a size beyond the budget is reported as a memory
        // refusal even when the input does not fit the picture.
        if (spec.width == 0 || spec.height == 0 || !input_fits)
            return std::unexpected(ImageIoError::unsupported());
        const auto pixel_bytes =
            check_tiff_pixel_bytes(spec.width, spec.height, spec.samples * (spec.bits / 8));
        if (!pixel_bytes) return std::unexpected(pixel_bytes.error());
        Samples samples = convert();
        if (!samples) return std::unexpected(std::move(samples.error()));
        // The casts lose nothing: both sides are at least 1 and the strip keeps within 4 GiB, so
        // neither side can exceed 32 bits.
        auto entries = base_tiff_entries(static_cast<std::uint32_t>(spec.width),
                                         static_cast<std::uint32_t>(spec.height), *pixel_bytes,
                                         spec.photometric, spec.samples, spec.bits, spec.format);
        entries.push_back(description_entry(spec.description));
        if (spec.icc) entries.push_back(icc_profile_entry(srgb_icc_profile()));
        if (spec.dpi)
            for (auto& e : resolution_entries(*spec.dpi)) entries.push_back(std::move(e));
        return write_tiff({samples->data(), samples->size()}, std::move(entries));
    });
}

// Copies the floats bit for bit, without a curve or clamping, so values above 1 survive. Without
// alpha, the first 12 bytes of each 16-byte pixel are taken.
Samples float_samples(const engine::RgbaImage& image, bool alpha) {
    const std::uint64_t channels = alpha ? 4 : 3;
    auto buffer = alloc_encoder_pixels(image, channels * 4);
    if (!buffer) return std::unexpected(ImageIoError(std::move(buffer.error())));
    std::uint8_t* out = buffer->data();
    const std::uint64_t w = image.width;
    engine::parallel_rows(image.height, 16, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const float* in = image.row(y);
            // Each row has a fixed place, so workers share no bytes: with width 100 and three
            // channels, row 2 starts at 2 x 100 x 3 x 4 = 2,400.
            std::uint8_t* o = out + y * w * channels * 4;
            if (alpha) {
                std::memcpy(o, in, w * 16);
                continue;
            }
            for (std::uint64_t x = 0; x < w; ++x) std::memcpy(o + x * 12, in + x * 4, 12);
        }
    });
    return buffer;
}

// Calls kernel once a value, in order, with the address of its sample; the kernel must write
// exactly bytes_per_sample bytes there. The kernels use memcpy because the output is a plain byte
// buffer.
template <class Kernel>
Samples gray_samples(std::span<const float> values, std::uint64_t bytes_per_sample, Kernel kernel) {
    auto buffer = io_alloc_filled_bytes(values.size() * bytes_per_sample, 0, kEncoderPixelsLabel);
    if (!buffer) return std::unexpected(ImageIoError(std::move(buffer.error())));
    for (std::size_t i = 0; i < values.size(); ++i)
        kernel(values[i], buffer->data() + i * bytes_per_sample);
    return buffer;
}

// Only two layouts exist here: the float format gives 4 bytes a value and any other gives 2, so
// spec.bits must be 32 or 16 to match, or the tags would disagree with the strip.
EncodeResult encode_gray(std::span<const float> values, TiffSpec spec) {
    const bool one_value_a_pixel = values.size() == spec.width * spec.height;
    return encode_family(
        spec,
        [&]() -> Samples {
            if (spec.format == kFormatFloat)
                return gray_samples(values, 4,
                                    [](float v, std::uint8_t* o) { std::memcpy(o, &v, 4); });
            const Srgb16Table& table = srgb16_table();
            return gray_samples(values, 2, [&table](float v, std::uint8_t* o) {
                const std::uint16_t s = srgb_sample16_from(table, v);
                std::memcpy(o, &s, 2);
            });
        },
        one_value_a_pixel);
}

}  // namespace

// Adds what the metadata supplies to entries already built. A text is written only if the metadata
// has it and text_tags lists its tag: metadata with only a make, and a list holding 271, adds one
// entry. XMP does not depend on the metadata and is added even when that is null. Metadata that is
// not empty also brings Exif entries, built with the picture's sides.
std::vector<std::uint8_t> write_tiff_with_metadata(const TiffStrip& strip,
                                                   std::uint32_t width, std::uint32_t height,
                                                   std::vector<IfdEntry> entries,
                                                   const ExportMetadata* metadata,
                                                   std::span<const std::uint16_t> text_tags,
                                                   std::optional<std::string_view> xmp) {
    // Empty metadata counts as none, so it produces no Exif entries.
    const ExportMetadata* meta = metadata && !metadata->is_empty() ? metadata : nullptr;
    if (meta) {
        const std::pair<std::uint16_t, const std::optional<std::string>*> texts[] = {
            {271, &meta->make},
            {272, &meta->model},
            {306, &meta->date_time},
            {315, &meta->artist},
            {33432, &meta->copyright}};
        for (const auto& [tag, text] : texts)
            if (*text && std::find(text_tags.begin(), text_tags.end(), tag) != text_tags.end())
                entries.push_back(ascii_entry(tag, **text));
    }
    if (xmp)
        entries.push_back(byte_entry(
            700, std::span(reinterpret_cast<const std::uint8_t*>(xmp->data()), xmp->size())));
    if (meta)
        return write_tiff_with_exif(strip, std::move(entries),
                                    build_exif_subifd_entries(*meta, width, height));
    return write_tiff(strip, std::move(entries));
}

Samples tiff16_samples(const engine::RgbaImage& image, bool alpha) {
    auto samples = rgba_to_samples16(image, Sample16Curve::Srgb, alpha);
    if (!samples) return std::unexpected(ImageIoError(std::move(samples.error())));
    return std::move(*samples);
}

// strip.bytes and alpha must describe the same layout, 8 bytes a pixel with alpha and 6 without,
// because the byte count and the sample count are passed on separately. The strip may come without
// samples: begin_tiff16_rows passes one with a size only and gets the head back.
std::vector<std::uint8_t> write_tiff16(const TiffStrip& strip, std::uint32_t width,
                                       std::uint32_t height, bool alpha,
                                       const Tiff16Options& options) {
    auto entries = base_tiff_entries(width, height, strip.bytes, kPhotometricRgb, alpha ? 4 : 3,
                                     16, kFormatUnsigned);
    entries.push_back(description_entry("Exported by Tervix"));
    entries.push_back(icc_profile_entry(srgb_icc_profile()));
    for (auto& e : resolution_entries(options.dpi)) entries.push_back(std::move(e));
    constexpr std::uint16_t kTextTags[] = {271, 272, 306, 315, 33432};
    return write_tiff_with_metadata(strip, width, height, std::move(entries), options.metadata,
                                    kTextTags, options.xmp);
}

EncodeResult encode_tiff16(const engine::RgbaImage& image, const Tiff16Options& options) {
    return catch_memory_refusal([&]() -> EncodeResult {
        auto scope =
            reserve_encoder_memory(image.width, image.height, 32, "TIFF/DNG encode and metadata");
        if (!scope) return std::unexpected(std::move(scope.error()));
        if (image.width == 0 || image.height == 0)
            return std::unexpected(ImageIoError::unsupported());
        // An opaque picture drops its alpha channel: 6,000 x 4,000 pixels then take 144,000,000
        // bytes of samples, not 192,000,000.
        const bool alpha = has_translucent_pixel(image);
        const auto pixel_bytes = check_tiff_pixel_bytes(image.width, image.height, alpha ? 8 : 6);
        if (!pixel_bytes) return std::unexpected(pixel_bytes.error());
        // The samples are converted straight into the file's buffer.
        const TiffStrip strip(*pixel_bytes, [&image, alpha](std::span<std::uint8_t> out) {
            rgba_to_samples16_into(image, Sample16Curve::Srgb, alpha, out);
        });
        return write_tiff16(strip, static_cast<std::uint32_t>(image.width),
                            static_cast<std::uint32_t>(image.height), alpha, options);
    });
}

// Opens no reservation itself, so a caller that wants one must open it first, as
// encode_tiff16_pieces does. The full strip size is checked and recorded in the head before any
// row is converted, so the width, height and alpha given here bind every later band.
std::expected<Tiff16RowWriter, ImageIoError> begin_tiff16_rows(std::uint64_t width,
                                                               std::uint64_t height, bool alpha,
                                                               std::uint64_t run_rows,
                                                               bool alternate,
                                                               const Tiff16Options& options,
                                                               TiffPieceSink put) {
    return catch_memory_refusal([&]() -> std::expected<Tiff16RowWriter, ImageIoError> {
        if (width == 0 || height == 0) return std::unexpected(ImageIoError::unsupported());
        Tiff16RowWriter w;
        w.alpha = alpha;
        const auto strip_bytes = check_tiff_pixel_bytes(width, height, alpha ? 8 : 6);
        if (!strip_bytes) return std::unexpected(strip_bytes.error());
        w.width = width;
        w.height = height;
        // 0 becomes 1, so the loop in write_tiff16_rows always advances, and a run longer than the
        // picture is cut to its height. A zero height, refused above, would make the clamp's
        // bounds cross.
        w.run_rows = std::clamp<std::uint64_t>(run_rows, 1, height);
        for (std::size_t i = 0; i < (alternate ? 2u : 1u); ++i) {
            auto run = io_alloc_filled_bytes(w.run_rows * width * (alpha ? 8 : 6), 0,
                                             kEncoderPixelsLabel);
            if (!run) return std::unexpected(ImageIoError(std::move(run.error())));
            w.runs[i] = std::move(*run);
        }
        (void)srgb16_table();  // built here once, not by the first rows' workers together
        w.head = write_tiff16(TiffStrip(*strip_bytes, nullptr), static_cast<std::uint32_t>(width),
                              static_cast<std::uint32_t>(height), alpha, options);
        w.put = std::move(put);
        // A sink that refuses the head does not fail the call: the writer comes back stopped, and
        // later rows are not converted.
        w.stopped = !w.put(w.head);
        return w;
    });
}

// Converts a band in runs of at most run_rows and hands each to the sink in file order: with
// run_rows 116, a band of 250 rows goes out as 116, 116 and 18. A stop by the sink still returns
// success; w.stopped records it.
std::expected<void, ImageIoError> write_tiff16_rows(Tiff16RowWriter& w, std::uint64_t first_row,
                                                    const engine::RgbaImage& rows) {
    if (auto out_of_order = band_order_error(rows.width, rows.height, first_row, w.rows_written,
                                             w.width, w.height))
        return std::unexpected(std::move(*out_of_order));
    // Counted before the loop and even when stopped, so later bands still pass the order check.
    w.rows_written += rows.height;
    const std::uint64_t row_bytes = w.width * (w.alpha ? 8 : 6);
    for (std::uint64_t y = 0; y < rows.height && !w.stopped; y += w.run_rows) {
        const std::uint64_t n = std::min(w.run_rows, rows.height - y);
        std::uint8_t* run = w.runs[w.turn].data();
        // With two buffers, the piece last handed over stays untouched while the next run is
        // converted, so a sink may still be reading it; it is reused only after the next put
        // returns. With one buffer, the sink must be done with a piece when put returns.
        if (w.runs[1].size() != 0) w.turn ^= 1;
        engine::parallel_rows(n, [&](std::uint64_t r0, std::uint64_t r1) {
            for (std::uint64_t r = r0; r < r1; ++r)
                samples16_row(Sample16Curve::Srgb, w.alpha, rows.row(y + r), run + r * row_bytes,
                              w.width);
        });
        w.stopped = !w.put({run, static_cast<std::size_t>(n * row_bytes)});
    }
    return {};
}

std::expected<void, ImageIoError> encode_tiff16_pieces(const engine::RgbaImage& image,
                                                       const Tiff16Options& options,
                                                       const TiffPieceSink& put) {
    // Rows converted at a time: about 4 MiB of samples.
    constexpr std::uint64_t kRunBytes = std::uint64_t{4} << 20;
    return catch_memory_refusal([&]() -> std::expected<void, ImageIoError> {
        if (image.width == 0 || image.height == 0)
            return std::unexpected(ImageIoError::unsupported());
        const bool alpha = has_translucent_pixel(image);
        const std::uint64_t pixel_bytes = alpha ? 8 : 6;
        const auto strip_bytes = check_tiff_pixel_bytes(image.width, image.height, pixel_bytes);
        if (!strip_bytes) return std::unexpected(strip_bytes.error());
        const std::uint64_t row_bytes = image.width * pixel_bytes;
        // Whole rows, at least one: 6,000 opaque pixels make 36,000 bytes a row, so 4,194,304 /
        // 36,000 gives 116 rows; a row longer than 4 MiB gives 0 and is raised to 1. The width is
        // not zero here, so neither is the divisor.
        const std::uint64_t run_rows =
            std::clamp<std::uint64_t>(kRunBytes / row_bytes, 1, image.height);
        // Sized for one run, not the picture: 116 x 36,000 = 4,176,000 bytes plus the slack.
        auto scope = reserve_encoder_bytes(engine::buffer_byte_size(run_rows, row_bytes, 1, 1),
                                           "TIFF/DNG encode and metadata");
        if (!scope) return std::unexpected(std::move(scope.error()));
        auto writer =
            begin_tiff16_rows(image.width, image.height, alpha, run_rows, false, options, put);
        if (!writer) return std::unexpected(std::move(writer.error()));
        return write_tiff16_rows(*writer, 0, image);
    });
}

// The caller chooses alpha here; unlike encode_tiff16, the pixels are not searched for
// translucency. No profile is attached.
EncodeResult encode_tiff32f(const engine::RgbaImage& image, std::optional<std::uint32_t> dpi,
                            bool alpha) {
    const TiffSpec spec{image.width,
                        image.height,
                        48,
                        "TIFF32f encode",
                        kPhotometricRgb,
                        static_cast<std::uint16_t>(alpha ? 4 : 3),
                        32,
                        kFormatFloat,
                        base::kFloatTiffDescription,
                        false,
                        dpi};
    return encode_family(spec, [&] { return float_samples(image, alpha); });
}

// A layer keeps four channels even when every pixel is opaque. The sRGB curve applied by
// tiff16_samples goes with the profile the spec asks for.
EncodeResult encode_tiff_layer_rgba(const engine::RgbaImage& image, std::string_view description,
                                    std::optional<std::uint32_t> dpi) {
    const TiffSpec spec{
        image.width, image.height, 32, "TIFF layer encode", kPhotometricRgb, 4, 16, kFormatUnsigned,
        description, true,         dpi};
    return encode_family(spec, [&] { return tiff16_samples(image, true); });
}

// The values are stored without the sRGB curve whether or not icc is set; the flag decides only on
// the profile entry.
EncodeResult encode_tiff_layer_display(const engine::RgbaImage& image, std::string_view description,
                                       bool icc, std::optional<std::uint32_t> dpi) {
    const TiffSpec spec{
        image.width, image.height, 32, "TIFF layer encode", kPhotometricRgb, 4, 16, kFormatUnsigned,
        description, icc,          dpi};
    return encode_family(spec, [&]() -> Samples {
        auto samples = rgba_to_samples16(image, Sample16Curve::Linear, true);
        if (!samples) return std::unexpected(ImageIoError(std::move(samples.error())));
        return std::move(*samples);
    });
}

EncodeResult encode_tiff_layer_tagged(const engine::RgbaImage& image, std::string_view description,
                                      std::optional<std::uint32_t> dpi) {
    return encode_tiff_layer_display(image, description, true, dpi);
}

EncodeResult encode_tiff_layer(const engine::RgbaImage& image, std::string_view description) {
    return encode_tiff_layer_display(image, description, false, std::nullopt);
}

EncodeResult encode_tiff32f_layer(const engine::RgbaImage& image, std::string_view description,
                                  std::optional<std::uint32_t> dpi) {
    const TiffSpec spec{
        image.width, image.height, 48, "TIFF32f layer encode", kPhotometricRgb, 4, 32, kFormatFloat,
        description, false,        dpi};
    return encode_family(spec, [&] { return float_samples(image, true); });
}

// values holds one float a pixel, row after row, and each goes through the sRGB table to 16 bits.
// A count other than width x height is refused before conversion.
EncodeResult encode_tiff_gray(std::span<const float> values, std::uint32_t width,
                              std::uint32_t height, std::optional<std::uint32_t> dpi) {
    return encode_gray(values, {width, height, 16, "TIFF gray encode", kPhotometricGray, 1, 16,
                                kFormatUnsigned, "Gray channel exported by Tervix", true, dpi});
}

// kFormatFloat selects the 4-byte copy in encode_gray, so the floats are stored as they are, and
// 32 bits must go with it.
EncodeResult encode_tiff32f_gray(std::span<const float> values, std::uint32_t width,
                                 std::uint32_t height, std::optional<std::uint32_t> dpi) {
    return encode_gray(values, {width, height, 16, "TIFF32f gray encode", kPhotometricGray, 1, 32,
                                kFormatFloat, base::kFloatGrayTiffDescription, false, dpi});
}

}  // namespace tervix::io
