#include "io/image_decode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "engine/numeric.h"
#include "io/background_jpeg.h"
#include "io/codecs/codec_jpeg.h"
#include "io/codecs/codec_openexr.h"
#include "io/codecs/codecs.h"
#include "io/codecs/fast_jpeg.h"
#include "io/codecs/heic.h"
#include "io/color/heif_color.h"
#include "io/current_source.h"
#include "io/declared_size.h"
#include "io/decode.h"
#include "io/encode/jpeg_encode.h"
#include "io/exr/exr_planes.h"
#include "io/metadata/exif.h"
#include "io/orientation.h"
#include "io/raw_front_end.h"
#include "io/raw_probe.h"
#include "io/raw_rows.h"

namespace tervix::io {

namespace {

using DecodeResult = std::expected<engine::RgbaImage, ImageIoError>;
using EstimateResult = std::expected<std::optional<DecodeEstimate>, ImageIoError>;

constexpr std::string_view kEmbeddedFallbackNote =
    "Preview uses a reduced embedded image because {}: {}";
constexpr std::string_view kNativeFallbackNote =
    "Preview uses a reduced native decode because {}: {}";

// The frame of every public entry point: the "image work" scope (a thrown MemoryError becomes
// ImageIoError::Memory), the thread's current source for the body's duration, and the path on
// every error.
template <class Body>
auto framed(const std::filesystem::path& path, Body&& body) -> std::invoke_result_t<Body> {
    auto result = run_in_image_work_scope([&] {
        const CurrentSourceGuard source(path.string());
        return body();
    });
    if (!result) return std::unexpected(with_path_context(path, std::move(result.error())));
    return result;
}

// The reduced preview, and only for a lack of memory the fallbacks through the system codec.
DecodeResult decode_preview_body(const std::filesystem::path& path,
                                 const ImageDecodeOptions& options, std::uint64_t edge,
                                 bool strict) {
    auto reduced = catch_memory_refusal(
        [&] { return decode_image_reduced(path, options, edge, strict, true); });
    if (reduced) return reduced;
    const std::string reason = reduced.error().fmt();
    if (!engine::is_out_of_memory_text(reason)) return reduced;
    auto file = read_image_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    const std::span<const std::uint8_t> bytes(file->data(), file->size());
    if (strict && (has_jpeg_start_of_image(bytes) || is_raw_file_with_bytes(path, bytes)))
        return reduced;
    if (is_openexr_signature(bytes)) return reduced;
    const std::string where = path_display(path);
    if (const auto jpeg = find_embedded_jpeg(bytes)) {
        if (auto image = decode_with_system_codec(*jpeg, edge, SystemOrientation::None)) {
            engine::set_preview_fallback_note(
                fmt::format(fmt::runtime(kEmbeddedFallbackNote), reason, where));
            return apply_orientation(std::move(*image), raw_orientation(bytes));
        }
    }
    if (auto image = decode_with_system_codec(bytes, edge)) {
        engine::set_preview_fallback_note(
            fmt::format(fmt::runtime(kNativeFallbackNote), reason, where));
        return std::move(*image);
    }
    return reduced;
}

EstimateResult estimate_decode_cost_body(const std::filesystem::path& path) {
    // Only memory failures are errors; everything else is no estimate.
    auto memory_or_none = [](const ImageIoError& error) -> EstimateResult {
        if (engine::is_out_of_memory_text(error.fmt())) return std::unexpected(error);
        return std::nullopt;
    };
    std::optional<DecodeEstimate> estimate;
    std::uint64_t size = 0;
    {
        auto head = read_image_head(path, kCostHeaderWindow);
        if (!head) return memory_or_none(head.error());
        size = head->file_size;
        const bool partial = size > kCostHeaderWindow;
        const std::span<const std::uint8_t> bytes(head->bytes.data(), head->bytes.size());
        const bool raw = is_raw_file(path);
        auto from_header = estimate_from_header(bytes, size, raw, partial);
        if (!from_header) return memory_or_none(from_header.error());
        estimate = *from_header;
        if (!estimate && raw && partial) {
            auto padded = estimate_from_header_prefix(bytes, size);
            if (!padded) return memory_or_none(padded.error());
            estimate = *padded;
        }
    }
    if (!estimate && size > kCostHeaderWindow) {
        auto file = read_image_file(path);
        if (!file) return memory_or_none(file.error());
        const std::span<const std::uint8_t> bytes(file->data(), file->size());
        auto whole = estimate_from_header(bytes, size, is_raw_file_with_bytes(path, bytes), false);
        if (!whole) return memory_or_none(whole.error());
        estimate = *whole;
    }
    return estimate;
}

// The decoded 8- or 16-bit samples of a file, converted to float rows on demand. A JPEG's samples
// are decoded by a thread of their own while rows are already read: a read waits for the stored
// rows it needs (those above its end when the orientation keeps the row order, else all of them),
// the only wait of an otherwise immutable source.
class CodecRowSource final : public engine::RowSource {
public:
    explicit CodecRowSource(DecodedSamples record) : record_(std::move(record)) {}
    explicit CodecRowSource(std::unique_ptr<BackgroundJpegSamples> background)
        : background_(std::move(background)) {}

    std::pair<std::uint64_t, std::uint64_t> oriented_size() const override {
        const DecodedSamples& r = record();
        const bool swap = r.orientation >= 5 && r.orientation <= 8;
        return swap ? std::pair<std::uint64_t, std::uint64_t>{r.height, r.width}
                    : std::pair<std::uint64_t, std::uint64_t>{r.width, r.height};
    }
    std::uint64_t held_bytes() const override {
        return background_ ? background_->held_bytes() : record_.samples.size();
    }
    std::expected<std::uint64_t, engine::MemoryError> read_working_bytes() const override {
        return 0;
    }
    std::expected<engine::RgbaImage, engine::EngineError> read_rows(
        std::uint64_t first, std::uint64_t end) const override {
        if (auto refusal = engine::check_row_range(first, end, oriented_size().second))
            return std::unexpected(std::move(*refusal));
        if (background_) {
            auto rows = background_->read_rows(first, end);
            if (!rows) return std::unexpected(image_error_to_engine_error(rows.error()));
            return std::move(*rows);
        }
        const DecodedSamples& r = record();
        const SampleView view{{r.samples.data(), r.samples.size()},
                              r.transform ? &*r.transform : nullptr,
                              r.width,
                              r.height,
                              r.channels,
                              r.bytes_per_channel,
                              r.scale,
                              r.orientation};
        auto rows = catch_memory_refusal([&] { return samples_rows_to_rgba(view, first, end); });
        if (!rows) return std::unexpected(image_error_to_engine_error(rows.error()));
        return std::move(*rows);
    }

private:
    const DecodedSamples& record() const { return background_ ? background_->record() : record_; }

    DecodedSamples record_;
    std::unique_ptr<BackgroundJpegSamples> background_;
};

std::expected<engine::SharedRowSource, ImageIoError> open_row_source_body(
    const std::filesystem::path& path, const ImageDecodeOptions& options,
    FileMetadataRead* metadata) {
    auto file = read_image_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    const std::span<const std::uint8_t> bytes(file->data(), file->size());
    if (metadata != nullptr) {
        metadata->found =
            read_embedded_exif(bytes.first(std::min<std::uint64_t>(bytes.size(), metadata->limit)));
        metadata->read = true;
    }
    if (is_heif_file(bytes)) return nullptr;
    if (is_raw_file_with_bytes(path, bytes)) {
        auto raw = open_raw_row_source(bytes, options);
        if (!raw) return std::unexpected(std::move(raw.error()));
        return engine::SharedRowSource(std::move(*raw));
    }
    if (is_openexr_signature(bytes)) return nullptr;
    if (is_jpeg_signature(bytes)) {
        const std::uint16_t orientation = image_orientation(bytes);
        const float scale = bake_exposure_gain(bytes);
        auto background = BackgroundJpegSamples::start(std::move(*file), orientation, scale);
        if (background) return std::make_shared<const CodecRowSource>(std::move(*background));
        if (engine::is_out_of_memory_text(background.error().fmt()))
            return std::unexpected(std::move(background.error()));
        return nullptr;
    }
    auto record = decode_with_image_codecs(bytes, true, image_orientation(bytes), false);
    if (!record) {
        if (engine::is_out_of_memory_text(record.error().fmt()))
            return std::unexpected(std::move(record.error()));
        return nullptr;
    }
    // Float samples would hold as much as the float rows: such files are decoded whole.
    if (record->bytes_per_channel == 4) return nullptr;
    record->scale = bake_exposure_gain(bytes);
    return std::make_shared<const CodecRowSource>(std::move(*record));
}

// Bytes that tell a HEIF file ("ftyp" and its brand).
constexpr std::uint64_t kHeifSignatureBytes = 12;
// Rows of the float bands a streamed JPEG is compressed from.
constexpr std::uint64_t kJpegBandRows = 64;

// A HEIF file's picture compressed band by band from its decoded samples; none when the file is
// not HEIF or the system codec cannot decode it (the caller then takes decode_image's other roads).
std::optional<std::expected<EncodedPicture, ImageIoError>> heif_as_jpeg(
    std::span<const std::uint8_t> bytes, std::uint8_t quality) {
    std::optional<std::expected<EncodedPicture, ImageIoError>> result;
    const auto compress =
        [&](const SampleView& view) -> std::expected<EncodedPicture, ImageIoError> {
        const bool swap = view.orientation >= 5 && view.orientation <= 8;
        const std::uint64_t w = swap ? view.height : view.width;
        const std::uint64_t h = swap ? view.width : view.height;
        auto encoder_bytes = jpeg_band_encoder_bytes(w, h, quality);
        if (!encoder_bytes) return std::unexpected(std::move(encoder_bytes.error()));
        auto band_bytes = engine::buffer_byte_size(w, std::min(h, kJpegBandRows), 4, 4);
        if (!band_bytes) return std::unexpected(std::move(band_bytes.error()));
        auto total = sum_working_bytes_4(*encoder_bytes, *band_bytes, 0, 0);
        if (!total) return std::unexpected(std::move(total.error()));
        auto scope = engine::reserve_memory_scoped(*total, kImageEncodingLabel);
        if (!scope) return std::unexpected(std::move(scope.error()));
        auto encoder = JpegBandEncoder::start(w, h, quality);
        if (!encoder) return std::unexpected(std::move(encoder.error()));
        for (std::uint64_t first = 0; first < h; first += kJpegBandRows) {
            auto band = samples_rows_to_rgba(view, first, std::min(h, first + kJpegBandRows));
            if (!band) return std::unexpected(std::move(band.error()));
            if (auto written = (*encoder)->write_rows(*band); !written)
                return std::unexpected(std::move(written.error()));
        }
        auto file = (*encoder)->finish();
        if (!file) return std::unexpected(std::move(file.error()));
        return EncodedPicture{std::move(*file), w, h};
    };
    if (!visit_heif_samples(bytes, [&](const SampleView& view) { result = compress(view); }))
        return std::nullopt;
    return result;
}

// The codecs' header size (HEIF through its display size), or none.
std::optional<ImageSize> codec_header_size(std::span<const std::uint8_t> bytes) {
    if (is_heif_file(bytes)) return heif_display_size(bytes);
    auto decoder =
        open_codec(bytes, guess_codec(bytes), kHeaderProbeLimit, CodecPurpose::ProfileOnly);
    if (!decoder) return std::nullopt;
    const CodecHeader& header = (*decoder)->header();
    if (header.width == 0 || header.height == 0) return std::nullopt;
    return ImageSize{header.width, header.height};
}

// PixelXDimension and PixelYDimension, else the image bounds when both sides are plausible.
std::optional<ImageSize> exif_size(const ExportMetadata& exif) {
    if (exif.pixel_width && exif.pixel_height)
        return ImageSize{*exif.pixel_width, *exif.pixel_height};
    if (!exif.sensor_borders) return std::nullopt;
    const auto [top, left, bottom, right] = *exif.sensor_borders;
    if (right <= left || bottom <= top) return std::nullopt;
    const std::uint32_t w = right - left;
    const std::uint32_t h = bottom - top;
    const auto plausible = [](std::uint32_t side) {
        return side >= kExifBoundsMin && side <= kExifBoundsMax;
    };
    if (!plausible(w) || !plausible(h)) return std::nullopt;
    return ImageSize{w, h};
}

// A segment of a JPEG's head: its marker and where it starts.
struct JpegMarkerAt {
    std::uint8_t marker = 0;
    std::size_t at = 0;
};
// The first segment of the head in `bytes` (the markers walked from the start of the image) whose
// marker `stop` takes; none when a segment's length runs past the bytes, or something that is no
// marker comes first.
template <class Stop>
std::optional<JpegMarkerAt> jpeg_head_marker(std::span<const std::uint8_t> bytes, Stop stop) {
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (bytes[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (stop(marker)) return JpegMarkerAt{marker, at};
        const std::size_t length = (std::size_t{bytes[at + 2]} << 8) | bytes[at + 3];
        if (length < 2) return std::nullopt;
        at += 2 + length;
    }
    return std::nullopt;
}

// Whether `bytes` hold a JPEG's head to the end of its first scan's header: all the decoder reads
// before the first row.
bool holds_jpeg_scan_header(std::span<const std::uint8_t> bytes) {
    const auto scan = jpeg_head_marker(
        bytes, [](std::uint8_t marker) { return marker == 0xDA || marker == 0xD9; });
    if (!scan || scan->marker != 0xDA) return false;
    const std::size_t length = (std::size_t{bytes[scan->at + 2]} << 8) | bytes[scan->at + 3];
    return scan->at + 2 + length <= bytes.size();
}

// The head of a stack member read for its size alone, first: most JPEG heads fit.
constexpr std::uint64_t kMemberHeadBytes = std::uint64_t{64} << 10;

}  // namespace

DecodeResult decode_image_default(const std::filesystem::path& path) {
    return decode_image(path, ImageDecodeOptions{});
}

DecodeResult decode_image(const std::filesystem::path& path, const ImageDecodeOptions& options) {
    return framed(path, [&] { return decode_image_core(path, options, false); });
}

DecodeResult decode_stack_member(const std::filesystem::path& path,
                                 const ImageDecodeOptions& options) {
    return framed(path, [&] { return decode_image_core(path, options, true); });
}

std::expected<std::optional<std::pair<std::uint64_t, std::uint64_t>>, ImageIoError>
read_stack_member_rows(const std::filesystem::path& path, std::uint64_t first, std::uint64_t end,
                       bool to_end,
                       const std::function<void(std::uint64_t, const engine::RgbaImage&)>& take) {
    using Size = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    return framed(path, [&]() -> std::expected<Size, ImageIoError> {
        // Only a JPEG reads by rows: any other file is not read whole for nothing.
        auto head = read_image_head(path, 2);
        if (!head) return std::unexpected(std::move(head.error()));
        if (!has_jpeg_start_of_image({head->bytes.data(), head->bytes.size()})) return Size{};
        // The size alone (no rows): the head to the first scan's header, read longer each time it
        // does not hold it (as far as the whole file), not the whole file.
        for (std::uint64_t limit = kMemberHeadBytes; first == 0 && end == 0 && !to_end;
             limit *= 2) {
            head = read_image_head(path, limit);
            if (!head) return std::unexpected(std::move(head.error()));
            const std::span<const std::uint8_t> bytes(head->bytes.data(), head->bytes.size());
            if (holds_jpeg_scan_header(bytes) || bytes.size() >= head->file_size) {
                if (bake_exposure_gain(bytes) != 1.0f) return Size{};
                return read_jpeg_fast_rows(bytes, first, end, to_end, take);
            }
        }
        auto file = read_image_file(path);
        if (!file) return std::unexpected(std::move(file.error()));
        const std::span<const std::uint8_t> bytes(file->data(), file->size());
        if (bake_exposure_gain(bytes) != 1.0f) return Size{};
        return read_jpeg_fast_rows(bytes, first, end, to_end, take);
    });
}

DecodeResult decode_image_bounded(const std::filesystem::path& path,
                                  const ImageDecodeOptions& options) {
    return framed(path,
                  [&] { return decode_image_reduced(path, options, std::nullopt, false, false); });
}

DecodeResult decode_preview(const std::filesystem::path& path, const ImageDecodeOptions& options,
                            std::uint64_t edge) {
    return framed(path, [&] { return decode_preview_body(path, options, edge, false); });
}

DecodeResult decode_preview_strict(const std::filesystem::path& path,
                                   const ImageDecodeOptions& options, std::uint64_t edge) {
    return framed(path, [&] { return decode_preview_body(path, options, edge, true); });
}

DecodeResult decode_thumbnail_source(const std::filesystem::path& path,
                                     std::optional<std::uint64_t> edge) {
    return framed(path, [&] {
        // The decode's reservations grow the frame's scope up to the thumbnail's bound (or the
        // thread's own bound when that is smaller), as a share lent to a worker does.
        const std::uint64_t bound =
            std::min(kThumbnailMemoryBytes, engine::memory_fixed_limit().value_or(UINT64_MAX));
        const auto capped = engine::enter_memory_share(
            engine::MemoryShare{engine::downgrade_current_scope().lock(), bound});
        return decode_thumbnail(path, edge);
    });
}

std::expected<engine::SharedRowSource, ImageIoError> open_row_source(
    const std::filesystem::path& path, const ImageDecodeOptions& options,
    FileMetadataRead* metadata) {
    return framed(path, [&] { return open_row_source_body(path, options, metadata); });
}

std::expected<EncodedPicture, ImageIoError> decode_image_as_jpeg(const std::filesystem::path& path,
                                                                 const ImageDecodeOptions& options,
                                                                 std::uint8_t quality) {
    return framed(path, [&]() -> std::expected<EncodedPicture, ImageIoError> {
        {
            auto head = read_image_head(path, kHeifSignatureBytes);
            if (!head) return std::unexpected(std::move(head.error()));
            if (is_heif_file({head->bytes.data(), head->bytes.size()})) {
                auto file = read_image_file(path);
                if (!file) return std::unexpected(std::move(file.error()));
                if (auto streamed = heif_as_jpeg({file->data(), file->size()}, quality))
                    return std::move(*streamed);
            }
        }
        auto image = decode_image_core(path, options, false);
        if (!image) return std::unexpected(std::move(image.error()));
        auto file = encode_jpeg(*image, quality);
        if (!file) return std::unexpected(std::move(file.error()));
        return EncodedPicture{std::move(*file), image->width, image->height};
    });
}

EstimateResult estimate_decode_cost(const std::filesystem::path& path) {
    return framed(path, [&] { return estimate_decode_cost_body(path); });
}

namespace {

// What a JPEG decode holds beside its picture: the decoded samples of the whole picture (3 bytes a
// pixel), and for a JPEG that is not sequential (SOF0, SOF1), progressive above all, the
// coefficients of the whole picture that the codec keeps while it decodes (2 bytes each, at most
// three components at full resolution). jpeg_is_sequential: none without a frame header in the
// bytes; the markers are walked within the bytes given, and a segment length running past them
// ends the walk.
constexpr std::uint64_t kJpegSampleBytesPerPixel = 3;
constexpr std::uint64_t kJpegCoefficientBytesPerPixel = 6;
std::optional<bool> jpeg_is_sequential(std::span<const std::uint8_t> bytes) {
    const auto found = jpeg_head_marker(bytes, [](std::uint8_t marker) {
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                           marker != 0xCC;
        return frame || marker == 0xD9 || marker == 0xDA;
    });
    // No frame before the scan (or the end).
    if (!found || found->marker == 0xD9 || found->marker == 0xDA) return std::nullopt;
    return found->marker == 0xC0 || found->marker == 0xC1;
}

// The decode's working bytes beside its picture for a JPEG of width x height; none for other
// files (they take the generic figure).
std::optional<std::expected<std::uint64_t, engine::MemoryError>> jpeg_working_bytes(
    std::span<const std::uint8_t> bytes, std::uint64_t width, std::uint64_t height) {
    const std::optional<bool> sequential = jpeg_is_sequential(bytes);
    if (!sequential) return std::nullopt;
    return engine::buffer_byte_size(
        width, height, 1,
        kJpegSampleBytesPerPixel + (*sequential ? 0 : kJpegCoefficientBytesPerPixel));
}

}  // namespace

std::expected<std::optional<DecodeEstimate>, engine::MemoryError> estimate_from_header(
    std::span<const std::uint8_t> bytes, std::uint64_t file_size, bool raw, bool strict) {
    std::optional<ImageSize> size;
    std::uint64_t scratch = 0;
    if (raw) {
        const auto frame = raw_frame_size(bytes);
        const auto demosaic = frame ? raw_demosaic_scratch_bytes(bytes)
                                    : std::expected<std::uint64_t, raw::RawError>(0);
        if (frame && demosaic) {
            size = *frame;
            scratch = *demosaic;
        } else if (strict) {
            return std::nullopt;
        }
    }
    if (!size) size = header_dimensions(bytes);
    if (!size) return std::nullopt;
    const auto image = engine::buffer_byte_size(size->first, size->second, 16, 1);
    if (!image) return std::unexpected(image.error());
    auto working = engine::buffer_byte_size(size->first, size->second, 32, 1);
    if (!raw) {
        if (auto jpeg = jpeg_working_bytes(bytes, size->first, size->second)) working = *jpeg;
    }
    if (!working) return std::unexpected(working.error());
    const auto total = sum_working_bytes_4(scratch, file_size, *working, kEstimateSlackBytes);
    if (!total) return std::unexpected(total.error());
    return DecodeEstimate{*image, *total, size->first, size->second, file_size};
}

std::expected<std::optional<DecodeEstimate>, engine::MemoryError> estimate_from_header_prefix(
    std::span<const std::uint8_t> prefix, std::uint64_t file_size) {
    auto scope = engine::reserve_memory_scoped(file_size, kImageHeaderBytesLabel);
    if (!scope) return std::unexpected(std::move(scope.error()));
    auto padded =
        io_alloc_filled_bytes(std::max<std::uint64_t>(file_size, 1), 0, kImageHeaderBytesLabel);
    if (!padded) return std::unexpected(engine::MemoryError::alloc_failed(kImageHeaderBytesLabel));
    std::memcpy(padded->data(), prefix.data(),
                std::min<std::uint64_t>(prefix.size(), padded->size()));
    return estimate_from_header({padded->data(), padded->size()}, file_size, true, true);
}

std::expected<std::uint64_t, engine::MemoryError> estimate_reduced_decode_bytes(
    const DecodeEstimate& estimate, std::uint64_t edge) {
    const std::uint64_t longer = std::max(estimate.width, estimate.height);
    const double s =
        std::min(static_cast<double>(edge) / static_cast<double>(longer == 0 ? 1 : longer), 1.0);
    const auto side = [s](std::uint64_t v) {
        return engine::saturating_cast<std::uint64_t>(std::ceil(static_cast<double>(v) * s));
    };
    const auto reduced =
        engine::buffer_byte_size(side(estimate.width), side(estimate.height), 4, 4);
    if (!reduced) return reduced;
    return sum_working_bytes_4(estimate.image_bytes, *reduced, estimate.file_size,
                               estimate.file_size);
}

std::optional<ImageSize> header_dimensions(std::span<const std::uint8_t> bytes) {
    if (is_openexr_signature(bytes)) return exr_display_size(bytes);
    std::optional<ImageSize> size = full_size_behind_reduced_ifd0(bytes);
    if (!size) size = codec_header_size(bytes);
    const ExportMetadata exif = read_embedded_exif(bytes);
    if (!size) size = exif_size(exif);
    if (size && exif.orientation && *exif.orientation >= 5 && *exif.orientation <= 8)
        std::swap(size->first, size->second);
    return size;
}

std::optional<ImageSize> probe_dimensions(const std::filesystem::path& path,
                                          std::span<const std::uint8_t> first_bytes) {
    try {
        if (is_raw_file(path)) {
            if (const auto size = raw_develop_size(first_bytes)) return *size;
        }
        return header_dimensions(first_bytes);
    } catch (const engine::MemoryError&) {
        return std::nullopt;
    }
}

namespace {

// The bytes read for the size a file claims when a memory refusal is told.
constexpr std::uint64_t kClaimedSizeHeadBytes = 1ull << 20;

// The displayed size a file claims, from its first bytes (read in a scope of their own); none
// when they do not tell or cannot be read.
std::optional<ImageSize> claimed_size(const std::filesystem::path& path) {
    auto size = run_in_image_work_scope(
        [&]() -> std::expected<std::optional<ImageSize>, ImageIoError> {
            auto head = read_image_head(path, kClaimedSizeHeadBytes);
            if (!head) return std::unexpected(std::move(head.error()));
            const std::span<const std::uint8_t> bytes(head->bytes.data(), head->bytes.size());
            if (auto probed = probe_dimensions(path, bytes)) return probed;
            if (const auto declared = declared_picture(bytes))
                return ImageSize{declared->width, declared->height};
            return std::nullopt;
        });
    return size ? *size : std::nullopt;
}

}  // namespace

std::optional<std::string> beyond_memory_words(const ImageIoError& error) {
    const auto* context = std::get_if<ImageIoError::Context>(&error.value);
    const engine::MemoryError* refusal = error.memory_error();
    if (refusal == nullptr || refusal->kind != engine::MemoryError::Kind::NotEnough) {
        return std::nullopt;
    }
    const std::uint64_t total = engine::current_memory_budget()->total_bytes();
    if (refusal->needs_mib <= total / engine::kMiB) return std::nullopt;
    const std::string what =
        fmt::format("opening it takes about {} MiB, and Tervix can use {} MiB in all",
                    refusal->needs_mib, total / engine::kMiB);
    std::string text;
    if (const auto size = context != nullptr ? claimed_size(context->path) : std::nullopt) {
        text = fmt::format("the file claims a picture of {} x {} pixels, {} ({})", size->first,
                           size->second, kBeyondMemoryWords, what);
    } else {
        text = fmt::format("the file's picture needs {} ({})", kBeyondMemoryWords, what);
    }
    text += "; if the picture is real, save a smaller copy of it in another program and open that";
    if (context != nullptr) text += ": " + context->path;
    return text;
}

bool is_beyond_memory_text(std::string_view text) {
    return text.find(kBeyondMemoryWords) != std::string_view::npos;
}

}  // namespace tervix::io
