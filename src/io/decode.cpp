#include "io/decode.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/parallel.h"
#include "io/codecs.h"
#include "io/icc_extract.h"
#include "io/srgb.h"

namespace tervix::io {

namespace {

std::atomic<ExrBeautyDecoder> g_exr_decoder{nullptr};

bool is_exr(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 4 && bytes[0] == 0x76 && bytes[1] == 0x2F && bytes[2] == 0x31 && bytes[3] == 0x01;
}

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

bool swaps_sides(std::uint16_t o) { return o >= 5 && o <= 8; }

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
                if constexpr (Channels == 2 || Channels == 4) a = sample_value<Bytes>(p + (Channels - 1) * Bytes);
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

IccExtraction profile_state(std::span<const std::uint8_t> bytes, CodecDecoder& decoder) {
    if (bytes.size() >= 2 && ((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M'))) {
        return extract_tiff_icc(bytes);
    }
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return read_jpeg_icc(bytes);
    auto profile = decoder.icc_profile();
    if (!profile) return IccExtraction::failed("cannot extract embedded ICC profile");
    if (*profile) return IccExtraction::of(std::move(**profile));
    if (guess_format(bytes) == ImageFormat::Png && probe_png_icc(bytes).kind == PngIccProbe::Kind::Found) {
        return IccExtraction::failed("cannot read embedded PNG ICC profile");
    }
    return IccExtraction::none();
}

}  // namespace

void set_exr_beauty_decoder(ExrBeautyDecoder decoder) { g_exr_decoder.store(decoder); }

std::uint8_t guess_image_format(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint8_t>(guess_format(bytes));
}

std::expected<DecodedSamples, ImageIoError> decode_with_image_codecs(std::span<const std::uint8_t> bytes,
                                                                     bool input_color, std::uint16_t orientation,
                                                                     bool count_rgba) {
    const ImageFormat format = guess_format(bytes);
    if (format == ImageFormat::Unknown || format == ImageFormat::OpenExr) {
        return std::unexpected(ImageIoError::unsupported());
    }
    auto decoder = open_codec(bytes, format, engine::memory_headroom());
    if (!decoder) {
        if (decoder.error().over_limit) return std::unexpected(engine::MemoryError::alloc_failed(kImageDecoderLabel));
        return std::unexpected(ImageIoError::codec(decoder.error().message));
    }
    const CodecHeader header = (*decoder)->header();
    auto t = engine::buffer_byte_size(header.width, header.height, header.channels, header.bytes_per_channel);
    if (!t) return std::unexpected(std::move(t.error()));
    auto w8 = engine::buffer_byte_size(header.width, header.height, 8, 1);
    if (!w8) return std::unexpected(std::move(w8.error()));
    std::uint64_t f = 0;
    if (count_rgba) {
        auto rgba = engine::buffer_byte_size(header.width, header.height, 16, 1);
        if (!rgba) return std::unexpected(std::move(rgba.error()));
        f = *rgba;
    }
    auto total = sum_working_bytes_4(*t, bytes.size(), f, std::max(*t, *w8));
    if (!total) return std::unexpected(std::move(total.error()));
    auto scope = engine::reserve_memory_scoped(*total, kDecodeWorkLabel);
    if (!scope) return std::unexpected(std::move(scope.error()));
    if (!(*decoder)->set_limit(*total)) return std::unexpected(ImageIoError::codec("cannot set the decoder's memory limit"));
    if (header.total_bytes() != *t) return std::unexpected(ImageIoError::unsupported());
    auto samples = io_alloc_filled_bytes(*t, 0, kDecodedSamplesLabel);
    if (!samples) return std::unexpected(std::move(samples.error()));
    std::optional<IccExtraction> state;
    if (input_color) state = profile_state(bytes, **decoder);
    if (auto decoded = (*decoder)->decode({samples->data(), samples->size()}); !decoded) {
        return std::unexpected(ImageIoError::codec(decoded.error()));
    }
    DecodedSamples record;
    record.samples = std::move(*samples);
    record.width = header.width;
    record.height = header.height;
    record.channels = header.channels;
    record.bytes_per_channel = header.bytes_per_channel;
    record.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    if (state && header.bytes_per_channel != 4) record.transform = prepare_input_color(*state);
    return record;
}

std::expected<engine::RgbaImage, ImageIoError> samples_to_rgba(const DecodedSamples& record) {
    const bool swap = swaps_sides(record.orientation);
    auto image = engine::RgbaImage::try_create(swap ? record.height : record.width,
                                               swap ? record.width : record.height);
    if (!image) return std::unexpected(std::move(image.error()));
    const bool plain_srgb = record.transform && !record.transform->profile &&
                            (!record.transform->space || std::strcmp(record.transform->space->name, "linear-srgb") == 0);
    bool converted = false;
    if (record.bytes_per_channel == 1) {
        converted = plain_srgb ? convert_8bit<true>(record, *image) : convert_8bit<false>(record, *image);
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
        for (float* p = image->data.data(), *end = p + image->data.size(); p < end; p += 4) {
            p[0] *= s;
            p[1] *= s;
            p[2] *= s;
        }
    }
    return std::move(*image);
}

std::expected<engine::RgbaImage, ImageIoError> decode_from_bytes(std::span<const std::uint8_t> bytes,
                                                                 bool input_color, std::uint16_t orientation) {
    if (is_exr(bytes)) {
        const ExrBeautyDecoder exr = g_exr_decoder.load();
        if (!exr) return std::unexpected(ImageIoError::unsupported());
        return exr(bytes);
    }
    auto record = decode_with_image_codecs(bytes, input_color, orientation, true);
    if (!record) return std::unexpected(std::move(record.error()));
    return samples_to_rgba(*record);
}

std::expected<engine::RgbaImage, ImageIoError> decode_image_bytes(std::span<const std::uint8_t> bytes) {
    return decode_from_bytes(bytes, false, 1);
}

std::expected<engine::RgbaImage, ImageIoError> decode_live_view_frame(std::span<const std::uint8_t> bytes) {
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
            const OrientedLine line = oriented_line(orientation, w, h, static_cast<std::int64_t>(y));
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
