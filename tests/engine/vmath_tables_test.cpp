// The lane table reads (gather, gather_pair, gather_quads, lookup8, lookup16) and any() on every
// lane set, the eight-lane pairs by loads and by gathers: each lane reads the entry of its own
// index, bit for bit, and any() sees a set lane in every position. Built
// twice: into the optimised test of the lane functions and into a sanitizer build of its own, as
// the four-lane reads take another form there.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/vmath.h"

namespace tervix::engine::test {
namespace {

using vmath::D2;
using vmath::D8;
using vmath::F4;
using vmath::F8;
using vmath::I4;
using vmath::I8;

// Sixteen entries of distinct bits: a subnormal, both zeros, a NaN with a payload, the extremes.
std::array<float, 16> table_entries() {
    return {1.5f,
            -0.0f,
            0.0f,
            std::numeric_limits<float>::denorm_min(),
            std::bit_cast<float>(0x7fc01234u),
            -3.25f,
            std::numeric_limits<float>::max(),
            -std::numeric_limits<float>::infinity(),
            0.1f,
            7.0f,
            -1e-30f,
            2e20f,
            0.3333333f,
            -8.5f,
            6.0e-39f,
            42.0f};
}

// Index patterns for eight lanes (four lanes take the first four): the ends, reversed, repeated.
const std::vector<std::array<std::int32_t, 8>> kPatterns = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0},     {15, 0, 15, 0, 8, 9, 10, 11},
    {3, 3, 3, 3, 3, 3, 3, 3}, {12, 13, 14, 15, 0, 7, 8, 1}, {4, 2, 0, 6, 5, 3, 1, 7},
};

struct Reads {
    std::array<std::uint32_t, 8> gather{}, lookup8{}, lookup16{};
    std::array<std::array<std::uint32_t, 8>, 4> quads{};  // the entries of four floats at p % 4
    std::array<std::array<std::uint32_t, 8>, 2> pairs{};  // the entries at p % 15 and after it
};

// Always inlined: an eight-lane vector must not cross a call out of the AVX2 code that made it.
template <class V>
[[gnu::always_inline]] inline std::array<std::uint32_t, 8> lane_bits(V v) {
    std::array<std::uint32_t, 8> out{};
    std::memcpy(out.data(), &v, sizeof(V));
    return out;
}

template <class F, class I>
[[gnu::always_inline]] inline Reads reads(const float* table,
                                          const std::array<std::int32_t, 8>& p) {
    constexpr int kN = sizeof(F) / sizeof(float);
    I index, small, quad, pair;
    for (int k = 0; k < kN; ++k) {
        index[k] = p[k];
        small[k] = p[k] % 8;
        quad[k] = p[k] % 4;
        pair[k] = p[k] % 15;
    }
    Reads r;
    r.gather = lane_bits(vmath::gather<F>(table, index));
    F q[4];
    vmath::gather_quads<F>(table, quad, q[0], q[1], q[2], q[3]);
    for (int j = 0; j < 4; ++j) r.quads[j] = lane_bits(q[j]);
    vmath::gather_pair<F>(table, pair, q[0], q[1]);
    for (int j = 0; j < 2; ++j) r.pairs[j] = lane_bits(q[j]);
    r.lookup8 = lane_bits(vmath::lookup8<F>(table, small));
    r.lookup16 = lane_bits(vmath::lookup16<F>(table, index));
    return r;
}

Reads reads_portable(const float* table, const std::array<std::int32_t, 8>& p) {
    return reads<F4, I4>(table, p);
}

__attribute__((target("avx2"))) Reads reads_avx2(const float* table,
                                                 const std::array<std::int32_t, 8>& p) {
    return reads<F8, I8>(table, p);
}

void expect_reads(const Reads& r, const std::array<float, 16>& table,
                  const std::array<std::int32_t, 8>& p, int lanes) {
    for (int k = 0; k < lanes; ++k) {
        const std::uint32_t want = std::bit_cast<std::uint32_t>(table[p[k]]);
        EXPECT_EQ(r.gather[k], want) << "gather, lane " << k;
        EXPECT_EQ(r.lookup16[k], want) << "lookup16, lane " << k;
        EXPECT_EQ(r.lookup8[k], std::bit_cast<std::uint32_t>(table[p[k] % 8]))
            << "lookup8, lane " << k;
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(r.quads[j][k], std::bit_cast<std::uint32_t>(table[4 * (p[k] % 4) + j]))
                << "gather_quads value " << j << ", lane " << k;
        for (int j = 0; j < 2; ++j)
            EXPECT_EQ(r.pairs[j][k], std::bit_cast<std::uint32_t>(table[p[k] % 15 + j]))
                << "gather_pair value " << j << ", lane " << k;
    }
}

TEST(VmathTables, EveryLaneReadsItsOwnEntryOnEveryLaneSet) {
    const std::array<float, 16> table = table_entries();
    for (const auto& p : kPatterns) {
        SCOPED_TRACE(::testing::PrintToString(p));
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(vmath::gather<float>(table.data(), p[k])),
                      std::bit_cast<std::uint32_t>(table[p[k]]));
            float q[4];
            vmath::gather_quads<float>(table.data(), p[k] % 4, q[0], q[1], q[2], q[3]);
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(std::bit_cast<std::uint32_t>(q[j]),
                          std::bit_cast<std::uint32_t>(table[4 * (p[k] % 4) + j]));
        }
        expect_reads(reads_portable(table.data(), p), table, p, 4);
        if (vmath::lane_set_available(vmath::LaneSet::Avx2)) {
            const bool chosen = vmath::detail::pair_reads.by_loads;
            for (const bool by_loads : {false, true}) {
                SCOPED_TRACE(by_loads ? "pairs by loads" : "pairs by gathers");
                vmath::detail::pair_reads.by_loads = by_loads;
                expect_reads(reads_avx2(table.data(), p), table, p, 8);
            }
            vmath::detail::pair_reads.by_loads = chosen;
        }
    }
}

// any() of a mask with only lane `lane` set (none when lane is -1), for each width of mask.
template <class M>
[[gnu::always_inline]] inline bool any_with(int lane) {
    M m{};
    if (lane >= 0) m[lane] = -1;
    return vmath::any(m);
}

__attribute__((target("avx2"))) bool any_eight(int lane) {
    return any_with<I8>(lane);
}

TEST(VmathTables, AnySeesASetLaneInEveryPosition) {
    EXPECT_FALSE(any_with<I4>(-1));
    EXPECT_FALSE(any_with<vmath::U2>(-1));
    EXPECT_FALSE(any_with<decltype(D8{} < D8{})>(-1));
    for (int lane = 0; lane < 4; ++lane) EXPECT_TRUE(any_with<I4>(lane)) << lane;
    for (int lane = 0; lane < 2; ++lane) EXPECT_TRUE(any_with<decltype(D2{} < D2{})>(lane)) << lane;
    for (int lane = 0; lane < 8; ++lane) EXPECT_TRUE(any_with<decltype(D8{} < D8{})>(lane)) << lane;
    // A comparison's mask as the kernels make it: one lane true.
    const F4 x = {0.0f, 0.0f, 2.0f, 0.0f};
    EXPECT_TRUE(vmath::any(x > 1.0f));
    EXPECT_FALSE(vmath::any(x > 3.0f));
    if (vmath::lane_set_available(vmath::LaneSet::Avx2)) {
        EXPECT_FALSE(any_eight(-1));
        for (int lane = 0; lane < 8; ++lane) EXPECT_TRUE(any_eight(lane)) << lane;
    }
}

}  // namespace
}  // namespace tervix::engine::test
