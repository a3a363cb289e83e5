#include "io/decode.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/parallel.h"
#include "io/codecs/codec_jpeg.h"
#include "io/codecs/codec_openexr.h"
#include "io/codecs/codec_png.h"
#include "io/codecs/codecs.h"
#include "io/codecs/jpeg_common.h"
#include "io/color/icc_extract.h"
#include "io/color/srgb.h"

namespace tervix::io {

namespace {

std::atomic<ExrBeautyDecoder> g_exr_decoder{nullptr};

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

bool swaps_sides(std::uint16_t o) {
    return o >= 5 && o <= 8;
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

template <int Channels, int Bytes, bool SrgbTable>
void convert_rows(const DecodedSamples& record, engine::RgbaImage& out) {
    const std::int64_t w = record.width;
    const std::int64_t h = record.height;
    const std::uint16_t o = record.orientation;
    const std::uint8_t* src = record.samples.data();
    const float* table = srgb_decode_table().value.data();
    constexpr std::int64_t kPixelBytes = Channels * Bytes;
    const std::uint64_t out_width = out.width;
    engine::parallel_rows(out.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const OrientedLine line = oriented_line(o, w, h, static_cast<std::int64_t>(y));
            float* dst = out.row(y);
            std::int64_t index = line.start;
            for (std::uint64_t x = 0; x < out_width; ++x, index += line.step) {
                const std::uint8_t* p = src + index * kPixelBytes;
                float r, g, b, a = 1.0f;
                if constexpr (SrgbTable) {
                    r = table[p[0]];
                    g = Channels >= 3 ? table[p[1]] : r;
                    b = Channels >= 3 ? table[p[2]] : r;
                } else {
                    r = sample_value<Bytes>(p);
                    g = Channels >= 3 ? sample_value<Bytes>(p + Bytes) : r;
                    b = Channels >= 3 ? sample_value<Bytes>(p + 2 * Bytes) : r;
                }
                if constexpr (Channels == 2 || Channels == 4)
                    a = sample_value<Bytes>(p + (Channels - 1) * Bytes);
                dst[4 * x] = r;
                dst[4 * x + 1] = g;
                dst[4 * x + 2] = b;
                dst[4 * x + 3] = a;
            }
        }
    });
}

template <bool SrgbTable>
bool convert_8bit(const DecodedSamples& record, engine::RgbaImage& out) {
    switch (record.channels) {
        case 1:
            convert_rows<1, 1, SrgbTable>(record, out);
            return true;
        case 2:
            convert_rows<2, 1, SrgbTable>(record, out);
            return true;
        case 3:
            convert_rows<3, 1, SrgbTable>(record, out);
            return true;
        case 4:
            convert_rows<4, 1, SrgbTable>(record, out);
            return true;
        default:
            return false;
    }
}

template <int Bytes>
bool convert_wide(const DecodedSamples& record, engine::RgbaImage& out) {
    switch (record.channels) {
        case 1:
            convert_rows<1, Bytes, false>(record, out);
            return true;
        case 2:
            convert_rows<2, Bytes, false>(record, out);
            return true;
        case 3:
            convert_rows<3, Bytes, false>(record, out);
            return true;
        case 4:
            convert_rows<4, Bytes, false>(record, out);
            return true;
        default:
            return false;
    }
}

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

// 8-bit samples of a plain sRGB transform are decoded through the sRGB table, with no transform
// after.
bool is_plain_srgb(const std::optional<InputColorTransform>& transform) {
    return transform && !transform->profile &&
           (!transform->space || std::strcmp(transform->space->name, "linear-srgb") == 0);
}

// Rows a JPEG strip holds (turned pictures write each strip as a short run into every output row,
// so they take longer strips), and the samples a conversion task takes at most.
constexpr std::uint32_t kJpegStripRows = 16;
constexpr std::uint32_t kJpegTurnedStripRows = 64;
constexpr std::uint64_t kConvertTaskPixels = 32 * 1024;

// The strip ring: two strips of strip_rows rows, or one strip of the whole picture when it has
// fewer than two strips' rows (so the buffers never exceed the picture's samples).
struct StripLayout {
    std::uint64_t rows = 0;     // rows a strip holds
    std::uint64_t buffers = 0;  // 1 or 2
    std::uint64_t stride = 0;   // bytes a row
    std::uint64_t strip_bytes() const { return rows * stride; }
    std::uint64_t total_bytes() const { return buffers * strip_bytes(); }
};

StripLayout strip_layout(const CodecHeader& header, std::uint32_t strip_rows) {
    const bool ring = header.height >= 2 * std::uint64_t{strip_rows};
    return {ring ? strip_rows : header.height, ring ? 2u : 1u,
            std::uint64_t{header.width} * header.channels};
}

// A codec opened for decoding under its reservation, with the embedded profile read (when asked).
struct OpenedCodec {
    std::unique_ptr<CodecDecoder> decoder;
    CodecHeader header;
    engine::MemoryScopeExit scope;
    std::uint64_t sample_bytes = 0;  // the whole picture's samples
    std::uint64_t limit = 0;         // the reservation, also the decoder's limit
    std::optional<IccExtraction> state;
};

// Opens the row's codec (the row the content names) and reserves the file, the samples (the whole
// picture's, or the strip ring's when strip_rows is given), the RGBA result (when count_rgba) and
// the conversion headroom; the total is also the decoder's limit. A row without an opener (not
// recognised, or recognised but not decoded by the codecs) is unsupported.
std::expected<OpenedCodec, ImageIoError> open_image_codec(std::span<const std::uint8_t> bytes,
                                                          const CodecRow& row, bool input_color,
                                                          bool count_rgba,
                                                          std::optional<std::uint32_t> strip_rows) {
    if (!row.open) return std::unexpected(ImageIoError::unsupported());
    auto decoder = open_codec(bytes, row, engine::memory_headroom());
    if (!decoder) {
        if (decoder.error().over_limit)
            return std::unexpected(engine::MemoryError::alloc_failed(kImageDecoderLabel));
        return std::unexpected(ImageIoError::codec(decoder.error().message));
    }
    const CodecHeader header = (*decoder)->header();
    auto t = engine::buffer_byte_size(header.width, header.height, header.channels,
                                      header.bytes_per_channel);
    if (!t) return std::unexpected(std::move(t.error()));
    auto w8 = engine::buffer_byte_size(header.width, header.height, 8, 1);
    if (!w8) return std::unexpected(std::move(w8.error()));
    std::uint64_t f = 0;
    if (count_rgba) {
        auto rgba = engine::buffer_byte_size(header.width, header.height, 16, 1);
        if (!rgba) return std::unexpected(std::move(rgba.error()));
        f = *rgba;
    }
    const std::uint64_t samples = strip_rows ? strip_layout(header, *strip_rows).total_bytes() : *t;
    auto total = sum_working_bytes_4(samples, bytes.size(), f, std::max(*t, *w8));
    if (!total) return std::unexpected(std::move(total.error()));
    auto scope = engine::reserve_memory_scoped(*total, kDecodeWorkLabel);
    if (!scope) return std::unexpected(std::move(scope.error()));
    if (!(*decoder)->set_limit(*total))
        return std::unexpected(ImageIoError::codec("cannot set the decoder's memory limit"));
    if (header.total_bytes() != *t) return std::unexpected(ImageIoError::unsupported());
    std::optional<IccExtraction> state;
    if (input_color) state = profile_state(bytes, row, **decoder);
    return OpenedCodec{std::move(*decoder), header, std::move(*scope), *t, *total,
                       std::move(state)};
}

// ---------------------------------------------------------------------------------------------
// JPEG in strips: each strip of rows is converted into the RGBA image while the next one decodes.
// ---------------------------------------------------------------------------------------------

// Byte -> float for 8-bit samples: the sRGB decode table, or value / 255.
struct ByteTable {
    float value[256];
};

const ByteTable& unit_byte_table() {
    static const ByteTable table = [] {
        ByteTable t{};
        for (int i = 0; i < 256; ++i) t.value[i] = static_cast<float>(i) / 255.0f;
        return t;
    }();
    return table;
}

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
template <int Channels>
void convert_strip_rows(const std::uint8_t* strip, std::uint64_t r0, const StripRect& rect,
                        std::uint64_t y0, std::uint64_t y1, std::uint16_t o, std::int64_t w,
                        std::int64_t h, const float* table, engine::RgbaImage& out) {
    const std::int64_t base = static_cast<std::int64_t>(r0) * w;
    const std::uint64_t n = rect.ox1 - rect.ox0;
    for (std::uint64_t y = y0; y < y1; ++y) {
        const OrientedLine line = oriented_line(o, w, h, static_cast<std::int64_t>(y));
        const std::int64_t first =
            line.start + static_cast<std::int64_t>(rect.ox0) * line.step - base;
        const std::uint8_t* p = strip + first * Channels;
        const std::ptrdiff_t step = line.step * Channels;
        float* dst = out.row(y) + 4 * rect.ox0;
        for (std::uint64_t x = 0; x < n; ++x, p += step, dst += 4) {
            const float r = table[p[0]];
            const float px[4] = {r, Channels >= 3 ? table[p[1]] : r,
                                 Channels >= 3 ? table[p[2]] : r, 1.0f};
            std::memcpy(dst, px, sizeof px);
        }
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

// Colour values written through one byte table re-read through another. Both tables rise strictly,
// so the byte behind a value is found exactly (value x 255 rounds back to it for the unit table).
void remap_byte_values(engine::RgbaImage& image, const float* from, const float* to) {
    const bool unit = from == unit_byte_table().value;
    const std::uint64_t n = image.width * 4;
    engine::parallel_rows(image.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            float* p = image.row(y);
            for (std::uint64_t i = 0; i < n; i += 4) {
                for (int c = 0; c < 3; ++c) {
                    const float v = p[i + c];
                    const auto byte = unit ? static_cast<std::ptrdiff_t>(v * 255.0f + 0.5f)
                                           : std::lower_bound(from, from + 256, v) - from;
                    p[i + c] = to[byte];
                }
            }
        }
    });
}

std::expected<engine::RgbaImage, ImageIoError> decode_jpeg_in_strips(
    std::span<const std::uint8_t> bytes, const CodecRow& row, bool input_color,
    std::uint16_t orientation) {
    const std::uint16_t o = clamp_orientation(orientation);
    const bool swap = swaps_sides(o);
    const std::uint32_t strip_rows = swap ? kJpegTurnedStripRows : kJpegStripRows;
    auto opened = open_image_codec(bytes, row, input_color, true, strip_rows);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const CodecHeader& header = opened->header;
    auto image = engine::RgbaImage::try_create(swap ? header.height : header.width,
                                               swap ? header.width : header.height);
    if (!image) return std::unexpected(std::move(image.error()));

    JpegSession session;
    if (!start_jpeg_session(session, bytes))
        return std::unexpected(ImageIoError::codec(session.message));
    const J_COLOR_SPACE space = jpeg_decode_space(session.cinfo);
    const std::uint64_t w = header.width;
    const std::uint64_t h = header.height;
    const StripLayout layout = strip_layout(header, strip_rows);
    const std::uint64_t stride = layout.stride;
    auto strips = io_alloc_filled_bytes(layout.total_bytes(), 0, kDecodedSamplesLabel);
    if (!strips) return std::unexpected(std::move(strips.error()));
    std::vector<std::uint8_t> cmyk_row(space == JCS_CMYK ? w * 4 : 0);
    std::uint8_t* const cmyk = cmyk_row.empty() ? nullptr : cmyk_row.data();
    std::uint8_t* const buffers[2] = {strips->data(),
                                      strips->data() + (layout.buffers - 1) * layout.strip_bytes()};

    // The embedded profile decides the table only once the pixels are in: 8-bit values of a file
    // with a profile go in as value / 255 and are re-read through the sRGB table if the profile is
    // refused.
    const bool expect_plain = opened->state && !opened->state->is_profile();
    const float* table = expect_plain ? srgb_decode_table().value.data() : unit_byte_table().value;
    if (!start_jpeg_rows(session, space, opened->limit)) {
        return std::unexpected(ImageIoError::codec(session.message));
    }
    auto read_strip = [&](std::uint64_t r0, std::uint8_t* into) {
        const auto rows = static_cast<std::uint32_t>(std::min(layout.rows, h - r0));
        return read_jpeg_rows(session, into, stride, rows, cmyk);
    };
    auto convert = [&](const StripWork& work, std::uint64_t task) {
        const std::uint64_t y0 = work.rect.oy0 + task * work.rows_per_task;
        const std::uint64_t y1 = std::min(work.rect.oy1, y0 + work.rows_per_task);
        const auto sw = static_cast<std::int64_t>(w);
        const auto sh = static_cast<std::int64_t>(h);
        if (header.channels == 1) {
            convert_strip_rows<1>(work.samples, work.r0, work.rect, y0, y1, o, sw, sh, table,
                                  *image);
        } else {
            convert_strip_rows<3>(work.samples, work.r0, work.rect, y0, y1, o, sw, sh, table,
                                  *image);
        }
    };
    if (h > 0 && !read_strip(0, buffers[0]))
        return std::unexpected(ImageIoError::codec(session.message));
    for (std::uint64_t r0 = 0, s = 0; r0 < h; r0 += layout.rows, ++s) {
        const std::uint64_t r1 = std::min(h, r0 + layout.rows);
        const StripWork work = strip_work(buffers[s % 2], o, w, h, r0, r1);
        // Task 0 decodes the next strip into the other buffer; the others convert this one.
        const bool more = r1 < h;
        bool read_ok = true;
        engine::parallel_rows(work.tasks + 1, [&](std::uint64_t t0, std::uint64_t t1) {
            for (std::uint64_t t = t0; t < t1; ++t) {
                if (t == 0) {
                    if (more) read_ok = read_strip(r1, buffers[(s + 1) % 2]);
                } else {
                    convert(work, t - 1);
                }
            }
        });
        if (!read_ok) return std::unexpected(ImageIoError::codec(session.message));
    }
    if (!finish_jpeg_rows(session)) return std::unexpected(ImageIoError::codec(session.message));

    std::optional<InputColorTransform> transform;
    if (opened->state) transform = prepare_input_color(*opened->state);
    const bool plain = is_plain_srgb(transform);
    const float* wanted = plain ? srgb_decode_table().value.data() : unit_byte_table().value;
    if (wanted != table) remap_byte_values(*image, table, wanted);
    if (transform && !plain) apply_input_transform(*transform, image->values());
    return std::move(*image);
}

}  // namespace

void set_exr_beauty_decoder(ExrBeautyDecoder decoder) {
    g_exr_decoder.store(decoder);
}

std::uint8_t guess_image_format(std::span<const std::uint8_t> bytes) {
    return guess_codec(bytes).format.number;
}

std::expected<DecodedSamples, ImageIoError> decode_with_image_codecs(
    std::span<const std::uint8_t> bytes, bool input_color, std::uint16_t orientation,
    bool count_rgba) {
    auto opened =
        open_image_codec(bytes, guess_codec(bytes), input_color, count_rgba, std::nullopt);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const CodecHeader& header = opened->header;
    auto samples = io_alloc_filled_bytes(opened->sample_bytes, 0, kDecodedSamplesLabel);
    if (!samples) return std::unexpected(std::move(samples.error()));
    if (auto decoded = opened->decoder->decode({samples->data(), samples->size()}); !decoded) {
        return std::unexpected(ImageIoError::codec(decoded.error()));
    }
    DecodedSamples record;
    record.samples = std::move(*samples);
    record.width = header.width;
    record.height = header.height;
    record.channels = header.channels;
    record.bytes_per_channel = header.bytes_per_channel;
    record.orientation = clamp_orientation(orientation);
    if (opened->state && header.bytes_per_channel != 4)
        record.transform = prepare_input_color(*opened->state);
    return record;
}

std::expected<engine::RgbaImage, ImageIoError> samples_to_rgba(const DecodedSamples& record) {
    const bool swap = swaps_sides(record.orientation);
    auto image = engine::RgbaImage::try_create(swap ? record.height : record.width,
                                               swap ? record.width : record.height);
    if (!image) return std::unexpected(std::move(image.error()));
    const bool plain_srgb = is_plain_srgb(record.transform);
    bool converted = false;
    if (record.bytes_per_channel == 1) {
        converted =
            plain_srgb ? convert_8bit<true>(record, *image) : convert_8bit<false>(record, *image);
    } else if (record.bytes_per_channel == 2) {
        converted = convert_wide<2>(record, *image);
    } else if (record.bytes_per_channel == 4) {
        converted = convert_wide<4>(record, *image);
    }
    if (!converted) return std::unexpected(ImageIoError::unsupported());
    // 8-bit sRGB samples were decoded through the table above (the same values the curve gives).
    if (record.transform && !(plain_srgb && record.bytes_per_channel == 1)) {
        apply_input_transform(*record.transform, image->values());
    }
    if (record.scale != 1.0f) {
        const float s = record.scale;
        for (float *p = image->data.data(), *end = p + image->data.size(); p < end; p += 4) {
            p[0] *= s;
            p[1] *= s;
            p[2] *= s;
        }
    }
    return std::move(*image);
}

std::expected<engine::RgbaImage, ImageIoError> decode_from_bytes(
    std::span<const std::uint8_t> bytes, bool input_color, std::uint16_t orientation) {
    const CodecRow& row = guess_codec(bytes);
    if (row.format == kOpenExrFormat) {
        const ExrBeautyDecoder exr = g_exr_decoder.load();
        if (!exr) return std::unexpected(ImageIoError::unsupported());
        return exr(bytes);
    }
    if (row.format == kJpegFormat)
        return decode_jpeg_in_strips(bytes, row, input_color, orientation);
    auto record = decode_with_image_codecs(bytes, input_color, orientation, true);
    if (!record) return std::unexpected(std::move(record.error()));
    return samples_to_rgba(*record);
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
