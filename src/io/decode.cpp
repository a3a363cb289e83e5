#include "io/decode.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/downscale.h"
#include "engine/frame_pool.h"
#include "engine/parallel.h"
#include "io/background_jpeg.h"
#include "io/codecs/codec_failures.h"
#include "io/codecs/codec_jpeg.h"
#include "io/codecs/codec_openexr.h"
#include "io/codecs/codec_png.h"
#include "io/codecs/codecs.h"
#include "io/codecs/jpeg_common.h"
#include "io/color/icc_extract.h"
#include "io/color/srgb.h"
#include "io/declared_size.h"
#include "io/exr/exr_decode.h"
#include "io/image_work.h"
#include "io/orientation.h"
#include "io/oriented_reduce.h"

namespace tervix::io {

namespace {

// Where output row y' of an oriented image starts in the source, and the step per output pixel:
// source pixel index = start + x' * step (a w x h source).
struct OrientedLine {
    std::int64_t start;
    std::int64_t step;
};

OrientedLine oriented_line(std::uint16_t o, std::int64_t w, std::int64_t h, std::int64_t y) {
    switch (o) {
        case 2:
            return {y * w + (w - 1), -1};
        case 3:
            return {(h - 1 - y) * w + (w - 1), -1};
        case 4:
            return {(h - 1 - y) * w, 1};
        case 5:
            return {y, w};
        case 6:
            return {(h - 1) * w + y, -w};
        case 7:
            return {(h - 1) * w + (w - 1 - y), -w};
        case 8:
            return {w - 1 - y, w};
        default:
            return {y * w, 1};
    }
}

// Reads one sample as a float in 0..1 (floats copied).
template <int Bytes>
float sample_value(const std::uint8_t* p) {
    if constexpr (Bytes == 1) {
        return static_cast<float>(*p) / 255.0f;
    } else if constexpr (Bytes == 2) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return static_cast<float>(v) / 65535.0f;
    } else {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
}

// 8-bit samples of a plain sRGB transform are decoded through the sRGB table, with no transform
// after.
bool is_plain_srgb(const InputColorTransform* transform) {
    return transform && is_plain_srgb(*transform);
}

// How the samples of one decode become values. 8-bit codes go through the sRGB table (a plain
// sRGB transform) or the byte colour transform (any other transform), or are read as code / 255
// (no transform); 16-bit codes of a large enough picture go through the word colour transform;
// other samples are scaled and their transform runs on the floats afterwards. Every road gives
// the values of the scaled samples put through apply_input_transform.
enum class Codes : std::uint8_t { Scaled, Table, Transform, Words };

struct SampleDecoding {
    Codes codes = Codes::Scaled;
    const float* table = nullptr;
    std::optional<ByteColorTransform> bytes;
    std::optional<WordColorTransform> words;
    const InputColorTransform* after = nullptr;
};

// `pixels`: how many pixels the decoding converts (it decides whether tables pay).
SampleDecoding sample_decoding(std::uint8_t bytes_per_channel, const InputColorTransform* transform,
                               std::uint64_t pixels) {
    SampleDecoding d;
    if (!transform) return d;
    if (bytes_per_channel == 2 && pixels >= kWordTableMinPixels) {
        d.codes = Codes::Words;
        d.words = word_color_transform(*transform);
    } else if (bytes_per_channel != 1) {
        d.after = transform;
    } else if (is_plain_srgb(transform)) {
        d.codes = Codes::Table;
        d.table = srgb_decode_table().value.data();
    } else {
        d.codes = Codes::Transform;
        d.bytes = byte_color_transform(*transform);
    }
    return d;
}

// Converts n pixels starting at sample index `index`, `step` pixels apart, to RGBA floats as the
// decoding says (16-bit / 65535, floats copied); grey to R, G and B; alpha the last channel for two
// and four channels, else 1.
template <int Channels, int Bytes, Codes Mode>
inline void convert_run(const std::uint8_t* src, std::int64_t index, std::int64_t step,
                        std::uint64_t n, const SampleDecoding& d, float* dst) {
    constexpr std::int64_t kPixelBytes = Channels * Bytes;
    if constexpr (Mode == Codes::Transform) {
        // The whole run at once (four pixels a step).
        byte_color_run(*d.bytes, src + index * kPixelBytes, step * kPixelBytes,
                       Channels >= 3 ? 1 : 0, Channels == 2 || Channels == 4 ? Channels - 1 : -1, n,
                       dst);
        return;
    }
    for (std::uint64_t x = 0; x < n; ++x, index += step) {
        const std::uint8_t* p = src + index * kPixelBytes;
        float* out = dst + 4 * x;
        if constexpr (Mode == Codes::Words && Bytes == 2) {
            std::uint16_t code[3];
            std::memcpy(code, p, 2);
            if constexpr (Channels >= 3) {
                std::memcpy(code + 1, p + 2, 4);
            } else {
                code[1] = code[2] = code[0];
            }
            word_color_pixel(*d.words, code[0], code[1], code[2], out);
        } else if constexpr (Mode == Codes::Table) {
            out[0] = d.table[p[0]];
            out[1] = Channels >= 3 ? d.table[p[1]] : out[0];
            out[2] = Channels >= 3 ? d.table[p[2]] : out[0];
        } else {
            out[0] = sample_value<Bytes>(p);
            out[1] = Channels >= 3 ? sample_value<Bytes>(p + Bytes) : out[0];
            out[2] = Channels >= 3 ? sample_value<Bytes>(p + 2 * Bytes) : out[0];
        }
        out[3] =
            Channels == 2 || Channels == 4 ? sample_value<Bytes>(p + (Channels - 1) * Bytes) : 1.0f;
    }
}

// Calls visit.template operator()<Channels, Bytes, Mode>() for a sample layout (the table and
// transform modes only for 8-bit samples, the word mode only for 16-bit ones); false for a layout
// the conversion does not know.
template <class Visit>
bool visit_layout(std::uint8_t channels, std::uint8_t bytes, Codes codes, Visit&& visit) {
    auto with_channels = [&]<int Bytes, Codes Mode>() {
        switch (channels) {
            case 1:
                visit.template operator()<1, Bytes, Mode>();
                return true;
            case 2:
                visit.template operator()<2, Bytes, Mode>();
                return true;
            case 3:
                visit.template operator()<3, Bytes, Mode>();
                return true;
            case 4:
                visit.template operator()<4, Bytes, Mode>();
                return true;
            default:
                return false;
        }
    };
    if (bytes == 1) {
        switch (codes) {
            case Codes::Table:
                return with_channels.template operator()<1, Codes::Table>();
            case Codes::Transform:
                return with_channels.template operator()<1, Codes::Transform>();
            case Codes::Scaled:
                return with_channels.template operator()<1, Codes::Scaled>();
            case Codes::Words:
                return false;
        }
    }
    if (bytes == 2) {
        if (codes == Codes::Words) return with_channels.template operator()<2, Codes::Words>();
        return with_channels.template operator()<2, Codes::Scaled>();
    }
    if (bytes == 4) return with_channels.template operator()<4, Codes::Scaled>();
    return false;
}

// Converts the oriented rows first up to first + out.height into out's rows.
template <int Channels, int Bytes, Codes Mode>
void convert_rows(const SampleView& record, const SampleDecoding& d, std::uint64_t first,
                  engine::RgbaImage& out) {
    const std::int64_t w = record.width;
    const std::int64_t h = record.height;
    const std::uint16_t o = record.orientation;
    const std::uint8_t* src = record.samples.data();
    const std::uint64_t out_width = out.width;
    engine::parallel_rows(out.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const OrientedLine line = oriented_line(o, w, h, static_cast<std::int64_t>(first + y));
            convert_run<Channels, Bytes, Mode>(src, line.start, line.step, out_width, d,
                                               out.row(y));
        }
    });
}

// Multiplies R, G and B of whole pixels by a gain (1 leaves them).
void scale_colors(std::span<float> pixels, float gain) {
    if (gain == 1.0f) return;
    for (float *p = pixels.data(), *end = p + pixels.size(); p + 4 <= end; p += 4) {
        p[0] *= gain;
        p[1] *= gain;
        p[2] *= gain;
    }
}

// Source rows of decoded samples (storage order) converted as samples_to_rgba converts them: the
// sample layout, then the input transform, then the gain.
class SampleRows final : public RowConverter {
public:
    // `rows`: how many rows the converter is used for, all strips together.
    SampleRows(const std::uint8_t* samples, std::uint64_t first_row, std::uint64_t width,
               std::uint64_t rows, std::uint8_t channels, std::uint8_t bytes,
               const InputColorTransform* transform, float gain)
        : samples_(samples),
          first_row_(first_row),
          width_(width),
          channels_(channels),
          bytes_(bytes),
          decoding_(sample_decoding(bytes, transform, width * rows)),
          gain_(gain) {
        // 8-bit grey or RGB through a table, code / 255 or a transform without a matrix, then the
        // gain: one value per code and channel.
        const bool per_code = bytes == 1 && (channels == 1 || channels == 3) && !decoding_.after &&
                              !(decoding_.bytes && decoding_.bytes->matrix);
        if (!per_code) return;
        for (int c = 0; c < 256; ++c) {
            const auto code = static_cast<std::uint8_t>(c);
            float rgb[3];
            if (decoding_.codes == Codes::Transform) {
                byte_color_pixel(*decoding_.bytes, code, code, code, rgb);
            } else {
                const float v = decoding_.codes == Codes::Table ? decoding_.table[code]
                                                                : sample_value<1>(&code);
                rgb[0] = rgb[1] = rgb[2] = v;
            }
            for (int k = 0; k < 3; ++k)
                code_values_[k][code] = gain == 1.0f ? rgb[k] : rgb[k] * gain;
        }
        per_code_ = true;
    }

    // Moves the rows to another strip of samples whose first row is first_row (the tables stay).
    void move_to(const std::uint8_t* samples, std::uint64_t first_row) {
        samples_ = samples;
        first_row_ = first_row;
    }

    std::optional<RowConverter::CodeRow> codes(std::uint64_t row) const override {
        if (!per_code_) return std::nullopt;
        return RowConverter::CodeRow{
            samples_ + (row - first_row_) * width_ * channels_,
            {code_values_[0].data(), code_values_[1].data(), code_values_[2].data()},
            channels_};
    }

    void convert(std::uint64_t row, float* rgba) const override {
        const auto index = static_cast<std::int64_t>((row - first_row_) * width_);
        visit_layout(channels_, bytes_, decoding_.codes, [&]<int C, int B, Codes M>() {
            convert_run<C, B, M>(samples_, index, 1, width_, decoding_, rgba);
        });
        const std::span<float> pixels(rgba, 4 * width_);
        if (decoding_.after) apply_input_transform(*decoding_.after, pixels);
        scale_colors(pixels, gain_);
    }

private:
    const std::uint8_t* samples_;
    std::uint64_t first_row_;
    std::uint64_t width_;
    std::uint8_t channels_;
    std::uint8_t bytes_;
    SampleDecoding decoding_;
    float gain_;
    bool per_code_ = false;
    std::array<std::array<float, 256>, 3> code_values_{};
};

// The embedded profile: the row's own reader where it has one, else the decoder's.
IccExtraction profile_state(std::span<const std::uint8_t> bytes, const CodecRow& row,
                            CodecDecoder& decoder) {
    if (row.read_profile) return row.read_profile(bytes);
    auto profile = decoder.icc_profile();
    if (!profile) return IccExtraction::failed("cannot extract embedded ICC profile");
    if (*profile) return IccExtraction::of(std::move(**profile));
    if (row.format == kPngFormat && probe_png_icc(bytes).kind == PngIccProbe::Kind::Found) {
        return IccExtraction::failed("cannot read embedded PNG ICC profile");
    }
    return IccExtraction::none();
}

std::uint16_t clamp_orientation(std::uint16_t o) {
    return o >= 1 && o <= 8 ? o : 1;
}

// Rows a JPEG strip holds (turned pictures write each strip as a short run into every output row,
// so they take longer strips), and the samples a conversion task takes at most.
constexpr std::uint32_t kJpegStripRows = 16;
constexpr std::uint32_t kJpegTurnedStripRows = 64;
constexpr std::uint64_t kConvertTaskPixels = 32 * 1024;

// The strip ring over `rows` rows of the picture: two strips of strip_rows rows, or one strip of
// all the rows when there are fewer than two strips' rows (so the buffers never exceed the rows'
// samples).
struct StripLayout {
    std::uint64_t rows = 0;     // rows a strip holds
    std::uint64_t buffers = 0;  // 1 or 2
    std::uint64_t stride = 0;   // bytes a row
    std::uint64_t strip_bytes() const { return rows * stride; }
    std::uint64_t total_bytes() const { return buffers * strip_bytes(); }
};

StripLayout strip_layout(const CodecHeader& header, std::uint64_t rows, std::uint32_t strip_rows) {
    const bool ring = rows >= 2 * std::uint64_t{strip_rows};
    return {ring ? strip_rows : rows, ring ? 2u : 1u,
            std::uint64_t{header.width} * header.channels * header.bytes_per_channel};
}

StripLayout strip_layout(const CodecHeader& header, std::uint32_t strip_rows) {
    return strip_layout(header, header.height, strip_rows);
}

// What a decode reserves beside the file: the samples (the whole picture's, or a strip ring's when
// strip_rows is given) and its result: the full RGBA image when count_rgba, or the reduction to
// the oriented target size when reduce is given and the target is smaller than the picture (a
// target of the picture's own size is the full RGBA image). Decodes without a reduction also
// reserve the conversion headroom max(T, W8). With `banded`, a reduction from a decoder that hands
// its rows out a band at a time takes a strip ring of reduce_strip_rows rows (and what the decoder
// holds beside it) instead of the whole picture's samples.
struct WorkingSet {
    std::optional<std::uint32_t> strip_rows;
    bool count_rgba = false;
    const ReduceTarget* reduce = nullptr;
    std::uint16_t orientation = 1;
    bool banded = false;
};

// A codec opened for decoding under its reservation, with the embedded profile read (when asked).
struct OpenedCodec {
    ImageFormat format;
    std::unique_ptr<CodecDecoder> decoder;
    CodecHeader header;
    engine::MemoryScopeExit scope;
    std::uint64_t sample_bytes = 0;  // the whole picture's samples
    std::uint64_t limit = 0;         // the reservation, also the decoder's limit
    std::optional<IccExtraction> state;
    std::pair<std::uint64_t, std::uint64_t> target{0, 0};  // the reduction's output size
    // A file that stores inks with a CMYK profile: their conversion, which the state has given up.
    std::shared_ptr<const CmykTransform> inks;
    // The rows come from the decoder a band at a time (WorkingSet::banded), strips of this height.
    std::optional<std::uint32_t> band_rows;
    std::uint64_t window_rows = 0;  // the stored rows a row window holds (0: not a window)
};

// A band of a decoder that hands its rows out in bands holds about this many bytes (a band of a
// wide picture fewer rows than reduce_strip_rows), and at least this many rows.
constexpr std::uint64_t kBandBytes = 8ull << 20;
constexpr std::uint64_t kMinBandRows = 16;

// The oriented size of a header.
std::pair<std::uint64_t, std::uint64_t> oriented_size(const CodecHeader& header,
                                                      std::uint16_t orientation) {
    if (swaps_sides(orientation)) return {header.height, header.width};
    return {header.width, header.height};
}

// Opens the row's codec (the row the content names) and reserves the file, the samples and the
// result of the working set; the total is also the decoder's limit. A row without an opener (not
// recognised, or recognised but not decoded by the codecs) is unsupported, and so is a picture
// the bytes cannot hold (impossible_size_refusal), before any codec reads it; an empty file says
// so. A codec's failure is told in plain words where it means damage (codec_failure).
//
// A row window (a JPEG's samples decoded by a thread of their own, converted to floats by each
// reader) reserves instead the samples of the rows that window_bytes hold (at least
// kJpegWindowMinRows, at most the picture's; every row of a picture the working set's orientation
// turns) and the decoder's own working memory, which it keeps while it lives.
std::expected<OpenedCodec, ImageIoError> open_image_codec(
    std::span<const std::uint8_t> bytes, const CodecRow& row, bool input_color,
    const WorkingSet& working, std::optional<std::uint64_t> window_bytes = std::nullopt) {
    if (bytes.empty()) return std::unexpected(empty_file_refusal());
    if (!row.open) return std::unexpected(ImageIoError::unsupported());
    if (auto refused = impossible_size_refusal(bytes, bytes.size()))
        return std::unexpected(std::move(*refused));
    // A JPEG reduced in strips reads its rows itself and never holds the whole picture's samples:
    // the codec gives only the header and the profile; so does a row window, whose thread reads
    // the rows.
    CodecPurpose purpose = CodecPurpose::Decode;
    if ((working.strip_rows && working.reduce) || window_bytes) purpose = CodecPurpose::ProfileOnly;
    if (working.banded && working.reduce) purpose = CodecPurpose::DecodeRows;
    auto decoder = open_codec(bytes, row, engine::memory_headroom(), purpose);
    if (!decoder) {
        if (decoder.error().over_limit)
            return std::unexpected(engine::MemoryError::alloc_failed(kImageDecoderLabel));
        return std::unexpected(codec_failure(row.format, std::move(decoder.error().message)));
    }
    const CodecHeader header = (*decoder)->header();
    auto t = engine::buffer_byte_size(header.width, header.height, header.channels,
                                      header.bytes_per_channel);
    if (!t) return std::unexpected(std::move(t.error()));
    auto w8 = engine::buffer_byte_size(header.width, header.height, 8, 1);
    if (!w8) return std::unexpected(std::move(w8.error()));
    std::uint64_t f = 0;
    std::uint64_t headroom = std::max(*t, *w8);
    std::pair<std::uint64_t, std::uint64_t> target{0, 0};
    bool count_rgba = working.count_rgba;
    if (working.reduce) {
        const auto oriented = oriented_size(header, working.orientation);
        target = reduce_target_size(*working.reduce, oriented.first, oriented.second);
        count_rgba = count_rgba || target == oriented;
    }
    std::optional<std::uint32_t> strip_rows = working.strip_rows;
    std::optional<std::uint32_t> band_rows;
    std::uint64_t decoder_bytes = 0;
    if (working.banded && working.reduce && !count_rgba && (*decoder)->reads_rows()) {
        const std::uint64_t stride =
            std::uint64_t{header.width} * header.channels * header.bytes_per_channel;
        band_rows = static_cast<std::uint32_t>(
            std::min(reduce_strip_rows(working.orientation),
                     std::max(kMinBandRows, kBandBytes / std::max<std::uint64_t>(stride, 1))));
        strip_rows = band_rows;
        decoder_bytes = (*decoder)->row_working_bytes();
    }
    if (working.reduce && !count_rgba) {
        auto reduced = OrientedReducer::working_bytes(
            header.width, header.height, working.orientation, target.first, target.second,
            strip_rows.value_or(reduce_strip_rows(working.orientation)),
            engine::pool_concurrency());
        if (!reduced) return std::unexpected(std::move(reduced.error()));
        f = *reduced;
        headroom = 0;
    } else if (count_rgba) {
        auto rgba = engine::buffer_byte_size(header.width, header.height, 16, 1);
        if (!rgba) return std::unexpected(std::move(rgba.error()));
        f = *rgba;
    }
    std::uint64_t samples =
        strip_rows ? strip_layout(header, *strip_rows).total_bytes() + decoder_bytes : *t;
    std::uint64_t window_rows = 0;
    if (window_bytes) {
        const std::uint64_t stride = *t / std::max<std::uint64_t>(header.height, 1);
        window_rows = header.height;
        if (clamp_orientation(working.orientation) <= 2 && stride > 0)
            window_rows = std::min<std::uint64_t>(
                header.height, std::max(kJpegWindowMinRows, *window_bytes / stride));
        samples = window_rows * stride;
        // The decoder's memory in place of the whole picture's conversion; a header the estimate
        // cannot read keeps the headroom.
        if (const auto jpeg_bytes = jpeg_decoder_working_bytes(bytes)) {
            f = *jpeg_bytes;
            headroom = 0;
        }
    }
    auto total = sum_working_bytes_4(samples, bytes.size(), f, headroom);
    if (!total) return std::unexpected(std::move(total.error()));
    auto scope = engine::reserve_memory_scoped(*total, kDecodeWorkLabel);
    if (!scope) return std::unexpected(std::move(scope.error()));
    if (!(*decoder)->set_limit(*total))
        return std::unexpected(ImageIoError::codec("cannot set the decoder's memory limit"));
    if (header.total_bytes() != *t) return std::unexpected(ImageIoError::unsupported());
    std::optional<IccExtraction> state;
    std::shared_ptr<const CmykTransform> inks;
    if (input_color) {
        state = profile_state(bytes, row, **decoder);
        if (header.inks) inks = take_cmyk_profile(*state, *header.inks);
        if (inks) (*decoder)->convert_inks(inks);
    }
    OpenedCodec opened{row.format, std::move(*decoder), header, std::move(*scope), *t,
                       *total,     std::move(state),    target, std::move(inks), band_rows};
    opened.window_rows = window_rows;
    return opened;
}

// The input transform of an opened codec's samples, prepared before the pixels (none for float
// samples or without input colour).
std::optional<InputColorTransform> opened_transform(const OpenedCodec& opened) {
    if (!opened.state || opened.header.bytes_per_channel == 4) return std::nullopt;
    return prepare_input_color(*opened.state, pixel_colors(opened.header.channels));
}

// The record of an opened codec's samples: size, layout, orientation and the input transform
// (none for float samples).
DecodedSamples samples_record(const OpenedCodec& opened, IoBuffer<std::uint8_t> samples,
                              std::uint16_t orientation) {
    const CodecHeader& header = opened.header;
    DecodedSamples record;
    record.samples = std::move(samples);
    record.width = header.width;
    record.height = header.height;
    record.channels = header.channels;
    record.bytes_per_channel = header.bytes_per_channel;
    record.orientation = clamp_orientation(orientation);
    record.transform = opened_transform(opened);
    return record;
}

// The whole picture's samples of an opened codec, under its reservation.
std::expected<DecodedSamples, ImageIoError> decode_opened_samples(const OpenedCodec& opened,
                                                                  std::uint16_t orientation) {
    auto samples = io_alloc_filled_bytes(opened.sample_bytes, 0, kDecodedSamplesLabel);
    if (!samples) return std::unexpected(std::move(samples.error()));
    if (auto decoded = opened.decoder->decode({samples->data(), samples->size()}); !decoded) {
        return std::unexpected(codec_failure(opened.format, std::move(decoded.error())));
    }
    return samples_record(opened, std::move(*samples), orientation);
}

// ---------------------------------------------------------------------------------------------
// JPEG in strips: each strip of rows is converted into the RGBA image while the next one decodes.
// ---------------------------------------------------------------------------------------------

// Where a strip of source rows [r0, r1) lands in the output: output rows [oy0, oy1), columns [ox0,
// ox1).
struct StripRect {
    std::uint64_t ox0, ox1, oy0, oy1;
};

// Per orientation: whether output rows run along source columns, and whether the strip's rows are
// counted from the bottom of the source.
struct OrientationLayout {
    bool swap;
    bool from_bottom;
};
constexpr OrientationLayout kOrientationLayouts[9] = {
    {false, false}, {false, false}, {false, false}, {false, true}, {false, true},
    {true, false},  {true, true},   {true, true},   {true, false},
};

StripRect strip_rect(std::uint16_t o, std::uint64_t w, std::uint64_t h, std::uint64_t r0,
                     std::uint64_t r1) {
    const OrientationLayout layout = kOrientationLayouts[o];
    const std::uint64_t a = layout.from_bottom ? h - r1 : r0;
    const std::uint64_t b = layout.from_bottom ? h - r0 : r1;
    if (layout.swap) return {a, b, 0, w};
    return {0, w, a, b};
}

// Converts the output rows [y0, y1) of a strip's rectangle; the strip's samples start at source row
// r0.
template <int Channels, Codes Mode>
void convert_strip_rows(const std::uint8_t* strip, std::uint64_t r0, const StripRect& rect,
                        std::uint64_t y0, std::uint64_t y1, std::uint16_t o, std::int64_t w,
                        std::int64_t h, const SampleDecoding& d, engine::RgbaImage& out) {
    const std::int64_t base = static_cast<std::int64_t>(r0) * w;
    const std::uint64_t n = rect.ox1 - rect.ox0;
    for (std::uint64_t y = y0; y < y1; ++y) {
        const OrientedLine line = oriented_line(o, w, h, static_cast<std::int64_t>(y));
        const std::int64_t first =
            line.start + static_cast<std::int64_t>(rect.ox0) * line.step - base;
        convert_run<Channels, 1, Mode>(strip, first, line.step, n, d, out.row(y) + 4 * rect.ox0);
    }
}

// One strip's conversion split into tasks of about kConvertTaskPixels pixels.
struct StripWork {
    const std::uint8_t* samples = nullptr;
    std::uint64_t r0 = 0;
    StripRect rect{};
    std::uint64_t rows_per_task = 1;
    std::uint64_t tasks = 0;
};

StripWork strip_work(const std::uint8_t* samples, std::uint16_t o, std::uint64_t w, std::uint64_t h,
                     std::uint64_t r0, std::uint64_t r1) {
    StripWork work;
    work.samples = samples;
    work.r0 = r0;
    work.rect = strip_rect(o, w, h, r0, r1);
    const std::uint64_t row_pixels = std::max<std::uint64_t>(1, work.rect.ox1 - work.rect.ox0);
    const std::uint64_t rows = work.rect.oy1 - work.rect.oy0;
    work.rows_per_task = std::max<std::uint64_t>(1, kConvertTaskPixels / row_pixels);
    work.tasks = (rows + work.rows_per_task - 1) / work.rows_per_task;
    return work;
}

// Source rows [first, end) of a picture, and how a strip's tasks are shared out: in `chunks`
// ranges of about equal length, each run by one thread, or with 0 each task on its own (the pool
// spreads them over every thread).
struct StripRows {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    std::uint64_t chunks = 0;
};

// Reads the picture's rows [top, h) strip by strip into a ring of two buffers: read(first row,
// rows, buffer) fills a strip (false on failure). Each strip's work runs on the pool while the next
// strip is read: begin(strip samples, first row, end row) gives the strip's task count and
// run(first task, end task) runs a range of them, in `chunks` ranges as StripRows says.
template <class Read, class Begin, class Run>
bool run_strips(const StripLayout& layout, std::uint8_t* const buffers[2], std::uint64_t top,
                std::uint64_t h, std::uint64_t range_chunks, Read&& read, Begin&& begin,
                Run&& run) {
    auto read_strip = [&](std::uint64_t r0, std::uint8_t* into) {
        return read(r0, static_cast<std::uint32_t>(std::min(layout.rows, h - r0)), into);
    };
    if (top < h && !read_strip(top, buffers[0])) return false;
    for (std::uint64_t r0 = top, s = 0; r0 < h; r0 += layout.rows, ++s) {
        const std::uint64_t r1 = std::min(h, r0 + layout.rows);
        const std::uint64_t tasks = begin(buffers[s % 2], r0, r1);
        const bool more = r1 < h;
        bool read_ok = true;
        // Item 0 reads the next strip into the other buffer; the others run this strip's work,
        // a task or a chunk of tasks each.
        const std::uint64_t chunks = range_chunks == 0 ? tasks : std::min(range_chunks, tasks);
        const auto chunk_start = [&](std::uint64_t c) {
            return range_chunks == 0 ? c : tasks * c / chunks;
        };
        engine::parallel_rows(chunks + 1, [&](std::uint64_t i0, std::uint64_t i1) {
            if (i0 == 0) {
                if (more) read_ok = read_strip(r1, buffers[(s + 1) % 2]);
                ++i0;
            }
            if (i0 < i1) run(chunk_start(i0 - 1), chunk_start(i1 - 1));
        });
        if (!read_ok) return false;
    }
    return true;
}

// The two buffers of a strip ring (one when the layout has a single buffer), allocated.
struct StripRing {
    IoBuffer<std::uint8_t> storage;
    std::uint8_t* buffers[2] = {nullptr, nullptr};
};

std::expected<StripRing, ImageIoError> strip_ring(const StripLayout& layout) {
    auto strips = io_alloc_filled_bytes(layout.total_bytes(), 0, kDecodedSamplesLabel);
    if (!strips) return std::unexpected(std::move(strips.error()));
    StripRing ring{std::move(*strips), {}};
    ring.buffers[0] = ring.storage.data();
    ring.buffers[1] = ring.storage.data() + (layout.buffers - 1) * layout.strip_bytes();
    return ring;
}

// Decodes the JPEG's rows `range` strip by strip into a ring of two buffers (the rows above the
// range are skipped; a range that ends above the picture's bottom leaves the decompressor
// unfinished), with begin and run as run_strips takes them. Coded data that ends within the
// picture's top rows refuses the file as cut short (read_jpeg_rows); further down, the row it
// ended at is returned, for the caller's notice.
template <class Begin, class Run>
std::expected<std::optional<std::uint32_t>, ImageIoError> decode_jpeg_strips(
    std::span<const std::uint8_t> bytes,
                                                     const OpenedCodec& opened,
                                                     std::uint32_t strip_rows, StripRows range,
                                                     Begin&& begin, Run&& run) {
    JpegSession session;
    if (!start_jpeg_session(session, bytes))
        return std::unexpected(codec_failure(kJpegFormat, session.message));
    const J_COLOR_SPACE space = jpeg_decode_space(session.cinfo);
    const CodecHeader& header = opened.header;
    const std::uint64_t h = std::min<std::uint64_t>(range.end, header.height);
    const std::uint64_t top = std::min(range.first, h);
    const StripLayout layout = strip_layout(header, h - top, strip_rows);
    auto ring = strip_ring(layout);
    if (!ring) return std::unexpected(std::move(ring.error()));
    auto cmyk_rows = jpeg_cmyk_rows(space, header.width, opened.inks);
    CmykRows* const cmyk = cmyk_rows ? &*cmyk_rows : nullptr;
    if (!start_jpeg_rows(session, space, opened.limit) ||
        (top > 0 && !skip_jpeg_rows(session, static_cast<std::uint32_t>(top)))) {
        return std::unexpected(codec_failure(kJpegFormat, session.message));
    }
    auto read = [&](std::uint64_t, std::uint32_t rows, std::uint8_t* into) {
        return read_jpeg_rows(session, into, layout.stride, rows, cmyk);
    };
    if (!run_strips(layout, ring->buffers, top, h, range.chunks, read, begin, run))
        return std::unexpected(codec_failure(kJpegFormat, session.message));
    if (h == header.height && !finish_jpeg_rows(session))
        return std::unexpected(codec_failure(kJpegFormat, session.message));
    return session.data_end_row;
}

std::expected<engine::RgbaImage, ImageIoError> decode_jpeg_in_strips(
    std::span<const std::uint8_t> bytes, const CodecRow& row, bool input_color,
    std::uint16_t orientation, float gain) {
    const std::uint16_t o = clamp_orientation(orientation);
    const bool swap = swaps_sides(o);
    const std::uint32_t strip_rows = swap ? kJpegTurnedStripRows : kJpegStripRows;
    auto opened = open_image_codec(bytes, row, input_color, {strip_rows, true});
    if (!opened) return std::unexpected(std::move(opened.error()));
    const CodecHeader& header = opened->header;
    auto image = engine::RgbaImage::try_create(swap ? header.height : header.width,
                                               swap ? header.width : header.height);
    if (!image) return std::unexpected(std::move(image.error()));

    // The input transform is prepared before the pixels, so every strip is converted to its final
    // values as it comes.
    const std::optional<InputColorTransform> transform = opened_transform(*opened);
    const SampleDecoding decoding = sample_decoding(1, transform ? &*transform : nullptr,
                                                    std::uint64_t{header.width} * header.height);
    const auto w = static_cast<std::int64_t>(header.width);
    const auto h = static_cast<std::int64_t>(header.height);
    StripWork work;
    auto begin = [&](const std::uint8_t* strip, std::uint64_t r0, std::uint64_t r1) {
        work = strip_work(strip, o, header.width, header.height, r0, r1);
        return work.tasks;
    };
    auto run = [&](std::uint64_t t0, std::uint64_t t1) {
        for (std::uint64_t task = t0; task < t1; ++task) {
            const std::uint64_t y0 = work.rect.oy0 + task * work.rows_per_task;
            const std::uint64_t y1 = std::min(work.rect.oy1, y0 + work.rows_per_task);
            visit_layout(header.channels, 1, decoding.codes, [&]<int C, int B, Codes M>() {
                convert_strip_rows<C, M>(work.samples, work.r0, work.rect, y0, y1, o, w, h,
                                         decoding, *image);
            });
        }
    };
    auto done = decode_jpeg_strips(bytes, *opened, strip_rows, {0, header.height}, begin, run);
    if (!done) return std::unexpected(std::move(done.error()));
    if (*done) note_cut_short(kJpegFormat, **done, header.height);
    scale_colors(image->values(), gain);
    return std::move(*image);
}

// A picture reduced while it decodes: feed(begin, run) decodes the strips of strip_rows rows in
// order, handing each to begin and its tasks to run as run_strips does; each strip's rows are
// converted (table, transform, gain) and fed to the reducer. The input transform is prepared
// before the pixels, since the rows need it as they come.
template <class Feed>
std::expected<engine::RgbaImage, ImageIoError> reduce_while_decoding(const OpenedCodec& opened,
                                                                     std::uint16_t orientation,
                                                                     float gain,
                                                                     std::uint64_t strip_rows,
                                                                     Feed&& feed) {
    const CodecHeader& header = opened.header;
    const std::optional<InputColorTransform> transform = opened_transform(opened);
    auto reducer = OrientedReducer::create(header.width, header.height, orientation,
                                           opened.target.first, opened.target.second, strip_rows);
    if (!reducer) return std::unexpected(std::move(reducer.error()));
    // The tables are made once; each strip moves the rows to its samples (a strip's batch has run
    // before the next strip begins).
    SampleRows rows(nullptr, 0, header.width, header.height, header.channels,
                    header.bytes_per_channel, transform ? &*transform : nullptr, gain);
    auto begin = [&](const std::uint8_t* strip, std::uint64_t r0, std::uint64_t r1) {
        rows.move_to(strip, r0);
        return reducer->begin_batch(r0, r1, rows);
    };
    auto run = [&](std::uint64_t t0, std::uint64_t t1) { reducer->run_tasks(t0, t1); };
    if (auto fed = feed(begin, run); !fed) return std::unexpected(std::move(fed.error()));
    return reducer->finish();
}

// The JPEG reduced while it decodes.
std::expected<engine::RgbaImage, ImageIoError> decode_jpeg_reduced(
    std::span<const std::uint8_t> bytes, OpenedCodec& opened, std::uint16_t orientation,
    float gain) {
    const auto strip_rows = static_cast<std::uint32_t>(reduce_strip_rows(orientation));
    return reduce_while_decoding(
        opened, orientation, gain, strip_rows,
        [&](auto& begin, auto& run) -> std::expected<void, ImageIoError> {
            auto done = decode_jpeg_strips(bytes, opened, strip_rows,
                                           {0, opened.header.height}, begin, run);
            if (!done) return std::unexpected(std::move(done.error()));
            if (*done) note_cut_short(kJpegFormat, **done, opened.header.height);
            return {};
        });
}

// A picture whose decoder hands its rows out a band at a time (TIFF strips and tiles), reduced as
// the bands come, each read while the pool reduces the one before: only the band ring, what the
// decoder holds beside it and the reducer's window are held, never the whole picture's samples.
std::expected<engine::RgbaImage, ImageIoError> decode_bands_reduced(OpenedCodec& opened,
                                                                    std::uint16_t orientation,
                                                                    float gain) {
    const std::uint32_t band_rows = *opened.band_rows;
    return reduce_while_decoding(
        opened, orientation, gain, band_rows,
        [&](auto& begin, auto& run) -> std::expected<void, ImageIoError> {
            const StripLayout layout = strip_layout(opened.header, band_rows);
            auto ring = strip_ring(layout);
            if (!ring) return std::unexpected(std::move(ring.error()));
            std::string failure;
            auto read = [&](std::uint64_t, std::uint32_t rows, std::uint8_t* into) {
                auto got = opened.decoder->decode_rows({into, rows * layout.stride}, rows);
                if (!got) failure = std::move(got.error());
                return got.has_value();
            };
            if (!run_strips(layout, ring->buffers, 0, opened.header.height, 0, read, begin, run))
                return std::unexpected(codec_failure(opened.format, std::move(failure)));
            return {};
        });
}

// ---------------------------------------------------------------------------------------------
// JPEG reduced in pieces: the picture's rows split into pieces decoded side by side.
// ---------------------------------------------------------------------------------------------

// Each piece runs its own decompressor over the bytes: it skips to its first row and decodes its
// rows a strip at a time, while the pool converts and reduces the strip before into the piece's
// own outputs. Skipping costs entropy decoding only, about kJpegSkipCost of decoding a row, so a
// piece starting further down pays more before its first row: pieces get shorter down the picture
// so that all end together. Beyond four pieces the last one's skip dominates and more pieces only
// add processor time.
constexpr std::uint64_t kJpegPiecesMax = 4;
constexpr double kJpegSkipCost = 0.35;
constexpr std::uint64_t kJpegPieceMinRows = 64;
// Rows of a piece's strips: longer strips mean fewer hand-overs between the decoder and the pool
// but larger windows and strip buffers in fresh memory, whose first touch costs more than the
// hand-overs save (measured on a 24-megapixel picture: 32 rows beat 64 and 128).
constexpr std::uint32_t kJpegPieceStripRows = 32;
// Converting and reducing a strip costs less than decoding it, so two threads beside each piece's
// decoder keep up with it; sharing a strip wider only wakes more threads for shorter tasks.
constexpr std::uint64_t kJpegPieceWorkChunks = 2;
// A bound on libjpeg's own buffers of one single-scan decompressor: three row groups of up to 16
// rows of every component for the context rows and the upsampling, plus the tables.
constexpr std::uint64_t kJpegDecoderRowsBound = 64;
constexpr std::uint64_t kJpegDecoderFixedBytes = 256 * 1024;

// The source rows where pieces 1..count-1 start, for a picture of `height` rows.
std::vector<std::uint64_t> jpeg_piece_bounds(std::uint64_t height, std::uint64_t count) {
    std::vector<double> starts;
    double start = 0.0;
    for (std::uint64_t k = 0; k < count; ++k) {
        starts.push_back(start);
        start += std::max(0.05, 1.0 - kJpegSkipCost * start);
    }
    std::vector<std::uint64_t> bounds;
    for (std::uint64_t k = 1; k < count; ++k) {
        bounds.push_back(
            static_cast<std::uint64_t>(static_cast<double>(height) * starts[k] / start));
    }
    return bounds;
}

// Decodes one piece's rows and reduces them into `out`: the piece's own decompressor decodes the
// next strip while the pool converts and reduces the current one. The row where the coded data
// ended, if it ended in the piece.
std::expected<std::optional<std::uint32_t>, ImageIoError> decode_jpeg_piece(std::span<const std::uint8_t> bytes,
                                                    const OpenedCodec& opened,
                                                    std::uint16_t orientation,
                                                    const ReducePart& part, engine::RgbaImage& out,
                                                    const InputColorTransform* transform,
                                                    float gain) {
    const CodecHeader& header = opened.header;
    auto reducer = OrientedReducer::create_part(header.width, header.height, orientation, out,
                                                kJpegPieceStripRows, part);
    if (!reducer) return std::unexpected(std::move(reducer.error()));
    SampleRows rows(nullptr, 0, header.width, part.end_row - part.first_row, header.channels, 1,
                    transform, gain);
    auto begin = [&](const std::uint8_t* strip, std::uint64_t r0, std::uint64_t r1) {
        rows.move_to(strip, r0);
        return reducer->begin_batch(r0, r1, rows);
    };
    auto run = [&](std::uint64_t t0, std::uint64_t t1) { reducer->run_tasks(t0, t1); };
    auto done = decode_jpeg_strips(bytes, opened, kJpegPieceStripRows,
                                   {part.first_row, part.end_row, kJpegPieceWorkChunks}, begin, run);
    if (!done) return std::unexpected(std::move(done.error()));
    reducer->finish_part();
    return *done;
}

// The reduced JPEG decoded in pieces on the pool, or none when the road does not fit: a file with
// several scans (each decompressor would decode every scan), a picture too short for two pieces,
// or a budget without room for the pieces' decompressors, strips and windows beside the
// sequential road's reservation. The values equal decode_jpeg_reduced's bit for bit.
std::optional<std::expected<engine::RgbaImage, ImageIoError>> decode_jpeg_reduced_in_pieces(
    std::span<const std::uint8_t> bytes, const OpenedCodec& opened, std::uint16_t orientation,
    float gain) {
    const CodecHeader& header = opened.header;
    const std::uint64_t count = std::min({kJpegPiecesMax, std::uint64_t{engine::pool_concurrency()},
                                          std::uint64_t{header.height} / kJpegPieceMinRows});
    if (count < 2) return std::nullopt;
    {
        JpegSession session;
        if (!start_jpeg_session(session, bytes) || jpeg_has_multiple_scans(&session.cinfo))
            return std::nullopt;
    }
    const auto [tw, th] = opened.target;
    const std::vector<ReducePart> parts = split_reduction(
        header.width, header.height, orientation, tw, th, jpeg_piece_bounds(header.height, count));
    auto reducer_bytes = OrientedReducer::working_bytes(header.width, header.height, orientation,
                                                        tw, th, kJpegPieceStripRows, 1);
    auto out_bytes = engine::buffer_byte_size(tw, th, 4, 4);
    const std::uint64_t stride = std::uint64_t{header.width} * header.channels;
    auto decoder_bytes = engine::buffer_byte_size(header.width + 16, kJpegDecoderRowsBound,
                                                  std::max<std::uint8_t>(header.channels, 4), 1);
    if (!reducer_bytes || !out_bytes || !decoder_bytes) return std::nullopt;
    const std::uint64_t piece_bytes = *reducer_bytes - *out_bytes +
                                      2 * kJpegPieceStripRows * stride + *decoder_bytes +
                                      kJpegDecoderFixedBytes;
    auto scope = engine::reserve_memory_scoped(piece_bytes * parts.size(), kDecodeWorkLabel);
    if (!scope) return std::nullopt;

    const std::optional<InputColorTransform> transform = opened_transform(opened);
    auto out = new_reduction_output(tw, th);
    if (!out) return std::unexpected(ImageIoError(std::move(out.error())));
    std::vector<std::optional<ImageIoError>> failures(parts.size());
    std::vector<std::optional<std::uint32_t>> data_ends(parts.size());
    engine::parallel_rows(parts.size(), [&](std::uint64_t k0, std::uint64_t k1) {
        for (std::uint64_t k = k0; k < k1; ++k) {
            auto done = decode_jpeg_piece(bytes, opened, orientation, parts[k], *out,
                                          transform ? &*transform : nullptr, gain);
            if (!done) failures[k] = std::move(done.error());
            if (done) data_ends[k] = *done;
        }
    });
    // The first failure down the picture is the one a decode from the top meets first, and so is
    // the first end of the coded data.
    for (auto& failure : failures) {
        if (failure) return std::unexpected(std::move(*failure));
    }
    for (const auto& end : data_ends) {
        if (end) {
            note_cut_short(kJpegFormat, *end, header.height);
            break;
        }
    }
    return std::move(*out);
}

}  // namespace

std::uint8_t guess_image_format(std::span<const std::uint8_t> bytes) {
    const CodecRow& row = guess_codec(bytes);
    return row.guessed ? row.format.number : kUnknownFormat.number;
}

std::expected<DecodedSamples, ImageIoError> decode_with_image_codecs(
    std::span<const std::uint8_t> bytes, bool input_color, std::uint16_t orientation,
    bool count_rgba) {
    WorkingSet working;
    working.count_rgba = count_rgba;
    auto opened = open_image_codec(bytes, guess_codec(bytes), input_color, working);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return decode_opened_samples(*opened, orientation);
}

namespace {
// Sample buffers from this size on are faulted in before the decode starts (the size the frame
// pool keeps blocks from: smaller ones take few faults).
constexpr std::uint64_t kFaultedSampleBytes = engine::kPooledFrameMinBytes;
}  // namespace

std::expected<std::unique_ptr<BackgroundJpegSamples>, ImageIoError> BackgroundJpegSamples::start(
    IoBuffer<std::uint8_t> bytes, std::uint16_t orientation, float scale,
    std::uint64_t window_bytes) {
    const std::span<const std::uint8_t> view(bytes.data(), bytes.size());
    const CodecRow& row = guess_codec(view);
    if (row.format != kJpegFormat) return std::unexpected(ImageIoError::unsupported());
    // An upright picture keeps a window of its rows; a turned one reads its rows across them all.
    // What it reserves is what it keeps: the window's samples, the file and the decoder's memory.
    WorkingSet working;
    working.orientation = orientation;
    auto opened = open_image_codec(view, row, true, working, window_bytes);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const std::uint64_t height = opened->header.height;
    const std::uint64_t stride = opened->sample_bytes / std::max<std::uint64_t>(height, 1);
    const std::uint64_t rows = opened->window_rows;
    auto samples = io_alloc_filled_bytes(rows * stride, 0, kDecodedSamplesLabel);
    if (!samples) return std::unexpected(std::move(samples.error()));
    // The decoding thread is the road's one serial stage: its pages are faulted in on the pool
    // first, where the kernel zeroes them in parallel, rather than one by one as it reaches them
    // (huge ones, each allocated and often compacted for on its first touch).
    if (samples->size() >= kFaultedSampleBytes)
        engine::fault_in_zeroed(samples->data(), samples->size());
    std::unique_ptr<BackgroundJpegSamples> out(new BackgroundJpegSamples());
    out->record_ = samples_record(*opened, std::move(*samples), orientation);
    out->record_.scale = scale;
    out->inks_ = opened->inks;
    out->bytes_ = std::move(bytes);
    out->window_rows_ = rows;
    out->held_bytes_ = opened->limit;
    const std::uint64_t limit = opened->limit;
    out->thread_ = std::thread([self = out.get(), limit] { self->run(limit); });
    return out;
}

SampleView sample_view(const DecodedSamples& record) {
    return SampleView{{record.samples.data(), record.samples.size()},
                      record.transform ? &*record.transform : nullptr,
                      record.width,
                      record.height,
                      record.channels,
                      record.bytes_per_channel,
                      record.scale,
                      record.orientation};
}

std::expected<engine::RgbaImage, ImageIoError> samples_to_rgba(const DecodedSamples& record) {
    return samples_to_rgba(sample_view(record));
}

std::expected<engine::RgbaImage, ImageIoError> samples_to_rgba(const SampleView& record) {
    return samples_rows_to_rgba(record, 0,
                                swaps_sides(record.orientation) ? record.width : record.height);
}

std::expected<engine::RgbaImage, ImageIoError> samples_rows_to_rgba(const SampleView& record,
                                                                    std::uint64_t first,
                                                                    std::uint64_t end) {
    const std::uint64_t needed =
        std::uint64_t{record.width} * record.height * record.channels * record.bytes_per_channel;
    if (record.samples.size() < needed) return std::unexpected(ImageIoError::unsupported());
    const bool swap = swaps_sides(record.orientation);
    const std::uint64_t width = swap ? record.height : record.width;
    const std::uint64_t height = swap ? record.width : record.height;
    if (first > end || end > height) return std::unexpected(ImageIoError::unsupported());
    // Every pixel is written below: the picture is not cleared first (a recycled frame would be
    // cleared for nothing).
    auto image = catch_memory_refusal([&]() -> std::expected<engine::RgbaImage, ImageIoError> {
        return engine::RgbaImage::create_uninit(width, end - first);
    });
    if (!image) return std::unexpected(std::move(image.error()));
    const SampleDecoding decoding =
        sample_decoding(record.bytes_per_channel, record.transform, width * (end - first));
    const bool converted = visit_layout(
        record.channels, record.bytes_per_channel, decoding.codes,
        [&]<int C, int B, Codes M>() { convert_rows<C, B, M>(record, decoding, first, *image); });
    if (!converted) return std::unexpected(ImageIoError::unsupported());
    if (decoding.after) apply_input_transform(*decoding.after, image->values());
    scale_colors(image->values(), record.scale);
    return std::move(*image);
}

std::expected<engine::RgbaImage, ImageIoError> decode_from_bytes(
    std::span<const std::uint8_t> bytes, bool input_color, std::uint16_t orientation) {
    const CodecRow& row = guess_codec(bytes);
    if (row.format == kOpenExrFormat) return decode_exr_bounded(bytes, 0);
    if (row.format == kJpegFormat)
        return decode_jpeg_in_strips(bytes, row, input_color, orientation, 1.0f);
    auto record = decode_with_image_codecs(bytes, input_color, orientation, true);
    if (!record) return std::unexpected(std::move(record.error()));
    return samples_to_rgba(*record);
}

std::expected<engine::RgbaImage, ImageIoError> decode_from_bytes_reduced(
    std::span<const std::uint8_t> bytes, bool input_color, std::uint16_t orientation,
    const ReduceTarget& target, float gain) {
    const CodecRow& row = guess_codec(bytes);
    const std::uint16_t o = clamp_orientation(orientation);
    if (row.format == kOpenExrFormat) {
        auto image = decode_from_bytes(bytes, input_color, o);
        if (!image) return image;
        scale_colors(image->values(), gain);
        const auto [tw, th] = reduce_target_size(target, image->width, image->height);
        if (tw == image->width && th == image->height) return image;
        return resize_reserved(*image, tw, th);
    }
    if (row.format == kJpegFormat) {
        {
            const WorkingSet working{static_cast<std::uint32_t>(reduce_strip_rows(o)), false,
                                     &target, o};
            auto opened = open_image_codec(bytes, row, input_color, working);
            if (!opened) return std::unexpected(std::move(opened.error()));
            if (opened->target != oriented_size(opened->header, o)) {
                if (auto pieces = decode_jpeg_reduced_in_pieces(bytes, *opened, o, gain))
                    return std::move(*pieces);
                return decode_jpeg_reduced(bytes, *opened, o, gain);
            }
        }
        // Nothing to reduce: the full decode, under its own reservation.
        return decode_jpeg_in_strips(bytes, row, input_color, o, gain);
    }
    // One reservation for the file, the samples (a band ring where the decoder hands its rows out
    // in bands) and either the reduction or, when the picture is no larger than the target, its
    // whole RGBA conversion.
    const WorkingSet working{std::nullopt, false, &target, o, true};
    auto opened = open_image_codec(bytes, row, input_color, working);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (opened->band_rows) return decode_bands_reduced(*opened, o, gain);
    auto record = decode_opened_samples(*opened, o);
    if (!record) return std::unexpected(std::move(record.error()));
    record->scale = gain;
    if (opened->target == oriented_size(opened->header, o)) return samples_to_rgba(*record);
    return samples_to_rgba_reduced(sample_view(*record), target);
}

std::expected<engine::RgbaImage, ImageIoError> samples_to_rgba_reduced(const SampleView& view,
                                                                       const ReduceTarget& target) {
    const std::uint64_t needed =
        std::uint64_t{view.width} * view.height * view.channels * view.bytes_per_channel;
    if (view.samples.size() < needed) return std::unexpected(ImageIoError::unsupported());
    const std::uint16_t o = clamp_orientation(view.orientation);
    const CodecHeader header{view.width, view.height, view.channels, view.bytes_per_channel, {}};
    const auto [ow, oh] = oriented_size(header, o);
    const auto [tw, th] = reduce_target_size(target, ow, oh);
    if (tw == ow && th == oh) {
        // Nothing to reduce: the whole picture, reserved beside the samples it is made from.
        auto rgba = engine::buffer_byte_size(ow, oh, 4, sizeof(float));
        if (!rgba) return std::unexpected(std::move(rgba.error()));
        auto total = sum_working_bytes_2(*rgba, view.samples.size());
        if (!total) return std::unexpected(std::move(total.error()));
        auto scope = engine::reserve_memory_scoped(*total, kDecodeWorkLabel);
        if (!scope) return std::unexpected(std::move(scope.error()));
        return samples_to_rgba(view);
    }
    auto working = OrientedReducer::working_bytes(view.width, view.height, o, tw, th,
                                                  reduce_strip_rows(o), engine::pool_concurrency());
    if (!working) return std::unexpected(std::move(working.error()));
    auto scope = engine::reserve_memory_scoped(*working, kDecodeWorkLabel);
    if (!scope) return std::unexpected(std::move(scope.error()));
    const SampleRows rows(view.samples.data(), 0, view.width, view.height, view.channels,
                          view.bytes_per_channel, view.transform, view.scale);
    return reduce_all_rows(view.width, view.height, o, tw, th, rows);
}

std::expected<engine::RgbaImage, ImageIoError> decode_image_bytes(
    std::span<const std::uint8_t> bytes) {
    return decode_from_bytes(bytes, false, 1);
}

std::expected<engine::RgbaImage, ImageIoError> decode_live_view_frame(
    std::span<const std::uint8_t> bytes) {
    return decode_from_bytes(bytes, true, 1);
}

engine::RgbaImage apply_orientation(engine::RgbaImage image, std::uint16_t orientation) {
    if (orientation < 2 || orientation > 8) return image;
    const bool swap = swaps_sides(orientation);
    engine::RgbaImage out = engine::RgbaImage::create(swap ? image.height : image.width,
                                                      swap ? image.width : image.height);
    const auto w = static_cast<std::int64_t>(image.width);
    const auto h = static_cast<std::int64_t>(image.height);
    const float* src = image.data.data();
    engine::parallel_rows(out.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const OrientedLine line =
                oriented_line(orientation, w, h, static_cast<std::int64_t>(y));
            float* dst = out.row(y);
            std::int64_t index = line.start;
            for (std::uint64_t x = 0; x < out.width; ++x, index += line.step) {
                std::memcpy(dst + 4 * x, src + 4 * index, 4 * sizeof(float));
            }
        }
    });
    return out;
}

}  // namespace tervix::io
