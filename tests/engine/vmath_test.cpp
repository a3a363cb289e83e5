// The lane functions against the C library: every float for exp2, log2, exp, log and cbrt (exp and
// cbrt in both forms, each pair against one library value per float), a dense grid plus the special
// values for pow; and the three ways to run them (one float, portable lanes, AVX2 lanes) giving the
// same bits. This binary is built optimised and without sanitizers (see CMakeLists.txt) so that
// the sweep over all 2^32 floats stays within seconds; the loops run on the engine's pool.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/parallel.h"
#include "engine/vmath.h"

namespace tervix::engine::test {
namespace {

using vmath::F4;
using vmath::F8;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The stated bound of pow_moderate against the C library (vmath.h).
constexpr std::int64_t kModerateBoundUlps = 2;

// Distance in representable floats; NaN against NaN is 0, NaN against a number is huge. Written
// without branches: the sweeps below take it for every float.
inline std::int64_t ulp_distance(float a, float b) {
    const auto ordered = [](float v) {
        const std::int64_t bits = std::bit_cast<std::int32_t>(v);
        return bits < 0 ? std::int64_t{INT32_MIN} - bits : bits;
    };
    const std::int64_t d = ordered(a) - ordered(b);
    const bool nan_a = a != a, nan_b = b != b;
    return nan_a | nan_b ? (nan_a & nan_b ? 0 : 1ll << 40) : (d < 0 ? -d : d);
}

// The first of eight lanes whose distance is the largest, when that is above `worst`; else -1.
[[gnu::always_inline]] inline int first_lane_above(const std::int64_t* d, std::int64_t worst) {
    std::int64_t most = 0;
    for (int k = 0; k < 8; ++k) most = d[k] > most ? d[k] : most;
    if (most <= worst) return -1;
    for (int k = 0; k < 8; ++k)
        if (d[k] == most) return k;
    return -1;
}

bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

enum class Fn { Exp2, Log2, Exp, ExpSingle, Log, Cbrt, CbrtSingle };

template <class F>
[[gnu::always_inline]] inline F apply(Fn fn, F x) {
    switch (fn) {
        case Fn::Exp2:
            return vmath::exp2(x);
        case Fn::Log2:
            return vmath::log2(x);
        case Fn::Exp:
            return vmath::exp(x);
        case Fn::ExpSingle:
            return vmath::exp_single(x);
        case Fn::Cbrt:
            return vmath::cbrt(x);
        case Fn::CbrtSingle:
            return vmath::cbrt_single(x);
        default:
            return vmath::log(x);
    }
}

inline float library(Fn fn, float x) {
    switch (fn) {
        case Fn::Exp2:
            return std::exp2(x);
        case Fn::Log2:
            return std::log2(x);
        case Fn::Exp:
        case Fn::ExpSingle:
            return std::exp(x);
        case Fn::Cbrt:
        case Fn::CbrtSingle:
            return std::cbrt(x);
        default:
            return std::log(x);
    }
}

// Eight values through the portable lanes, in two groups of four.
__attribute__((flatten)) void lanes_portable(Fn fn, const float* in, float* out) {
    for (int h = 0; h < 8; h += 4) {
        F4 v;
        std::memcpy(&v, in + h, sizeof v);
        const F4 r = apply(fn, v);
        std::memcpy(out + h, &r, sizeof r);
    }
}
enum class PowFn { General, Moderate, Nonnegative };

template <class F>
[[gnu::always_inline]] inline F apply_pow(PowFn fn, F x, F y) {
    switch (fn) {
        case PowFn::General:
            return vmath::pow(x, y);
        case PowFn::Moderate:
            return vmath::pow_moderate(x, y);
        default:
            return vmath::pow_nonnegative(x, y);
    }
}
__attribute__((flatten)) void pow_portable(PowFn fn, const float* x, const float* y, float* out) {
    for (int h = 0; h < 8; h += 4) {
        F4 a, b;
        std::memcpy(&a, x + h, sizeof a);
        std::memcpy(&b, y + h, sizeof b);
        const F4 r = apply_pow(fn, a, b);
        std::memcpy(out + h, &r, sizeof r);
    }
}

struct Sweep {
    std::int64_t worst = 0;
    float worst_at = 0.0f;
    std::uint64_t lane_mismatches = 0;
    float mismatch_at = 0.0f;
};

// Eight floats through kFn on the chosen lane set against their library values `want`; every
// 61st block of eight also through the portable set and the one-float form, which must give the
// same bits.
template <Fn kFn, bool kAvx2>
[[gnu::always_inline]] inline void check_eight(const float* in, const float* want, bool cross,
                                               Sweep& s) {
    alignas(32) float out[8], other[8];
    if constexpr (kAvx2) {
        F8 v;
        std::memcpy(&v, in, sizeof v);
        const F8 r = apply(kFn, v);
        std::memcpy(out, &r, sizeof r);
    } else {
        lanes_portable(kFn, in, out);
    }
    std::int64_t d[8];
    for (int k = 0; k < 8; ++k) d[k] = ulp_distance(out[k], want[k]);
    if (const int k = first_lane_above(d, s.worst); k >= 0) {
        s.worst = d[k];
        s.worst_at = in[k];
    }
    if (!cross) return;
    lanes_portable(kFn, in, other);
    for (int k = 0; k < 8; ++k) {
        if (same_bits(other[k], out[k]) && same_bits(apply(kFn, in[k]), out[k])) continue;
        ++s.lane_mismatches;
        s.mismatch_at = in[k];
    }
}

constexpr std::uint64_t kSweepBlock = 1u << 16;  // floats per pool row
constexpr std::uint64_t kSweepRows = (std::uint64_t{1} << 32) / kSweepBlock;

// One pool row of the sweep: the library value of each float once, then each of kFns against it.
template <bool kAvx2, Fn kLibrary, Fn... kFns>
[[gnu::always_inline]] inline void sweep_row_body(std::uint64_t r, Sweep* per_fn) {
    alignas(32) float in[8], want[8];
    for (std::uint64_t i = 0; i < kSweepBlock; i += 8) {
        for (int k = 0; k < 8; ++k) {
            in[k] = std::bit_cast<float>(static_cast<std::uint32_t>(r * kSweepBlock + i + k));
            want[k] = library(kLibrary, in[k]);
        }
        const bool cross = (i / 8) % 61 == r % 61;
        int n = 0;
        (check_eight<kFns, kAvx2>(in, want, cross, per_fn[n++]), ...);
    }
}
template <Fn kLibrary, Fn... kFns>
__attribute__((target("avx2"))) void sweep_row_avx2(std::uint64_t r, Sweep* per_fn) {
    sweep_row_body<true, kLibrary, kFns...>(r, per_fn);
}
template <Fn kLibrary, Fn... kFns>
void sweep_row_portable(std::uint64_t r, Sweep* per_fn) {
    sweep_row_body<false, kLibrary, kFns...>(r, per_fn);
}

// Every float through each of kFns on the fastest lanes, against the library's kLibrary, whose
// value is taken once per float for all of them; one Sweep per function.
template <Fn kLibrary, Fn... kFns>
std::vector<Sweep> sweep_all_floats() {
    constexpr std::size_t kCount = sizeof...(kFns);
    std::vector<Sweep> per_row(kSweepRows * kCount);
    const bool avx2 = vmath::best_lane_set() == vmath::LaneSet::Avx2;
    parallel_rows(kSweepRows, [&](std::uint64_t r0, std::uint64_t r1) {
        for (std::uint64_t r = r0; r < r1; ++r) {
            Sweep* per_fn = per_row.data() + r * kCount;
            if (avx2)
                sweep_row_avx2<kLibrary, kFns...>(r, per_fn);
            else
                sweep_row_portable<kLibrary, kFns...>(r, per_fn);
        }
    });
    std::vector<Sweep> total(kCount);
    for (std::uint64_t r = 0; r < kSweepRows; ++r)
        for (std::size_t f = 0; f < kCount; ++f) {
            const Sweep& s = per_row[r * kCount + f];
            Sweep& t = total[f];
            if (s.worst > t.worst) {
                t.worst = s.worst;
                t.worst_at = s.worst_at;
            }
            if (s.lane_mismatches) t.mismatch_at = s.mismatch_at;
            t.lane_mismatches += s.lane_mismatches;
        }
    return total;
}

// The functions checked against one library function, each with its bound in ulp.
struct Checked {
    const char* name;
    std::int64_t bound_ulps;
};
struct OneArgCase {
    const char* name;
    std::vector<Sweep> (*sweep)();
    std::vector<Checked> checked;
};

void PrintTo(const OneArgCase& c, std::ostream* os) {
    *os << c.name;
}

class EveryFloat : public ::testing::TestWithParam<OneArgCase> {};

TEST_P(EveryFloat, WithinItsBoundOfTheLibraryAndSameOnEveryLaneSet) {
    const OneArgCase& c = GetParam();
    const std::vector<Sweep> sweeps = c.sweep();
    ASSERT_EQ(sweeps.size(), c.checked.size());
    for (std::size_t f = 0; f < sweeps.size(); ++f) {
        const Sweep& s = sweeps[f];
        const Checked& fn = c.checked[f];
        EXPECT_LE(s.worst, fn.bound_ulps) << fn.name << " worst at " << s.worst_at << " ("
                                          << std::bit_cast<std::uint32_t>(s.worst_at) << ")";
        EXPECT_EQ(s.lane_mismatches, 0u) << fn.name << " e.g. at " << s.mismatch_at;
        RecordProperty(std::string(fn.name) + "_worst_ulps", static_cast<int>(s.worst));
        std::printf("%s: at most %lld ulp from the library\n", fn.name,
                    static_cast<long long>(s.worst));
    }
}

// exp and exp_single share the library's exp, cbrt and cbrt_single its cbrt: one sweep each.
INSTANTIATE_TEST_SUITE_P(
    Vmath, EveryFloat,
    ::testing::Values(
        OneArgCase{"exp2", sweep_all_floats<Fn::Exp2, Fn::Exp2>, {{"exp2", 1}}},
        OneArgCase{"log2", sweep_all_floats<Fn::Log2, Fn::Log2>, {{"log2", 1}}},
        OneArgCase{"exp",
                   sweep_all_floats<Fn::Exp, Fn::Exp, Fn::ExpSingle>,
                   {{"exp", 1}, {"exp_single", 1}}},
        OneArgCase{"log", sweep_all_floats<Fn::Log, Fn::Log>, {{"log", 1}}},
        OneArgCase{"cbrt",
                   sweep_all_floats<Fn::Cbrt, Fn::Cbrt, Fn::CbrtSingle>,
                   {{"cbrt", 1}, {"cbrt_single", 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- pow ----

// One pair through the scalar form, both lane sets (in lane `lane` of eight) and the library.
struct PowCheck {
    std::int64_t worst = 0;
    float worst_x = 0.0f, worst_y = 0.0f;
    std::uint64_t lane_mismatches = 0;
};

// Zeros (with their sign), infinities and NaN must be the library's exactly; other results within
// the bound that the caller checks.
template <PowFn kFn, bool kAvx2>
[[gnu::always_inline]] inline void check_pow_eight(const float* x, const float* y, PowCheck& c,
                                                   bool both_sets) {
    alignas(32) float fast[8], other[8];
    if constexpr (kAvx2) {
        F8 a, b;
        std::memcpy(&a, x, sizeof a);
        std::memcpy(&b, y, sizeof b);
        const F8 r = apply_pow(kFn, a, b);
        std::memcpy(fast, &r, sizeof r);
    } else {
        pow_portable(kFn, x, y, fast);
    }
    std::int64_t d[8];
    for (int k = 0; k < 8; ++k) {
        const float want = std::pow(x[k], y[k]);
        const bool special = want == 0.0f || std::isinf(want) || std::isnan(want);
        d[k] = special && !same_bits(fast[k], want) ? 1ll << 40 : ulp_distance(fast[k], want);
    }
    if (const int k = first_lane_above(d, c.worst); k >= 0) {
        c.worst = d[k];
        c.worst_x = x[k];
        c.worst_y = y[k];
    }
    if (!both_sets) return;
    pow_portable(kFn, x, y, other);
    for (int k = 0; k < 8; ++k)
        if (!(same_bits(other[k], fast[k]) && same_bits(apply_pow(kFn, x[k], y[k]), fast[k])))
            ++c.lane_mismatches;
}
template <PowFn kFn>
__attribute__((target("avx2"))) void check_pow_avx2(const float* x, const float* y, PowCheck& c,
                                                    bool both_sets) {
    check_pow_eight<kFn, true>(x, y, c, both_sets);
}
template <PowFn kFn>
void check_pow_portable(const float* x, const float* y, PowCheck& c, bool both_sets) {
    check_pow_eight<kFn, false>(x, y, c, both_sets);
}
template <PowFn kFn>
void check_pow_block(const float* x, const float* y, PowCheck& c, bool both_sets) {
    if (vmath::best_lane_set() == vmath::LaneSet::Avx2)
        check_pow_avx2<kFn>(x, y, c, both_sets);
    else
        check_pow_portable<kFn>(x, y, c, both_sets);
}
void check_pow_block(PowFn fn, const float* x, const float* y, PowCheck& c, bool both_sets) {
    switch (fn) {
        case PowFn::General:
            return check_pow_block<PowFn::General>(x, y, c, both_sets);
        case PowFn::Moderate:
            return check_pow_block<PowFn::Moderate>(x, y, c, both_sets);
        default:
            return check_pow_block<PowFn::Nonnegative>(x, y, c, both_sets);
    }
}

// Exponents of the grid: the display encoding's pair, the contrast and gamma ranges the colour
// operations use, integers of both signs, and large ones where an error in the logarithm is
// amplified most.
const float kGridExponents[] = {
    0.41666666f, 2.4f,    1.0f / 2.2f, 2.2f,     1.7f,     0.5f,   -0.5f,  0.1f,
    10.0f,       0.5577f, 1.8025f,     0.25f,    3.0f,     5.1f,   0.85f,  1.0f,
    2.0f,        -1.0f,   -2.0f,       -3.0f,    7.0f,     0.999f, 1.001f, 33.3f,
    -33.3f,      100.0f,  -100.0f,     1000.0f,  -1000.0f, 1e-3f,  -1e-3f, 1e-6f,
    0.0625f,     12.5f,   -7.25f,      1.5f,     4.0f,     -4.0f,  65.0f,  -65.0f,
    127.0f,      -127.0f, 0.333333f,   3.14159f, 6.5f,     -0.75f, 19.0f,  -19.0f};

// One pool row of the grid below: floats [r kRow, (r + 1) kRow) of the count, against every
// exponent.
constexpr std::uint64_t kPowGridRow = 1u << 14;
template <PowFn kFn, bool kAvx2>
[[gnu::always_inline]] inline void pow_grid_row(std::span<const float> exponents,
                                                std::uint64_t step, std::uint64_t count,
                                                std::uint64_t r, PowCheck& c) {
    alignas(32) float x[8], y[8];
    for (float e : exponents) {
        for (int k = 0; k < 8; ++k) y[k] = e;
        for (std::uint64_t i = r * kPowGridRow; i < std::min(count, (r + 1) * kPowGridRow);
             i += 8) {
            for (int k = 0; k < 8; ++k)
                x[k] = std::bit_cast<float>(
                    static_cast<std::uint32_t>(std::min(i + k, count - 1) * step + r % step));
            check_pow_eight<kFn, kAvx2>(x, y, c, i % 97 == 0);
        }
    }
}
template <PowFn kFn>
__attribute__((target("avx2"))) void pow_grid_row_avx2(std::span<const float> exponents,
                                                       std::uint64_t step, std::uint64_t count,
                                                       std::uint64_t r, PowCheck& c) {
    pow_grid_row<kFn, true>(exponents, step, count, r, c);
}
template <PowFn kFn>
void pow_grid_row_portable(std::span<const float> exponents, std::uint64_t step,
                           std::uint64_t count, std::uint64_t r, PowCheck& c) {
    pow_grid_row<kFn, false>(exponents, step, count, r, c);
}

// Every step-th positive float (all binades, subnormals included; step 1 is every one) against
// every exponent.
template <PowFn kFn>
PowCheck sweep_pow_grid(std::span<const float> exponents, std::uint64_t step) {
    const std::uint64_t count = 0x7f800000u / step;
    const std::uint64_t rows = (count + kPowGridRow - 1) / kPowGridRow;
    std::vector<PowCheck> per_row(rows);
    const bool avx2 = vmath::best_lane_set() == vmath::LaneSet::Avx2;
    parallel_rows(rows, [&](std::uint64_t r0, std::uint64_t r1) {
        for (std::uint64_t r = r0; r < r1; ++r) {
            PowCheck c;
            if (avx2)
                pow_grid_row_avx2<kFn>(exponents, step, count, r, c);
            else
                pow_grid_row_portable<kFn>(exponents, step, count, r, c);
            per_row[r] = c;
        }
    });
    PowCheck total;
    for (const PowCheck& c : per_row) {
        if (c.worst > total.worst) total = {c.worst, c.worst_x, c.worst_y, total.lane_mismatches};
        total.lane_mismatches += c.lane_mismatches;
    }
    return total;
}

TEST(VmathPow, WithinOneUlpOfTheLibraryOnADenseGrid) {
    const PowCheck c = sweep_pow_grid<PowFn::General>(kGridExponents, 256);
    EXPECT_LE(c.worst, 1) << "at x = " << c.worst_x << ", y = " << c.worst_y;
    EXPECT_EQ(c.lane_mismatches, 0u);
    std::printf("pow grid: at most %lld ulp from the library\n", static_cast<long long>(c.worst));
}

// pow_moderate: exponents every 1/16 over [-4, 4] against every 256th float; pow_nonnegative
// (the same magnitudes) against every 4th positive float for the display encoding's pair of
// exponents.
TEST(VmathPowModerate, WithinItsBoundOnADenseGridOfModerateExponents) {
    std::vector<float> exponents;
    for (int i = -64; i <= 64; ++i) exponents.push_back(static_cast<float>(i) / 16.0f);
    for (float e : {0.41666666f, 1.0f / 2.2f, 0.5577f, 1.8025f, 1.7f, 3.999f, -3.999f})
        exponents.push_back(e);
    const PowCheck c = sweep_pow_grid<PowFn::Moderate>(exponents, 256);
    EXPECT_LE(c.worst, kModerateBoundUlps) << "at x = " << c.worst_x << ", y = " << c.worst_y;
    EXPECT_EQ(c.lane_mismatches, 0u);
    std::printf("pow_moderate grid: at most %lld ulp from the library\n",
                static_cast<long long>(c.worst));
}

TEST(VmathPowModerate, EveryFourthFloatForTheDisplayEncodingExponents) {
    const float exponents[] = {0.41666666f, 2.4f};
    const PowCheck c = sweep_pow_grid<PowFn::Nonnegative>(exponents, 4);
    EXPECT_LE(c.worst, kModerateBoundUlps) << "at x = " << c.worst_x << ", y = " << c.worst_y;
    EXPECT_EQ(c.lane_mismatches, 0u);
    std::printf("pow_nonnegative, every 4th float: at most %lld ulp from the library\n",
                static_cast<long long>(c.worst));
}

TEST(VmathPow, DenseAroundOneWithLargeExponents) {
    // x within 2^20 ulps of 1 and every exponent whose result stays in range: where the error
    // of the logarithm is multiplied by the largest y.
    PowCheck c;
    alignas(32) float x[8], y[8];
    for (float e : {50.0f, -50.0f, 1000.0f, -1000.0f, 60000.0f, -60000.0f, 1e6f, -1e6f}) {
        for (int k = 0; k < 8; ++k) y[k] = e;
        for (std::int32_t i = -(1 << 20); i < (1 << 20); i += 8) {
            for (int k = 0; k < 8; ++k)
                x[k] = std::bit_cast<float>(std::bit_cast<std::int32_t>(1.0f) + i + k);
            check_pow_block(PowFn::General, x, y, c, i % 1024 == 0);
        }
    }
    EXPECT_LE(c.worst, 1) << "at x = " << c.worst_x << ", y = " << c.worst_y;
    EXPECT_EQ(c.lane_mismatches, 0u);
}

TEST(VmathPow, SpecialValuesAsTheLibrary) {
    const float denorm = std::numeric_limits<float>::denorm_min();
    const float tiny = std::numeric_limits<float>::min();
    const float huge = std::numeric_limits<float>::max();
    const float above_one = std::nextafter(1.0f, 2.0f), below_one = std::nextafter(1.0f, 0.0f);
    const std::vector<float> values = {
        0.0f,        -0.0f,       denorm,       -denorm,    tiny,  -tiny,  1.0f,   -1.0f,
        above_one,   below_one,   -above_one,   2.0f,       -2.0f, 0.5f,   -0.5f,  3.0f,
        -3.0f,       0.25f,       huge,         -huge,      kInf,  -kInf,  kNaN,   -kNaN,
        16777216.0f, 16777217.0f, -16777215.0f, 8388609.0f, 1e30f, -1e30f, 1e-30f, 126.0f,
        127.5f,      -149.0f,     -150.0f,      128.0f,     4.0f,  -4.0f,  1.5f,   -2.5f};
    for (PowFn fn : {PowFn::General, PowFn::Moderate, PowFn::Nonnegative}) {
        PowCheck c;
        std::uint64_t checked = 0;
        alignas(32) float x[8], y[8];
        int k = 0;
        for (float a : values)
            for (float b : values) {
                // pow_moderate's contract: |y| <= 4 (NaN included as a special value);
                // pow_nonnegative's: x +0 or above, or NaN, and 0 < y <= 4.
                if (fn != PowFn::General && std::fabs(b) > 4.0f) continue;
                if (fn == PowFn::Nonnegative && (std::signbit(a) && !std::isnan(a))) continue;
                if (fn == PowFn::Nonnegative && !(b > 0.0f)) continue;
                x[k] = a;
                y[k] = b;
                if (++k == 8) {
                    check_pow_block(fn, x, y, c, true);
                    k = 0;
                    checked += 8;
                }
            }
        EXPECT_GT(checked, 100u);
        EXPECT_LE(c.worst, fn == PowFn::General ? 1 : kModerateBoundUlps)
            << "at x = " << c.worst_x << ", y = " << c.worst_y;
        EXPECT_EQ(c.lane_mismatches, 0u);
    }
}

// ---- cbrt and atan2 against correctly rounded results ----

// A cube root of every 64th float against the double root rounded once: how many lie more than
// `bound` ulp from it, and the bits of one of them.
template <class Root>
std::pair<std::uint64_t, std::uint32_t> cbrt_misses(const Root& root, std::int64_t bound) {
    std::atomic<std::uint64_t> misses{0};
    std::atomic<std::uint32_t> miss_at{0};
    constexpr std::uint64_t kRows = 1u << 12;
    parallel_rows(kRows, [&](std::uint64_t r0, std::uint64_t r1) {
        for (std::uint64_t r = r0; r < r1; ++r)
            for (std::uint64_t i = 0; i < (std::uint64_t{1} << 32) / kRows; i += 64) {
                const auto bits =
                    static_cast<std::uint32_t>(r * ((std::uint64_t{1} << 32) / kRows) + i + r % 64);
                const float x = std::bit_cast<float>(bits);
                const float want = static_cast<float>(std::cbrt(static_cast<double>(x)));
                if (ulp_distance(root(x), want) > bound) {
                    ++misses;
                    miss_at = bits;
                }
            }
    });
    return {misses.load(), miss_at.load()};
}

// cbrt: a 1-ulp miss would be a rounding fault of the Halley steps, not the library's own error.
TEST(VmathCbrt, CorrectlyRoundedOnEvery64thFloat) {
    const auto [misses, at] = cbrt_misses([](float x) { return vmath::cbrt(x); }, 0);
    EXPECT_EQ(misses, 0u) << "e.g. at bits " << at;
}

// cbrt_single, whose last step is in single precision: within 1 ulp.
TEST(VmathCbrt, SingleWithinOneUlpOnEvery64thFloat) {
    const auto [misses, at] = cbrt_misses([](float x) { return vmath::cbrt_single(x); }, 1);
    EXPECT_EQ(misses, 0u) << "e.g. at bits " << at;
}

__attribute__((flatten)) void atan2_portable(const float* y, const float* x, float* out) {
    for (int h = 0; h < 8; h += 4) {
        F4 a, b;
        std::memcpy(&a, y + h, sizeof a);
        std::memcpy(&b, x + h, sizeof b);
        const F4 r = vmath::atan2(a, b);
        std::memcpy(out + h, &r, sizeof r);
    }
}
__attribute__((target("avx2"), flatten)) void atan2_avx2(const float* y, const float* x,
                                                         float* out) {
    F8 a, b;
    std::memcpy(&a, y, sizeof a);
    std::memcpy(&b, x, sizeof b);
    const F8 r = vmath::atan2(a, b);
    std::memcpy(out, &r, sizeof r);
}

// The stated bound of atan2 against atan2 in double rounded once (normal results).
constexpr std::int64_t kAtan2BoundUlps = 2;

// y over every 4096th float of each sign, x over a fixed set of both signs spanning every binade
// and the ratios around tan(pi/8) and 1 where the reduction changes; results that are zeros,
// infinities or NaN in the library must be the library's bits; lanes and the one-float form agree.
TEST(VmathAtan2, WithinItsBoundOnADenseGridAndSameOnEveryLaneSet) {
    std::vector<float> xs;
    for (int e = -149; e <= 127; e += 3) xs.push_back(std::ldexp(1.0f, e));
    for (float v : {0.41421356f, 0.41421357f, 0.999999f, 1.0f, 1.000001f, 2.4142135f, 3.0f, 7.3f,
                    1e-3f, 0.0f, kInf, 123456.7f})
        xs.push_back(v);
    const std::size_t positive = xs.size();
    for (std::size_t i = 0; i < positive; ++i) xs.push_back(-xs[i]);
    constexpr std::uint64_t kStep = 4096;
    constexpr std::uint64_t kRow = 1u << 20;
    constexpr std::uint64_t kRows = (std::uint64_t{1} << 32) / kRow;
    std::vector<PowCheck> per_row(kRows);
    const bool avx2 = vmath::best_lane_set() == vmath::LaneSet::Avx2;
    parallel_rows(kRows, [&](std::uint64_t r0, std::uint64_t r1) {
        for (std::uint64_t r = r0; r < r1; ++r) {
            PowCheck c;
            alignas(32) float y[8], x[8], fast[8], other[8];
            for (std::uint64_t i = r * kRow; i < (r + 1) * kRow; i += 8 * kStep) {
                for (int k = 0; k < 8; ++k)
                    y[k] = std::bit_cast<float>(static_cast<std::uint32_t>(i + k * kStep + r % 97));
                for (float xv : xs) {
                    for (int k = 0; k < 8; ++k) x[k] = xv;
                    if (avx2)
                        atan2_avx2(y, x, fast);
                    else
                        atan2_portable(y, x, fast);
                    atan2_portable(y, x, other);
                    for (int k = 0; k < 8; ++k) {
                        const float want = static_cast<float>(
                            std::atan2(static_cast<double>(y[k]), static_cast<double>(x[k])));
                        const bool special = !std::isnormal(want);
                        const std::int64_t d =
                            special && !same_bits(fast[k], want)
                                ? (std::fabs(want) < 0x1p-126f && std::fabs(fast[k]) < 0x1p-126f
                                       ? 0
                                       : 1ll << 40)
                                : ulp_distance(fast[k], want);
                        if (d > c.worst) {
                            c.worst = d;
                            c.worst_x = x[k];
                            c.worst_y = y[k];
                        }
                        if (!(same_bits(other[k], fast[k]) &&
                              same_bits(vmath::atan2(y[k], x[k]), fast[k])))
                            ++c.lane_mismatches;
                    }
                }
            }
            per_row[r] = c;
        }
    });
    PowCheck total;
    for (const PowCheck& c : per_row) {
        if (c.worst > total.worst) total = {c.worst, c.worst_x, c.worst_y, total.lane_mismatches};
        total.lane_mismatches += c.lane_mismatches;
    }
    EXPECT_LE(total.worst, kAtan2BoundUlps)
        << "at y = " << total.worst_y << ", x = " << total.worst_x;
    EXPECT_EQ(total.lane_mismatches, 0u);
    std::printf("atan2 grid: at most %lld ulp from the rounded double\n",
                static_cast<long long>(total.worst));
}

// Zeros, infinities and NaN as the C library.
TEST(VmathAtan2, SpecialValuesAsTheLibrary) {
    const float vals[] = {0.0f, -0.0f, 1.0f, -1.0f, kInf, -kInf, kNaN, 1e-40f, -3e38f};
    for (float y : vals)
        for (float x : vals) {
            const float want = std::atan2(y, x);
            const float got = vmath::atan2(y, x);
            if (want == 0.0f || std::isinf(want) || std::isnan(want) || std::fabs(want) < 0x1p-126f)
                EXPECT_TRUE(same_bits(got, want) ||
                            (std::fabs(want) < 0x1p-126f && std::fabs(got) < 0x1p-126f &&
                             std::signbit(got) == std::signbit(want)))
                    << "atan2(" << y << ", " << x << ") = " << got << ", library " << want;
            else
                EXPECT_LE(ulp_distance(got, want), kAtan2BoundUlps)
                    << "atan2(" << y << ", " << x << ") = " << got << ", library " << want;
        }
}

// The power of 2 in double that exp2, exp and pow round, and the ACEScct decode uses as it is:
// within 2^-33 of the exact power over its whole range (a dense grid, against the long double
// power), exactly 2^k at every whole k, and the same bits on two doubles as on one.
TEST(VmathExp2Double, WithinItsBoundAndExactAtWholeNumbers) {
    constexpr int kSteps = 1 << 22;
    double worst = 0.0, worst_at = 0.0;
    std::uint64_t lane_mismatches = 0;
    for (int i = 0; i <= kSteps; i += 2) {
        const double t[2] = {-160.0 + 290.0 * i / kSteps, -160.0 + 290.0 * (i + 1) / kSteps};
        const vmath::D2 two = vmath::detail::exp2_double_within(vmath::D2{t[0], t[1]});
        for (int k = 0; k < 2; ++k) {
            const double one = vmath::detail::exp2_double_within(t[k]);
            lane_mismatches +=
                std::bit_cast<std::uint64_t>(one) != std::bit_cast<std::uint64_t>(two[k]);
            const long double exact = std::exp2(static_cast<long double>(t[k]));
            const double error = static_cast<double>(std::fabs(one / exact - 1.0L));
            if (error > worst) {
                worst = error;
                worst_at = t[k];
            }
        }
    }
    EXPECT_LE(worst, std::ldexp(1.0, -33)) << "at " << worst_at;
    EXPECT_EQ(lane_mismatches, 0u);
    for (int k = -160; k <= 130; ++k)
        ASSERT_EQ(vmath::detail::exp2_double_within(static_cast<double>(k)), std::ldexp(1.0, k))
            << k;
}

TEST(VmathLanes, BestSetIsAvailable) {
    EXPECT_TRUE(vmath::lane_set_available(vmath::LaneSet::Portable));
    EXPECT_TRUE(vmath::lane_set_available(vmath::best_lane_set()));
}

}  // namespace
}  // namespace tervix::engine::test
