// HEIF through libheif, and the system-codec decode of HEIF, JPEG and every other input.
#include "io/codecs/heic.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/byte_view.h"
#include "engine/parallel.h"
#include "io/codecs/codec_failures.h"
#include "io/codecs/codec_jpeg.h"
#include "io/codecs/jpeg_common.h"
#include "io/codecs/loaded_libraries.h"
#include "io/color/heif_color.h"
#include "io/color/icc_extract.h"
#include "io/color/input_color.h"
#include "io/current_source.h"
#include "io/declared_size.h"
#include "io/decode.h"
#include "io/encode/encode_8bit.h"
#include "io/image_work.h"
#include "io/orientation.h"
#include "io/oriented_reduce.h"

namespace tervix::io {

namespace {

// The largest eighth libjpeg scales to in the DCT (8/8: full size).
constexpr int kJpegScaleDenominator = 8;
// The EXIF block of a HEIF item starts with the offset of its TIFF header after these 4 bytes.
constexpr std::uint64_t kHeifExifOffsetBytes = 4;

struct HeifContextFree {
    void operator()(heif_context* c) const { heif_library()->context_free(c); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* h) const { heif_library()->image_handle_release(h); }
};
struct HeifImageRelease {
    void operator()(heif_image* i) const { heif_library()->image_release(i); }
};
struct HeifOptionsFree {
    void operator()(heif_decoding_options* o) const { heif_library()->decoding_options_free(o); }
};

// The primary image of a HEIF file held in memory (the bytes must outlive it).
class HeifPrimary {
public:
    // Reads the file's structure and takes the primary item; false when libheif refuses (its
    // error then in failure()).
    bool open(std::span<const std::uint8_t> bytes) {
        if (!heif_library()) return false;
        context_.reset(heif_library()->context_alloc());
        if (!context_) return false;
        heif_library()->context_set_max_decoding_threads(
            context_.get(), static_cast<int>(engine::pool_concurrency()));
        heif_library()->context_set_maximum_image_size_limit(context_.get(),
                                                             static_cast<int>(kHeifLargestSide));
        const heif_error read = heif_library()->context_read_from_memory_without_copy(
            context_.get(), bytes.data(), bytes.size(), nullptr);
        if (read.code != heif_error_Ok) return refused(read);
        heif_image_handle* handle = nullptr;
        const heif_error primary =
            heif_library()->context_get_primary_image_handle(context_.get(), &handle);
        if (primary.code != heif_error_Ok) return refused(primary);
        handle_.reset(handle);
        const int w = heif_library()->image_handle_get_width(handle);
        const int h = heif_library()->image_handle_get_height(handle);
        if (w <= 0 || h <= 0) return false;
        width_ = static_cast<std::uint32_t>(w);
        height_ = static_cast<std::uint32_t>(h);
        return true;
    }

    // libheif's error of a failed open (code none when it gave no error).
    const heif_error& failure() const { return failure_; }

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

    // Decodes to interleaved 8-bit RGBA (high bit depths reduced to 8 bits); false on failure or
    // when the decoded plane is not the announced size. With `stored`, the item's rotation is left
    // to the caller and the plane keeps the stored size (the sides swapped for a quarter turn).
    bool decode(bool stored = false, bool quarter_turn = false) {
        std::unique_ptr<heif_decoding_options, HeifOptionsFree> options(
            heif_library()->decoding_options_alloc());
        if (!options) return false;
        options->convert_hdr_to_8bit = 1;
        options->ignore_transformations = stored ? 1 : 0;
        const bool swap = stored && quarter_turn;
        const std::uint32_t width = swap ? height_ : width_;
        const std::uint32_t height = swap ? width_ : height_;
        heif_image* image = nullptr;
        if (heif_library()
                ->decode_image(handle_.get(), &image, heif_colorspace_RGB,
                               heif_chroma_interleaved_RGBA, options.get())
                .code != heif_error_Ok) {
            return false;
        }
        image_.reset(image);
        int stride = 0;
        plane_ = heif_library()->image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        stride_ = stride > 0 ? static_cast<std::uint64_t>(stride) : 0;
        return plane_ != nullptr &&
               heif_library()->image_get_width(image, heif_channel_interleaved) ==
                   static_cast<int>(width) &&
               heif_library()->image_get_height(image, heif_channel_interleaved) ==
                   static_cast<int>(height) &&
               stride_ >= std::uint64_t{width} * 4;
    }
    const std::uint8_t* plane() const { return plane_; }
    std::uint64_t stride() const { return stride_; }

    // Tag 274 of the item's first EXIF block, 1..8, or none.
    std::optional<std::uint16_t> exif_orientation() const {
        heif_item_id id = 0;
        if (heif_library()->image_handle_get_list_of_metadata_block_IDs(handle_.get(), "Exif", &id,
                                                                        1) < 1)
            return std::nullopt;
        const std::size_t size = heif_library()->image_handle_get_metadata_size(handle_.get(), id);
        if (size < kHeifExifOffsetBytes || size > kMaxHeifMetaBytes) return std::nullopt;
        std::vector<std::uint8_t> block(size);
        if (heif_library()->image_handle_get_metadata(handle_.get(), id, block.data()).code !=
            heif_error_Ok)
            return std::nullopt;
        const std::uint64_t offset = *base::ByteView{block, false}.u32(0);
        if (offset > size - kHeifExifOffsetBytes) return std::nullopt;
        return tiff_orientation(std::span(block).subspan(kHeifExifOffsetBytes + offset));
    }

private:
    bool refused(const heif_error& error) {
        failure_ = error;
        return false;
    }

    std::unique_ptr<heif_context, HeifContextFree> context_;
    std::unique_ptr<heif_image_handle, HeifHandleRelease> handle_;
    std::unique_ptr<heif_image, HeifImageRelease> image_;
    heif_error failure_{heif_error_Ok, heif_suberror_Unspecified, nullptr};
    const std::uint8_t* plane_ = nullptr;
    std::uint64_t stride_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

class HeicDecoder final : public CodecDecoder {
public:
    explicit HeicDecoder(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::expected<void, CodecOpenError> open(std::uint64_t limit) {
        limit_ = limit;
        if (!primary_.open(bytes_)) return std::unexpected(CodecOpenError{false, open_failure()});
        header_ = {primary_.width(), primary_.height(), 4, 1, {}};
        return {};
    }

    std::expected<std::optional<std::vector<std::uint8_t>>, std::string> icc_profile() override {
        return decoder_profile(extract_heif_icc(bytes_));
    }

    std::expected<void, std::string> decode(std::span<std::uint8_t> out) override {
        if (!primary_.decode()) return std::unexpected("HEIF decoding failed");
        const std::uint64_t row = std::uint64_t{header_.width} * 4;
        for (std::uint64_t y = 0; y < header_.height; ++y)
            std::memcpy(out.data() + y * row, primary_.plane() + y * primary_.stride(), row);
        return {};
    }

private:
    // Why the primary image cannot be read, in plain words; libheif's own text goes to the decode
    // log.
    std::string open_failure() const {
        const heif_error& error = primary_.failure();
        if (error.code == heif_error_Ok) return "cannot read the HEIF primary image";
        report_decode_detail(
            fmt::format("HEIF decoder: {} ({}.{})", error.message ? error.message : "no message",
                        static_cast<int>(error.code), static_cast<int>(error.subcode)));
        if (error.subcode == heif_suberror_Security_limit_exceeded) return beyond_limit_text();
        FileDamage damage = FileDamage::DamagedOrCutShort;
        if (error.subcode == heif_suberror_End_of_data) damage = FileDamage::CutShort;
        if (error.code == heif_error_Unsupported_feature ||
            error.code == heif_error_Unsupported_filetype)
            damage = FileDamage::UnknownKind;
        return damage_text(kHeicFormat, damage);
    }

    // libheif's refusal of what the file asks for: the picture's size when it is beyond the
    // largest side (read from the primary item's own extent), else another of its limits.
    std::string beyond_limit_text() const {
        const auto declared = declared_picture(bytes_);
        if (declared && std::max(declared->width, declared->height) > kHeifLargestSide) {
            return fmt::format(
                "the HEIF file's picture is {} x {} pixels, larger than the {} x {} pixels "
                "Tervix opens; save a smaller copy of it in another program and open that",
                declared->width, declared->height, kHeifLargestSide, kHeifLargestSide);
        }
        return "the HEIF file asks for more than Tervix lets one picture take, so it was not "
               "opened; if the picture is real, save a copy of it in another program and open "
               "that";
    }

    std::span<const std::uint8_t> bytes_;
    HeifPrimary primary_;
};

// Rows of 8-bit samples (1 grey, 3 RGB or 4 RGBA channels) as RGBA floats of byte / 255.
class ByteRows final : public RowConverter {
public:
    ByteRows(const std::uint8_t* samples, std::uint64_t stride, std::uint64_t width, int channels)
        : samples_(samples), stride_(stride), width_(width), channels_(channels) {}
    void convert(std::uint64_t row, float* rgba) const override {
        const std::uint8_t* p = samples_ + row * stride_;
        for (std::uint64_t x = 0; x < width_; ++x, p += channels_) {
            const float r = static_cast<float>(p[0]) / 255.0f;
            rgba[4 * x] = r;
            rgba[4 * x + 1] = channels_ >= 3 ? static_cast<float>(p[1]) / 255.0f : r;
            rgba[4 * x + 2] = channels_ >= 3 ? static_cast<float>(p[2]) / 255.0f : r;
            rgba[4 * x + 3] = channels_ == 4 ? static_cast<float>(p[3]) / 255.0f : 1.0f;
        }
    }

private:
    const std::uint8_t* samples_;
    std::uint64_t stride_;
    std::uint64_t width_;
    int channels_;
};

// The source and output sizes of one system decode.
struct SystemSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t out_width = 0;
    std::uint64_t out_height = 0;
    bool reduced() const { return out_width != width || out_height != height; }
};

std::optional<SystemSize> system_size(std::uint64_t width, std::uint64_t height,
                                      std::optional<std::uint64_t> edge) {
    if (width == 0 || height == 0 || (edge && *edge == 0)) return std::nullopt;
    SystemSize size{width, height, width, height};
    if (edge) {
        const ReduceTarget target{ReduceTarget::Kind::CeilToEdge, *edge};
        std::tie(size.out_width, size.out_height) = reduce_target_size(target, width, height);
    }
    if (size.out_width >= kSystemMaxOutputWidth) return std::nullopt;
    return size;
}

// What a system decode holds per source pixel. libheif decodes the whole picture: its planes (at
// most three of 16 bits) and the 8-bit RGBA picture made from them. libjpeg decodes scaled in the
// DCT and holds only the scaled samples, reserved apart (jpeg_scaled_bytes).
constexpr std::uint64_t kHeifSourcePixelBytes = 6 + 4;

// Reserves source_pixel_bytes a source pixel plus `extra`, 32 an output pixel and twice the input;
// throws on refusal.
engine::MemoryScopeExit reserve_system_decode(const SystemSize& size, std::uint64_t input_bytes,
                                              std::uint64_t source_pixel_bytes,
                                              std::uint64_t extra = 0) {
    const auto source = raise_memory_error(sum_working_bytes_2(
        raise_memory_error(
            engine::buffer_byte_size(size.width, size.height, source_pixel_bytes, 1)),
        extra));
    const auto output =
        raise_memory_error(engine::buffer_byte_size(size.out_width, size.out_height, 32, 1));
    const auto total =
        raise_memory_error(sum_working_bytes_4(source, output, input_bytes, input_bytes));
    return raise_memory_error(engine::reserve_memory_scoped(total, kSystemDecodeLabel));
}

// The output's 8-bit RGBA pixels from 8-bit source rows: copied when the size stays, else
// area-reduced and rounded back to bytes.
IoBuffer<std::uint8_t> output_pixels(const SystemSize& size, const ByteRows& rows,
                                     const std::uint8_t* samples, std::uint64_t stride,
                                     int channels) {
    auto pixels = raise_memory_error(
        io_alloc_filled_bytes(size.out_width * 4 * size.out_height, 0, kSystemPixelsLabel));
    const std::uint64_t row_bytes = size.out_width * 4;
    if (!size.reduced()) {
        engine::parallel_for_each_row(size.height, [&](std::uint64_t y) {
            const std::uint8_t* src = samples + y * stride;
            std::uint8_t* dst = pixels.data() + y * row_bytes;
            for (std::uint64_t x = 0; x < size.width; ++x, src += channels) {
                dst[4 * x] = src[0];
                dst[4 * x + 1] = channels >= 3 ? src[1] : src[0];
                dst[4 * x + 2] = channels >= 3 ? src[2] : src[0];
                dst[4 * x + 3] = channels == 4 ? src[3] : 255;
            }
        });
        return pixels;
    }
    const engine::RgbaImage reduced =
        reduce_all_rows(size.width, size.height, 1, size.out_width, size.out_height, rows);
    engine::parallel_for_each_row(size.out_height, [&](std::uint64_t y) {
        const float* src = reduced.row(y);
        std::uint8_t* dst = pixels.data() + y * row_bytes;
        for (std::uint64_t i = 0; i < row_bytes; ++i) dst[i] = unit_byte(src[i]);
    });
    return pixels;
}

// The view of 8-bit RGBA pixels (rows without padding) read as byte / 255, through the input
// colour and into the orientation.
SampleView system_pixels_view(const SystemSize& size, std::span<const std::uint8_t> pixels,
                              const InputColorTransform& transform, std::uint16_t orientation) {
    return SampleView{pixels,
                      &transform,
                      static_cast<std::uint32_t>(size.out_width),
                      static_cast<std::uint32_t>(size.out_height),
                      4,
                      1,
                      1.0f,
                      orientation >= 1 && orientation <= 8 ? orientation : std::uint16_t{1}};
}

// The last steps of the HEIF and JPEG roads: the pixels' view converted (the conversion of decoded
// samples does all three steps in one pass, with the values of doing them one after the other).
engine::RgbaImage finish_system_decode(const SystemSize& size, std::span<const std::uint8_t> pixels,
                                       const IccExtraction& color, std::uint16_t orientation,
                                       PixelColors colors = PixelColors::Rgb) {
    const InputColorTransform transform = prepare_input_color(color, colors);
    auto image = samples_to_rgba(system_pixels_view(size, pixels, transform, orientation));
    if (!image) {
        if (const engine::MemoryError* memory = image.error().memory_error()) throw *memory;
        throw engine::MemoryError::alloc_failed(kSystemPixelsLabel);
    }
    return std::move(*image);
}

// The EXIF orientation libheif leaves to the caller: 1 when the item rotates or mirrors itself.
std::uint16_t heif_exif_turn(const HeifPrimary& primary, std::span<const std::uint8_t> bytes) {
    if (heif_primary_is_transformed(bytes)) return 1;
    return primary.exif_orientation().value_or(1);
}

// Decodes the HEIF primary image under the system decode's reservation and hands its 8-bit RGBA
// pixels (rows without padding: the decoder's own when it pads none, else a packed copy, reduced
// when an edge asks for it), its size, colour and orientation to `use`; false when the codec
// cannot decode the file.
template <class Use>
bool with_heif_pixels(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> edge,
                      SystemOrientation turn, Use&& use) {
    HeifPrimary primary;
    if (!primary.open(bytes)) return false;
    // At full size, an item turned by a rotation alone is decoded as stored and turned while its
    // samples are converted, which the conversion does at no cost; libheif would turn the planes
    // byte by byte first. The values are the same.
    const std::uint16_t rotation = edge ? 1 : heif_primary_rotation(bytes).value_or(1);
    const std::uint16_t exif =
        turn == SystemOrientation::FromFile ? heif_exif_turn(primary, bytes) : 1;
    bool stored = rotation != 1;
    const IccExtraction color = read_heif_icc_profile(bytes);
    auto size = system_size(primary.width(), primary.height(), edge);
    if (!size) return false;
    const auto scope = reserve_system_decode(*size, bytes.size(), kHeifSourcePixelBytes);
    bool quarter_turn = rotation == 6 || rotation == 8;
    // A stored plane of another size than the rotation implies: libheif turns it after all.
    if (stored && !primary.decode(true, quarter_turn)) stored = quarter_turn = false;
    if (!stored && !primary.decode()) return false;
    const std::uint16_t orientation = stored ? rotation : exif;
    if (quarter_turn) size = SystemSize{size->height, size->width, size->height, size->width};
    if (!size->reduced() && primary.stride() == size->width * 4) {
        use(*size, std::span<const std::uint8_t>(primary.plane(), primary.stride() * size->height),
            color, orientation);
        return true;
    }
    const ByteRows rows(primary.plane(), primary.stride(), size->width, 4);
    const auto pixels = output_pixels(*size, rows, primary.plane(), primary.stride(), 4);
    use(*size, std::span<const std::uint8_t>(pixels.data(), pixels.size()), color, orientation);
    return true;
}

std::optional<engine::RgbaImage> decode_heif(std::span<const std::uint8_t> bytes,
                                             std::optional<std::uint64_t> edge,
                                             SystemOrientation turn) {
    std::optional<engine::RgbaImage> image;
    with_heif_pixels(bytes, edge, turn,
                     [&](const SystemSize& size, std::span<const std::uint8_t> pixels,
                         const IccExtraction& color, std::uint16_t orientation) {
                         image = finish_system_decode(size, pixels, color, orientation);
                     });
    return image;
}

// The budgeted copy of the input the system decoders read.
IoBuffer<std::uint8_t> system_input(std::span<const std::uint8_t> bytes) {
    auto input = raise_memory_error(io_alloc_filled_bytes(bytes.size(), 0, kSystemInputLabel));
    if (!bytes.empty()) std::memcpy(input.data(), bytes.data(), bytes.size());
    return input;
}

// What a JPEG decode scaled to eighths / 8 holds beside its output: the scaled samples, and for a
// file with several scans libjpeg's coefficients of the whole picture (two bytes a coefficient of
// every component's blocks).
std::uint64_t jpeg_scaled_bytes(jpeg_decompress_struct& cinfo, J_COLOR_SPACE space, int eighths) {
    const auto scaled = [eighths](std::uint64_t side) {
        return (side * static_cast<std::uint64_t>(eighths) + kJpegScaleDenominator - 1) /
               kJpegScaleDenominator;
    };
    const std::uint64_t channels = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
    const std::uint64_t samples = raise_memory_error(engine::buffer_byte_size(
        scaled(cinfo.image_width), scaled(cinfo.image_height), channels, 1));
    if (!jpeg_has_multiple_scans(&cinfo)) return samples;
    const std::uint64_t components = static_cast<std::uint64_t>(std::max(1, cinfo.num_components));
    const std::uint64_t coefficients = raise_memory_error(engine::buffer_byte_size(
        cinfo.image_width + 16, cinfo.image_height + 16, 2 * components, 1));
    return raise_memory_error(sum_working_bytes_2(samples, coefficients));
}

// The smallest eighth m / 8 whose scaled sides still cover the output.
int jpeg_scale_numerator(const SystemSize& size) {
    for (int m = 1; m < kJpegScaleDenominator; ++m) {
        const auto scaled = [m](std::uint64_t side) {
            return (side * m + kJpegScaleDenominator - 1) / kJpegScaleDenominator;
        };
        if (scaled(size.width) >= size.out_width && scaled(size.height) >= size.out_height)
            return m;
    }
    return kJpegScaleDenominator;
}

std::optional<engine::RgbaImage> decode_jpeg_scaled(std::span<const std::uint8_t> bytes,
                                                    std::optional<std::uint64_t> edge,
                                                    SystemOrientation turn) {
    JpegSession session;
    if (!start_jpeg_session(session, bytes)) return std::nullopt;
    jpeg_decompress_struct& cinfo = session.cinfo;
    const std::uint16_t orientation =
        turn == SystemOrientation::FromFile ? jpeg_exif_orientation(bytes).value_or(1) : 1;
    IccExtraction color = read_jpeg_icc_profile(bytes);
    const auto size = system_size(cinfo.image_width, cinfo.image_height, edge);
    if (!size) return std::nullopt;
    const J_COLOR_SPACE space = jpeg_decode_space(cinfo);
    const int eighths = jpeg_scale_numerator(*size);
    const auto scope = reserve_system_decode(*size, bytes.size(), 0,
                                             jpeg_scaled_bytes(cinfo, space, eighths));
    // Every libjpeg call runs behind the session's error exit, so the scaled size is taken once the
    // decompressor has started.
    if (!start_jpeg_rows(session, space, engine::memory_headroom(),
                         static_cast<unsigned>(eighths))) {
        return std::nullopt;
    }
    const int channels = space == JCS_GRAYSCALE ? 1 : 3;
    const SystemSize scaled{cinfo.output_width, cinfo.output_height, size->out_width,
                            size->out_height};
    if (scaled.width < scaled.out_width || scaled.height < scaled.out_height) return std::nullopt;
    const std::uint64_t stride = scaled.width * channels;
    auto samples =
        raise_memory_error(io_alloc_filled_bytes(stride * scaled.height, 0, kDecodedSamplesLabel));
    auto cmyk = jpeg_cmyk_rows(
        space, scaled.width,
        space == JCS_CMYK ? take_cmyk_profile(color, jpeg_cmyk_samples(cinfo)) : nullptr);
    if (!read_jpeg_rows(session, samples.data(), stride, static_cast<std::uint32_t>(scaled.height),
                        cmyk ? &*cmyk : nullptr) ||
        !finish_jpeg_rows(session)) {
        return std::nullopt;
    }
    const ByteRows rows(samples.data(), stride, scaled.width, channels);
    const auto pixels = output_pixels(scaled, rows, samples.data(), stride, channels);
    return finish_system_decode(scaled, {pixels.data(), pixels.size()}, color, orientation,
                                space == JCS_GRAYSCALE ? PixelColors::Grey : PixelColors::Rgb);
}

std::optional<engine::RgbaImage> decode_through_codecs(std::span<const std::uint8_t> bytes,
                                                       std::optional<std::uint64_t> edge,
                                                       SystemOrientation turn) {
    if (edge && *edge == 0) return std::nullopt;
    const std::uint16_t orientation =
        turn == SystemOrientation::FromFile ? image_orientation(bytes) : 1;
    auto image =
        edge ? decode_from_bytes_reduced(bytes, true, orientation,
                                         ReduceTarget{ReduceTarget::Kind::CeilToEdge, *edge}, 1.0f)
             : decode_from_bytes(bytes, true, orientation);
    if (!image) {
        if (const engine::MemoryError* memory = image.error().memory_error()) throw *memory;
        return std::nullopt;
    }
    if (image->width == 0 || image->height == 0) return std::nullopt;
    return std::move(*image);
}

}  // namespace

bool is_heic_signature(std::span<const std::uint8_t> bytes) {
    return is_heif_file(bytes);
}

CodecOpenResult open_heic_codec(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
    return make_codec<HeicDecoder>(bytes, limit);
}

std::optional<ImageSize> heif_display_size(std::span<const std::uint8_t> bytes) {
    HeifPrimary primary;
    if (!primary.open(bytes)) return std::nullopt;
    const std::uint16_t orientation = heif_exif_turn(primary, bytes);
    if (orientation >= 5 && orientation <= 8) return ImageSize{primary.height(), primary.width()};
    return ImageSize{primary.width(), primary.height()};
}

std::optional<engine::RgbaImage> decode_with_system_codec(std::span<const std::uint8_t> bytes,
                                                          std::optional<std::uint64_t> edge,
                                                          SystemOrientation orientation) {
    // A picture the bytes cannot hold is left to the codecs, which refuse it with its reason.
    if (impossible_size_refusal(bytes, bytes.size())) return std::nullopt;
    // The decoders read a budgeted copy of the input.
    const auto input = system_input(bytes);
    const std::span<const std::uint8_t> copy(input.data(), input.size());
    if (is_heif_file(copy)) return decode_heif(copy, edge, orientation);
    if (has_jpeg_start_of_image(copy)) return decode_jpeg_scaled(copy, edge, orientation);
    return decode_through_codecs(copy, edge, orientation);
}

bool visit_heif_samples(std::span<const std::uint8_t> bytes,
                        const std::function<void(const SampleView&)>& use) {
    const auto input = system_input(bytes);
    const std::span<const std::uint8_t> copy(input.data(), input.size());
    if (!is_heif_file(copy)) return false;
    return with_heif_pixels(copy, std::nullopt, SystemOrientation::FromFile,
                            [&](const SystemSize& size, std::span<const std::uint8_t> pixels,
                                const IccExtraction& color, std::uint16_t orientation) {
                                const InputColorTransform transform = prepare_input_color(color);
                                use(system_pixels_view(size, pixels, transform, orientation));
                            });
}

}  // namespace tervix::io
