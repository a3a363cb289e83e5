#include "vision/depth_refine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "base/cpu.h"
#include "base/pages.h"
#include "vision/runner.h"

namespace tervix::vision {

namespace {

constexpr std::size_t kRefinePixelsPerTask = 16384;

template <class Body>
void pixels_in_parallel(std::size_t count, const Body& body) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, kRefinePixelsPerTask),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i < r.end(); ++i) body(i);
                      });
}

float decode_srgb(float v) {
    const float c = std::clamp(v / 255.0f, 0.0f, 1.0f);
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// decode_srgb of the 256 whole display values, which most guides hold.
struct DecodeTable {
    float values[256];
    DecodeTable() {
        for (int i = 0; i < 256; ++i) values[i] = decode_srgb(static_cast<float>(i));
    }
};

float decode_display(float v, const DecodeTable& table) {
    if (v >= 0.0f && v <= 255.0f) {
        const auto whole = static_cast<int>(v);
        if (static_cast<float>(whole) == v) return table.values[whole];
    }
    return decode_srgb(v);
}

// The cube root of x to within one unit in the last place: an exponent third as the first guess,
// then two Halley steps in double precision; tiny, negative and non-finite values go to cbrt.
float cube_root(float x) {
    if (!(x > 1e-30f) || !std::isfinite(x)) return std::cbrt(x);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    bits = bits / 3 + 709921077u;
    float guess = 0;
    std::memcpy(&guess, &bits, sizeof guess);
    double y = guess;
    const double v = x;
    for (int i = 0; i < 2; ++i) {
        const double cube = y * y * y;
        y *= (cube + 2.0 * v) / (2.0 * cube + v);
    }
    return static_cast<float>(y);
}

// The two matrices of OKLab around the cube roots: linear red, green and blue to the cone
// responses, and their cube roots to the guide's L, 2 a, 2 b.
[[gnu::always_inline]] inline void cone_responses(float lr, float lg, float lb, float& l,
                                                  float& m, float& s) {
    l = 0.4122214708f * lr + 0.5363325363f * lg + 0.0514459929f * lb;
    m = 0.2119034982f * lr + 0.6806995451f * lg + 0.1073969566f * lb;
    s = 0.0883024619f * lr + 0.2817188376f * lg + 0.6299787005f * lb;
}

[[gnu::always_inline]] inline void guide_channels(float l, float m, float s, float& c0, float& c1,
                                                  float& c2) {
    c0 = 0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s;
    c1 = 2.0f * (1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s);
    c2 = 2.0f * (0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s);
}

// The rows of models are solved four pixels at a time in vectors of the compiler's own (two
// registers each without AVX2); the same code solves one pixel in plain doubles and floats.
using Double4 = double __attribute__((vector_size(32)));
using Float4 = float __attribute__((vector_size(16)));

[[gnu::always_inline]] inline float narrow(double v) { return static_cast<float>(v); }
[[gnu::always_inline]] inline Float4 narrow(const Double4& v) {
    return __builtin_convertvector(v, Float4);
}

// smoothstep of x clamped to 0..1 (NaN stays NaN), written as selects so that it vectorises.
template <class F>
[[gnu::always_inline]] inline F smooth(F x) {
    const F zero{};
    const F one = zero + 1.0f;
    x = x < zero ? zero : x;
    x = x > one ? one : x;
    return x * x * (3.0f - 2.0f * x);
}

// ---- box means of several quantities in one streaming pass ----
//
// The rows are cut into bands, one task each. A band keeps, for every column and quantity, the
// double sum over the rows of the current row's window; moving down a row adds the row entering
// the window and takes off the one leaving it. Each row of column sums is then summed along the
// row with a running window, so every mean costs the same whatever the radius. Quantities are
// interleaved in the sums (column x, quantity k at x K + k) so that both steps run over
// contiguous memory. `values(y, row)` writes the K quantities of every column of row y the same
// way; `use(y, means)` receives the K means of row y as K rows of the plane's width, one after
// the other (the window clipped to the plane: fewer samples at the edges).

template <int K>
struct BandScratch {
    std::unique_ptr<double[]> columns;
    std::unique_ptr<float[]> entering;
    std::unique_ptr<float[]> leaving;
    std::unique_ptr<float[]> means;
    // The row sums run over the column sums in whole vectors of four; the last reads up to three
    // values past the last column's, which are kept at zero.
    static constexpr std::size_t kLanes = (K + 3) / 4;
    explicit BandScratch(std::size_t width)
        : columns(new double[width * K + 4]),
          entering(new float[width * K]),
          leaving(new float[width * K]),
          means(new float[width * K]) {}
};

// What every band of one pass shares.
struct BoxPass {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t r = 0;
    std::uint32_t band = 0;
    const double* inverse = nullptr;  // 1 / count for every count a window can hold
};

// The rows y0 .. y1 of one band (see above).
template <int K, class Values, class Use>
[[gnu::always_inline]] inline void box_band(const BoxPass& pass, std::uint32_t y0,
                                            std::uint32_t y1, const Values& values,
                                            const Use& use) {
    const std::size_t w = pass.width;
    const std::uint32_t width = pass.width;
    const std::uint32_t height = pass.height;
    const std::uint32_t r = pass.r;
    const double* inverse = pass.inverse;
    BandScratch<K> s(w);
    double* __restrict col = s.columns.get();
    std::fill(col, col + w * K + 4, 0.0);
    const std::uint32_t first = y0 > r ? y0 - r : 0;
    const auto last =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{y0} + r, height - 1));
    for (std::uint32_t y = first; y <= last; ++y) {
        values(y, s.entering.get());
        const float* __restrict in = s.entering.get();
        for (std::size_t i = 0; i < w * K; ++i) col[i] += in[i];
    }
    for (std::uint32_t y = y0; y < y1; ++y) {
        if (y > y0) {
            const bool leaves = y > r;
            const bool enters = std::uint64_t{y} + r < height;
            if (leaves) values(y - r - 1, s.leaving.get());
            if (enters) values(y + r, s.entering.get());
            const float* __restrict out = s.leaving.get();
            const float* __restrict in = s.entering.get();
            if (leaves && enters) {
                for (std::size_t i = 0; i < w * K; ++i) col[i] += double{in[i]} - double{out[i]};
            } else if (enters) {
                for (std::size_t i = 0; i < w * K; ++i) col[i] += in[i];
            } else if (leaves) {
                for (std::size_t i = 0; i < w * K; ++i) col[i] -= out[i];
            }
        }
        const std::uint32_t top = y > r ? y - r : 0;
        const auto bottom =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{y} + r, height - 1));
        const double rows_inverse = inverse[bottom - top + 1];
        float* __restrict mean = s.means.get();
        // Lane k of the sums is quantity k; the lanes past K hold whatever the loads bring.
        constexpr std::size_t lanes = BandScratch<K>::kLanes;
        Double4 sum[lanes] = {};
        const auto add = [&](std::uint32_t x) {
            for (std::size_t j = 0; j < lanes; ++j) {
                Double4 v;
                std::memcpy(&v, col + std::size_t{x} * K + 4 * j, sizeof v);
                sum[j] += v;
            }
        };
        const auto take = [&](std::uint32_t x) {
            for (std::size_t j = 0; j < lanes; ++j) {
                Double4 v;
                std::memcpy(&v, col + std::size_t{x} * K + 4 * j, sizeof v);
                sum[j] -= v;
            }
        };
        const std::uint32_t reach = std::min(r, width - 1);
        for (std::uint32_t x = 0; x <= reach; ++x) add(x);
        std::uint32_t count = reach + 1;
        for (std::uint32_t x = 0; x < width; ++x) {
            if (x > 0) {
                if (x > r) {
                    take(x - r - 1);
                    --count;
                }
                if (std::uint64_t{x} + r < width) {
                    add(x + r);
                    ++count;
                }
            }
            const double scale = inverse[count] * rows_inverse;
            for (std::size_t j = 0; j < lanes; ++j) {
                const Float4 scaled = narrow(sum[j] * scale);
                for (std::size_t l = 0; l < 4 && 4 * j + l < K; ++l)
                    mean[(4 * j + l) * w + x] = scaled[l];
            }
        }
        use(y, static_cast<const float*>(mean));
    }
}

// The same band compiled for processors with AVX2 (the same arithmetic, wider registers; no
// fused multiply-adds, so the floats do not change) and for any x86-64.
template <int K, class Values, class Use>
__attribute__((target("avx2"), flatten)) void box_band_avx2(const BoxPass& pass, std::uint32_t y0,
                                                            std::uint32_t y1, const Values& values,
                                                            const Use& use) {
    box_band<K>(pass, y0, y1, values, use);
}

template <int K, class Values, class Use>
__attribute__((flatten)) void box_band_portable(const BoxPass& pass, std::uint32_t y0,
                                                std::uint32_t y1, const Values& values,
                                                const Use& use) {
    box_band<K>(pass, y0, y1, values, use);
}

bool has_avx2() {
    const bool avx2 = base::cpu_has_avx2();
#ifdef TERVIX_TEST_SWITCHES
    // Test builds run the passes built for any x86-64 when this is set, to compare the two.
    if (std::getenv("TERVIX_TEST_PORTABLE_PASSES") != nullptr) return false;
#endif
    return avx2;
}

template <int K, class Values, class Use>
void streamed_box_means(std::uint32_t width, std::uint32_t height, std::uint32_t r,
                        const Values& values, const Use& use) {
    if (width == 0 || height == 0) return;
    const std::uint32_t most = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{2} * r + 1, std::max(width, height)));
    std::vector<double> inverse(std::size_t{most} + 1, 0.0);
    for (std::size_t k = 1; k < inverse.size(); ++k) inverse[k] = 1.0 / static_cast<double>(k);
    BoxPass pass{width, height, r, 0, inverse.data()};
    // A band starts by summing its first window; bands several windows tall keep that share low.
    pass.band = std::min(height, std::max<std::uint32_t>(
                                     64, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                             std::uint64_t{4} * r + 4, height))));
    const std::uint32_t bands = (height + pass.band - 1) / pass.band;
    const bool avx2 = has_avx2();
    tbb::parallel_for(std::uint32_t{0}, bands, [&](std::uint32_t b) {
        const std::uint32_t y0 = b * pass.band;
        const std::uint32_t y1 = std::min(height, y0 + pass.band);
        if (avx2) {
            box_band_avx2<K>(pass, y0, y1, values, use);
        } else {
            box_band_portable<K>(pass, y0, y1, values, use);
        }
    });
}

// One model of the local means in the passes' order: mean(I0), mean(I1), mean(I2), the six second
// moments (I0 I0, I0 I1, I0 I2, I1 I1, I1 I2, I2 I2), mean(p), mean(I0 p), mean(I1 p), mean(I2 p),
// mean(p p); D is double or Double4, F float or Float4. The covariance is solved by its adjugate,
// with one division taken unconditionally and then selected (a singular matrix gives zero slopes),
// so that a row of models vectorises.
template <class F>
struct Model {
    F a0s, a1s, a2s, bs, s;
};

template <class D, class F>
[[gnu::always_inline]] inline Model<F> solve_model(const D (&q)[14], double eps) {
    const D mu0 = q[0], mu1 = q[1], mu2 = q[2];
    const D mp = q[9], mpp = q[13];
    const D s00 = q[3] - mu0 * mu0 + eps;
    const D s01 = q[4] - mu0 * mu1;
    const D s02 = q[5] - mu0 * mu2;
    const D s11 = q[6] - mu1 * mu1 + eps;
    const D s12 = q[7] - mu1 * mu2;
    const D s22 = q[8] - mu2 * mu2 + eps;
    const D cov0 = q[10] - mu0 * mp;
    const D cov1 = q[11] - mu1 * mp;
    const D cov2 = q[12] - mu2 * mp;
    // Cofactors of the symmetric matrix.
    const D c00 = s11 * s22 - s12 * s12;
    const D c01 = s02 * s12 - s01 * s22;
    const D c02 = s01 * s12 - s02 * s11;
    const D c11 = s00 * s22 - s02 * s02;
    const D c12 = s01 * s02 - s00 * s12;
    const D c22 = s00 * s11 - s01 * s01;
    const D det = s00 * c00 + s01 * c01 + s02 * c02;
    const D zero{};
    const D one = zero + 1.0;
    const D magnitude = det < zero ? -det : det;
    const auto solvable = magnitude > 1e-20;
    const D reciprocal = one / (solvable ? det : one);
    const D inv = solvable ? reciprocal : zero;
    const D a0 = (c00 * cov0 + c01 * cov1 + c02 * cov2) * inv;
    const D a1 = (c01 * cov0 + c11 * cov1 + c12 * cov2) * inv;
    const D a2 = (c02 * cov0 + c12 * cov1 + c22 * cov2) * inv;
    const D b = mp - a0 * mu0 - a1 * mu1 - a2 * mu2;
    const D spread = mpp - mp * mp;
    const D var = spread > zero ? spread : zero;
    const D explained = a0 * cov0 + a1 * cov1 + a2 * cov2;
    const D unexplained = var - explained;
    const D residual = unexplained > zero ? unexplained : zero;
    const D floor = zero + 1e-9;
    D share = explained / (var > floor ? var : floor);
    share = share < zero ? zero : share;
    share = share > one ? one : share;
    const F fraction = narrow(share);
    const F u = smooth(narrow((residual - 0.001) * 200.0));
    const F t = smooth((fraction - 0.1f) * 2.5f);
    const F s = 1.0f - u * (1.0f - t);
    return {narrow(a0) * s, narrow(a1) * s, narrow(a2) * s, narrow(b) * s, s};
}

// depth_guided_coefficients over plain arrays.
[[gnu::always_inline]] inline GuidedCoefficients guided_coefficients(const float* mu,
                                                                     const float* mij, float mp,
                                                                     const float* mip, float mpp,
                                                                     float eps) {
    const double q[14] = {mu[0],  mu[1],  mu[2],  mij[0], mij[1], mij[2], mij[3],
                          mij[4], mij[5], mp,     mip[0], mip[1], mip[2], mpp};
    const Model<float> m = solve_model<double, float>(q, eps);
    return {m.a0s, m.a1s, m.a2s, m.bs, m.s};
}

// The models of pixels x .. x + 3 of a row whose 14 means are rows of `w` values at `m`, stored
// in the records' rows.
[[gnu::always_inline]] inline void guided_coefficients4(const float* m, std::size_t w,
                                                        std::size_t x, float eps, float* r0,
                                                        float* r1, float* r2, float* r3,
                                                        float* r4) {
    Double4 q[14];
    for (std::size_t k = 0; k < 14; ++k) {
        Float4 v;
        std::memcpy(&v, m + k * w + x, sizeof v);
        q[k] = __builtin_convertvector(v, Double4);
    }
    const Model<Float4> model = solve_model<Double4, Float4>(q, eps);
    const auto store = [&](float* out, Float4 v) { std::memcpy(out + x, &v, sizeof v); };
    store(r0, model.a0s);
    store(r1, model.a1s);
    store(r2, model.a2s);
    store(r3, model.bs);
    store(r4, model.s);
}

// A full-size working plane whose values are left unset: every pass writes all of its pixels
// before any is read, from the pool's tasks, so its pages are faulted in by those tasks instead of
// being cleared first on one thread.
// Planes of a photograph's size ask for huge pages: a few hundred faults each instead of tens of
// thousands.
struct FreePlane {
    void operator()(float* p) const { std::free(p); }
};

struct Plane {
    static constexpr std::size_t kHugePage = base::kHugePageBytes;
    std::unique_ptr<float[], FreePlane> values;
    float* p = nullptr;
    explicit Plane(std::size_t n) {
        const std::size_t bytes = std::max<std::size_t>(n, 1) * sizeof(float);
        const std::size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* block = bytes >= kHugePage ? std::aligned_alloc(kHugePage, whole)
                                         : std::malloc(bytes);
        if (block == nullptr) throw std::bad_alloc();
        if (bytes >= kHugePage) base::advise_huge_pages(block, whole);
        values.reset(static_cast<float*>(block));
        p = values.get();
    }
    float* data() { return p; }
    const float* data() const { return p; }
    float& operator[](std::size_t i) { return p[i]; }
    float operator[](std::size_t i) const { return p[i]; }
};

// The guide's three planes.
struct Guide {
    Plane c0, c1, c2;
    explicit Guide(std::size_t n) : c0(n), c1(n), c2(n) {}
};

// The per-pixel records of one guided filter: a0 s, a1 s, a2 s, b s, s.
struct Records {
    Plane planes[5];
    explicit Records(std::size_t n) : planes{Plane(n), Plane(n), Plane(n), Plane(n), Plane(n)} {}
};

// The guide of pixels begin .. end, in blocks: the display values decoded (by the table where
// they are whole), then the cube roots and the last matrix over whole blocks, which vectorise.
[[gnu::always_inline]] inline void guide_span(const float* photo, std::size_t begin,
                                              std::size_t end, const DecodeTable& table,
                                              Guide& guide) {
    constexpr std::size_t kBlock = 256;
    float l[kBlock], m[kBlock], s[kBlock];
    for (std::size_t start = begin; start < end; start += kBlock) {
        const std::size_t count = std::min(kBlock, end - start);
        for (std::size_t j = 0; j < count; ++j) {
            const float* px = photo + 3 * (start + j);
            cone_responses(decode_display(px[0], table), decode_display(px[1], table),
                           decode_display(px[2], table), l[j], m[j], s[j]);
        }
        for (std::size_t j = 0; j < count; ++j) {
            l[j] = cube_root(l[j]);
            m[j] = cube_root(m[j]);
            s[j] = cube_root(s[j]);
        }
        float* c0 = guide.c0.data() + start;
        float* c1 = guide.c1.data() + start;
        float* c2 = guide.c2.data() + start;
        for (std::size_t j = 0; j < count; ++j)
            guide_channels(l[j], m[j], s[j], c0[j], c1[j], c2[j]);
    }
}

__attribute__((target("avx2"), flatten)) void guide_span_avx2(const float* photo,
                                                               std::size_t begin, std::size_t end,
                                                               const DecodeTable& table,
                                                               Guide& guide) {
    guide_span(photo, begin, end, table, guide);
}

__attribute__((flatten)) void guide_span_portable(const float* photo, std::size_t begin,
                                                  std::size_t end, const DecodeTable& table,
                                                  Guide& guide) {
    guide_span(photo, begin, end, table, guide);
}

// The first pass of a guided filter of p: the local models' records of every pixel.
void guided_records(std::span<const float> p, const Guide& g, std::uint32_t width,
                    std::uint32_t height, std::uint32_t r, float eps, Records& records) {
    const float* g0 = g.c0.data();
    const float* g1 = g.c1.data();
    const float* g2 = g.c2.data();
    const float* pp = p.data();
    const std::size_t w = width;
    streamed_box_means<14>(
        width, height, r,
        [&](std::uint32_t y, float* out) {
            const std::size_t row = std::size_t{y} * w;
            for (std::size_t x = 0; x < w; ++x) {
                const float i0 = g0[row + x], i1 = g1[row + x], i2 = g2[row + x];
                const float v = pp[row + x];
                float* o = out + x * 14;
                o[0] = i0;
                o[1] = i1;
                o[2] = i2;
                o[3] = i0 * i0;
                o[4] = i0 * i1;
                o[5] = i0 * i2;
                o[6] = i1 * i1;
                o[7] = i1 * i2;
                o[8] = i2 * i2;
                o[9] = v;
                o[10] = i0 * v;
                o[11] = i1 * v;
                o[12] = i2 * v;
                o[13] = v * v;
            }
        },
        [&](std::uint32_t y, const float* means) {
            const std::size_t row = std::size_t{y} * w;
            float* __restrict r0 = records.planes[0].data() + row;
            float* __restrict r1 = records.planes[1].data() + row;
            float* __restrict r2 = records.planes[2].data() + row;
            float* __restrict r3 = records.planes[3].data() + row;
            float* __restrict r4 = records.planes[4].data() + row;
            const float* m = means;
            std::size_t x = 0;
            for (; x + 4 <= w; x += 4) guided_coefficients4(m, w, x, eps, r0, r1, r2, r3, r4);
            for (; x < w; ++x) {
                const float mu[3] = {m[x], m[w + x], m[2 * w + x]};
                const float mij[6] = {m[3 * w + x], m[4 * w + x], m[5 * w + x],
                                      m[6 * w + x], m[7 * w + x], m[8 * w + x]};
                const float mip[3] = {m[10 * w + x], m[11 * w + x], m[12 * w + x]};
                const GuidedCoefficients c =
                    guided_coefficients(mu, mij, m[9 * w + x], mip, m[13 * w + x], eps);
                r0[x] = c.a0s;
                r1[x] = c.a1s;
                r2[x] = c.a2s;
                r3[x] = c.bs;
                r4[x] = c.s;
            }
        });
}

// The second pass: the records' means at every pixel, handed to `use(i, q, confidence)` with the
// filtered value q (p itself where the models' confidence is below 1e-4).
template <class Use>
void guided_output(std::span<const float> p, const Guide& g, std::uint32_t width,
                   std::uint32_t height, std::uint32_t r, const Records& records, const Use& use) {
    const std::size_t w = width;
    streamed_box_means<5>(
        width, height, r,
        [&](std::uint32_t y, float* out) {
            const std::size_t row = std::size_t{y} * w;
            for (std::size_t x = 0; x < w; ++x)
                for (int k = 0; k < 5; ++k) out[x * 5 + k] = records.planes[k][row + x];
        },
        [&](std::uint32_t y, const float* means) {
            const std::size_t row = std::size_t{y} * w;
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t i = row + x;
                const float ms = means[4 * w + x];
                const float q = ms < 1e-4f ? p[i]
                                           : (means[x] * g.c0[i] + means[w + x] * g.c1[i] +
                                              means[2 * w + x] * g.c2[i] + means[3 * w + x]) /
                                                 ms;
                use(i, q, ms);
            }
        });
}

}  // namespace

std::array<float, 3> oklab_guide_value(float r, float g, float b) {
    float l = 0, m = 0, s = 0;
    cone_responses(decode_srgb(r), decode_srgb(g), decode_srgb(b), l, m, s);
    std::array<float, 3> out{};
    guide_channels(cube_root(l), cube_root(m), cube_root(s), out[0], out[1], out[2]);
    return out;
}

std::vector<float> box_mean(std::span<const float> plane, std::uint32_t width, std::uint32_t height,
                            std::uint32_t radius) {
    require(plane.size() == std::size_t{width} * height, kSinglePlaneExpected);
    std::vector<float> out(plane.size());
    const float* in = plane.data();
    const std::size_t w = width;
    streamed_box_means<1>(
        width, height, radius,
        [&](std::uint32_t y, float* row) { std::copy_n(in + std::size_t{y} * w, w, row); },
        [&](std::uint32_t y, const float* means) {
            std::copy_n(means, w, out.data() + std::size_t{y} * w);
        });
    return out;
}

GuidedCoefficients depth_guided_coefficients(const std::array<float, 3>& mu,
                                             const std::array<float, 6>& mij, float mp,
                                             const std::array<float, 3>& mip, float mpp,
                                             float eps) {
    return guided_coefficients(mu.data(), mij.data(), mp, mip.data(), mpp, eps);
}

std::vector<float> refine_depth_with_photo(std::span<const float> depth,
                                           std::span<const float> photo, std::uint32_t width,
                                           std::uint32_t height, float edges, float flatten) {
    const std::size_t n = std::size_t{width} * height;
    require(depth.size() == n, kSinglePlaneExpected);
    require(photo.size() == n * 3, kHwcRgbExpected);
    edges = std::clamp(std::isnan(edges) ? 0.0f : edges, 0.0f, 1.0f);
    flatten = std::clamp(std::isnan(flatten) ? 0.0f : flatten, 0.0f, 1.0f);
    std::vector<float> p(depth.begin(), depth.end());
    if ((edges <= 0.0f && flatten <= 0.0f) || n == 0) return p;

    Guide guide(n);
    static const DecodeTable table;
    const bool avx2 = has_avx2();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kRefinePixelsPerTask),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          if (avx2) {
                              guide_span_avx2(photo.data(), r.begin(), r.end(), table, guide);
                          } else {
                              guide_span_portable(photo.data(), r.begin(), r.end(), table, guide);
                          }
                      });
    Records records(n);
    const float short_side = static_cast<float>(std::min(width, height));
    if (flatten > 0.0f) {
        const auto r = std::max<std::uint32_t>(4, static_cast<std::uint32_t>(short_side * 0.02f));
        guided_records(p, guide, width, height, r, 0.004f, records);
        // Each pixel's update reads only its own value of p.
        guided_output(p, guide, width, height, r, records, [&](std::size_t i, float q, float ms) {
            p[i] = p[i] + (q - p[i]) * ms * flatten;
        });
    }
    if (edges > 0.0f) {
        const auto r = std::max<std::uint32_t>(2, static_cast<std::uint32_t>(short_side * 0.006f));
        Plane q1(n), m1(n);
        guided_records(p, guide, width, height, r, 0.002f, records);
        guided_output(p, guide, width, height, r, records, [&](std::size_t i, float q, float ms) {
            q1[i] = q;
            m1[i] = ms;
        });
        guided_records({q1.data(), n}, guide, width, height, r, 0.002f, records);
        guided_output({q1.data(), n}, guide, width, height, r, records, [&](std::size_t i, float q, float) {
            p[i] = p[i] + (q - p[i]) * m1[i] * edges;
        });
    }
    pixels_in_parallel(n, [&](std::size_t i) { p[i] = std::clamp(p[i], 0.0f, 1.0f); });
    return p;
}

}  // namespace tervix::vision
