#include "rawdec/ahd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

#include "base/cpu.h"
#include "rawdec/demosaic_driver.h"
#include "rawdec/finish_pixel.h"
#include "rawdec/lane_masks.h"

namespace tervix::rawdec {

namespace {

constexpr std::uint64_t kSmallFrame = 2 * kAhdBorder;  // at or below: border average only
constexpr std::int32_t kAhdMaxSample = 65535;
constexpr float kScaleA = 32000.0F;
constexpr float kScaleB = 12800.0F;

inline std::int32_t clamp_sample(std::int32_t v) {
    return std::min(std::max(v, 0), kAhdMaxSample);
}

// The frame's four colours, checked once before any tile reads them.
std::array<std::uint8_t, 4> checked_cfa(const MosaicView& view) {
    std::array<std::uint8_t, 4> cfa{};
    for (std::size_t i = 0; i < 4; ++i) cfa[i] = checked_color(view.cfa[i]);
    return cfa;
}

#define TERVIX_AHD_INLINE __attribute__((always_inline)) inline

struct TileFrame {
    const std::uint16_t* samples;
    std::uint64_t width;
    std::array<std::uint8_t, 4> cfa;

    const std::uint16_t* row(std::uint64_t r, std::uint64_t c) const {
        return samples + r * width + c;
    }
    std::uint8_t color(std::uint64_t r, std::uint64_t c) const {
        return cfa[(r & 1) * 2 + (c & 1)];
    }
};

// What one tile's passes read: the frame, the Lab setup, the corner of its cells in the frame
// (r0, c0) and its output size n x m.
struct TileWork {
    const TileFrame& f;
    const LabSetup& lab;
    std::uint64_t r0, c0, n, m;
    AhdTileScratch& s;
};

// The values a red or blue sample of a pixel can take: interpolated along its row (from the
// left and right neighbours), along its column, from its four diagonal neighbours, or its own
// sample. A pixel takes at most one of them per channel (none: the channel stays 0).
enum Source : std::uint64_t { kFromRow, kFromColumn, kFromDiagonal, kOwn, kSources };

// Per row parity: the green mask, then red's masks by source, then blue's; each kAhdStride long,
// all ones where the column takes that value.
constexpr std::uint64_t kMaskPlanes = 1 + 2 * kSources;

std::uint16_t* mask_plane(AhdTileScratch& s, std::uint64_t parity, std::uint64_t plane) {
    return s.masks.data() + (parity * kMaskPlanes + plane) * kAhdStride;
}

// The masks of a tile whose cells start at (r0, c0): green pixels keep their sample as both
// directional greens; a green pixel's row neighbours' colour takes the row value and the other
// colour the column value; a red or blue pixel keeps its own sample and takes the diagonal
// value for the other.
// They depend only on the colours of the cells' first 2 x 2, so a scratch that holds the masks of
// the same colours keeps them.
void fill_masks(const TileFrame& f, std::uint64_t r0, std::uint64_t c0, AhdTileScratch& s) {
    const std::array<std::uint8_t, 4> corner = {f.color(r0, c0), f.color(r0, c0 + 1),
                                                f.color(r0 + 1, c0), f.color(r0 + 1, c0 + 1)};
    if (s.masks_corner == corner) return;
    s.masks_corner = corner;
    std::fill(s.masks.begin(), s.masks.end(), std::uint16_t{0});
    for (std::uint64_t parity = 0; parity < 2; ++parity) {
        const std::uint64_t r = r0 + parity;
        for (std::uint64_t j = 0; j < kAhdStride; ++j) {
            const std::uint64_t c = c0 + j;
            const std::uint8_t own = f.color(r, c);
            std::array<std::int32_t, 3> source = {-1, -1, -1};  // by colour
            if (own == 1) {
                const std::uint8_t k = f.color(r, c + 1);
                source[k] = kFromRow;
                source[2 - k] = kFromColumn;
                mask_plane(s, parity, 0)[j] = 0xFFFF;
            } else {
                source[2 - own] = kFromDiagonal;
                source[own] = kOwn;
            }
            for (std::uint64_t k = 0; k < 2; ++k) {
                const std::int32_t from = source[2 * k];  // red, then blue
                if (from >= 0) mask_plane(s, parity, 1 + k * kSources + from)[j] = 0xFFFF;
            }
        }
    }
}

// Truncates toward zero and clamps to 0..65535; NaN gives 0.
TERVIX_AHD_INLINE std::int32_t table_index(float v) {
    return static_cast<std::int32_t>(v >= 1.0F ? std::min(v, 65535.0F) : 0.0F);
}

// --- The sixteen-lane forms of the candidate and Lab loops (AVX-512) ---------------------------
// The same integer operations and the same single-precision operations in the same order, without
// contraction: each lane gives the value the loop of one cell gives.

#define TERVIX_AHD_WIDE_ROW \
    __attribute__((target("avx2,avx512f,avx512vl,avx512bw,avx512dq"), flatten))
#define TERVIX_AHD_WIDE TERVIX_AHD_WIDE_ROW __attribute__((always_inline)) inline

// Each loop runs whole groups of sixteen cells, then the rest in the lanes of a mask. Loads and
// stores take the mask: where it is known to be every lane (a whole group, once inlined) they are
// plain ones, which the processor runs faster than masked ones; the results are the same.
#define TERVIX_AHD_ALL_LANES(k) (__builtin_constant_p(k) && (k) == kAllLanes)

TERVIX_AHD_WIDE __mmask16 tail_mask(std::uint64_t j, std::uint64_t end) {
    return _cvtu32_mask16((1U << (end - j)) - 1U);
}

// Sixteen cells' samples from row[j] on (the lanes of `k` only; the others read nothing and
// hold 0) as 32 bits.
TERVIX_AHD_WIDE __m512i cells(__mmask16 k, const std::uint16_t* row, std::int64_t j) {
    const __m256i v = TERVIX_AHD_ALL_LANES(k)
                          ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + j))
                          : _mm256_maskz_loadu_epi16(k, row + j);
    return _mm512_maskz_cvtepu16_epi32(k, v);
}

// The same of signed 16-bit values.
TERVIX_AHD_WIDE __m512i signed_cells(__mmask16 k, const std::int16_t* row, std::uint64_t j) {
    const __m256i v = TERVIX_AHD_ALL_LANES(k)
                          ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + j))
                          : _mm256_maskz_loadu_epi16(k, row + j);
    return _mm512_maskz_cvtepi16_epi32(k, v);
}

TERVIX_AHD_WIDE __m512i word_cells(__mmask16 k, const std::int32_t* at) {
    return TERVIX_AHD_ALL_LANES(k) ? _mm512_loadu_si512(at) : _mm512_maskz_loadu_epi32(k, at);
}

TERVIX_AHD_WIDE __m512 float_cells(__mmask16 k, const float* at) {
    return TERVIX_AHD_ALL_LANES(k) ? _mm512_loadu_ps(at) : _mm512_maskz_loadu_ps(k, at);
}

// Stores the low 16 bits of each lane of `k`.
template <class T>
TERVIX_AHD_WIDE void store_halves(__mmask16 k, T* at, __m512i v) {
    static_assert(sizeof(T) == 2);
    const __m256i halves = _mm512_maskz_cvtepi32_epi16(kAllLanes, v);
    if (TERVIX_AHD_ALL_LANES(k)) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), halves);
    } else {
        _mm256_mask_storeu_epi16(at, k, halves);
    }
}

// Stores the low 8 bits of each lane of `k`.
TERVIX_AHD_WIDE void store_bytes(__mmask16 k, std::uint8_t* at, __m512i v) {
    const __m128i bytes = _mm512_maskz_cvtepi32_epi8(kAllLanes, v);
    if (TERVIX_AHD_ALL_LANES(k)) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes);
    } else {
        _mm_mask_storeu_epi8(at, k, bytes);
    }
}

TERVIX_AHD_WIDE void store_words(__mmask16 k, std::int32_t* at, __m512i v) {
    if (TERVIX_AHD_ALL_LANES(k)) {
        _mm512_storeu_si512(at, v);
    } else {
        _mm512_mask_storeu_epi32(at, k, v);
    }
}

// The value each lane's masks select among the sources (row, column, diagonal, own), the four
// masks of cells j on kAhdStride apart from `masks`; 0 where none is set.
struct WideSources {
    __m512i row, column, diagonal, own;
};

TERVIX_AHD_WIDE __m512i pick_source(const WideSources& sources, __mmask16 k,
                                    const std::uint16_t* masks, std::int64_t j) {
    constexpr auto kPlane = static_cast<std::int64_t>(kAhdStride);
    const __m512i a =
        _mm512_or_si512(_mm512_and_si512(sources.row, cells(k, masks, j)),
                        _mm512_and_si512(sources.column, cells(k, masks, j + kPlane)));
    const __m512i b =
        _mm512_or_si512(_mm512_and_si512(sources.diagonal, cells(k, masks, j + 2 * kPlane)),
                        _mm512_and_si512(sources.own, cells(k, masks, j + 3 * kPlane)));
    return _mm512_or_si512(a, b);
}

TERVIX_AHD_WIDE __m512i wide_clamp_sample(__m512i v) {
    return _mm512_maskz_min_epi32(kAllLanes,
                                  _mm512_maskz_max_epi32(kAllLanes, v, _mm512_setzero_si512()),
                                  _mm512_set1_epi32(kAhdMaxSample));
}

// g + (sum >> shift), clamped to a sample.
TERVIX_AHD_WIDE __m512i wide_estimate(__m512i g, __m512i sum, int shift) {
    return wide_clamp_sample(_mm512_add_epi32(g, _mm512_maskz_srai_epi32(kAllLanes, sum, shift)));
}

// table_index: lanes at 1 or above (never NaN) take min(v, 65535) truncated, the others 0.
TERVIX_AHD_WIDE __m512i wide_table_index(__m512 v) {
    const __mmask16 at_least_one = _mm512_cmp_ps_mask(v, _mm512_set1_ps(1.0F), _CMP_GE_OQ);
    return _mm512_maskz_cvttps_epi32(at_least_one,
                                     _mm512_maskz_min_ps(kAllLanes, v, _mm512_set1_ps(65535.0F)));
}

// ((row[0] R + 0.5) + row[1] G) + row[2] B.
TERVIX_AHD_WIDE __m512 wide_matrix_row(const float* row, __m512 r, __m512 g, __m512 b) {
    const __m512 x = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(row[0]), r), _mm512_set1_ps(0.5F));
    const __m512 y = _mm512_add_ps(x, _mm512_mul_ps(_mm512_set1_ps(row[1]), g));
    return _mm512_add_ps(y, _mm512_mul_ps(_mm512_set1_ps(row[2]), b));
}

// lab_i16: the maximum and minimum with the value second give std::clamp's result for every
// input (a NaN stays NaN), then truncation toward zero and the low 16 bits, as the cell loop.
TERVIX_AHD_WIDE void wide_store_lab(__mmask16 k, std::int16_t* at, __m512 v) {
    const __m512 clamped =
        _mm512_maskz_min_ps(kAllLanes, _mm512_set1_ps(32767.0F),
                            _mm512_maskz_max_ps(kAllLanes, _mm512_set1_ps(-32768.0F), v));
    store_halves(k, at, _mm512_maskz_cvttps_epi32(kAllLanes, clamped));
}

// What a row of one direction's candidates reads and writes (cells 1..m+4 of tile row i).
struct CandidateRow {
    const std::uint16_t* p;   // the mosaic row at cell 0; p - w and p + w the rows around it
    std::uint64_t w;          // the mosaic's row length
    const std::uint16_t* gc;  // the direction's green row; gc -/+ kAhdStride the rows around it
    const std::uint16_t* rm;  // red's masks by source, then blue's (bm)
    const std::uint16_t* bm;
    std::uint16_t* ro;
    std::uint16_t* bo;
    std::uint16_t* ix;  // X, Y, Z table indices, kAhdStride apart
    const float* matrix;
};

TERVIX_AHD_WIDE void candidate_cells(const CandidateRow& c, __mmask16 k, std::uint64_t j0) {
    const auto w = static_cast<std::int64_t>(c.w);
    constexpr auto kRow = static_cast<std::int64_t>(kAhdStride);
    const std::uint16_t* p = c.p;
    const std::uint16_t* gc = c.gc;
    {
        const auto j = static_cast<std::int64_t>(j0);
        const __m512i g = cells(k, gc, j);
        const __m512i own = cells(k, p, j);
        const __m512i row_sum =
            _mm512_sub_epi32(_mm512_add_epi32(cells(k, p, j - 1), cells(k, p, j + 1)),
                             _mm512_add_epi32(cells(k, gc, j - 1), cells(k, gc, j + 1)));
        const __m512i column_sum =
            _mm512_sub_epi32(_mm512_add_epi32(cells(k, p, j - w), cells(k, p, j + w)),
                             _mm512_add_epi32(cells(k, gc, j - kRow), cells(k, gc, j + kRow)));
        const __m512i mosaic_diagonal =
            _mm512_add_epi32(_mm512_add_epi32(cells(k, p, j - w - 1), cells(k, p, j - w + 1)),
                             _mm512_add_epi32(cells(k, p, j + w - 1), cells(k, p, j + w + 1)));
        const __m512i green_diagonal = _mm512_add_epi32(
            _mm512_add_epi32(cells(k, gc, j - kRow - 1), cells(k, gc, j - kRow + 1)),
            _mm512_add_epi32(cells(k, gc, j + kRow - 1), cells(k, gc, j + kRow + 1)));
        const __m512i diagonal_sum = _mm512_add_epi32(
            _mm512_sub_epi32(mosaic_diagonal, green_diagonal), _mm512_set1_epi32(1));
        const WideSources sources = {wide_estimate(g, row_sum, 1), wide_estimate(g, column_sum, 1),
                                     wide_estimate(g, diagonal_sum, 2), own};
        const __m512i r = pick_source(sources, k, c.rm, j);
        const __m512i b = pick_source(sources, k, c.bm, j);
        store_halves(k, c.ro + j, r);
        store_halves(k, c.bo + j, b);
        const __m512 R = _mm512_maskz_cvtepi32_ps(kAllLanes, r);
        const __m512 G = _mm512_maskz_cvtepi32_ps(kAllLanes, g);
        const __m512 B = _mm512_maskz_cvtepi32_ps(kAllLanes, b);
        for (std::uint64_t q = 0; q < 3; ++q) {
            const __m512i index = wide_table_index(wide_matrix_row(c.matrix + 3 * q, R, G, B));
            store_halves(k, c.ix + q * kAhdStride + j0, index);
        }
    }
}

TERVIX_AHD_WIDE_ROW void candidate_lanes(const CandidateRow& c, std::uint64_t end) {
    std::uint64_t j = 1;
    for (; j + 16 <= end; j += 16) candidate_cells(c, kAllLanes, j);
    if (j < end) candidate_cells(c, tail_mask(j, end), j);
}

// One direction's Lab of cells [1, end) of a row from its table values fx, fy, fz (kAhdStride
// apart) into the L, a, b planes (kAhdCells apart).
TERVIX_AHD_WIDE void lab_cells16(const float* fx, std::int16_t* lab, __mmask16 k, std::uint64_t j) {
    {
        const __m512 x = float_cells(k, fx + j);
        const __m512 y = float_cells(k, fx + kAhdStride + j);
        const __m512 z = float_cells(k, fx + 2 * kAhdStride + j);
        const __m512 lightness = _mm512_mul_ps(
            _mm512_sub_ps(_mm512_mul_ps(_mm512_set1_ps(116.0F), y), _mm512_set1_ps(16.0F)),
            _mm512_set1_ps(64.0F));
        wide_store_lab(k, lab + j, lightness);
        wide_store_lab(k, lab + kAhdCells + j,
                       _mm512_mul_ps(_mm512_sub_ps(x, y), _mm512_set1_ps(kScaleA)));
        wide_store_lab(k, lab + 2 * kAhdCells + j,
                       _mm512_mul_ps(_mm512_sub_ps(y, z), _mm512_set1_ps(kScaleB)));
    }
}

TERVIX_AHD_WIDE_ROW void lab_lanes(const float* fx, std::int16_t* lab, std::uint64_t end) {
    std::uint64_t j = 1;
    for (; j + 16 <= end; j += 16) lab_cells16(fx, lab, kAllLanes, j);
    if (j < end) lab_cells16(fx, lab, tail_mask(j, end), j);
}

// A directional green: the estimate from the samples one and two cells either way (near_a, near_b,
// far_a, far_b) clamped to the range of the near two.
TERVIX_AHD_WIDE __m512i wide_green(__m512i x, __m512i near_a, __m512i near_b, __m512i far_a,
                                   __m512i far_b) {
    const __m512i twice = _mm512_maskz_slli_epi32(
        kAllLanes, _mm512_add_epi32(_mm512_add_epi32(near_a, x), near_b), 1);
    const __m512i estimate = _mm512_maskz_srai_epi32(
        kAllLanes, _mm512_sub_epi32(_mm512_sub_epi32(twice, far_a), far_b), 2);
    const __m512i low = _mm512_maskz_min_epi32(kAllLanes, near_a, near_b);
    const __m512i high = _mm512_maskz_max_epi32(kAllLanes, near_a, near_b);
    return _mm512_maskz_min_epi32(kAllLanes, _mm512_maskz_max_epi32(kAllLanes, estimate, low),
                                  high);
}

// Both directional greens of cells [0, end) of a row whose column j is p[j]; green-mask cells keep
// their sample.
// Sixteen cells of green_lanes from j on, the lanes of `k`.
TERVIX_AHD_WIDE void green_cells(const std::uint16_t* p, std::int64_t row,
                                 const std::uint16_t* green, std::uint16_t* gh, std::uint16_t* gv,
                                 std::int64_t j, __mmask16 k) {
    const __m512i x = cells(k, p, j);
    const __m512i h = wide_green(x, cells(k, p, j - 1), cells(k, p, j + 1), cells(k, p, j - 2),
                                 cells(k, p, j + 2));
    const __m512i v = wide_green(x, cells(k, p, j - row), cells(k, p, j + row),
                                 cells(k, p, j - 2 * row), cells(k, p, j + 2 * row));
    const __m512i keep_bits = cells(k, green, j);
    const __mmask16 keep = _mm512_test_epi32_mask(keep_bits, keep_bits);
    store_halves(k, gh + j, _mm512_mask_blend_epi32(keep, h, x));
    store_halves(k, gv + j, _mm512_mask_blend_epi32(keep, v, x));
}

// The mosaic row four below the lowest a green row at p reads is asked for ahead: the tile's
// rows are short runs a frame's width apart, which the processor does not fetch ahead by itself.
// The address is computed as an integer (it may lie past the frame; a prefetch never faults).
TERVIX_AHD_INLINE void fetch_ahead(const std::uint16_t* p, std::uint64_t w) {
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(p) + 6 * w * sizeof *p;
    for (std::uintptr_t line = 0; line < 5; ++line) {
        __builtin_prefetch(reinterpret_cast<const void*>(ahead + 64 * line));
    }
}

TERVIX_AHD_WIDE_ROW void green_lanes(const std::uint16_t* p, std::uint64_t w,
                                     const std::uint16_t* green, std::uint16_t* gh,
                                     std::uint16_t* gv, std::uint64_t end) {
    const auto row = static_cast<std::int64_t>(w);
    fetch_ahead(p, w);
    std::uint64_t j = 0;
    for (; j + 16 <= end; j += 16) green_cells(p, row, green, gh, gv, j, kAllLanes);
    if (j < end) green_cells(p, row, green, gh, gv, j, tail_mask(j, end));
}

// --- The eight-lane forms of the green and candidate loops (AVX2) ------------------------------
// A run of sixteen 16-bit cells is split by position into its even cells (0, 2, ..., 14) and its
// odd ones, each zero-extended into the eight 32-bit lanes of a register by a mask or a shift
// (no shuffles). On a 2 x 2 mosaic every even cell of a row has one colour and every odd cell the
// other, so each half computes only the values its colour takes. The same integer operations and
// the same single-precision operations in the same order, without contraction. A row that is
// not a whole number of runs ends with a run from its end again (the same values rewritten).

#define TERVIX_AHD_EIGHT_ROW __attribute__((target("avx2"), flatten))
#define TERVIX_AHD_EIGHT TERVIX_AHD_EIGHT_ROW __attribute__((always_inline)) inline

TERVIX_AHD_EIGHT __m256i load_run(const void* at) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(at));
}

TERVIX_AHD_EIGHT __m256i even_of(__m256i run) {
    return _mm256_and_si256(run, _mm256_set1_epi32(0xFFFF));
}

TERVIX_AHD_EIGHT __m256i odd_of(__m256i run) {
    return _mm256_srli_epi32(run, 16);
}

// Stores the low 16 bits of the even and odd cells' lanes as sixteen cells in order.
TERVIX_AHD_EIGHT void store_run(void* at, __m256i even, __m256i odd) {
    _mm256_storeu_si256(static_cast<__m256i*>(at),
                        _mm256_blend_epi16(even, _mm256_slli_epi32(odd, 16), 0xAA));
}

TERVIX_AHD_EIGHT __m256i mask_of(const std::uint16_t* mask, std::uint64_t j) {
    return _mm256_set1_epi32(mask[j]);
}

// A cell of each lane, its left and right neighbours.
struct Around {
    __m256i left, self, right;
};

struct AroundRun {
    Around even, odd;
};

// The cells around sixteen cells of a row from row[j] on (reads row[j - 1] to row[j + 16]).
TERVIX_AHD_EIGHT AroundRun around(const std::uint16_t* row, std::int64_t j) {
    const __m256i at = load_run(row + j);
    const __m256i even = even_of(at);
    const __m256i odd = odd_of(at);
    return {{even_of(load_run(row + j - 1)), even, odd},
            {even, odd, odd_of(load_run(row + j + 1))}};
}

TERVIX_AHD_EIGHT __m256i eight_clamp_sample(__m256i v) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()),
                            _mm256_set1_epi32(kAhdMaxSample));
}

// A directional green from the cell x, its near neighbours either way and the far ones.
TERVIX_AHD_EIGHT __m256i eight_green(__m256i x, __m256i near_a, __m256i near_b, __m256i far_a,
                                     __m256i far_b) {
    const __m256i twice =
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_add_epi32(near_a, x), near_b), 1);
    const __m256i estimate =
        _mm256_srai_epi32(_mm256_sub_epi32(_mm256_sub_epi32(twice, far_a), far_b), 2);
    const __m256i low = _mm256_min_epi32(near_a, near_b);
    const __m256i high = _mm256_max_epi32(near_a, near_b);
    return _mm256_min_epi32(_mm256_max_epi32(estimate, low), high);
}

// Both directional greens of sixteen cells from p[j] on; green-mask cells keep their sample.
TERVIX_AHD_EIGHT void green_run(const std::uint16_t* p, std::int64_t row,
                                const std::uint16_t* green, std::uint16_t* gh, std::uint16_t* gv,
                                std::int64_t j) {
    const __m256i before = load_run(p + j - 2);
    const __m256i at = load_run(p + j);
    const __m256i after = load_run(p + j + 2);
    const __m256i up1 = load_run(p + j - row);
    const __m256i up2 = load_run(p + j - 2 * row);
    const __m256i down1 = load_run(p + j + row);
    const __m256i down2 = load_run(p + j + 2 * row);
    const __m256i even = even_of(at);
    const __m256i odd = odd_of(at);
    __m256i h_even = even, v_even = even, h_odd = odd, v_odd = odd;
    if (green[j] == 0) {
        h_even = eight_green(even, odd_of(before), odd, even_of(before), even_of(after));
        v_even = eight_green(even, even_of(up1), even_of(down1), even_of(up2), even_of(down2));
    }
    if (green[j + 1] == 0) {
        h_odd = eight_green(odd, even, even_of(after), odd_of(before), odd_of(after));
        v_odd = eight_green(odd, odd_of(up1), odd_of(down1), odd_of(up2), odd_of(down2));
    }
    store_run(gh + j, h_even, h_odd);
    store_run(gv + j, v_even, v_odd);
}

// green_lanes in runs of sixteen cells, the last run ending at `end` (at least 16).
TERVIX_AHD_EIGHT_ROW void green_runs(const std::uint16_t* p, std::uint64_t w,
                                     const std::uint16_t* green, std::uint16_t* gh,
                                     std::uint16_t* gv, std::uint64_t end) {
    const auto row = static_cast<std::int64_t>(w);
    fetch_ahead(p, w);
    std::uint64_t j = 0;
    for (; j + 16 <= end; j += 16) green_run(p, row, green, gh, gv, static_cast<std::int64_t>(j));
    if (j < end) green_run(p, row, green, gh, gv, static_cast<std::int64_t>(end - 16));
}

// What the candidates of one half of a run read: the mosaic rows (this, up, down) and the
// direction's green rows around its cells.
struct HalfCells {
    Around p, u, d, g, gu, gd;
};

// A half's red or blue from its masks (red's or blue's, by source, kAhdStride apart) at column j.
// A green cell takes the row or the column value, any other the diagonal value or its own.
TERVIX_AHD_EIGHT __m256i half_channel(bool green, __m256i by_row, __m256i by_column,
                                      __m256i by_diagonal, __m256i own, const std::uint16_t* masks,
                                      std::uint64_t j) {
    if (green) {
        return _mm256_or_si256(_mm256_and_si256(by_row, mask_of(masks, j)),
                               _mm256_and_si256(by_column, mask_of(masks, kAhdStride + j)));
    }
    return _mm256_or_si256(_mm256_and_si256(by_diagonal, mask_of(masks, 2 * kAhdStride + j)),
                           _mm256_and_si256(own, mask_of(masks, 3 * kAhdStride + j)));
}

// g + (sum >> shift), clamped to a sample.
TERVIX_AHD_EIGHT __m256i eight_estimate(__m256i g, __m256i sum, int shift) {
    return eight_clamp_sample(_mm256_add_epi32(g, _mm256_srai_epi32(sum, shift)));
}

TERVIX_AHD_EIGHT __m256 eight_matrix_row(const float* row, __m256 r, __m256 g, __m256 b) {
    const __m256 x = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(row[0]), r), _mm256_set1_ps(0.5F));
    const __m256 y = _mm256_add_ps(x, _mm256_mul_ps(_mm256_set1_ps(row[1]), g));
    return _mm256_add_ps(y, _mm256_mul_ps(_mm256_set1_ps(row[2]), b));
}

// table_index: lanes at 1 or above (never NaN) take min(v, 65535) truncated, the others 0.
TERVIX_AHD_EIGHT __m256i eight_table_index(__m256 v) {
    const __m256 at_least_one = _mm256_cmp_ps(v, _mm256_set1_ps(1.0F), _CMP_GE_OQ);
    const __m256i index = _mm256_cvttps_epi32(_mm256_min_ps(v, _mm256_set1_ps(65535.0F)));
    return _mm256_and_si256(index, _mm256_castps_si256(at_least_one));
}

// lab_i16 as a 32-bit lane whose low 16 bits are the value (the maximum and minimum with the value
// second keep a NaN, whose truncation gives 0 in the low 16 bits, as the cell loop).
TERVIX_AHD_EIGHT __m256i eight_lab(__m256 v) {
    return _mm256_cvttps_epi32(
        _mm256_min_ps(_mm256_set1_ps(32767.0F), _mm256_max_ps(_mm256_set1_ps(-32768.0F), v)));
}

struct HalfPixels {
    __m256i r, b;
    __m256i x, y, z;  // table indices
};

// One half's candidates and table indices; `j` is the column of its first cell.
TERVIX_AHD_EIGHT HalfPixels half_candidates(const HalfCells& x, bool green, const CandidateRow& c,
                                            std::uint64_t j) {
    const __m256i g = x.g.self;
    __m256i by_row = g, by_column = g, by_diagonal = g;
    if (green) {
        by_row = eight_estimate(g,
                                _mm256_sub_epi32(_mm256_add_epi32(x.p.left, x.p.right),
                                                 _mm256_add_epi32(x.g.left, x.g.right)),
                                1);
        by_column = eight_estimate(g,
                                   _mm256_sub_epi32(_mm256_add_epi32(x.u.self, x.d.self),
                                                    _mm256_add_epi32(x.gu.self, x.gd.self)),
                                   1);
    } else {
        const __m256i mosaic = _mm256_add_epi32(_mm256_add_epi32(x.u.left, x.u.right),
                                                _mm256_add_epi32(x.d.left, x.d.right));
        const __m256i greens = _mm256_add_epi32(_mm256_add_epi32(x.gu.left, x.gu.right),
                                                _mm256_add_epi32(x.gd.left, x.gd.right));
        by_diagonal = eight_estimate(
            g, _mm256_add_epi32(_mm256_sub_epi32(mosaic, greens), _mm256_set1_epi32(1)), 2);
    }
    const __m256i r = half_channel(green, by_row, by_column, by_diagonal, x.p.self, c.rm, j);
    const __m256i b = half_channel(green, by_row, by_column, by_diagonal, x.p.self, c.bm, j);
    const __m256 R = _mm256_cvtepi32_ps(r);
    const __m256 G = _mm256_cvtepi32_ps(g);
    const __m256 B = _mm256_cvtepi32_ps(b);
    return {r, b, eight_table_index(eight_matrix_row(c.matrix, R, G, B)),
            eight_table_index(eight_matrix_row(c.matrix + 3, R, G, B)),
            eight_table_index(eight_matrix_row(c.matrix + 6, R, G, B))};
}

// Sixteen cells' candidates and table indices from column j on; `green` is the row's green mask.
TERVIX_AHD_EIGHT void candidate_run(const CandidateRow& c, const std::uint16_t* green,
                                    std::int64_t j) {
    const auto w = static_cast<std::int64_t>(c.w);
    constexpr auto kRow = static_cast<std::int64_t>(kAhdStride);
    const AroundRun p = around(c.p, j);
    const AroundRun u = around(c.p - w, j);
    const AroundRun d = around(c.p + w, j);
    const AroundRun g = around(c.gc, j);
    const AroundRun gu = around(c.gc - kRow, j);
    const AroundRun gd = around(c.gc + kRow, j);
    const auto at = static_cast<std::uint64_t>(j);
    const HalfPixels even =
        half_candidates({p.even, u.even, d.even, g.even, gu.even, gd.even}, green[at] != 0, c, at);
    const HalfPixels odd = half_candidates({p.odd, u.odd, d.odd, g.odd, gu.odd, gd.odd},
                                           green[at + 1] != 0, c, at + 1);
    store_run(c.ro + j, even.r, odd.r);
    store_run(c.bo + j, even.b, odd.b);
    store_run(c.ix + at, even.x, odd.x);
    store_run(c.ix + kAhdStride + at, even.y, odd.y);
    store_run(c.ix + 2 * kAhdStride + at, even.z, odd.z);
}

// Candidates and table indices of cells [1, end) of a row in runs of sixteen (end - 1 at least
// 16).
TERVIX_AHD_EIGHT_ROW void candidate_runs(const CandidateRow& c, const std::uint16_t* green,
                                         std::uint64_t end) {
    std::uint64_t j = 1;
    for (; j + 16 <= end; j += 16) candidate_run(c, green, static_cast<std::int64_t>(j));
    if (j < end) candidate_run(c, green, static_cast<std::int64_t>(end - 16));
}

// Eight lanes of lab_i16 of a run's first half and eight of its second as sixteen cells in order.
TERVIX_AHD_EIGHT void store_lab(std::int16_t* at, __m256 first, __m256 second) {
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    const __m256i packed = _mm256_packus_epi32(_mm256_and_si256(eight_lab(first), low),
                                               _mm256_and_si256(eight_lab(second), low));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_permute4x64_epi64(packed, 0xD8));
}

TERVIX_AHD_EIGHT __m256 lightness_of(const float* fy) {
    return _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(116.0F), _mm256_loadu_ps(fy)),
                                       _mm256_set1_ps(16.0F)),
                         _mm256_set1_ps(64.0F));
}

TERVIX_AHD_EIGHT __m256 difference_of(const float* a, const float* b, float scale) {
    return _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(a), _mm256_loadu_ps(b)),
                         _mm256_set1_ps(scale));
}

// Sixteen cells of lab_lanes from j on.
TERVIX_AHD_EIGHT void lab_run(const float* fx, std::int16_t* lab, std::uint64_t j) {
    const float* fy = fx + kAhdStride;
    const float* fz = fy + kAhdStride;
    store_lab(lab + j, lightness_of(fy + j), lightness_of(fy + j + 8));
    store_lab(lab + kAhdCells + j, difference_of(fx + j, fy + j, kScaleA),
              difference_of(fx + j + 8, fy + j + 8, kScaleA));
    store_lab(lab + 2 * kAhdCells + j, difference_of(fy + j, fz + j, kScaleB),
              difference_of(fy + j + 8, fz + j + 8, kScaleB));
}

// lab_lanes in runs of sixteen (end - 1 at least 16).
TERVIX_AHD_EIGHT_ROW void lab_runs(const float* fx, std::int16_t* lab, std::uint64_t end) {
    std::uint64_t j = 1;
    for (; j + 16 <= end; j += 16) lab_run(fx, lab, j);
    if (j < end) lab_run(fx, lab, end - 16);
}

// Directional greens over cells 0..n+5 x 0..m+5.
template <int kLanes>
TERVIX_AHD_INLINE void tile_greens(const TileWork& t) {
    const std::uint64_t n = t.n;
    const std::uint64_t m = t.m;
    const std::uint64_t w = t.f.width;
    for (std::uint64_t i = 0; i < n + 6; ++i) {
        const std::uint16_t* p = t.f.row(t.r0 + i, t.c0 - 2);  // p[j + 2] is column j
        const std::uint16_t* __restrict u1 = p + 2 - w;
        const std::uint16_t* __restrict u2 = p + 2 - 2 * w;
        const std::uint16_t* __restrict d1 = p + 2 + w;
        const std::uint16_t* __restrict d2 = p + 2 + 2 * w;
        const std::uint16_t* __restrict green = mask_plane(t.s, i & 1, 0);
        std::uint16_t* __restrict gh = t.s.green_h.data() + i * kAhdStride;
        std::uint16_t* __restrict gv = t.s.green_v.data() + i * kAhdStride;
        if constexpr (kLanes == 16) {
            green_lanes(p + 2, w, green, gh, gv, m + 6);
            continue;
        }
        if constexpr (kLanes == 8) {
            if (m + 6 >= 16) {
                green_runs(p + 2, w, green, gh, gv, m + 6);
                continue;
            }
        }
#pragma GCC ivdep
        for (std::uint64_t j = 0; j < m + 6; ++j) {
            const std::int32_t x = p[j + 2];
            const std::int32_t left = p[j + 1];
            const std::int32_t right = p[j + 3];
            std::int32_t h = ((left + x + right) * 2 - p[j] - p[j + 4]) >> 2;
            h = std::min(std::max(h, std::min(left, right)), std::max(left, right));
            const std::int32_t up = u1[j];
            const std::int32_t down = d1[j];
            std::int32_t v = ((up + x + down) * 2 - u2[j] - d2[j]) >> 2;
            v = std::min(std::max(v, std::min(up, down)), std::max(up, down));
            const std::int32_t keep = green[j];
            gh[j] = static_cast<std::uint16_t>((x & keep) | (h & ~keep));
            gv[j] = static_cast<std::uint16_t>((x & keep) | (v & ~keep));
        }
    }
}

// The table values of a row's X, Y and Z indices, every cell of the three (those no candidate
// wrote hold an index of an earlier row or tile, or 0: each is inside the 65536-entry table), by
// plain loads, four indices read at once (hardware gathers are no faster here).
TERVIX_AHD_INLINE void look_up(const float* __restrict table, const std::uint16_t* __restrict ix,
                               float* __restrict fx) {
    constexpr std::uint64_t kCells = 3 * kAhdStride;
    std::uint64_t e = 0;
    for (; e + 4 <= kCells; e += 4) {
        std::uint64_t four = 0;
        std::memcpy(&four, ix + e, sizeof four);
        fx[e] = table[four & 0xFFFFU];
        fx[e + 1] = table[(four >> 16) & 0xFFFFU];
        fx[e + 2] = table[(four >> 32) & 0xFFFFU];
        fx[e + 3] = table[four >> 48];
    }
    for (; e < kCells; ++e) fx[e] = table[ix[e]];
}

// One direction's candidates and their Lab over cells 1..n+4 x 1..m+4.
template <int kLanes>
TERVIX_AHD_INLINE void tile_candidates(const TileWork& t, const std::uint16_t* green,
                                       std::uint16_t* red, std::uint16_t* blue, std::int16_t* lab) {
    const std::uint64_t n = t.n;
    const std::uint64_t m = t.m;
    const std::uint64_t w = t.f.width;
    const float m0 = t.lab.matrix[0], m1 = t.lab.matrix[1], m2 = t.lab.matrix[2];
    const float m3 = t.lab.matrix[3], m4 = t.lab.matrix[4], m5 = t.lab.matrix[5];
    const float m6 = t.lab.matrix[6], m7 = t.lab.matrix[7], m8 = t.lab.matrix[8];
    const float* __restrict table = t.lab.table.data();
    std::uint16_t* __restrict ix = t.s.index.data();
    std::uint16_t* __restrict iy = ix + kAhdStride;
    std::uint16_t* __restrict iz = iy + kAhdStride;
    float* __restrict fx = t.s.cube.data();
    float* __restrict fy = fx + kAhdStride;
    float* __restrict fz = fy + kAhdStride;
    for (std::uint64_t i = 1; i < n + 5; ++i) {
        const std::uint64_t at = i * kAhdStride;
        const std::uint16_t* __restrict p = t.f.row(t.r0 + i, t.c0);
        const std::uint16_t* __restrict u1 = p - w;
        const std::uint16_t* __restrict d1 = p + w;
        const std::uint16_t* __restrict gc = green + at;
        const std::uint16_t* __restrict gu = gc - kAhdStride;
        const std::uint16_t* __restrict gd = gc + kAhdStride;
        const std::uint16_t* __restrict rm = mask_plane(t.s, i & 1, 1);
        const std::uint16_t* __restrict bm = mask_plane(t.s, i & 1, 1 + kSources);
        std::uint16_t* __restrict ro = red + at;
        std::uint16_t* __restrict bo = blue + at;
        const bool runs = kLanes == 8 && m + 4 >= 16;
        if (runs) {
            candidate_runs({p, w, gc, rm, bm, ro, bo, ix, t.lab.matrix.data()},
                           mask_plane(t.s, i & 1, 0), m + 5);
        } else if constexpr (kLanes == 16) {
            candidate_lanes({p, w, gc, rm, bm, ro, bo, ix, t.lab.matrix.data()}, m + 5);
        } else {
#pragma GCC ivdep
            for (std::uint64_t j = 1; j < m + 5; ++j) {
                const std::int32_t g = gc[j];
                const std::int32_t by_row =
                    clamp_sample(g + ((p[j - 1] + p[j + 1] - gc[j - 1] - gc[j + 1]) >> 1));
                const std::int32_t by_column =
                    clamp_sample(g + ((u1[j] + d1[j] - gu[j] - gd[j]) >> 1));
                const std::int32_t by_diagonal =
                    clamp_sample(g + ((u1[j - 1] + u1[j + 1] + d1[j - 1] + d1[j + 1] - gu[j - 1] -
                                       gu[j + 1] - gd[j - 1] - gd[j + 1] + 1) >>
                                      2));
                const std::int32_t own = p[j];
                const std::int32_t r = (by_row & rm[j]) | (by_column & rm[kAhdStride + j]) |
                                       (by_diagonal & rm[2 * kAhdStride + j]) |
                                       (own & rm[3 * kAhdStride + j]);
                const std::int32_t b = (by_row & bm[j]) | (by_column & bm[kAhdStride + j]) |
                                       (by_diagonal & bm[2 * kAhdStride + j]) |
                                       (own & bm[3 * kAhdStride + j]);
                ro[j] = static_cast<std::uint16_t>(r);
                bo[j] = static_cast<std::uint16_t>(b);
                const float R = static_cast<float>(r);
                const float G = static_cast<float>(g);
                const float B = static_cast<float>(b);
                ix[j] =
                    static_cast<std::uint16_t>(table_index(((m0 * R + 0.5F) + m1 * G) + m2 * B));
                iy[j] =
                    static_cast<std::uint16_t>(table_index(((m3 * R + 0.5F) + m4 * G) + m5 * B));
                iz[j] =
                    static_cast<std::uint16_t>(table_index(((m6 * R + 0.5F) + m7 * G) + m8 * B));
            }
        }
        look_up(table, ix, fx);
        if constexpr (kLanes == 16) {
            lab_lanes(fx, lab + at, m + 5);
            continue;
        }
        if (runs) {
            lab_runs(fx, lab + at, m + 5);
            continue;
        }
        std::int16_t* __restrict lo = lab + at;
        std::int16_t* __restrict ao = lab + kAhdCells + at;
        std::int16_t* __restrict bo2 = lab + 2 * kAhdCells + at;
#pragma GCC ivdep
        for (std::uint64_t j = 1; j < m + 5; ++j) {
            lo[j] = lab_i16(scaled_lightness(fy[j]));
            ao[j] = lab_i16((fx[j] - fy[j]) * kScaleA);
            bo2[j] = lab_i16((fy[j] - fz[j]) * kScaleB);
        }
    }
}

// Squared chroma distance in 32-bit two's complement that wraps, read back as signed.
TERVIX_AHD_INLINE std::int32_t chroma_distance(std::int32_t a0, std::int32_t b0, std::int32_t a1,
                                               std::int32_t b1) {
    const auto da = static_cast<std::uint32_t>(a0 - a1);
    const auto db = static_cast<std::uint32_t>(b0 - b1);
    return static_cast<std::int32_t>(da * da + db * db);
}

TERVIX_AHD_INLINE std::int32_t abs_difference(std::int32_t a, std::int32_t b) {
    const std::int32_t d = a - b;
    return d < 0 ? -d : d;
}

// How many of a cell's four neighbours lie within both tolerances, from its lightness and
// chroma distances to them (left, right, up, down).
TERVIX_AHD_INLINE std::uint8_t homogeneity_count(const std::array<std::int32_t, 4>& l,
                                                 const std::array<std::int32_t, 4>& c,
                                                 std::int32_t el, std::int32_t ec) {
    int count = 0;
    for (std::size_t q = 0; q < 4; ++q) {
        count += static_cast<int>(l[q] <= el) * static_cast<int>(c[q] <= ec);
    }
    return static_cast<std::uint8_t>(count);
}

// One direction's Lab planes at a row of cells and its neighbour distances: a distance is the same
// from either cell of a pair (the chroma square wraps alike for a difference and its negation), so
// each pair is measured once, the right-hand pairs of a row into `right` (cell j with j + 1) and
// the lower pairs into `down` (row i with i + 1), read back as the next cell's left and the next
// row's up.
struct DirectionRow {
    const std::int16_t* l;
    const std::int16_t* a;
    const std::int16_t* b;
    std::int32_t* right_l;
    std::int32_t* right_c;
    std::int32_t* up_l;
    std::int32_t* up_c;
    std::int32_t* down_l;
    std::int32_t* down_c;
};

TERVIX_AHD_INLINE DirectionRow direction_row(const std::int16_t* lab, std::int32_t* distances,
                                             std::uint64_t at, std::uint64_t i) {
    // Rows of `distances`: right l, right c, then the lower pairs of two rows by parity (l, c).
    std::int32_t* down = distances + (2 + 2 * (i & 1)) * kAhdStride;
    std::int32_t* up = distances + (2 + 2 * (~i & 1)) * kAhdStride;
    return {lab + at,
            lab + kAhdCells + at,
            lab + 2 * kAhdCells + at,
            distances,
            distances + kAhdStride,
            up,
            up + kAhdStride,
            down,
            down + kAhdStride};
}

// The distances of cells [begin, end) of a row to the cells `offset` after them (1: the right-hand
// pairs, kAhdStride: the lower ones), into out_l and out_c.
TERVIX_AHD_INLINE void pairs(const DirectionRow& d, std::uint64_t offset, std::int32_t* out_l,
                             std::int32_t* out_c, std::uint64_t begin, std::uint64_t end) {
    const std::int16_t* __restrict l = d.l;
    const std::int16_t* __restrict a = d.a;
    const std::int16_t* __restrict b = d.b;
    std::int32_t* __restrict dl = out_l;
    std::int32_t* __restrict dc = out_c;
#pragma GCC ivdep
    for (std::uint64_t j = begin; j < end; ++j) {
        const std::uint64_t o = j + offset;
        dl[j] = abs_difference(l[j], l[o]);
        dc[j] = chroma_distance(a[j], b[j], a[o], b[o]);
    }
}

// A cell's distances to its left, right, upper and lower neighbour.
TERVIX_AHD_INLINE std::array<std::int32_t, 4> neighbours(const std::int32_t* __restrict right,
                                                         const std::int32_t* __restrict up,
                                                         const std::int32_t* __restrict down,
                                                         std::uint64_t j) {
    return {right[j - 1], right[j], up[j], down[j]};
}

// Both directions' counts at cells [begin, end) of a row from their distances.
TERVIX_AHD_INLINE void count_cells(const DirectionRow& h, const DirectionRow& v,
                                   std::uint8_t* out_h, std::uint8_t* out_v, std::uint64_t begin,
                                   std::uint64_t end) {
    std::uint8_t* __restrict oh = out_h;
    std::uint8_t* __restrict ov = out_v;
#pragma GCC ivdep
    for (std::uint64_t j = begin; j < end; ++j) {
        const std::array<std::int32_t, 4> lh = neighbours(h.right_l, h.up_l, h.down_l, j);
        const std::array<std::int32_t, 4> ch = neighbours(h.right_c, h.up_c, h.down_c, j);
        const std::array<std::int32_t, 4> lv = neighbours(v.right_l, v.up_l, v.down_l, j);
        const std::array<std::int32_t, 4> cv = neighbours(v.right_c, v.up_c, v.down_c, j);
        const std::int32_t el = std::min(std::max(lh[0], lh[1]), std::max(lv[2], lv[3]));
        const std::int32_t ec = std::min(std::max(ch[0], ch[1]), std::max(cv[2], cv[3]));
        oh[j] = homogeneity_count(lh, ch, el, ec);
        ov[j] = homogeneity_count(lv, cv, el, ec);
    }
}

// The sixteen-lane forms of the pair and count loops (AVX-512), the same integer operations.

TERVIX_AHD_WIDE void pair_cells(const DirectionRow& d, std::uint64_t offset, std::int32_t* out_l,
                                std::int32_t* out_c, __mmask16 k, std::uint64_t j) {
    const __m512i dl = _mm512_maskz_abs_epi32(
        kAllLanes, _mm512_sub_epi32(signed_cells(k, d.l, j), signed_cells(k, d.l, j + offset)));
    const __m512i da = _mm512_sub_epi32(signed_cells(k, d.a, j), signed_cells(k, d.a, j + offset));
    const __m512i db = _mm512_sub_epi32(signed_cells(k, d.b, j), signed_cells(k, d.b, j + offset));
    const __m512i dc = _mm512_add_epi32(_mm512_mullo_epi32(da, da), _mm512_mullo_epi32(db, db));
    store_words(k, out_l + j, dl);
    store_words(k, out_c + j, dc);
}

// pairs in sixteen lanes.
TERVIX_AHD_WIDE_ROW void pair_lanes(const DirectionRow& d, std::uint64_t offset,
                                    std::int32_t* out_l, std::int32_t* out_c, std::uint64_t begin,
                                    std::uint64_t end) {
    std::uint64_t j = begin;
    for (; j + 16 <= end; j += 16) pair_cells(d, offset, out_l, out_c, kAllLanes, j);
    if (j < end) pair_cells(d, offset, out_l, out_c, tail_mask(j, end), j);
}

// One direction's lightness or chroma distances at sixteen cells to the four neighbours.
struct WideNeighbours {
    __m512i left, right, up, down;
};

struct WideDistances {
    WideNeighbours l, c;
};

TERVIX_AHD_WIDE WideDistances wide_distances(const DirectionRow& d, __mmask16 k, std::uint64_t j) {
    return {{word_cells(k, d.right_l + j - 1), word_cells(k, d.right_l + j),
             word_cells(k, d.up_l + j), word_cells(k, d.down_l + j)},
            {word_cells(k, d.right_c + j - 1), word_cells(k, d.right_c + j),
             word_cells(k, d.up_c + j), word_cells(k, d.down_c + j)}};
}

TERVIX_AHD_WIDE __m512i count_within(__m512i count, __m512i l, __m512i c, __m512i el, __m512i ec) {
    const __mmask16 within = _mm512_cmple_epi32_mask(l, el) & _mm512_cmple_epi32_mask(c, ec);
    return _mm512_mask_add_epi32(count, within, count, _mm512_set1_epi32(1));
}

TERVIX_AHD_WIDE __m512i wide_count(const WideDistances& d, __m512i el, __m512i ec) {
    __m512i count = _mm512_setzero_si512();
    count = count_within(count, d.l.left, d.c.left, el, ec);
    count = count_within(count, d.l.right, d.c.right, el, ec);
    count = count_within(count, d.l.up, d.c.up, el, ec);
    count = count_within(count, d.l.down, d.c.down, el, ec);
    return count;
}

TERVIX_AHD_WIDE void count_cells16(const DirectionRow& h, const DirectionRow& v,
                                   std::uint8_t* out_h, std::uint8_t* out_v, __mmask16 k,
                                   std::uint64_t j) {
    const WideDistances dh = wide_distances(h, k, j);
    const WideDistances dv = wide_distances(v, k, j);
    const __m512i el =
        _mm512_maskz_min_epi32(kAllLanes, _mm512_maskz_max_epi32(kAllLanes, dh.l.left, dh.l.right),
                               _mm512_maskz_max_epi32(kAllLanes, dv.l.up, dv.l.down));
    const __m512i ec =
        _mm512_maskz_min_epi32(kAllLanes, _mm512_maskz_max_epi32(kAllLanes, dh.c.left, dh.c.right),
                               _mm512_maskz_max_epi32(kAllLanes, dv.c.up, dv.c.down));
    store_bytes(k, out_h + j, wide_count(dh, el, ec));
    store_bytes(k, out_v + j, wide_count(dv, el, ec));
}

// Both directions' counts at cells [begin, end) of a row from their distances.
TERVIX_AHD_WIDE_ROW void count_lanes(const DirectionRow& h, const DirectionRow& v,
                                     std::uint8_t* out_h, std::uint8_t* out_v, std::uint64_t begin,
                                     std::uint64_t end) {
    std::uint64_t j = begin;
    for (; j + 16 <= end; j += 16) count_cells16(h, v, out_h, out_v, kAllLanes, j);
    if (j < end) count_cells16(h, v, out_h, out_v, tail_mask(j, end), j);
}

// The eight-lane forms of the pair and count loops (AVX2), the same integer operations; a row's
// last eight cells are done again from its end where the row is not a whole number of eights.

TERVIX_AHD_EIGHT __m256i eight_signed(const std::int16_t* at) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

TERVIX_AHD_EIGHT __m256i eight_words(const std::int32_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

TERVIX_AHD_EIGHT void eight_pair(const DirectionRow& d, std::uint64_t offset, std::int32_t* out_l,
                                 std::int32_t* out_c, std::uint64_t j) {
    const __m256i dl =
        _mm256_abs_epi32(_mm256_sub_epi32(eight_signed(d.l + j), eight_signed(d.l + j + offset)));
    const __m256i da = _mm256_sub_epi32(eight_signed(d.a + j), eight_signed(d.a + j + offset));
    const __m256i db = _mm256_sub_epi32(eight_signed(d.b + j), eight_signed(d.b + j + offset));
    const __m256i dc = _mm256_add_epi32(_mm256_mullo_epi32(da, da), _mm256_mullo_epi32(db, db));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out_l + j), dl);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out_c + j), dc);
}

// pairs in eights (end - begin at least 8).
TERVIX_AHD_EIGHT_ROW void eight_pairs(const DirectionRow& d, std::uint64_t offset,
                                      std::int32_t* out_l, std::int32_t* out_c, std::uint64_t begin,
                                      std::uint64_t end) {
    std::uint64_t j = begin;
    for (; j + 8 <= end; j += 8) eight_pair(d, offset, out_l, out_c, j);
    if (j < end) eight_pair(d, offset, out_l, out_c, end - 8);
}

// All ones where a neighbour is outside either tolerance.
TERVIX_AHD_EIGHT __m256i outside(const std::int32_t* l, const std::int32_t* c, __m256i el,
                                 __m256i ec) {
    return _mm256_or_si256(_mm256_cmpgt_epi32(eight_words(l), el),
                           _mm256_cmpgt_epi32(eight_words(c), ec));
}

// Four less one for each neighbour outside the tolerances.
TERVIX_AHD_EIGHT __m256i eight_count(const DirectionRow& d, __m256i el, __m256i ec,
                                     std::uint64_t j) {
    const __m256i left = outside(d.right_l + j - 1, d.right_c + j - 1, el, ec);
    const __m256i right = outside(d.right_l + j, d.right_c + j, el, ec);
    const __m256i up = outside(d.up_l + j, d.up_c + j, el, ec);
    const __m256i down = outside(d.down_l + j, d.down_c + j, el, ec);
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_set1_epi32(4), _mm256_add_epi32(left, right)),
                            _mm256_add_epi32(up, down));
}

TERVIX_AHD_EIGHT void eight_counts(const DirectionRow& h, const DirectionRow& v,
                                   std::uint8_t* out_h, std::uint8_t* out_v, std::uint64_t j) {
    const __m256i el = _mm256_min_epi32(
        _mm256_max_epi32(eight_words(h.right_l + j - 1), eight_words(h.right_l + j)),
        _mm256_max_epi32(eight_words(v.up_l + j), eight_words(v.down_l + j)));
    const __m256i ec = _mm256_min_epi32(
        _mm256_max_epi32(eight_words(h.right_c + j - 1), eight_words(h.right_c + j)),
        _mm256_max_epi32(eight_words(v.up_c + j), eight_words(v.down_c + j)));
    // Bytes of the row direction's counts in dwords 0 and 4, the column direction's in 1 and 5.
    const __m256i words = _mm256_packs_epi32(eight_count(h, el, ec, j), eight_count(v, el, ec, j));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words),
                                                      _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const __m128i both = _mm256_castsi256_si128(bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out_h + j), both);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out_v + j), _mm_unpackhi_epi64(both, both));
}

// count_cells in eights (end - begin at least 8).
TERVIX_AHD_EIGHT_ROW void eight_count_cells(const DirectionRow& h, const DirectionRow& v,
                                            std::uint8_t* out_h, std::uint8_t* out_v,
                                            std::uint64_t begin, std::uint64_t end) {
    std::uint64_t j = begin;
    for (; j + 8 <= end; j += 8) eight_counts(h, v, out_h, out_v, j);
    if (j < end) eight_counts(h, v, out_h, out_v, end - 8);
}

// Homogeneity counts over cells 2..n+3 x 2..m+3.
template <int kLanes>
TERVIX_AHD_INLINE void tile_homogeneity(const TileWork& t) {
    const std::uint64_t n = t.n;
    const std::uint64_t m = t.m;
    AhdTileScratch& s = t.s;
    std::int32_t* const dist_h = s.distances.data();
    std::int32_t* const dist_v = dist_h + 6 * kAhdStride;
    // The pairs of the first row with the row above it.
    // Eight lanes take rows of at least eight cells.
    const auto pairs_of = kLanes == 16 ? pair_lanes : kLanes == 8 && m >= 6 ? eight_pairs : pairs;
    const auto counts_of = kLanes == 16            ? count_lanes
                           : kLanes == 8 && m >= 6 ? eight_count_cells
                                                   : count_cells;
    for (std::int32_t* dist : {dist_h, dist_v}) {
        const DirectionRow d =
            direction_row((dist == dist_h ? s.lab_h : s.lab_v).data(), dist, kAhdStride, 1);
        pairs_of(d, kAhdStride, d.down_l, d.down_c, 2, m + 4);
    }
    for (std::uint64_t i = 2; i < n + 4; ++i) {
        const std::uint64_t at = i * kAhdStride;
        const DirectionRow h = direction_row(s.lab_h.data(), dist_h, at, i);
        const DirectionRow v = direction_row(s.lab_v.data(), dist_v, at, i);
        std::uint8_t* __restrict out_h = s.homo_h.data() + at;
        std::uint8_t* __restrict out_v = s.homo_v.data() + at;
        for (const DirectionRow* d : {&h, &v}) {
            pairs_of(*d, 1, d->right_l, d->right_c, 1, m + 4);
            pairs_of(*d, kAhdStride, d->down_l, d->down_c, 2, m + 4);
        }
        counts_of(h, v, out_h, out_v, 2, m + 4);
    }
}

// The choice in sixteen lanes (AVX-512), the same integer operations.

// Sixteen cells' 3-row sums from sums[j] on (the lanes of `k`) as 32 bits.
TERVIX_AHD_WIDE __m512i byte_cells(__mmask16 k, const std::uint8_t* at) {
    const __m128i v = TERVIX_AHD_ALL_LANES(k)
                          ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(at))
                          : _mm_maskz_loadu_epi8(k, at);
    return _mm512_maskz_cvtepu8_epi32(k, v);
}

// Cells j.. of a row of rows (row direction, column direction): the row value where its sums
// are larger, the column value where the column's are, the truncated mean on a tie.
struct ChoiceRow {
    const std::uint8_t* sum_h;
    const std::uint8_t* sum_v;
    const std::uint16_t* rh;
    const std::uint16_t* rv;
    const std::uint16_t* gh;
    const std::uint16_t* gv;
    const std::uint16_t* bh;
    const std::uint16_t* bv;
    PackedRgb* out;  // out[j - kAhdMargin] is cell j's pixel
};

TERVIX_AHD_WIDE __m512i wide_pick(__mmask16 tie, __mmask16 column, __m512i a, __m512i b) {
    const __m512i one = _mm512_mask_blend_epi32(column, a, b);
    const __m512i mean = _mm512_maskz_srli_epi32(kAllLanes, _mm512_add_epi32(a, b), 1);
    return _mm512_mask_blend_epi32(tie, one, mean);
}

TERVIX_AHD_WIDE __m512i three_sums(__mmask16 k, const std::uint8_t* sums, std::uint64_t j) {
    return _mm512_add_epi32(_mm512_add_epi32(byte_cells(k, sums + j - 1), byte_cells(k, sums + j)),
                            byte_cells(k, sums + j + 1));
}

TERVIX_AHD_WIDE void choice_cells(const ChoiceRow& c, __mmask16 k, std::uint64_t j) {
    const __m512i sh = three_sums(k, c.sum_h, j);
    const __m512i sv = three_sums(k, c.sum_v, j);
    const __mmask16 tie = _mm512_cmpeq_epi32_mask(sh, sv);
    const __mmask16 column = _mm512_cmpgt_epi32_mask(sv, sh);
    const auto at = static_cast<std::int64_t>(j);
    const __m512i r = wide_pick(tie, column, cells(k, c.rh, at), cells(k, c.rv, at));
    const __m512i g = wide_pick(tie, column, cells(k, c.gh, at), cells(k, c.gv, at));
    const __m512i b = wide_pick(tie, column, cells(k, c.bh, at), cells(k, c.bv, at));
    // Red and green in the low 32 bits of each pixel, blue in the high: the lanes interleaved.
    const __m512i low = _mm512_or_si512(r, _mm512_maskz_slli_epi32(kAllLanes, g, 16));
    const __m512i first = _mm512_permutex2var_epi32(
        low, _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0), b);
    const __m512i second = _mm512_permutex2var_epi32(
        low, _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8), b);
    PackedRgb* out = c.out + j - kAhdMargin;
    if (TERVIX_AHD_ALL_LANES(k)) {
        _mm512_storeu_si512(out, first);
        _mm512_storeu_si512(out + 8, second);
    } else {
        const unsigned lanes = _cvtmask16_u32(k);
        _mm512_mask_storeu_epi64(out, static_cast<__mmask8>(lanes & 0xFFU), first);
        _mm512_mask_storeu_epi64(out + 8, static_cast<__mmask8>(lanes >> 8), second);
    }
}

TERVIX_AHD_WIDE_ROW void choice_lanes(const ChoiceRow& c, std::uint64_t begin, std::uint64_t end) {
    std::uint64_t j = begin;
    for (; j + 16 <= end; j += 16) choice_cells(c, kAllLanes, j);
    if (j < end) choice_cells(c, tail_mask(j, end), j);
}

// The choice of sixteen cells in 16-bit lanes (AVX2), the same integer operations: the sums fit
// a byte, and the truncated mean of two samples is (a & b) + ((a ^ b) >> 1).

TERVIX_AHD_EIGHT __m128i three_bytes(const std::uint8_t* sums, std::uint64_t j) {
    const auto at = [sums](std::uint64_t k) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + k));
    };
    return _mm_add_epi8(_mm_add_epi8(at(j - 1), at(j)), at(j + 1));
}

TERVIX_AHD_EIGHT __m256i sixteen_pick(__m256i tie, __m256i column, const std::uint16_t* a,
                                      const std::uint16_t* b) {
    const __m256i x = load_run(a);
    const __m256i y = load_run(b);
    const __m256i mean =
        _mm256_add_epi16(_mm256_and_si256(x, y), _mm256_srli_epi16(_mm256_xor_si256(x, y), 1));
    return _mm256_blendv_epi8(_mm256_blendv_epi8(x, y, column), mean, tie);
}

TERVIX_AHD_EIGHT void choice_run(const ChoiceRow& c, std::uint64_t j) {
    const __m128i sh = three_bytes(c.sum_h, j);
    const __m128i sv = three_bytes(c.sum_v, j);
    const __m256i tie = _mm256_cvtepi8_epi16(_mm_cmpeq_epi8(sh, sv));
    const __m256i column = _mm256_cvtepi8_epi16(_mm_cmpgt_epi8(sv, sh));
    const __m256i r = sixteen_pick(tie, column, c.rh + j, c.rv + j);
    const __m256i g = sixteen_pick(tie, column, c.gh + j, c.gv + j);
    const __m256i b = sixteen_pick(tie, column, c.bh + j, c.bv + j);
    // Pixels 0-1 and 8-9 of the run, 2-3 and 10-11, 4-5 and 12-13, 6-7 and 14-15.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i rg_low = _mm256_unpacklo_epi16(r, g);
    const __m256i rg_high = _mm256_unpackhi_epi16(r, g);
    const __m256i b_low = _mm256_unpacklo_epi16(b, zero);
    const __m256i b_high = _mm256_unpackhi_epi16(b, zero);
    const __m256i p0 = _mm256_unpacklo_epi32(rg_low, b_low);
    const __m256i p2 = _mm256_unpackhi_epi32(rg_low, b_low);
    const __m256i p4 = _mm256_unpacklo_epi32(rg_high, b_high);
    const __m256i p6 = _mm256_unpackhi_epi32(rg_high, b_high);
    auto* out = reinterpret_cast<__m256i*>(c.out + j - kAhdMargin);
    _mm256_storeu_si256(out, _mm256_permute2x128_si256(p0, p2, 0x20));
    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(p4, p6, 0x20));
    _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(p0, p2, 0x31));
    _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(p4, p6, 0x31));
}

// choice_lanes in runs of sixteen (end - begin at least 16).
TERVIX_AHD_EIGHT_ROW void choice_runs(const ChoiceRow& c, std::uint64_t begin, std::uint64_t end) {
    std::uint64_t j = begin;
    for (; j + 16 <= end; j += 16) choice_run(c, j);
    if (j < end) choice_run(c, end - 16);
}

// Per output pixel the candidate whose 3 x 3 homogeneity sum is larger, the truncated mean of
// both on a tie; rows go to the sink as they are done.
template <int kLanes>
TERVIX_AHD_INLINE void tile_choose(const TileWork& t, const PixelRowSink& sink, TileOrigin origin) {
    const std::uint64_t n = t.n;
    const std::uint64_t m = t.m;
    AhdTileScratch& s = t.s;
    std::uint8_t* __restrict sum_h = s.column_sum.data();
    std::uint8_t* __restrict sum_v = sum_h + kAhdStride;
    for (std::uint64_t i = kAhdMargin; i < n + kAhdMargin; ++i) {
        const std::uint64_t at = i * kAhdStride;
        const std::uint8_t* __restrict hh = s.homo_h.data() + at;
        const std::uint8_t* __restrict hv = s.homo_v.data() + at;
#pragma GCC ivdep
        for (std::uint64_t j = kAhdMargin - 1; j < m + kAhdMargin + 1; ++j) {
            sum_h[j] = static_cast<std::uint8_t>(hh[j - kAhdStride] + hh[j] + hh[j + kAhdStride]);
            sum_v[j] = static_cast<std::uint8_t>(hv[j - kAhdStride] + hv[j] + hv[j + kAhdStride]);
        }
        const std::uint16_t* __restrict rh = s.red_h.data() + at;
        const std::uint16_t* __restrict rv = s.red_v.data() + at;
        const std::uint16_t* __restrict gh = s.green_h.data() + at;
        const std::uint16_t* __restrict gv = s.green_v.data() + at;
        const std::uint16_t* __restrict bh = s.blue_h.data() + at;
        const std::uint16_t* __restrict bv = s.blue_v.data() + at;
        PackedRgb* __restrict out = s.row.data();
        if (kLanes == 8 && m >= 16) {
            choice_runs({sum_h, sum_v, rh, rv, gh, gv, bh, bv, out}, kAhdMargin, m + kAhdMargin);
        } else if constexpr (kLanes == 16) {
            choice_lanes({sum_h, sum_v, rh, rv, gh, gv, bh, bv, out}, kAhdMargin, m + kAhdMargin);
        } else {
#pragma GCC ivdep
            for (std::uint64_t j = kAhdMargin; j < m + kAhdMargin; ++j) {
                const std::uint32_t sh = sum_h[j - 1] + sum_h[j] + sum_h[j + 1];
                const std::uint32_t sv = sum_v[j - 1] + sum_v[j] + sum_v[j + 1];
                // All ones where the sums tie, where the column candidate wins, else zero.
                const std::uint32_t tie = 0U - static_cast<std::uint32_t>(sh == sv);
                const std::uint32_t column = 0U - static_cast<std::uint32_t>(sv > sh);
                const auto pick = [tie, column](std::uint32_t a, std::uint32_t b) {
                    const std::uint32_t one = (b & column) | (a & ~column);
                    return (((a + b) >> 1) & tie) | (one & ~tie);
                };
                out[j - kAhdMargin] =
                    pack_rgb(pick(rh[j], rv[j]), pick(gh[j], gv[j]), pick(bh[j], bv[j]));
            }
        }
        sink(origin.row0 + i - kAhdMargin, origin.col0, std::span<const PackedRgb>(s.row).first(m));
    }
}

template <int kLanes>
TERVIX_AHD_INLINE void run_tile(const TileWork& t, const PixelRowSink& sink, TileOrigin origin) {
    tile_greens<kLanes>(t);
    tile_candidates<kLanes>(t, t.s.green_h.data(), t.s.red_h.data(), t.s.blue_h.data(),
                            t.s.lab_h.data());
    tile_candidates<kLanes>(t, t.s.green_v.data(), t.s.red_v.data(), t.s.blue_v.data(),
                            t.s.lab_v.data());
    tile_homogeneity<kLanes>(t);
    tile_choose<kLanes>(t, sink, origin);
}

// The same passes for processors with AVX2, in their eight-lane forms where a tile row is long
// enough (the results do not depend on the instruction set: integer arithmetic, and float
// arithmetic without contraction).
__attribute__((target("avx2"), flatten)) void run_tile_avx2(const TileWork& t,
                                                            const PixelRowSink& sink,
                                                            TileOrigin origin) {
    run_tile<8>(t, sink, origin);
}

// And for processors with AVX-512 (F, VL, BW, DQ): the same operations sixteen lanes wide.
__attribute__((target("avx2,avx512f,avx512vl,avx512bw,avx512dq"), flatten)) void run_tile_avx512(
    const TileWork& t, const PixelRowSink& sink, TileOrigin origin) {
    run_tile<16>(t, sink, origin);
}

__attribute__((flatten)) void run_tile_baseline(const TileWork& t, const PixelRowSink& sink,
                                                TileOrigin origin) {
    run_tile<1>(t, sink, origin);
}

#undef TERVIX_AHD_INLINE
#undef TERVIX_AHD_WIDE
#undef TERVIX_AHD_WIDE_ROW
#undef TERVIX_AHD_EIGHT
#undef TERVIX_AHD_EIGHT_ROW
#undef TERVIX_AHD_ALL_LANES

}  // namespace

std::vector<TileOrigin> ahd_tiles(std::uint64_t width, std::uint64_t height) {
    return demosaic_tiles(width, height, kAhdBorder);
}

AhdTileScratch::AhdTileScratch()
    : green_h(kAhdCells),
      green_v(kAhdCells),
      red_h(kAhdCells),
      red_v(kAhdCells),
      blue_h(kAhdCells),
      blue_v(kAhdCells),
      lab_h(kAhdCells * 3),
      lab_v(kAhdCells * 3),
      homo_h(kAhdCells),
      homo_v(kAhdCells),
      index(kAhdStride * 3),
      cube(kAhdStride * 3),
      distances(kAhdStride * 12),
      column_sum(kAhdStride * 2),
      masks(kAhdStride * 2 * kMaskPlanes),
      row(kAhdTile) {}

PackedRgb interpolate_border_pixel(const MosaicView& view, std::uint64_t r, std::uint64_t c) {
    const std::uint64_t w = view.width;
    const std::uint64_t h = view.height;
    const std::span<const std::uint16_t> s = checked_mosaic(view.samples, w, h);
    checked_index(r, h);
    checked_index(c, w);
    std::array<std::uint32_t, 3> sum{};
    std::array<std::uint32_t, 3> count{};
    for (std::uint64_t y = r == 0 ? 0 : r - 1; y < std::min(h, r + 2); ++y) {
        for (std::uint64_t x = c == 0 ? 0 : c - 1; x < std::min(w, c + 2); ++x) {
            const std::uint8_t k = checked_color(view.cfa[(y & 1) * 2 + (x & 1)]);
            sum[k] += s[y * w + x];
            ++count[k];
        }
    }
    const std::uint8_t own = checked_color(view.cfa[(r & 1) * 2 + (c & 1)]);
    std::array<std::uint32_t, 3> out{};
    for (std::size_t k = 0; k < 3; ++k) out[k] = count[k] == 0 ? 0 : sum[k] / count[k];
    out[own] = s[r * w + c];
    return pack_rgb(out[0], out[1], out[2]);
}

std::expected<void, RawdecError> demosaic_ahd(CancelFlag cancel, const MosaicView& view,
                                              const LabSetup& lab, const PixelRowSink& sink,
                                              AhdTileScratch& s, TileOrigin origin,
                                              AhdKernel kernel) {
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    const std::uint64_t w = view.width;
    const std::uint64_t h = view.height;
    // The tile's reads reach 5 pixels past its output on every side: the origin must leave the
    // border band, and the Lab table must hold every index.
    checked_index(kSmallFrame, std::min(w, h));
    checked_index(origin.row0, h - kAhdBorder);
    checked_index(origin.col0, w - kAhdBorder);
    checked_index(kAhdBorder - 1, std::min(origin.row0, origin.col0));
    checked_index(kAhdMaxSample, lab.table.size());
    const TileFrame f{checked_mosaic(view.samples, w, h).data(), w, checked_cfa(view)};
    const std::uint64_t n = std::min(kAhdTile, h - kAhdBorder - origin.row0);
    const std::uint64_t m = std::min(kAhdTile, w - kAhdBorder - origin.col0);
    const std::uint64_t r0 = origin.row0 - kAhdMargin;
    const std::uint64_t c0 = origin.col0 - kAhdMargin;

    fill_masks(f, r0, c0, s);
    const TileWork work{f, lab, r0, c0, n, m, s};
    if (kernel == AhdKernel::Best && base::cpu_has_avx512_lanes()) {
        run_tile_avx512(work, sink, origin);
    } else if (kernel != AhdKernel::Baseline && base::cpu_has_avx2()) {
        run_tile_avx2(work, sink, origin);
    } else {
        run_tile_baseline(work, sink, origin);
    }
    return {};
}

std::expected<void, RawdecError> demosaic_bayer_ahd(CancelFlag cancel, const MosaicView& view,
                                                    const LabSetup& lab, const PixelRowSink& sink,
                                                    AhdKernel kernel) {
    checked_mosaic(view.samples, view.width, view.height);
    return demosaic_driver::run<AhdTileScratch>(
        view.width, view.height, kAhdBorder, demosaic_driver::SmallFrame::CallingThread, sink,
        [&](std::uint64_t r, std::uint64_t c) { return interpolate_border_pixel(view, r, c); },
        [&](AhdTileScratch& scratch, TileOrigin origin) {
            return demosaic_ahd(cancel, view, lab, sink, scratch, origin, kernel);
        });
}

std::expected<void, RawdecError> demosaic_superccd(CancelFlag cancel, const MosaicView& view,
                                                   const LabSetup& lab,
                                                   const SuperCcdStore& store) {
    checked_mosaic(view.samples, view.width, view.height);
    if (view.width != 0 && view.height != 0) {
        checked_index(view.width * view.height * 3 - 1, store.output.size());
    }
    struct Context {
        const SuperCcdStore& store;
        std::uint64_t width;
        bool blend;
    } context{store, view.width, store.highlight_mode == kHighlightBlend};
    const PixelRowSink sink{
        &context,
        [](void* ctx, std::uint64_t row, std::uint64_t col, std::span<const PackedRgb> px) {
            const auto& c = *static_cast<const Context*>(ctx);
            std::uint16_t* out = c.store.output.data() + (row * c.width + col) * 3;
            for (const PackedRgb pixel : px) {
                const PackedRgb v =
                    c.blend ? blend_highlight_pixel(pixel, c.store.clip_level) : pixel;
                for (int ch = 0; ch < 3; ++ch) *out++ = packed_channel(v, ch);
            }
        }};
    return demosaic_bayer_ahd(cancel, view, lab, sink);
}

}  // namespace tervix::rawdec
