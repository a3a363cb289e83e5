// sRGB transfer tables and the program's own sRGB ICC profile.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "engine/parallel.h"
#include "input_support.h"
#include "io/srgb.h"
#include "io/srgb_profile.h"

namespace tervix::io {
namespace {

struct ByteCase {
    float value;
    std::uint8_t expected;
};

TEST(SrgbByte, EdgeValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const ByteCase cases[] = {
        {0.0f, 0},     {-0.5f, 0},   {nan, 0},      {1.0f, 255},   {2.0f, 255},
        {inf, 255},    {std::numeric_limits<float>::denorm_min(), 0},
        {0.0031308f, 10}, {0.01f, 25}, {0.18f, 118}, {0.5f, 188},  {0.99f, 254}, {0.999f, 255},
    };
    for (const ByteCase& c : cases) {
        EXPECT_EQ(linear_to_srgb_byte(c.value), c.expected) << c.value;
        EXPECT_EQ(srgb_byte(c.value), c.expected) << c.value;
    }
}

// The table lookup equals the reference conversion for every float in [0, 1): all 1,065,353,216
// bit patterns, split over the engine's pool.
TEST(SrgbByte, TableEqualsReferenceForEveryFloatBelowOne) {
    const SrgbEncodeTable& table = srgb_encode_table();
    constexpr std::uint64_t kBuckets = kSrgbEncodeBuckets;
    std::atomic<std::uint64_t> mismatches{0};
    std::atomic<std::uint32_t> first_bad{0};
    engine::parallel_rows(kBuckets, 64, [&](std::uint64_t b0, std::uint64_t b1) {
        std::uint64_t bad = 0;
        for (std::uint64_t bits = b0 << kSrgbBucketShift; bits < (b1 << kSrgbBucketShift); ++bits) {
            const float v = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
            if (srgb_byte_from(table, v) != srgb_encode_value(v)) {
                if (bad++ == 0) first_bad.store(static_cast<std::uint32_t>(bits));
            }
        }
        mismatches += bad;
    });
    EXPECT_EQ(mismatches.load(), 0u) << "first mismatch at bit pattern " << first_bad.load();
}

TEST(SrgbByte, StepsAtMostOncePerBucketAndThresholdsAreExact) {
    const SrgbEncodeTable& table = srgb_encode_table();
    int buckets_without_step = 0;
    for (std::uint32_t k = 0; k < kSrgbEncodeBuckets; ++k) {
        const float step = table.step_at[k];
        if (std::isinf(step)) {
            ++buckets_without_step;
            continue;
        }
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(step);
        EXPECT_EQ(srgb_encode_value(step), table.base[k] + 1);
        EXPECT_EQ(srgb_encode_value(std::bit_cast<float>(bits - 1)), table.base[k]);
    }
    EXPECT_GT(buckets_without_step, 0);
}

struct DecodeCase {
    std::uint8_t code;
    float expected;
    float tolerance;
};

TEST(SrgbDecode, TableValues) {
    const DecodeCase cases[] = {
        {0, 0.0f, 0.0f}, {10, 0.0030353f, 1e-7f}, {11, 0.0033465f, 1e-7f}, {128, 0.21586f, 1e-5f}, {255, 1.0f, 0.0f},
    };
    for (const DecodeCase& c : cases) EXPECT_NEAR(srgb_byte_to_linear(c.code), c.expected, c.tolerance) << int(c.code);
    // Negative values stay on the linear segment; 0.5 decodes to 0.2140411.
    EXPECT_FLOAT_EQ(srgb_decode_value(-0.1f), -0.1f / 12.92f);
    EXPECT_NEAR(srgb_decode_value(0.5f), 0.2140411f, 1e-7f);
    EXPECT_FLOAT_EQ(srgb_decode_value(0.04045f), 0.04045f / 12.92f);
}

TEST(SrgbTables, BuiltOnceUnderConcurrentFirstUse) {
    std::vector<const SrgbEncodeTable*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &srgb_encode_table(); });
    }
    for (auto& t : threads) t.join();
    for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

// --- the program's sRGB profile -----------------------------------------------------------------

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) { return test::be32(b, at); }
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

TEST(SrgbProfile, LayoutIsByteExact) {
    const auto p = srgb_icc_profile();
    ASSERT_EQ(p.size(), kSrgbIccProfileSize);
    EXPECT_EQ(be32(p, 0), 0x000009E8u);
    EXPECT_EQ(be32(p, 8), 0x02100000u);
    EXPECT_EQ(std::string(p.begin() + 12, p.begin() + 24), "mntrRGB XYZ ");
    const std::uint16_t date[6] = {2026, 8, 11, 0, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(be16(p, 24 + 2 * i), date[i]);
    EXPECT_EQ(std::string(p.begin() + 36, p.begin() + 40), "acsp");
    EXPECT_EQ(be32(p, 68), 0x0000F6D6u);
    EXPECT_EQ(be32(p, 72), 0x00010000u);
    EXPECT_EQ(be32(p, 76), 0x0000D32Du);
    for (std::size_t i = 80; i < 128; ++i) EXPECT_EQ(p[i], 0) << i;
    EXPECT_EQ(be32(p, 128), 9u);

    struct Row {
        const char* signature;
        std::uint32_t offset;
        std::uint32_t size;
    };
    const Row rows[] = {{"desc", 240, 118}, {"cprt", 360, 33},  {"wtpt", 396, 20},
                        {"rXYZ", 416, 20},  {"gXYZ", 436, 20},  {"bXYZ", 456, 20},
                        {"rTRC", 476, 2060}, {"gTRC", 476, 2060}, {"bTRC", 476, 2060}};
    for (std::size_t i = 0; i < 9; ++i) {
        const std::size_t at = 132 + 12 * i;
        EXPECT_EQ(std::string(p.begin() + at, p.begin() + at + 4), rows[i].signature);
        EXPECT_EQ(be32(p, at + 4), rows[i].offset) << rows[i].signature;
        EXPECT_EQ(be32(p, at + 8), rows[i].size) << rows[i].signature;
    }
    EXPECT_EQ(be32(p, 248), 28u);  // ASCII count includes the NUL
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 252)), "Tervix sRGB (IEC 61966-2-1)");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 368)), "No copyright, use freely");
    for (std::size_t at : {358u, 359u, 393u, 394u, 395u}) EXPECT_EQ(p[at], 0) << at;
    EXPECT_EQ(be32(p, 424), 0x00006FA3u);  // rXYZ X = 0.436081
    EXPECT_EQ(std::string(p.begin() + 476, p.begin() + 480), "curv");
    EXPECT_EQ(be32(p, 484), 1024u);

    const std::pair<int, int> curve[] = {{0, 0},         {1, 5},         {41, 203},     {42, 208},
                                         {100, 634},     {255, 3315},    {511, 13998},  {767, 34219},
                                         {1000, 62233}, {1022, 65389}, {1023, 65535}};
    for (const auto& [index, value] : curve) EXPECT_EQ(be16(p, 488 + 2 * index), value) << index;
}

TEST(SrgbProfile, SharedCopyEqualsAFreshBuild) {
    const auto shared = srgb_icc_profile();
    const auto fresh = build_srgb_icc_profile();
    EXPECT_TRUE(std::equal(shared.begin(), shared.end(), fresh.begin(), fresh.end()));
    EXPECT_EQ(srgb_icc_profile().data(), shared.data());
}

TEST(SrgbProfile, Lcms2AcceptsItAsSrgb) {
    test::TempDir dir;
    const auto profile = srgb_icc_profile();
    test::write_bytes(dir / "tervix-srgb.icc", profile);
    // Our profile to lcms2's built-in sRGB: the values come back (within the 1024-point curve).
    const std::vector<std::array<double, 3>> in = {{0, 0, 0}, {255, 255, 255}, {128, 64, 200}, {10, 240, 30}};
    const auto out = test::transicc_rgb(dir / "tervix-srgb.icc", "*sRGB", in);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[i][c], in[i][c], 0.6) << i << "," << c;
    }
}

TEST(S15Fixed16, RoundsHalfAwayAndSaturates) {
    EXPECT_EQ(to_s15fixed16(0.9642), 0xF6D6);
    EXPECT_EQ(to_s15fixed16(-1.0), -65536);
    EXPECT_EQ(to_s15fixed16(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(to_s15fixed16(-1e12), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(to_s15fixed16(std::nan("")), 0);
    EXPECT_EQ(to_s15fixed16(0.5 / 65536.0), 1);
}

}  // namespace
}  // namespace tervix::io
