// vmath on sixteen lanes (the AVX-512 set) gives the bits of the one-float forms: the functions
// on a sample of every float's range with their special values, the powers and atan2 on a grid of
// both arguments, and the table reads, any() and the block transpose lane by lane.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/vmath.h"
#include "vmath_sixteen_lanes.h"

namespace tervix::engine::test {
namespace {
namespace sixteen {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

bool avx512() {
    return vmath::lane_set_available(vmath::LaneSet::Avx512);
}

bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

// Floats across the whole range of bits (both signs, subnormals, NaN payloads) and the special
// values, a multiple of sixteen of them.
std::vector<float> sample_floats() {
    std::vector<float> v = {0.0f,
                            -0.0f,
                            kInf,
                            -kInf,
                            kNaN,
                            1.0f,
                            -1.0f,
                            0.5f,
                            2.0f,
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max(),
                            1e-30f,
                            88.72f,
                            -103.9f};
    for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 65521)
        v.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    while (v.size() % 16) v.push_back(0.25f);
    return v;
}

TEST(VmathSixteenLanes, FunctionsGiveTheOneFloatBits) {
    if (!avx512()) GTEST_SKIP() << "the processor has no AVX-512";
    const std::vector<float> x = sample_floats();
    // Second arguments: the exponents the operations use, integers (odd and even), extremes.
    const float ys[] = {0.41666666f, 2.4f, 2.2f, -1.0f, 3.0f,  0.5f, 4.0f,  -3.7f,
                        0.0f,        1.0f, 7.5f, 1e10f, -kInf, kNaN, 1e-3f, -0.0f};
    for (SixteenFn fn : kSixteenFns) {
        std::uint64_t mismatches = 0;
        float first_x = 0.0f, first_y = 0.0f;
        for (std::size_t i = 0; i < x.size(); i += 16) {
            alignas(64) float y[16], out[16];
            for (int k = 0; k < 16; ++k) y[k] = ys[(i / 16 + k) % std::size(ys)];
            sixteen_lanes(fn, x.data() + i, y, out);
            for (int k = 0; k < 16; ++k) {
                if (same_bits(out[k], apply_sixteen_fn(fn, x[i + k], y[k]))) continue;
                if (mismatches++ == 0) {
                    first_x = x[i + k];
                    first_y = y[k];
                }
            }
        }
        EXPECT_EQ(mismatches, 0u) << "function " << static_cast<int>(fn) << ", e.g. at " << first_x
                                  << ", " << first_y;
    }
}

TEST(VmathSixteenLanes, TableReadsAnyAndTransposeTakeEachLanesOwn) {
    if (!avx512()) GTEST_SKIP() << "the processor has no AVX-512";
    alignas(64) std::array<float, 32> table{};
    for (int k = 0; k < 16; ++k) table[k] = std::bit_cast<float>(0x3f800000u + 977u * k);
    table[3] = kNaN;
    table[5] = -0.0f;
    const std::array<std::array<std::int32_t, 16>, 3> patterns = {{
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
        {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
        {3, 3, 15, 0, 9, 9, 1, 14, 8, 7, 2, 2, 11, 5, 12, 6},
    }};
    for (const auto& p : patterns) {
        alignas(64) float out[9 * 16];
        sixteen_reads(table.data(), p.data(), out);
        for (int k = 0; k < 16; ++k) {
            const auto want = [&](int entry) { return table[entry]; };
            EXPECT_TRUE(same_bits(out[k], want(p[k]))) << "gather lane " << k;
            EXPECT_TRUE(same_bits(out[16 + k], want(p[k]))) << "pair first lane " << k;
            EXPECT_TRUE(same_bits(out[32 + k], want(p[k] + 1))) << "pair second lane " << k;
            for (int j = 0; j < 4; ++j)
                EXPECT_TRUE(same_bits(out[(3 + j) * 16 + k], want(4 * (p[k] % 4) + j)))
                    << "quads " << j << " lane " << k;
            EXPECT_TRUE(same_bits(out[7 * 16 + k], want(p[k] % 8))) << "lookup8 lane " << k;
            EXPECT_TRUE(same_bits(out[8 * 16 + k], want(p[k]))) << "lookup16 lane " << k;
        }
    }
    // Entries far into a table, whose byte offsets need more than sixteen bits, each lane its
    // own, in every order a group's two lanes of a 64-bit half and four blocks can take.
    std::vector<float> far(4 * 70000);
    for (std::size_t k = 0; k < far.size(); ++k)
        far[k] = std::bit_cast<float>(0x3f000000u + static_cast<std::uint32_t>(k));
    const std::array<std::array<std::int32_t, 16>, 3> entries = {{
        {0, 69999, 16384, 65535, 65536, 1, 4096, 40000, 69998, 2, 30000, 12345, 5, 54321, 8191, 7},
        {69999, 0, 65536, 65535, 3, 16383, 50000, 4, 69000, 20000, 6, 9, 60000, 32768, 11, 32767},
        {4097, 4097, 69999, 69999, 0, 0, 65536, 65536, 1, 2, 3, 4, 69995, 69996, 69997, 69998},
    }};
    for (const auto& p : entries) {
        alignas(64) float out[4 * 16];
        sixteen_quads(far.data(), p.data(), out);
        for (int k = 0; k < 16; ++k)
            for (int j = 0; j < 4; ++j)
                EXPECT_TRUE(same_bits(out[16 * j + k], far[4 * static_cast<std::size_t>(p[k]) + j]))
                    << "far quads " << j << " lane " << k << " entry " << p[k];
    }
    // Pairs read by loads or by gathers, whichever the processor was given, each lane its own:
    // near the start, at offsets past sixteen bits, and the table's last pair.
    const bool chosen = vmath::detail::pair_reads.by_loads;
    for (const bool by_loads : {false, true}) {
        SCOPED_TRACE(by_loads ? "pairs by loads" : "pairs by gathers");
        vmath::detail::pair_reads.by_loads = by_loads;
        for (const auto& p : entries) {
            std::array<std::int32_t, 16> at = p;
            at[7] = static_cast<std::int32_t>(far.size()) - 2;
            alignas(64) float out[2 * 16];
            sixteen_pairs(far.data(), at.data(), out);
            for (int k = 0; k < 16; ++k)
                for (int j = 0; j < 2; ++j)
                    EXPECT_TRUE(
                        same_bits(out[16 * j + k], far[static_cast<std::size_t>(at[k]) + j]))
                        << "pair value " << j << " lane " << k << " entry " << at[k];
        }
        for (const auto& p : patterns) {
            alignas(64) float out[2 * 16];
            sixteen_pairs(table.data(), p.data(), out);
            for (int k = 0; k < 16; ++k)
                for (int j = 0; j < 2; ++j)
                    EXPECT_TRUE(same_bits(out[16 * j + k], table[p[k] + j]))
                        << "pair value " << j << " lane " << k;
        }
    }
    vmath::detail::pair_reads.by_loads = chosen;
    std::array<std::int32_t, 16> set{};
    EXPECT_FALSE(sixteen_any(set.data()));
    for (int k = 0; k < 16; ++k) {
        set.fill(0);
        set[k] = 1;
        EXPECT_TRUE(sixteen_any(set.data())) << "lane " << k;
    }
    // Lane j of vector i and lane i of vector j swap within each block of four.
    alignas(64) float v[64];
    for (int k = 0; k < 64; ++k) v[k] = static_cast<float>(k);
    sixteen_transpose(v);
    for (int i = 0; i < 4; ++i)
        for (int block = 0; block < 4; ++block)
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(v[16 * i + 4 * block + j], static_cast<float>(16 * j + 4 * block + i))
                    << "vector " << i << " block " << block << " lane " << j;
}

}  // namespace sixteen
}  // namespace
}  // namespace tervix::engine::test
