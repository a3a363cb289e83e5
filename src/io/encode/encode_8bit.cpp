#include "io/encode/encode_8bit.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "base/cpu.h"
#include "engine/parallel.h"
#include "io/color/srgb.h"
#include "io/encode/encoder_buffers.h"

namespace tervix::io {
namespace {

// --- Portable kernels: one table lookup and one comparison a channel, no branches ---------------

void rgb8_portable(const SrgbRowTable& table, const float* in, std::uint8_t* out,
                   std::uint64_t pixels) {
    for (std::uint64_t x = 0; x < pixels; ++x, in += 4, out += 3) {
        out[0] = srgb_row_byte(table, in[0]);
        out[1] = srgb_row_byte(table, in[1]);
        out[2] = srgb_row_byte(table, in[2]);
    }
}

void rgba8_portable(const SrgbRowTable& table, const float* in, std::uint8_t* out,
                    std::uint64_t pixels) {
    for (std::uint64_t x = 0; x < pixels; ++x, in += 4, out += 4) {
        out[0] = srgb_row_byte(table, in[0]);
        out[1] = srgb_row_byte(table, in[1]);
        out[2] = srgb_row_byte(table, in[2]);
        out[3] = unit_byte(in[3]);
    }
}

void ycc_portable(const SrgbRowTable& table, const float* in, std::uint8_t* const planes[3],
                  std::uint64_t pixels) {
    std::uint8_t* y = planes[0];
    std::uint8_t* cb = planes[1];
    std::uint8_t* cr = planes[2];
    for (std::uint64_t x = 0; x < pixels; ++x, in += 4) {
        const YccSample s = jpeg_ycc(srgb_row_byte(table, in[0]), srgb_row_byte(table, in[1]),
                                     srgb_row_byte(table, in[2]));
        y[x] = s.y;
        cb[x] = s.cb;
        cr[x] = s.cr;
    }
}

void rgb8_ycc_portable(const std::uint8_t* in, std::uint8_t* const planes[3],
                       std::uint64_t pixels) {
    std::uint8_t* y = planes[0];
    std::uint8_t* cb = planes[1];
    std::uint8_t* cr = planes[2];
    for (std::uint64_t x = 0; x < pixels; ++x, in += 3) {
        const YccSample s = jpeg_ycc(in[0], in[1], in[2]);
        y[x] = s.y;
        cb[x] = s.cb;
        cr[x] = s.cr;
    }
}

// --- AVX2 kernels: eight pixels a step ----------------------------------------------------------
// The step comparison and the packing run on vectors; the table is read by plain loads (hardware
// gathers are microcoded and slower than this on many processors).

#define TERVIX_AVX2 __attribute__((target("avx2"), always_inline)) inline

// How far ahead of the kernel the source row is fetched (2 KiB, 128 pixels): measured best on a
// 24 MP picture streamed from memory, where it takes the kernel from about 340 to 500 MP/s.
constexpr std::size_t kPrefetchFloats = 512;

// A hint only: the address may lie past the row's end (it is formed as an integer, never read).
TERVIX_AVX2 void prefetch_ahead(const float* in) {
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(in) +
                                               kPrefetchFloats * sizeof(float)),
                 _MM_HINT_T0);
}

// Pixels i and i + 4 of a group of eight in one register, so that packing four such registers
// leaves pixels 0..3 in the low half and 4..7 in the high half.
TERVIX_AVX2 __m256 load_pixel_pair(const float* group, int i) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(group + 4 * i)),
                                _mm_loadu_ps(group + 4 * i + 16), 1);
}

// The entries of the R, G, B lanes of the pixel at p, indexed by the top 16 bits of each float
// read straight from memory.
TERVIX_AVX2 __m128i pixel_entries(const std::uint32_t* entries, const float* p) {
    std::uint16_t top[3];
    for (int c = 0; c < 3; ++c) std::memcpy(&top[c], reinterpret_cast<const char*>(p + c) + 2, 2);
    return _mm_setr_epi32(static_cast<int>(entries[top[0]]), static_cast<int>(entries[top[1]]),
                          static_cast<int>(entries[top[2]]), 0);
}

// The table's byte for the R, G, B lanes of pixels i and i + 4 of a group (32-bit lanes; the
// alpha lanes are left meaningless). The sum wraps for NaNs in the +infinity bucket (255 + 1 must
// give 0), hence the mask before the saturating packs.
TERVIX_AVX2 __m256i table_bytes(const std::uint32_t* entries, const float* group, int i, __m256 v) {
    const __m256i bits = _mm256_castps_si256(v);
    const __m256i entry = _mm256_setr_m128i(pixel_entries(entries, group + 4 * i),
                                            pixel_entries(entries, group + 4 * i + 16));
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    const __m256i step =
        _mm256_cmpgt_epi32(_mm256_and_si256(bits, low), _mm256_and_si256(entry, low));
    return _mm256_and_si256(_mm256_sub_epi32(_mm256_srli_epi32(entry, 16), step),
                            _mm256_set1_epi32(0xFF));
}

// unit_byte for eight floats: clamp to [0, 1] (NaN gives 0), x 255 + 0.5, truncate.
TERVIX_AVX2 __m256i unit_bytes(__m256 v) {
    const __m256 c = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    return _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_mul_ps(c, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

// Eight pixels -> 32 RGBA bytes in pixel order (alpha bytes meaningless unless kAlpha).
template <bool kAlpha>
TERVIX_AVX2 __m256i group_bytes(const std::uint32_t* entries, const float* group) {
    __m256i lanes[4];
    for (int i = 0; i < 4; ++i) {
        const __m256 v = load_pixel_pair(group, i);
        lanes[i] = table_bytes(entries, group, i, v);
        if constexpr (kAlpha) lanes[i] = _mm256_blend_epi32(lanes[i], unit_bytes(v), 0x88);
    }
    const __m256i words01 = _mm256_packus_epi32(lanes[0], lanes[1]);
    const __m256i words23 = _mm256_packus_epi32(lanes[2], lanes[3]);
    return _mm256_packus_epi16(words01, words23);
}

__attribute__((target("avx2"))) void rgb8_avx2(const SrgbRowTable& table, const float* in,
                                               std::uint8_t* out, std::uint64_t pixels) {
    const std::uint32_t* entries = table.entry;
    // Drops every fourth byte inside each half, then closes the gap between the halves.
    const __m256i drop_alpha =
        _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                         8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i close_gap = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    std::uint64_t x = 0;
    for (; x + 8 <= pixels; x += 8, in += 32, out += 24) {
        prefetch_ahead(in);
        const __m256i rgba = group_bytes<false>(entries, in);
        const __m256i rgb =
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(rgba, drop_alpha), close_gap);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(rgb));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(rgb, 1));
    }
    rgb8_portable(table, in, out, pixels - x);
}

__attribute__((target("avx2"))) void rgba8_avx2(const SrgbRowTable& table, const float* in,
                                                std::uint8_t* out, std::uint64_t pixels) {
    const std::uint32_t* entries = table.entry;
    std::uint64_t x = 0;
    for (; x + 8 <= pixels; x += 8, in += 32, out += 32) {
        prefetch_ahead(in);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), group_bytes<true>(entries, in));
    }
    rgba8_portable(table, in, out, pixels - x);
}

// Pairs of 16-bit coefficients for _mm256_madd_epi16.
TERVIX_AVX2 __m256i coefficient_pair(int first, int second) {
    return _mm256_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(second) << 16) |
                                              (static_cast<std::uint32_t>(first) & 0xFFFF)));
}

// jpeg_ycc of eight pixels given as R0..R7, G0..G7 (rg8) and B0..B7 (the low half of b8), stored
// at the planes' x. The bytes are paired as (R, G) and (B, G) 16-bit lanes and multiplied-added.
// Coefficients above 32,767 are split so each fits a signed 16-bit lane: 38,470 G = 22,086 G +
// 16,384 G; 32,768 x = 2 x 16,384 x.
TERVIX_AVX2 void ycc_eight(__m128i rg8, __m128i b8, std::uint8_t* y_plane, std::uint8_t* cb_plane,
                           std::uint8_t* cr_plane) {
    const __m256i quarters = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i y_rg = coefficient_pair(19595, 22086), y_bg = coefficient_pair(7471, 16384);
    const __m256i cb_rg = coefficient_pair(-11059, -21709), cr_bg = coefficient_pair(-5329, -27439);
    const __m256i first_half = coefficient_pair(16384, 0);
    const __m256i half = _mm256_set1_epi32(1 << 15);
    const __m256i chroma_round = _mm256_set1_epi32((128 << 16) + (1 << 15) - 1);
    const __m128i g8 = _mm_srli_si128(rg8, 8);
    const __m256i rg = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(rg8, g8));  // R0 G0 R1 G1 ..
    const __m256i bg = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(b8, g8));   // B0 G0 B1 G1 ..
    const __m256i y = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg, y_rg), _mm256_madd_epi16(bg, y_bg)),
                         half),
        16);
    const __m256i b_scaled = _mm256_slli_epi32(_mm256_madd_epi16(bg, first_half), 1);  // 32768 B
    const __m256i r_scaled = _mm256_slli_epi32(_mm256_madd_epi16(rg, first_half), 1);  // 32768 R
    const __m256i cb = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg, cb_rg), b_scaled), chroma_round),
        16);
    const __m256i cr = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(bg, cr_bg), r_scaled), chroma_round),
        16);
    // Y0-3 Cb0-3 Cr0-3 Cr0-3 | Y4-7 Cb4-7 Cr4-7 Cr4-7 as bytes, then Y, Cb, Cr of all eight in
    // order.
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packus_epi32(y, cb), _mm256_packus_epi32(cr, cr));
    const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, quarters);
    const __m128i ycb = _mm256_castsi256_si128(ordered);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y_plane), ycb);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb_plane), _mm_unpackhi_epi64(ycb, ycb));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr_plane), _mm256_extracti128_si256(ordered, 1));
}

// jpeg_ycc on eight float pixels a step, through the table's sRGB bytes.
__attribute__((target("avx2"))) void ycc_avx2(const SrgbRowTable& table, const float* in,
                                              std::uint8_t* const planes[3], std::uint64_t pixels) {
    const std::uint32_t* entries = table.entry;
    // Inside each half: R0..R3, G0..G3, B0..B3, A0..A3; then the halves' quarters interleaved.
    const __m256i by_channel =
        _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                         13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i quarters = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::uint8_t* const y_plane = planes[0];  // locals: the byte stores cannot alias them
    std::uint8_t* const cb_plane = planes[1];
    std::uint8_t* const cr_plane = planes[2];
    std::uint64_t x = 0;
    for (; x + 8 <= pixels; x += 8, in += 32) {
        prefetch_ahead(in);
        const __m256i rgba = group_bytes<false>(entries, in);
        const __m256i channels =
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(rgba, by_channel), quarters);
        ycc_eight(_mm256_castsi256_si128(channels), _mm256_extracti128_si256(channels, 1),
                  y_plane + x, cb_plane + x, cr_plane + x);
    }
    std::uint8_t* const rest[3] = {y_plane + x, cb_plane + x, cr_plane + x};
    ycc_portable(table, in, rest, pixels - x);
}

// jpeg_ycc on eight packed RGB pixels (24 bytes) a step: the bytes are gathered by channel from
// the first 16 and the last 8 bytes of the group.
__attribute__((target("avx2"))) void rgb8_ycc_avx2(const std::uint8_t* in,
                                                   std::uint8_t* const planes[3],
                                                   std::uint64_t pixels) {
    // R0..R7, G0..G7 and B0..B7 out of bytes 0..15 (lo) and 16..23 (hi); -1 leaves a zero.
    const __m128i rg_lo = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1);
    const __m128i rg_hi = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, -1, -1, -1, -1, -1, 0, 3, 6);
    const __m128i b_lo = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b_hi = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    std::uint8_t* const y_plane = planes[0];
    std::uint8_t* const cb_plane = planes[1];
    std::uint8_t* const cr_plane = planes[2];
    std::uint64_t x = 0;
    for (; x + 8 <= pixels; x += 8, in += 24) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 16));
        const __m128i rg8 = _mm_or_si128(_mm_shuffle_epi8(lo, rg_lo), _mm_shuffle_epi8(hi, rg_hi));
        const __m128i b8 = _mm_or_si128(_mm_shuffle_epi8(lo, b_lo), _mm_shuffle_epi8(hi, b_hi));
        ycc_eight(rg8, b8, y_plane + x, cb_plane + x, cr_plane + x);
    }
    std::uint8_t* const rest[3] = {y_plane + x, cb_plane + x, cr_plane + x};
    rgb8_ycc_portable(in, rest, pixels - x);
}

#undef TERVIX_AVX2

// The kernels by instruction set, indexed by RowKernel.
struct RowKernels {
    void (*rgb8)(const SrgbRowTable&, const float*, std::uint8_t*, std::uint64_t);
    void (*rgba8)(const SrgbRowTable&, const float*, std::uint8_t*, std::uint64_t);
    void (*ycc)(const SrgbRowTable&, const float*, std::uint8_t* const[3], std::uint64_t);
    void (*rgb8_ycc)(const std::uint8_t*, std::uint8_t* const[3], std::uint64_t);
};
constexpr RowKernels kRowKernels[] = {
    {rgb8_portable, rgba8_portable, ycc_portable, rgb8_ycc_portable},  // RowKernel::Portable
    {rgb8_avx2, rgba8_avx2, ycc_avx2, rgb8_ycc_avx2},                  // RowKernel::Avx2
};

const RowKernels& kernels_of(RowKernel kernel) {
    return kRowKernels[static_cast<std::size_t>(kernel)];
}

// Converts every row with kernel(const float* in_row, uint8_t* out_row) in parallel.
// The same into `out`, which holds width x height x bytes_per_pixel bytes.
template <class Kernel>
void convert_rows_into(const engine::RgbaImage& image, std::uint64_t bytes_per_pixel,
                       std::uint8_t* out, Kernel kernel) {
    if (image.width == 0 || image.height == 0) return;
    const std::uint64_t stride = image.width * bytes_per_pixel;
    engine::parallel_rows(image.height, 16, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) kernel(image.row(y), out + y * stride);
    });
}

template <class Kernel>
std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> convert_rows(
    const engine::RgbaImage& image, std::uint64_t bytes_per_pixel, Kernel kernel) {
    auto buffer = alloc_encoder_pixels(image, bytes_per_pixel);
    if (buffer) convert_rows_into(image, bytes_per_pixel, buffer->data(), kernel);
    return buffer;
}

void store_u16(std::uint8_t* p, std::uint16_t v) {
    std::memcpy(p, &v, 2);
}

std::uint16_t sample_of_bits(std::uint32_t bits) {
    return srgb_sample16(std::bit_cast<float>(bits));
}

// A pattern near the lowest one whose sample is k: where the curve, undone in double precision,
// meets k - 0.5 (the sample rounds half away from zero).
std::uint32_t step_guess(std::uint32_t k) {
    const double level = (static_cast<double>(k) - 0.5) / 65535.0;
    const double v = level <= 12.92 * 0.0031308 ? level / 12.92
                                                 : std::pow((level + 0.055) / 1.055, 2.4);
    return std::bit_cast<std::uint32_t>(static_cast<float>(v));
}

}  // namespace

void build_srgb16_table(Srgb16Table& table) {
    table.step[0] = 0;
    std::uint32_t at = 0;
    for (std::uint32_t k = 1; k <= 65535; ++k) {
        // The lowest pattern from the previous step on whose sample is k or more; the guess is a
        // few patterns off at most, so each walk is short.
        std::uint32_t p = std::clamp(step_guess(k), at, kSrgb16One);
        while (p > at && sample_of_bits(p - 1) >= k) --p;
        while (sample_of_bits(p) < k) ++p;
        table.step[k] = p;
        at = p;
    }
    std::fill(std::begin(table.step) + 65536, std::end(table.step),
              std::numeric_limits<std::uint32_t>::max());
    for (std::uint32_t b = 0; b <= kSrgb16Buckets; ++b)
        table.first[b] = sample_of_bits(b << kSrgb16BucketShift);
}

const Srgb16Table& srgb16_table() {
    static const Srgb16Table& table = *[] {
        auto t = std::make_unique<Srgb16Table>();
        build_srgb16_table(*t);
        return t.release();
    }();
    return table;
}

bool row_kernel_available(RowKernel kernel) {
    switch (kernel) {
        case RowKernel::Portable:
            return true;
        case RowKernel::Avx2:
            return base::cpu_has_avx2();
    }
    return false;
}

RowKernel best_row_kernel() {
    static const RowKernel best =
        row_kernel_available(RowKernel::Avx2) ? RowKernel::Avx2 : RowKernel::Portable;
    return best;
}

void srgb_rgb8_row(RowKernel kernel, const float* rgba, std::uint8_t* rgb, std::uint64_t pixels) {
    kernels_of(kernel).rgb8(srgb_row_table(), rgba, rgb, pixels);
}

void srgb_rgba8_row(RowKernel kernel, const float* rgba, std::uint8_t* out, std::uint64_t pixels) {
    kernels_of(kernel).rgba8(srgb_row_table(), rgba, out, pixels);
}

void srgb_rgb8_row(const float* rgba, std::uint8_t* rgb, std::uint64_t pixels) {
    srgb_rgb8_row(best_row_kernel(), rgba, rgb, pixels);
}

void srgb_rgba8_row(const float* rgba, std::uint8_t* out, std::uint64_t pixels) {
    srgb_rgba8_row(best_row_kernel(), rgba, out, pixels);
}

void srgb_ycc_row(RowKernel kernel, const float* rgba, std::uint8_t* y, std::uint8_t* cb,
                  std::uint8_t* cr, std::uint64_t pixels) {
    std::uint8_t* const planes[3] = {y, cb, cr};
    kernels_of(kernel).ycc(srgb_row_table(), rgba, planes, pixels);
}

void srgb_ycc_row(const float* rgba, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr,
                  std::uint64_t pixels) {
    srgb_ycc_row(best_row_kernel(), rgba, y, cb, cr, pixels);
}

void rgb8_ycc_row(RowKernel kernel, const std::uint8_t* rgb, std::uint8_t* y, std::uint8_t* cb,
                  std::uint8_t* cr, std::uint64_t pixels) {
    std::uint8_t* const planes[3] = {y, cb, cr};
    kernels_of(kernel).rgb8_ycc(rgb, planes, pixels);
}

void rgb8_ycc_row(const std::uint8_t* rgb, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr,
                  std::uint64_t pixels) {
    rgb8_ycc_row(best_row_kernel(), rgb, y, cb, cr, pixels);
}

void samples16_row(Sample16Curve curve, bool with_alpha, const float* in, std::uint8_t* out,
                   std::uint64_t pixels) {
    const std::uint64_t stride = with_alpha ? 8 : 6;
    if (curve == Sample16Curve::Srgb) {
        const Srgb16Table& table = srgb16_table();
        for (std::uint64_t x = 0; x < pixels; ++x, in += 4, out += stride) {
            for (int c = 0; c < 3; ++c) store_u16(out + 2 * c, srgb_sample16_from(table, in[c]));
            if (with_alpha) store_u16(out + 6, unit_sample16(in[3]));
        }
        return;
    }
    for (std::uint64_t x = 0; x < pixels; ++x, in += 4, out += stride) {
        for (int c = 0; c < 3; ++c) store_u16(out + 2 * c, unit_sample16(in[c]));
        if (with_alpha) store_u16(out + 6, unit_sample16(in[3]));
    }
}

std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> rgba_to_bytes_srgb(
    const engine::RgbaImage& image, bool with_alpha) {
    // Table and kernel are fetched on the calling thread, once.
    const SrgbRowTable& table = srgb_row_table();
    const RowKernels& k = kernels_of(best_row_kernel());
    const std::uint64_t w = image.width;
    const auto fn = with_alpha ? k.rgba8 : k.rgb8;
    return convert_rows(
        image, with_alpha ? 4 : 3,
        [&table, fn, w](const float* in, std::uint8_t* out) { fn(table, in, out, w); });
}

std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> rgba_to_rgb8_parallel(
    const engine::RgbaImage& image) {
    return rgba_to_bytes_srgb(image, false);
}

namespace {
// The row kernel of the 16-bit samples. The sRGB table is built here, on the calling thread,
// once, not by the first rows' workers together.
auto samples16_kernel(const engine::RgbaImage& image, Sample16Curve curve, bool with_alpha) {
    if (curve == Sample16Curve::Srgb) (void)srgb16_table();
    const std::uint64_t w = image.width;
    return [w, curve, with_alpha](const float* in, std::uint8_t* out) {
        samples16_row(curve, with_alpha, in, out, w);
    };
}
}  // namespace

std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> rgba_to_samples16(
    const engine::RgbaImage& image, Sample16Curve curve, bool with_alpha) {
    return convert_rows(image, with_alpha ? 8 : 6, samples16_kernel(image, curve, with_alpha));
}

void rgba_to_samples16_into(const engine::RgbaImage& image, Sample16Curve curve, bool with_alpha,
                            std::span<std::uint8_t> out) {
    const std::uint64_t bytes_per_pixel = with_alpha ? 8 : 6;
    if (out.size() != image.pixel_count() * bytes_per_pixel)
        throw std::invalid_argument("16-bit samples: the output does not match the picture");
    convert_rows_into(image, bytes_per_pixel, out.data(),
                      samples16_kernel(image, curve, with_alpha));
}

std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> rgba_to_display_bytes(
    const engine::RgbaImage& image) {
    const std::uint64_t w = image.width;
    return convert_rows(image, 4, [w](const float* in, std::uint8_t* out) {
        for (std::uint64_t i = 0; i < w * 4; ++i) out[i] = unit_byte(in[i]);
    });
}

}  // namespace tervix::io
