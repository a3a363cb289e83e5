// sRGB transfer tables and the program's own sRGB ICC profile.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "engine/parallel.h"
#include "input_support.h"
#include "io/color/srgb.h"
#include "io/color/srgb_profile.h"
#include "io/encode/encode_8bit.h"

namespace tervix::io {
namespace {

struct ByteCase {
    float value;
    std::uint8_t expected;
};

// Two functions are held to one hand-computed table, so a fault they share still shows. NaN and
// negatives give 0, values above one give 255. Between them the curve is scaled by 255 and
// rounded: 0.5 encodes to 0.735357, times 255 is 187.52, so 188; 0.999 gives 254.89 and already
// rounds to 255.
TEST(SrgbByte, EdgeValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const ByteCase cases[] = {
        {0.0f, 0},
        {-0.5f, 0},
        {nan, 0},
        {1.0f, 255},
        {2.0f, 255},
        {inf, 255},
        {std::numeric_limits<float>::denorm_min(), 0},
        {0.0031308f, 10},
        {0.01f, 25},
        {0.18f, 118},
        {0.5f, 188},
        {0.99f, 254},
        {0.999f, 255},
    };
    for (const ByteCase& c : cases) {
        EXPECT_EQ(linear_to_srgb_byte(c.value), c.expected) << c.value;
        EXPECT_EQ(srgb_byte(c.value), c.expected) << c.value;
    }
}

// Outside [0, 1) the row table's buckets hold one byte each (or the +infinity / NaN split), so
// their first and last patterns and the patterns around each threshold settle every float.
TEST(SrgbRowTable, EveryBucketEdgeEqualsReference) {
    const SrgbRowTable& table = srgb_row_table();
    std::uint64_t checked = 0;
    for (std::uint32_t k = 0; k < kSrgbRowBuckets; ++k) {
        // A bucket is the set of floats that share the pattern bits above kSrgbRowShift, so k
        // shifted back is its first pattern.
        const std::uint32_t lo = k << kSrgbRowShift;
        // The low 16 bits of an entry are the low bits of the bucket's threshold pattern; joined
        // with lo they give a full pattern inside the same bucket.
        const std::uint32_t threshold = lo | (table.entry[k] & 0xFFFF);
        for (std::uint32_t bits :
             {lo, lo + 1, lo | 0xFFFF, threshold, threshold + 1, threshold - 1}) {
            // A threshold at the bucket's first pattern puts threshold - 1 into the bucket before
            // (for k = 0 it wraps to the highest pattern), and one at the last pattern puts
            // threshold + 1 into the bucket after. Those patterns belong to another entry and are
            // skipped here.
            if (bits >> kSrgbRowShift != k) continue;
            const float v = std::bit_cast<float>(bits);
            ASSERT_EQ(srgb_row_byte(table, v), srgb_encode_value(v)) << "bit pattern " << bits;
            ++checked;
        }
    }
    // With 16-bit buckets at most one of the six patterns falls outside, so each bucket adds at
    // least five. The strict comparison also asks that in some bucket all six were checked.
    EXPECT_GT(checked, 5u * kSrgbRowBuckets);
}

// --- 16-bit samples ---------------------------------------------------------------------------

// Each step is where the power curve's sample first reaches its value (the pattern below it gives
// less), the lookup agrees around every step, and outside [0, 1) it agrees on the values that
// matter: zeros of both signs, NaNs of both signs, infinities, denormals, 1.0 and its neighbours,
// the largest float and negatives.
TEST(Srgb16Table, StepsAreThePowerCurvesBoundariesAndSpecialValuesAgree) {
    // The test walks bit patterns instead of values: for non-negative floats the patterns order
    // like the numbers, so the pattern minus one is the next smaller float.
    const Srgb16Table& table = srgb16_table();
    const auto sample = [](std::uint32_t bits) { return srgb_sample16(std::bit_cast<float>(bits)); };
    EXPECT_EQ(table.step[0], 0u);
    // step[k] must be the first pattern whose sample is at least k. The comparison is "at least",
    // not "equal", which also allows one float step to pass more than one sample value.
    for (std::uint32_t k = 1; k <= 65535; ++k) {
        const std::uint32_t at = table.step[k];
        ASSERT_GE(at, table.step[k - 1]) << k;
        ASSERT_LE(at, kSrgb16One) << k;
        ASSERT_GE(sample(at), k) << k;
        // A step at pattern 0 has no float below it, and 0 - 1 would wrap to a NaN pattern.
        if (at > 0) {
            ASSERT_LT(sample(at - 1), k) << k;
        }
        for (std::uint32_t bits : {at - 2, at - 1, at, at + 1}) {
            // For a step at 0 or 1, at - 2 wraps to a huge unsigned value; this skips it together
            // with the patterns from kSrgb16One up, which the special values below cover.
            if (bits >= kSrgb16One) continue;
            ASSERT_EQ(srgb_sample16_from(table, std::bit_cast<float>(bits)), sample(bits))
                << "bit pattern " << bits;
        }
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float below_one = std::nextafter(1.0f, 0.0f);
    // The unary minus flips the sign bit, so -nan and -0.0f are patterns of their own although
    // they compare like their positive forms. The lookup must catch such patterns before it
    // indexes by bits.
    for (const float v : {0.0f, -0.0f, nan, -nan, inf, -inf, 1.0f, below_one,
                          std::nextafter(1.0f, 2.0f), 1.5f, 1e30f,
                          std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                          std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::min(), -1e-30f, -0.5f, 0.0031308f})
        EXPECT_EQ(srgb_sample16_from(table, v), srgb_sample16(v)) << v;
}

// --- row kernels
// ------------------------------------------------------------------------------------

std::vector<RowKernel> available_kernels() {
    // Kernels the processor can't run are left out, since calling one would stop the test program
    // with an illegal instruction. The row tests below loop over this list.
    std::vector<RowKernel> kernels;
    for (RowKernel k : {RowKernel::Portable, RowKernel::Avx2})
        if (row_kernel_available(k)) kernels.push_back(k);
    return kernels;
}

// Rows of every length up to 40 pixels (whole groups of eight and every tail), made of the values
// that matter: signed zeros, NaNs of both signs, infinities, denormals, 1.0 and its neighbours,
// values just below and at the byte thresholds, and values above 1.
TEST(SrgbRowKernels, EqualScalarConversionsOnEveryLengthAndSpecialValue) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The entries made by bit_cast are NaNs with other payloads than quiet_NaN, which a kernel
    // that tests for one particular NaN pattern would miss.
    std::vector<float> specials = {0.0f,
                                   -0.0f,
                                   nan,
                                   -nan,
                                   inf,
                                   -inf,
                                   std::numeric_limits<float>::denorm_min(),
                                   1.0f,
                                   std::nextafter(1.0f, 0.0f),
                                   std::nextafter(1.0f, 2.0f),
                                   2.0f,
                                   -1.0f,
                                   1.0e-4f,
                                   0.0031308f,
                                   0.18f,
                                   0.5f,
                                   std::bit_cast<float>(0x7F800001u),
                                   std::bit_cast<float>(0x7FFFFFFFu),
                                   std::bit_cast<float>(0xFF800001u),
                                   0.04f};
    const SrgbEncodeTable& table = srgb_encode_table();
    // Takes every 97th bucket instead of each one, which keeps the list short, because its length
    // multiplies the work of the loops below.
    for (std::uint32_t k = 0x3A00; k < kSrgbEncodeBuckets; k += 97) {
        const float step = table.step_at[k];
        // An infinite step marks a bucket in which the byte does not change, so there is no
        // threshold to add.
        if (std::isinf(step)) continue;
        specials.push_back(step);
        // Pattern minus one is the float just below the threshold: the pair sits on both sides of
        // a byte change, where a wrong comparison in a vector lane shows.
        specials.push_back(std::bit_cast<float>(std::bit_cast<std::uint32_t>(step) - 1));
    }
    constexpr std::size_t kMaxPixels = 40;
    constexpr std::size_t kGuard = 16;
    std::vector<float> pixels(kMaxPixels * 4);
    for (RowKernel kernel : available_kernels()) {
        // Shifting the start by 7 moves the values to other channels and vector lanes from round
        // to round.
        for (std::size_t start = 0; start < specials.size(); start += 7) {
            // Steps of 5 mix the list within a pixel: with start 0, pixel 0 takes entries 0, 5, 10
            // and 15, that is 0.0, -infinity, 2.0 and an alpha of 0.5. The modulo wraps at the end
            // of the list.
            for (std::size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = specials[(start + i * 5) % specials.size()];
            // Length 0 is part of the run: the kernels must then write nothing, and the buffers
            // consist of guard bytes alone.
            for (std::size_t n = 0; n <= kMaxPixels; ++n) {
                // The output is filled with 0xA5 and is kGuard bytes longer than the row, so a
                // vector store that runs past the last pixel changes a guard byte instead of
                // foreign memory.
                std::vector<std::uint8_t> rgb(n * 3 + kGuard, 0xA5), rgba(n * 4 + kGuard, 0xA5);
                std::vector<std::uint8_t> planes[3];
                for (auto& plane : planes) plane.assign(n + kGuard, 0xA5);
                srgb_rgb8_row(kernel, pixels.data(), rgb.data(), n);
                srgb_rgba8_row(kernel, pixels.data(), rgba.data(), n);
                srgb_ycc_row(kernel, pixels.data(), planes[0].data(), planes[1].data(),
                             planes[2].data(), n);
                for (std::size_t x = 0; x < n; ++x) {
                    std::uint8_t want[3];
                    for (int c = 0; c < 3; ++c) {
                        const float v = pixels[4 * x + c];
                        want[c] = srgb_encode_value(v);
                        ASSERT_EQ(rgb[3 * x + c], want[c])
                            << int(kernel) << " n=" << n << " v=" << v;
                        ASSERT_EQ(rgba[4 * x + c], want[c])
                            << int(kernel) << " n=" << n << " v=" << v;
                    }
                    // Alpha is a linear share and bypasses the sRGB curve; a kernel that encodes
                    // four lanes alike fails here.
                    const float a = pixels[4 * x + 3];
                    ASSERT_EQ(rgba[4 * x + 3], unit_byte(a))
                        << int(kernel) << " n=" << n << " alpha=" << a;
                    // The YCC reference starts from the three encoded bytes, not from the linear
                    // floats, so the kernel must round to bytes first and convert after that.
                    const YccSample ycc = jpeg_ycc(want[0], want[1], want[2]);
                    ASSERT_EQ(planes[0][x], ycc.y) << int(kernel) << " n=" << n << " x=" << x;
                    ASSERT_EQ(planes[1][x], ycc.cb) << int(kernel) << " n=" << n << " x=" << x;
                    ASSERT_EQ(planes[2][x], ycc.cr) << int(kernel) << " n=" << n << " x=" << x;
                }
                for (std::size_t g = 0; g < kGuard; ++g) {
                    ASSERT_EQ(rgb[n * 3 + g], 0xA5) << "rgb row of " << n << " wrote past its end";
                    ASSERT_EQ(rgba[n * 4 + g], 0xA5)
                        << "rgba row of " << n << " wrote past its end";
                    for (const auto& plane : planes)
                        ASSERT_EQ(plane[n + g], 0xA5) << "plane of " << n << " overran";
                }
            }
        }
    }
}

// jpeg_ycc is libjpeg's conversion: its constants are the fixed-point forms (x 65536, rounded) of
// the JFIF coefficients, Y rounds with one half and Cb, Cr with one half minus one after the
// centre 128. Every RGB triple, against that definition written out in double precision steps.
TEST(JpegYcc, EqualsTheFixedPointDefinitionForEveryTriple) {
    // Adding one half before the cast truncates rounds to nearest, which holds for the positive
    // coefficients used here: 0.299 x 65536 = 19595.26 gives 19595. The rounded Y weights 19595,
    // 38470 and 7471 add up to 65536, so white keeps Y = 255.
    auto fix = [](double x) { return static_cast<std::int64_t>(x * 65536.0 + 0.5); };
    const std::int64_t ry = fix(0.29900), gy = fix(0.58700), by = fix(0.11400);
    const std::int64_t rcb = fix(0.16874), gcb = fix(0.33126), half = fix(0.5);
    const std::int64_t gcr = fix(0.41869), bcr = fix(0.08131);
    // Why Cb and Cr round with one less: for pure blue the sum is 32768 x 255 + 128 x 65536 +
    // 32768 = 256 x 65536, which would give 256 and not fit a byte. One less gives 255. At the low
    // end, 65535 >> 16 is 0.
    const std::int64_t one_half = 1 << 15, centre = std::int64_t{128} << 16;
    // Mismatches are counted and checked once after the loops, because an assertion in each of the
    // 16.7 million rounds would be slow.
    std::uint64_t bad = 0;
    for (std::int64_t r = 0; r < 256; ++r)
        for (std::int64_t g = 0; g < 256; ++g)
            for (std::int64_t b = 0; b < 256; ++b) {
                const YccSample s =
                    jpeg_ycc(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                             static_cast<std::uint8_t>(b));
                const std::int64_t y = (ry * r + gy * g + by * b + one_half) >> 16;
                const std::int64_t cb =
                    (-rcb * r - gcb * g + half * b + centre + one_half - 1) >> 16;
                const std::int64_t cr =
                    (half * r - gcr * g - bcr * b + centre + one_half - 1) >> 16;
                // The last term checks the definition itself: its own Cb and Cr must stay within a
                // byte.
                bad += (s.y != y) + (s.cb != cb) + (s.cr != cr) +
                       (cb < 0 || cb > 255 || cr < 0 || cr > 255);
            }
    EXPECT_EQ(bad, 0u);
}

// A sweep across all 2^32 bit patterns (negatives, NaN payloads, huge values) in steps of a prime,
// through every kernel the processor runs.
TEST(SrgbRowKernels, SweepOfAllBitPatternsEqualsReference) {
    constexpr std::uint64_t kStride = 65521;
    std::vector<float> pixels;
    // The counter has 64 bits, because a 32-bit one would wrap before it reached 2^32 and the loop
    // would not end.
    for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += kStride)
        pixels.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    // Cuts the list to whole RGBA pixels, as the row function counts pixels. This stride gives
    // 65,552 patterns, or 16,388 pixels, so nothing is dropped now; another stride could leave a
    // remainder.
    pixels.resize(pixels.size() / 4 * 4);
    const std::size_t n = pixels.size() / 4;
    for (RowKernel kernel : available_kernels()) {
        std::vector<std::uint8_t> rgba(n * 4);
        srgb_rgba8_row(kernel, pixels.data(), rgba.data(), n);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // The place in the row decides the reference: each fourth value is read as alpha and
            // scaled without the curve.
            const std::uint8_t want =
                i % 4 == 3 ? unit_byte(pixels[i]) : srgb_encode_value(pixels[i]);
            ASSERT_EQ(rgba[i], want)
                << int(kernel) << " bit pattern " << std::bit_cast<std::uint32_t>(pixels[i]);
        }
    }
}

TEST(SrgbByte, StepsAtMostOncePerBucketAndThresholdsAreExact) {
    const SrgbEncodeTable& table = srgb_encode_table();
    int buckets_without_step = 0;
    for (std::uint32_t k = 0; k < kSrgbEncodeBuckets; ++k) {
        const float step = table.step_at[k];
        // Infinity stands for "no step": the whole bucket keeps base[k]. It must be left before
        // the pattern arithmetic below, which would take the largest finite float as its
        // neighbour.
        if (std::isinf(step)) {
            ++buckets_without_step;
            continue;
        }
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(step);
        // The step itself already belongs to the higher byte and the float just below it to the
        // lower one, so a lookup has to compare with "at least".
        EXPECT_EQ(srgb_encode_value(step), table.base[k] + 1);
        EXPECT_EQ(srgb_encode_value(std::bit_cast<float>(bits - 1)), table.base[k]);
    }
    // Makes sure the branch for buckets without a step was taken.
    EXPECT_GT(buckets_without_step, 0);
}

struct DecodeCase {
    std::uint8_t code;
    float expected;
    float tolerance;
};

TEST(SrgbDecode, TableValues) {
    // Codes 10 and 11 lie on either side of the curve's break at 0.04045: 10/255 = 0.0392 is
    // divided by 12.92, 11/255 = 0.0431 goes through the power. Both ends have tolerance 0 and
    // must be exact.
    const DecodeCase cases[] = {
        {0, 0.0f, 0.0f},        {10, 0.0030353f, 1e-7f}, {11, 0.0033465f, 1e-7f},
        {128, 0.21586f, 1e-5f}, {255, 1.0f, 0.0f},
    };
    for (const DecodeCase& c : cases)
        EXPECT_NEAR(srgb_byte_to_linear(c.code), c.expected, c.tolerance) << int(c.code);
    // Negative values stay on the linear segment; 0.5 decodes to 0.2140411.
    EXPECT_FLOAT_EQ(srgb_decode_value(-0.1f), -0.1f / 12.92f);
    EXPECT_NEAR(srgb_decode_value(0.5f), 0.2140411f, 1e-7f);
    EXPECT_FLOAT_EQ(srgb_decode_value(0.04045f), 0.04045f / 12.92f);
}

TEST(SrgbTables, BuiltOnceUnderConcurrentFirstUse) {
    std::vector<const SrgbEncodeTable*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes its own element, so no lock is needed; i is captured by value because
        // the loop goes on changing it.
        threads.emplace_back([&seen, i] { seen[i] = &srgb_encode_table(); });
    }
    // The joins must come before the comparison: they make the threads' writes visible here.
    for (auto& t : threads) t.join();
    for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

// --- the program's sRGB profile -----------------------------------------------------------------

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return test::be32(b, at);
}
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    // High byte first. There is no bounds check, so at + 1 must lie inside b.
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

TEST(SrgbProfile, LayoutIsByteExact) {
    const auto p = srgb_icc_profile();
    // Stops the test on a wrong size, since the reads below use fixed offsets up to the last byte.
    ASSERT_EQ(p.size(), kSrgbIccProfileSize);
    // The header repeats the total size: 0x9E8 = 2536, the curve's offset 476 plus its 2060 bytes.
    EXPECT_EQ(be32(p, 0), 0x000009E8u);
    EXPECT_EQ(be32(p, 8), 0x02100000u);
    EXPECT_EQ(std::string(p.begin() + 12, p.begin() + 24), "mntrRGB XYZ ");
    const std::uint16_t date[6] = {2026, 8, 11, 0, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(be16(p, 24 + 2 * i), date[i]);
    EXPECT_EQ(std::string(p.begin() + 36, p.begin() + 40), "acsp");
    // The three words are the D50 white point in s15Fixed16: 0xF6D6 / 65536 = 0.9642, then 1.0 and
    // 0.8249.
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
    // Offsets follow from the sizes, rounded up to four bytes: the table ends at 132 + 9 x 12 =
    // 240, desc ends at 358 and cprt starts at 360. The three curve tags share one block of 12 + 2
    // x 1024 = 2060 bytes.
    const Row rows[] = {{"desc", 240, 118},  {"cprt", 360, 33},   {"wtpt", 396, 20},
                        {"rXYZ", 416, 20},   {"gXYZ", 436, 20},   {"bXYZ", 456, 20},
                        {"rTRC", 476, 2060}, {"gTRC", 476, 2060}, {"bTRC", 476, 2060}};
    for (std::size_t i = 0; i < 9; ++i) {
        const std::size_t at = 132 + 12 * i;
        EXPECT_EQ(std::string(p.begin() + at, p.begin() + at + 4), rows[i].signature);
        EXPECT_EQ(be32(p, at + 4), rows[i].offset) << rows[i].signature;
        EXPECT_EQ(be32(p, at + 8), rows[i].size) << rows[i].signature;
    }
    EXPECT_EQ(be32(p, 248), 28u);  // ASCII count includes the NUL
    // Building the string from a pointer reads up to the NUL, so this checks the terminator as
    // well as the text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 252)),
              "Tervix sRGB (IEC 61966-2-1)");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 368)),
              "No copyright, use freely");
    // These are the fill bytes after desc (358, 359) and cprt (393 to 395).
    for (std::size_t at : {358u, 359u, 393u, 394u, 395u}) EXPECT_EQ(p[at], 0) << at;
    EXPECT_EQ(be32(p, 424), 0x00006FA3u);  // rXYZ X = 0.436081
    EXPECT_EQ(std::string(p.begin() + 476, p.begin() + 480), "curv");
    EXPECT_EQ(be32(p, 484), 1024u);

    // Entry i is the decoded value of i / 1023, scaled to 65535. Entries 41 and 42 lie on either
    // side of the break: 41 / 1023 = 0.04008 is divided by 12.92 and gives 203.
    const std::pair<int, int> curve[] = {{0, 0},        {1, 5},        {41, 203},    {42, 208},
                                         {100, 634},    {255, 3315},   {511, 13998}, {767, 34219},
                                         {1000, 62233}, {1022, 65389}, {1023, 65535}};
    for (const auto& [index, value] : curve) EXPECT_EQ(be16(p, 488 + 2 * index), value) << index;
}

TEST(SrgbProfile, SharedCopyEqualsAFreshBuild) {
    const auto shared = srgb_icc_profile();
    const auto fresh = build_srgb_icc_profile();
    EXPECT_TRUE(std::equal(shared.begin(), shared.end(), fresh.begin(), fresh.end()));
    // The same address on a second call shows that the profile is kept and not rebuilt.
    EXPECT_EQ(srgb_icc_profile().data(), shared.data());
}

TEST(SrgbProfile, Lcms2AcceptsItAsSrgb) {
    test::TempDir dir;
    const auto profile = srgb_icc_profile();
    test::write_bytes(dir / "tervix-srgb.icc", profile);
    // Our profile to lcms2's built-in sRGB: the values come back (within the 1024-point curve).
    const std::vector<std::array<double, 3>> in = {
        {0, 0, 0}, {255, 255, 255}, {128, 64, 200}, {10, 240, 30}};
    const auto out = test::transicc_rgb(dir / "tervix-srgb.icc", "*sRGB", in);
    // The sizes must match before the loop indexes out by the positions of in.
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
    // Half a unit is rounded up to 1; truncation would give 0.
    EXPECT_EQ(to_s15fixed16(0.5 / 65536.0), 1);
}

}  // namespace
}  // namespace tervix::io
