/*
 * Encodes a float RGBA picture as a linear DNG, leaving alpha out. The two bake entry points fill
 * in the options, and the shared encoder finds the peak, divides the samples by it in parallel and
 * hands them to the writer with the matching exposure. The writer only assembles tags, so its
 * caller must pass samples already scaled to fit that exposure. Scale and exposure have to change
 * together, or readers will show the wrong brightness.
 */
#include "io/encode/dng_write.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/parallel.h"
#include "io/encode/encode_8bit.h"
#include "io/encode/encoder_buffers.h"
#include "io/encode/tiff_encode.h"
#include "io/image_work.h"
#include "io/metadata/metadata_embed.h"
#include "io/tiff/tiff_write.h"

namespace tervix::io {
namespace {

constexpr std::uint16_t kPhotometricLinearRaw = 34892;
constexpr std::uint16_t kCalibrationD65 = 21;
// XYZ (D65) to linear Rec.709, each entry over 10000.
constexpr std::pair<std::int32_t, std::int32_t> kColorMatrix1[9] = {
    {32406, 10000}, {-15372, 10000}, {-4986, 10000}, {-9689, 10000}, {18758, 10000},
    {415, 10000},   {557, 10000},    {-2040, 10000}, {10570, 10000}};

// exposure x 10000 rounded half away from zero in single precision; NaN 0; saturating.
std::int32_t exposure_numerator(float exposure) {
    // An exposure of 1.5 becomes 15000, which is written over 10000.
    const float v = std::round(exposure * 10000.0f);
    if (std::isnan(v)) return 0;
    // As a float this limit is 2^31 itself, so the test catches every value too large for the
    // cast.
    if (v >= 2147483647.0f) return 2147483647;
    // Written as a subtraction because 2147483648 alone does not fit a 32-bit int.
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<std::int32_t>(v);
}

// Folds empty metadata into null, so the code below needs a single test.
const ExportMetadata* usable(const ExportMetadata* meta) {
    return meta && !meta->is_empty() ? meta : nullptr;
}

}  // namespace

// A peak of 4 gives (4, 2). NaN samples fail the comparison and are passed over, while an infinite
// peak gives (1, 0), so that the samples are never divided by infinity.
std::pair<float, float> dng_headroom(const engine::RgbaImage& image) {
    float peak = 0.0f;
    const float* p = image.data.data();
    for (std::uint64_t i = 0; i < image.pixel_count(); ++i)
        for (int c = 0; c < 3; ++c)
            if (p[i * 4 + c] > peak) peak = p[i * 4 + c];
    if (!(peak > 1.0f) || !std::isfinite(peak)) return {1.0f, 0.0f};
    return {peak, std::log2(peak)};
}

std::vector<std::uint8_t> write_linear_dng(std::span<const std::uint8_t> samples,
                                           std::uint32_t width, std::uint32_t height,
                                           float exposure, const DngOptions& options) {
    const ExportMetadata* meta = usable(options.metadata);
    auto entries =
        base_tiff_entries(width, height, samples.size(), kPhotometricLinearRaw, 3, 16, 1);
    if (options.source_name) {
        // The base entries' Software has to go first, or the tag would appear twice.
        std::erase_if(entries, [](const IfdEntry& e) { return e.tag == 305; });
        entries.push_back(ascii_entry(305, kRenderedBakeSoftware));
        entries.push_back(ascii_entry(50827, *options.source_name));
    }
    entries.push_back(ascii_entry(271, meta && meta->make ? *meta->make : "Tervix"));
    entries.push_back(ascii_entry(272, meta && meta->model ? *meta->model : "Bake"));
    const std::uint8_t version[4] = {1, 4, 0, 0};
    const std::uint8_t backward[4] = {1, 1, 0, 0};
    entries.push_back(byte_entry(50706, version));
    entries.push_back(byte_entry(50707, backward));
    entries.push_back(ascii_entry(50708, kBakeCameraModel));
    // Black 0 and white 65535 span the full 16-bit range, so a reader recovers sample / 65535
    // unchanged.
    entries.push_back(long_entry(50714, 0));
    entries.push_back(long_entry(50717, 65535));
    entries.push_back(srational_entry(50721, kColorMatrix1));
    // A neutral of ones tells readers to apply no further white balance to the channels.
    const std::pair<std::uint32_t, std::uint32_t> neutral[3] = {{1, 1}, {1, 1}, {1, 1}};
    entries.push_back(rational_entry(50728, neutral));
    // Undoes the division by the peak: a scale of 4 is stored as 20000/10000, and 2^2 = 4.
    const std::pair<std::int32_t, std::int32_t> baseline{exposure_numerator(exposure), 10000};
    entries.push_back(srational_entry(50730, std::span(&baseline, 1)));
    entries.push_back(short_entry(50778, kCalibrationD65));
    // Make and Model are already in place (with their fallbacks).
    constexpr std::uint16_t kTextTags[] = {306, 315, 33432};
    return write_tiff_with_metadata(samples, width, height, std::move(entries), meta, kTextTags,
                                    options.xmp);
}

EncodeResult encode_linear_dng(const engine::RgbaImage& image, const DngOptions& options) {
    // The writer reports a refused allocation by throwing, so the whole body runs inside this
    // wrapper.
    return catch_memory_refusal([&]() -> EncodeResult {
        // Held until the lambda returns, so it spans both the sample conversion and the writing of
        // the file.
        auto scope =
            reserve_encoder_memory(image.width, image.height, 32, "TIFF/DNG encode and metadata");
        if (!scope) return std::unexpected(std::move(scope.error()));
        if (image.width == 0 || image.height == 0)
            return std::unexpected(ImageIoError::unsupported());
        if (auto bytes = check_tiff_pixel_bytes(image.width, image.height, 6); !bytes)
            return std::unexpected(bytes.error());
        const auto [scale, exposure] = dng_headroom(image);
        auto samples = alloc_encoder_pixels(image, 6);
        if (!samples) return std::unexpected(ImageIoError(std::move(samples.error())));
        std::uint8_t* out = samples->data();
        const std::uint64_t w = image.width;
        const float s = scale;
        // Each row has its own range of the output, so the workers need no locking.
        engine::parallel_rows(image.height, 16, [&](std::uint64_t y0, std::uint64_t y1) {
            for (std::uint64_t y = y0; y < y1; ++y) {
                const float* in = image.row(y);
                std::uint8_t* o = out + y * w * 6;
                for (std::uint64_t x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c) {
                        // The peak maps to 1; with a scale of 4, an input of 1.0 becomes 0.25, a
                        // quarter of the range.
                        const std::uint16_t v = unit_sample16(in[x * 4 + c] / s);
                        // Copies in the machine's byte order, which has to be little-endian to
                        // match what the writer takes.
                        std::memcpy(o + x * 6 + c * 2, &v, 2);
                    }
            }
        });
        return write_linear_dng({samples->data(), samples->size()},
                                static_cast<std::uint32_t>(image.width),
                                static_cast<std::uint32_t>(image.height), exposure, options);
    });
}

// Without a source name the base Software entry stays and tag 50827 is left out.
EncodeResult encode_dng_bake(const engine::RgbaImage& image, const ExportMetadata* metadata,
                             std::optional<std::string_view> xmp) {
    return encode_linear_dng(image, {metadata, xmp, std::nullopt});
}

// The source name is what switches the Software entry and adds tag 50827; the pixels are treated
// as in a plain bake.
EncodeResult encode_dng_rendered_bake(const engine::RgbaImage& image,
                                      const ExportMetadata* metadata,
                                      std::optional<std::string_view> xmp,
                                      std::string_view source_name) {
    return encode_linear_dng(image, {metadata, xmp, source_name});
}

}  // namespace tervix::io
