// Kodak's sample codings: 65000 segments, the DC120 frames and the headerless C330 / C603 kinds.
#include "rawdec/kodak_codec.h"

#include <algorithm>
#include <cmath>

#include "base/byte_view.h"
#include "engine/parallel.h"
#include "rawdec/baseline_jpeg.h"
#include "rawdec/samples_label.h"

namespace tervix::rawdec {
namespace {

constexpr RawdecReason kNotDecoded = "a Kodak frame that does not decode";
constexpr RawdecReason kKodakHeader = "a Kodak header";

// Allocates the zero-filled samples of a frame. A failed allocation becomes an error of the memory
// kind, which decode_kodak_headerless_frame passes on unchanged, unlike damage.
KodakSamples samples_of(std::uint64_t count) {
    auto out = engine::alloc_filled<std::uint16_t>(count, 0, kRawSamplesLabel);
    if (!out) return std::unexpected(RawdecError::from_memory(std::move(out.error())));
    return std::move(*out);
}

// count = a x b x c, none on overflow.
std::optional<std::uint64_t> product(std::uint64_t a, std::uint64_t b, std::uint64_t c = 1) {
    // The first product is tested on its own, so a x b overflowing gives none even where c is 0.
    std::uint64_t ab = 0;
    std::uint64_t abc = 0;
    if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) {
        return std::nullopt;
    }
    return abc;
}

// Also keeps the curve lookups of put_yrgb in range: a clamped value is a valid index of its 256
// entries.
std::uint8_t clamp_byte(std::int32_t v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Compression 65000
// ---------------------------------------------------------------------------------------------

namespace {

// One segment's samples. Unchecked, every byte the samples can reach lies inside the segment:
// the nibble lengths, then at most one 16-bit refill per sample.
template <bool kChecked>
void decode_65000_samples(std::span<const std::uint8_t> segment,
                          std::span<const std::uint16_t> curve, std::span<std::uint16_t> out) {
    const std::uint64_t u = out.size();
    // The segment opens with its length nibbles, two samples to a byte and rounded up; the
    // difference bits follow. For 5 samples, bytes 0 to 2 hold the lengths and the bits start at
    // byte 3.
    std::uint64_t next = (u + 1) / 2;
    const std::uint8_t* bytes = segment.data();
    const auto byte_at = [&](std::uint64_t i) -> std::uint64_t {
        if constexpr (kChecked) {
            // Past the segment's end both lengths and bits read as 0, so a cut-off segment still
            // fills all of out.
            return i < segment.size() ? bytes[i] : 0;
        } else {
            return bytes[i];
        }
    };
    std::uint64_t acc = 0;
    std::uint32_t held = 0;
    const std::size_t curve_last = curve.empty() ? 0 : curve.size() - 1;
    const auto sample = [&](std::uint32_t w, std::int32_t& p) -> std::uint16_t {
        // A length is a nibble, at most 15, so one refill of 16 bits is enough for any sample, and
        // acc never holds more than 14 + 16 = 30 bits.
        if (held < w) {
            // Each refill is a 16-bit word with its high byte first, placed above the bits still
            // held; samples are taken from the low end of acc.
            acc |= ((byte_at(next) << 8) | byte_at(next + 1)) << held;
            next += 2;
            held += 16;
        }
        // w bits as a difference: below half their range they stand for a negative one; no bits
        // are a difference of 0.
        const auto v = static_cast<std::int32_t>(acc & ((std::uint64_t{1} << w) - 1));
        const std::int32_t half = static_cast<std::int32_t>((std::uint32_t{1} << w) >> 1);
        // For w = 3, half is 4: the bits 0 to 3 give -7 to -4, and 4 to 7 stand for themselves.
        // For w = 0, half is 0 and v is 0, so d is 0.
        const std::int32_t d = v < half ? v - (std::int32_t{1} << w) + 1 : v;
        acc >>= w;
        held -= w;
        // The sum is taken unsigned so that damaged data wraps instead of overflowing a signed
        // value. The predictor itself stays unclamped; only the sample given out is limited, and
        // the next difference builds on the unlimited value.
        p = static_cast<std::int32_t>(static_cast<std::uint32_t>(p) +
                                      static_cast<std::uint32_t>(d));
        std::uint16_t s = static_cast<std::uint16_t>(std::clamp(p, 0, 65535));
        // An empty curve leaves the sample as it is; a curve shorter than the sample's range
        // repeats its last entry.
        if (!curve.empty()) s = curve[std::min<std::size_t>(s, curve_last)];
        return s;
    };
    // Even samples and odd samples each run their own predictor; one length byte serves a pair.
    std::int32_t even = 0;
    std::int32_t odd = 0;
    std::uint64_t j = 0;
    for (; j + 1 < u; j += 2) {
        const auto nibbles = static_cast<std::uint32_t>(byte_at(j / 2));
        // The low nibble belongs to the even sample, the high one to the odd. The two calls must
        // stay in this order, since both draw on the same bit buffer.
        out[j] = sample(nibbles & 15, even);
        out[j + 1] = sample(nibbles >> 4, odd);
    }
    // With an odd count the last length byte serves one sample, and its high nibble is ignored.
    if (j < u) out[j] = sample(static_cast<std::uint32_t>(byte_at(j / 2)) & 15, even);
}

}  // namespace

// Picks the form without bounds tests when the span holds the most a segment can use: the length
// bytes, two bytes per sample and two to spare. For 256 samples that is 128 + 512 + 2 = 642 bytes.
// decode_kodak_65000_rows passes everything up to the end of the file, so from there the checked
// form runs only for segments starting near that end.
void decode_kodak_65000_segment(std::span<const std::uint8_t> segment,
                                std::span<const std::uint16_t> curve,
                                std::span<std::uint16_t> out) {
    const std::uint64_t u = out.size();
    if (segment.size() >= (u + 1) / 2 + 2 * u + 2) {
        decode_65000_samples<false>(segment, curve, out);
    } else {
        decode_65000_samples<true>(segment, curve, out);
    }
}

namespace {

// Segments in one row, rounded up: a width of 600 in segments of 256 gives 599 / 256 + 1 = 3, the
// last 88 samples wide. Neither width may be 0, which check_kodak_65000 rules out first.
std::uint64_t segments_across(const Kodak65000Frame& f) {
    return (f.width - 1) / f.segment_width + 1;
}

// Where segment k's bytes start; checked by check_kodak_65000.
std::uint64_t segment_start(const Kodak65000Frame& f, std::uint64_t k) {
    // The offsets count from data_offset, and the first segment has none stored, so segment k uses
    // entry k - 1.
    return f.data_offset + (k == 0 ? 0 : f.segment_offsets[k - 1]);
}

}  // namespace

// Must succeed before decode_kodak_65000_rows runs, which indexes the offsets and cuts the file
// without tests of its own. Only the length bytes of each segment are required to lie in the file;
// difference bits missing after them are read as 0, not reported.
std::expected<void, RawdecError> check_kodak_65000(std::span<const std::uint8_t> file,
                                                   const Kodak65000Frame& f) {
    if (f.segment_width == 0 || f.width == 0) {
        return fail_damaged("a 65000 frame without a segment width");
    }
    const std::uint64_t across = segments_across(f);
    const auto segments = product(across, f.rows);
    // The count test comes before the loop because the loop reads entry k - 1 for every segment.
    // The product of rows and width is tested here so that decode_kodak_65000 can multiply them
    // freely.
    if (!segments || *segments > f.segment_offsets.size() + 1 || !product(f.rows, f.width)) {
        return fail_damaged("fewer 65000 segment offsets than segments");
    }
    for (std::uint64_t k = 0; k < *segments; ++k) {
        // The last segment of a row holds only what is left of the width.
        const std::uint64_t u = std::min(f.segment_width, f.width - f.segment_width * (k % across));
        const auto start = base::checked_add(f.data_offset, k == 0 ? 0 : f.segment_offsets[k - 1]);
        const auto bits = start ? base::checked_add(*start, (u + 1) / 2) : std::nullopt;
        if (!bits || *bits > file.size()) {
            return fail_damaged("a 65000 segment past the end of the file");
        }
    }
    return {};
}

// Decodes rows first to end - 1, with row first at the start of out, which needs (end - first) x
// width samples. Predictors and bit buffer start anew in each segment, so separate ranges of rows
// can be decoded independently and in any order.
void decode_kodak_65000_rows(std::span<const std::uint8_t> file, const Kodak65000Frame& f,
                             std::uint64_t first, std::uint64_t end, std::span<std::uint16_t> out) {
    const std::uint64_t across = segments_across(f);
    for (std::uint64_t row = first; row < end; ++row) {
        std::uint16_t* samples = out.data() + (row - first) * f.width;
        for (std::uint64_t i = 0; i < across; ++i) {
            const std::uint64_t t = f.segment_width * i;
            const std::uint64_t u = std::min(f.segment_width, f.width - t);
            decode_kodak_65000_segment(file.subspan(segment_start(f, row * across + i)), f.curve,
                                       std::span(samples + t, u));
        }
    }
}

KodakSamples decode_kodak_65000(std::span<const std::uint8_t> file, const Kodak65000Frame& f) {
    if (auto checked = check_kodak_65000(file, f); !checked) {
        return std::unexpected(checked.error());
    }
    auto out = samples_of(f.rows * f.width);
    if (!out) return out;
    decode_kodak_65000_rows(file, f, 0, f.rows, std::span(out->data(), out->size()));
    return out;
}

// ---------------------------------------------------------------------------------------------
// DC120
// ---------------------------------------------------------------------------------------------

std::uint64_t dc120_row_shift(std::uint64_t row) {
    constexpr std::array<std::uint64_t, 4> kFactor = {50, 20, 25, 120};
    // Row 5 gives 5 x 20 = 100; row 11 gives 11 x 120 = 1320, which is 472 after taking off one
    // width of 848.
    return (row * kFactor[row % 4]) % kDc120Width;
}

KodakSamples decode_dc120_strip(std::span<const std::uint8_t> strip) {
    if (strip.size() < kDc120Width * kDc120Height) {
        return fail_damaged("a DC120 strip shorter than its frame");
    }
    auto out = samples_of(kDc120Width * kDc120Height);
    if (!out) return out;
    for (std::uint64_t r = 0; r < kDc120Height; ++r) {
        const std::uint64_t shift = dc120_row_shift(r);
        std::uint16_t* row = out->data() + r * kDc120Width;
        const std::uint8_t* in = strip.data() + r * kDc120Width;
        // Turns the row to the right by its shift: what runs over the right edge comes back at the
        // left, so every sample of the row is written once. Values stay 0 to 255.
        for (std::uint64_t j = 0; j < kDc120Width; ++j) row[(j + shift) % kDc120Width] = in[j];
    }
    return out;
}

// Decodes the JPEG to rows of RGB, then rebuilds a colour mosaic from them, two mosaic rows for
// each JPEG row.
KodakSamples decode_dc120_jpeg(std::span<const std::uint8_t> strip) {
    std::vector<std::uint8_t> swapped(strip.begin(), strip.end());
    // The strip holds the JPEG with the bytes of each pair exchanged; they are put back on a copy
    // before decoding. An odd last byte stays where it is.
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    auto jpeg = decode_baseline_jpeg(swapped);
    if (!jpeg) return fail_damaged("a JPEG that does not decode");
    if (jpeg->width != kDc120Width || jpeg->height != kDc120JpegHeight) {
        return fail_damaged("a DC120 JPEG not 848 by 488");
    }
    const auto& planes = jpeg->planes;
    constexpr std::array<std::array<std::uint64_t, 2>, 3> kSampling = {{{2, 1}, {1, 1}, {1, 1}}};
    bool sampled = planes.size() == 3;
    // The plane count is tested through sampled first, so planes[i] is not reached unless there
    // are exactly three.
    for (std::size_t i = 0; sampled && i < 3; ++i) {
        sampled = planes[i].h == kSampling[i][0] && planes[i].v == kSampling[i][1];
    }
    if (!sampled) return fail_damaged("a JPEG not sampled 2x1, 1x1, 1x1");
    constexpr std::uint64_t half = kDc120Width / 2;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint64_t need = i == 0 ? kDc120Width : half;
        // Planes may be wider than the picture, so the rows below step by each plane's own width.
        // This test keeps those reads inside the samples.
        if (planes[i].width < need || planes[i].height < kDc120JpegHeight ||
            planes[i].samples.size() < planes[i].width * planes[i].height) {
            return fail_damaged("a JPEG that does not decode");
        }
    }
    auto out = samples_of(kDc120Width * kDc120Height);
    if (!out) return out;
    std::vector<std::array<std::int32_t, 3>> rgb(kDc120Width);
    for (std::uint64_t y = 0; y < kDc120JpegHeight; ++y) {
        const std::uint8_t* luma = planes[0].samples.data() + y * planes[0].width;
        const std::uint8_t* cb = planes[1].samples.data() + y * planes[1].width;
        const std::uint8_t* cr = planes[2].samples.data() + y * planes[2].width;
        const auto chroma = [&](const std::uint8_t* c, std::uint64_t x) -> std::int32_t {
            const std::uint64_t i = x / 2;
            // The chroma planes have half the width, so each value is weighted 3 to 1 with its
            // nearer neighbour. The two end pixels have no neighbour on their outer side and take
            // the end value alone. With c[0] = 100 and c[1] = 104, x = 1 gives 406 >> 2 = 101 and
            // x = 2 gives 413 >> 2 = 103.
            if (x == 0) return c[0];
            if (x == kDc120Width - 1) return c[half - 1];
            if (x % 2 == 0) return (3 * c[i] + c[i - 1] + 1) >> 2;
            return (3 * c[i] + c[i + 1] + 2) >> 2;
        };
        for (std::uint64_t x = 0; x < kDc120Width; ++x) {
            const std::int32_t yv = luma[x];
            const std::int32_t b = chroma(cb, x);
            const std::int32_t r = chroma(cr, x);
            // YCbCr to RGB in 16-bit fixed point (91881 / 65536 is 1.402). The constants taken off
            // cancel the chroma midpoint: at r = 128 the red term is 11763712 >> 16 = 179, so
            // neutral chroma leaves red, green and blue equal to the luma.
            rgb[x] = {clamp_byte(yv + ((91881 * r + 2944) >> 16) - 179),
                      clamp_byte(yv + 135 - ((46802 * r + 22554 * b + 2559) >> 16)),
                      clamp_byte(yv + ((116130 * b + 44800) >> 16) - 227)};
        }
        // Two rows are written for each JPEG row, so kDc120Height must be at least twice
        // kDc120JpegHeight.
        std::uint16_t* top = out->data() + 2 * y * kDc120Width;
        std::uint16_t* bottom = top + kDc120Width;
        for (std::uint64_t k = 0; k < half; ++k) {
            const auto& p = rgb[2 * k];
            const auto& q = rgb[2 * k + 1];
            // Each pixel pair becomes a 2 x 2 cell, green and red above blue and green. Red and
            // blue are sums over both pixels and each green is doubled, so all four share the
            // range 0 to 510.
            top[2 * k] = static_cast<std::uint16_t>(2 * p[1]);
            top[2 * k + 1] = static_cast<std::uint16_t>(p[0] + q[0]);
            bottom[2 * k] = static_cast<std::uint16_t>(p[2] + q[2]);
            bottom[2 * k + 1] = static_cast<std::uint16_t>(2 * q[1]);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Headerless C330 and C603 frames
// ---------------------------------------------------------------------------------------------

bool kodak_kind_is_rgb(std::uint8_t kind) {
    // Has to name exactly the kinds whose decoder gives three samples a pixel, because
    // decode_kodak_headerless_frame counts its row cut in threes for them.
    return kind == 0 || kind == 1 || kind == 5;
}

const std::array<std::uint16_t, 256>& kodak_log_curve() {
    // Built on the first call and shared from then on; initialization of a local static is
    // thread-safe.
    static const std::array<std::uint16_t, 256> curve = [] {
        std::array<std::uint16_t, 256> out{};
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double x = static_cast<double>(i) / 255.0;
            // A straight line near black, then an exponential; the two meet where 3.6489987 x is
            // 1. Entries 0 to 69 are on the line and 70 to 255 on the exponential. Entry 255 comes
            // to 65536 and is clamped to 65535.
            const double v =
                3.6489987 * x >= 1.0 ? std::exp(3.6489987 * (x - 1.0)) : 0.258064455225186 * x;
            out[i] = static_cast<std::uint16_t>(std::clamp(std::floor(65536.0 * v), 0.0, 65535.0));
        }
        return out;
    }();
    return curve;
}

// Maps one byte to one sample through the curve; bytes after width x height are ignored.
KodakSamples decode_kodak_8bit(std::span<const std::uint8_t> bytes, std::uint64_t width,
                               std::uint64_t height, std::span<const std::uint16_t, 256> curve) {
    const auto n = product(width, height);
    if (!n || bytes.size() < *n) return fail_damaged("an 8-bit frame past the end of the file");
    auto out = samples_of(*n);
    if (!out) return out;
    for (std::uint64_t i = 0; i < *n; ++i) (*out).data()[i] = curve[bytes[i]];
    return out;
}

namespace {

// The chroma terms a YRGB pixel pair shares: what each of red, green and blue adds to the luma.
struct YrgbChroma {
    std::int32_t red;
    std::int32_t green;
    std::int32_t blue;
};

YrgbChroma yrgb_chroma(std::int32_t b, std::int32_t r) {
    // Neutral chroma of 128 and 128 gives 1 >> 2 = 0 for all three. With b = 128 and r = 140, red
    // is 37 >> 2 = 9, while green and blue are -11 >> 2 = -3, as the shift rounds downwards.
    return {(3 * r - b - 255) >> 2, (257 - b - r) >> 2, (3 * b - r - 255) >> 2};
}

void put_yrgb(std::uint16_t* out, const std::array<std::uint16_t, 256>& curve, std::int32_t l,
              const YrgbChroma& c) {
    out[0] = curve[clamp_byte(l + c.red)];
    out[1] = curve[clamp_byte(l + c.green)];
    out[2] = curve[clamp_byte(l + c.blue)];
}

// Rows of a YRGB image side by side: each row's pixels from its own bytes.
constexpr std::uint64_t kYrgbRowsATask = 16;

}  // namespace

// One pixel by the same steps as the frame decoders, with c1 and c2 in the order of their chroma
// bytes.
std::array<std::uint16_t, 3> kodak_yrgb_pixel(std::uint8_t y, std::uint8_t c1, std::uint8_t c2) {
    std::array<std::uint16_t, 3> out{};
    put_yrgb(out.data(), kodak_log_curve(), y, yrgb_chroma(c1, c2));
    return out;
}

KodakSamples decode_kodak_yrgb(std::span<const std::uint8_t> bytes, std::uint64_t width,
                               std::uint64_t height, std::uint64_t keep) {
    if (width % 2 != 0 || height % 2 != 0) return fail_damaged("a YRGB image of odd size");
    const auto need = product(width, height, 3);
    // One and a half bytes a pixel; both sizes are even here, so the halving is exact.
    if (!need || bytes.size() < *need / 2) {
        return fail_damaged("a YRGB image past the end of the file");
    }
    // Only the first keep columns are produced, while the input is still stepped by the full
    // width. As keep is no more than width, the product below cannot overflow where the one above
    // did not.
    keep = std::min(keep, width);
    auto out = samples_of(*product(keep, height, 3));
    if (!out) return out;
    const auto& curve = kodak_log_curve();
    std::uint16_t* samples = out->data();
    // Works in pairs of rows, hence the halved task size. A pair reads its own bytes and writes
    // its own two rows, so tasks do not touch each other's output.
    engine::parallel_rows(height / 2, kYrgbRowsATask / 2, [&](std::uint64_t g0, std::uint64_t g1) {
        for (std::uint64_t g = g0; g < g1; ++g) {
            // A group is three runs of width bytes: the luma of the upper row, the chroma for both
            // rows, the luma of the lower row.
            const std::uint8_t* group = bytes.data() + g * 3 * width;
            const std::uint8_t* chroma = group + width;
            for (std::uint64_t half = 0; half < 2; ++half) {
                const std::uint8_t* luma = group + half * 2 * width;
                std::uint16_t* row = samples + (2 * g + half) * keep * 3;
                for (std::uint64_t x = 0; x < keep; ++x) {
                    // Both pixels of a pair use the chroma at the even position: x = 5 reads
                    // chroma[4] and chroma[5]. This also holds for an odd keep.
                    const std::uint64_t pair = x & ~std::uint64_t{1};
                    put_yrgb(row + 3 * x, curve, luma[x],
                             yrgb_chroma(chroma[pair], chroma[pair + 1]));
                }
            }
        }
    });
    return out;
}

KodakSamples decode_kodak_yrgb_interleaved(std::span<const std::uint8_t> bytes, std::uint64_t width,
                                           std::uint64_t height, bool banded, std::uint64_t keep) {
    if (width % 2 != 0) return fail_damaged("a YRGB image of odd width");
    // Two bytes a pixel, or three in the banded layout, where a third of each band is skipped.
    const auto need = product(width, height, banded ? 3 : 2);
    if (!need || bytes.size() < *need) {
        return fail_damaged("a YRGB image past the end of the file");
    }
    keep = std::min(keep, width);
    auto out = samples_of(*product(keep, height, 3));
    if (!out) return out;
    const auto& curve = kodak_log_curve();
    std::uint16_t* samples = out->data();
    engine::parallel_rows(height, kYrgbRowsATask, [&](std::uint64_t r0, std::uint64_t r1) {
        for (std::uint64_t r = r0; r < r1; ++r) {
            // Banded data comes in bands of 32 rows that take up 3 x width bytes a row, with the
            // rows used here packed at 2 x width at the front of the band. For a width of 100, row
            // 33 starts at 1 x 200 + 32 x 300 = 9800.
            const std::uint64_t start =
                banded ? (r % 32) * 2 * width + (r - r % 32) * 3 * width : 2 * width * r;
            const std::uint8_t* in = bytes.data() + start;
            std::uint16_t* row = samples + r * keep * 3;
            // Pixel pairs: Y0 Cb Y1 Cr, the chroma shared by both.
            std::uint64_t x = 0;
            for (; x + 1 < keep; x += 2) {
                const std::uint8_t* q = in + x * 2;
                const YrgbChroma c = yrgb_chroma(q[1], q[3]);
                put_yrgb(row + 3 * x, curve, q[0], c);
                put_yrgb(row + 3 * x + 3, curve, q[2], c);
            }
            // An odd keep ends on the first pixel of a pair. Its second chroma byte still lies in
            // the row, because width is even and so greater than keep.
            if (x < keep) {
                const std::uint8_t* q = in + x * 2;
                put_yrgb(row + 3 * x, curve, q[0], yrgb_chroma(q[1], q[3]));
            }
        }
    });
    return out;
}

KodakSamples decode_kodak_headerless_frame(std::span<const std::uint8_t> file, std::uint8_t kind,
                                           std::uint64_t raw_width, std::uint64_t raw_height,
                                           std::uint64_t width, std::uint64_t height) {
    // Starts as a failure, so a kind that no case below matches is reported as not decoded.
    KodakSamples out = fail_damaged(kNotDecoded);
    switch (static_cast<KodakFrameKind>(kind)) {
        case KodakFrameKind::Eight:
            out = decode_kodak_8bit(file, raw_width, raw_height, kodak_log_curve());
            break;
        case KodakFrameKind::EightWithHeader: {
            if (file.size() < kKodakHeaderBytes) return fail_damaged(kKodakHeader);
            const base::ByteView view{file, true};
            // The reads here and in the curve loop are dereferenced untested, so kKodakHeaderBytes
            // must cover the curve's end at 168 + 2 x 256 = 680.
            const std::uint64_t offset = *view.u32(84);
            if (offset > file.size()) return fail_damaged(kKodakHeader);
            std::array<std::uint16_t, 256> curve{};
            // This kind brings its own curve in the header in place of kodak_log_curve.
            for (std::size_t i = 0; i < curve.size(); ++i) curve[i] = *view.u16(168 + 2 * i);
            out = decode_kodak_8bit(file.subspan(offset), raw_width, raw_height, curve);
            break;
        }
        case KodakFrameKind::Yrgb422:
        case KodakFrameKind::Yrgb422Banded:
            out = decode_kodak_yrgb_interleaved(file, raw_width, raw_height, kind == 1, width);
            break;
        case KodakFrameKind::Yrgb420:
            out = decode_kodak_yrgb(file, raw_width, raw_height, width);
            break;
    }
    // Replaces the decoders' separate damage reasons by one; a failed allocation keeps its own
    // error.
    if (!out && out.error().kind == RawdecError::Kind::Damaged) return fail_damaged(kNotDecoded);
    // The RGB decoders have already limited the columns, so only rows are left to cut. 8-bit
    // frames come back at the full raw size, whatever width and height ask for.
    if (out && kodak_kind_is_rgb(kind) && height < raw_height) {
        // The first `height` rows only; the buffer keeps its size.
        const std::uint64_t keep = std::min(width, raw_width) * 3;
        auto cut = samples_of(keep * height);
        if (!cut) return cut;
        std::copy_n(out->data(), keep * height, cut->data());
        return cut;
    }
    return out;
}

}  // namespace tervix::rawdec
