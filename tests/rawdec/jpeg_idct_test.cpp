// The block inverse DCTs: the AVX2 form gives the portable form's samples on the real phone DNG's
// tiles and on blocks at and past the bounds of its lanes; both give the reference transform's
// samples, and both leave the coefficients cleared.
#include "rawdec/jpeg_idct.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "base/cpu.h"
#include "rawdec/baseline_jpeg.h"
#include "real_lossy_dng.h"

namespace tervix::rawdec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Block = std::array<std::int32_t, 64>;

// The block's samples through one form, and whether it left the coefficients all 0.
std::pair<std::array<std::uint8_t, 64>, bool> through(JpegBlockIdct idct, const Block& block) {
    alignas(32) Block work = block;
    std::array<std::uint8_t, 64> out{};
    idct(work.data(), out.data(), 8);
    return {out, work == Block{}};
}

TEST(JpegIdct, BothFormsGiveTheReferenceSamplesAtTheLaneBounds) {
    std::vector<Block> blocks;
    // DC alone (the shortcut), zeros, and the extremes of the 32-bit coefficients.
    for (const std::int32_t dc : {0, 1, -1, 1023, -1024, 32767, -32768, INT32_MAX, INT32_MIN}) {
        Block b{};
        b[0] = dc;
        blocks.push_back(b);
    }
    // The largest outputs of each pass: coefficient signs those of the butterfly's weights for
    // output k of the first pass along the columns and for output k2 of the second along the
    // rows, at magnitudes on either side of the bounds at which the lanes hand over to the
    // portable form (inputs of 32767, first-pass values of 32767, from magnitudes near 1096).
    constexpr std::array<std::array<int, 8>, 8> kSigns = {{
        {1, 1, 1, 1, 1, 1, 1, 1},
        {1, 1, 1, -1, -1, -1, -1, -1},
        {1, 1, -1, -1, -1, 1, 1, 1},
        {1, 1, -1, -1, 1, 1, -1, -1},
        {1, -1, -1, 1, 1, -1, -1, 1},
        {1, -1, -1, 1, -1, -1, 1, -1},
        {1, -1, 1, 1, -1, 1, -1, 1},
        {1, -1, 1, -1, 1, -1, 1, -1},
    }};
    for (const std::int32_t m : {1000, 1096, 1097, 1200, 1338, 32767, 35081}) {
        for (int k = 0; k < 8; ++k) {
            for (int k2 = 0; k2 < 8; ++k2) {
                Block b{};
                for (int j = 0; j < 8; ++j) {
                    for (int c = 0; c < 8; ++c) b[8 * j + c] = m * kSigns[k][j] * kSigns[k2][c];
                }
                blocks.push_back(b);
            }
        }
    }
    // Every coefficient at +-32767 and just past it, signs at random.
    std::mt19937 random(172);
    for (const std::int32_t m : {1000, 1093, 1200, 32767, 32768, 35081}) {
        for (int i = 0; i < 200; ++i) {
            Block b{};
            for (std::int32_t& c : b) c = (random() & 1) != 0 ? m : -m;
            blocks.push_back(b);
        }
    }
    // Sparse and dense blocks of ordinary sizes, and of any 32-bit values.
    for (int i = 0; i < 3000; ++i) {
        Block b{};
        const int used = 1 + static_cast<int>(random() % 64);
        for (int k = 0; k < used; ++k) {
            const std::uint32_t r = random();
            b[random() % 64] = i < 2000 ? static_cast<std::int32_t>(r % 2049) - 1024
                                        : static_cast<std::int32_t>(r);
        }
        blocks.push_back(b);
    }
    const bool vector = base::cpu_has_avx2();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto want = jpeg_inverse_dct(blocks[i]);
        const auto [portable, portable_cleared] = through(&jpeg_block_idct_portable, blocks[i]);
        EXPECT_EQ(portable, want) << "block " << i;
        EXPECT_TRUE(portable_cleared) << "block " << i;
        if (!vector) continue;
        const auto [lanes, lanes_cleared] = through(&jpeg_block_idct_avx2, blocks[i]);
        EXPECT_EQ(lanes, want) << "block " << i;
        EXPECT_TRUE(lanes_cleared) << "block " << i;
    }
}

// The planes of one stream decoded with the given form of the inverse DCT.
std::vector<std::vector<std::uint8_t>> planes_with(const Bytes& stream, JpegIdctForm form) {
    const auto scan = read_baseline_scan(stream);
    EXPECT_TRUE(scan) << scan.error();
    if (!scan) return {};
    std::vector<std::vector<std::uint8_t>> planes;
    std::vector<JpegStrip> strips;
    for (const JpegComponent& c : scan->components) {
        const std::uint64_t width = c.h * scan->mcu_cols * 8;
        planes.emplace_back(width * c.v * scan->mcu_rows * 8, 0);
        strips.push_back({planes.back().data(), width, width * 8 * c.v});
    }
    const auto done = decode_baseline_rows(stream, *scan, strips, {}, form);
    EXPECT_TRUE(done) << done.error();
    return planes;
}

TEST(JpegIdct, VectorAndPortableFormsDecodeTheRealTilesAlike) {
    if (!base::cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
    const auto real = testing::real_lossy_dng();
    const Bytes& file = real.file;
    ASSERT_EQ(real.frame.pieces.size(), 2u);
    for (const RawPiece& tile : real.frame.pieces) {
        const Bytes stream(file.begin() + static_cast<std::ptrdiff_t>(tile.offset),
                           file.begin() + static_cast<std::ptrdiff_t>(tile.offset + tile.length));
        const auto portable = planes_with(stream, JpegIdctForm::Portable);
        const auto lanes = planes_with(stream, JpegIdctForm::Avx2);
        ASSERT_EQ(portable.size(), 3u);
        EXPECT_EQ(lanes, portable);
        // The planes of the whole decoder are the same samples.
        const auto image = decode_baseline_jpeg(stream);
        ASSERT_TRUE(image) << image.error();
        for (std::size_t c = 0; c < portable.size(); ++c) {
            EXPECT_EQ(std::vector<std::uint8_t>(image->planes[c].samples.begin(),
                                                image->planes[c].samples.end()),
                      portable[c]);
        }
    }
}

}  // namespace
}  // namespace tervix::rawdec
