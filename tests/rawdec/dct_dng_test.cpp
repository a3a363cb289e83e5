// DCT-coded DNG tiles: the header reader's refusals, the worked DC values, and tiles written by
// rawgen against a double-precision inverse DCT computed here.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "rawdec/dct_dng.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Block = std::array<std::int32_t, 64>;

// With steps of one, dequantizing changes nothing, so the coefficients a test writes are exactly
// those the inverse DCT receives.
std::array<std::uint16_t, 64> ones() {
    std::array<std::uint16_t, 64> q{};
    q.fill(1);
    return q;
}

// The inverse DCT of ITU T.81 A.3.3 summed directly in two dimensions, rounded to nearest with
// halves upward after the 12-bit level shift, clamped.
std::uint16_t reference_sample(const Block& f, int y, int x) {
    long double sum = 0;
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            // The standard's factors are 1/4 with 1/sqrt(2) at index zero. Here they are
            // multiplied through: 1 at index zero, sqrt(2) elsewhere, and one division by 8 at the
            // end. Two non-zero indices give 2 / 8 = 1/4, and pure DC gives 1/8.
            const long double cu = u == 0 ? 1.0L : std::numbers::sqrt2_v<long double>;
            const long double cv = v == 0 ? 1.0L : std::numbers::sqrt2_v<long double>;
            sum += cu * cv * f[8 * v + u] *
                   std::cos((2 * x + 1) * u * std::numbers::pi_v<long double> / 16) *
                   std::cos((2 * y + 1) * v * std::numbers::pi_v<long double> / 16);
        }
    }
    // 2048 is the level shift of 12-bit samples and the extra 0.5 turns floor into rounding with
    // halves upward, for negative sums as well.
    const long double s = std::floor(sum / 8 + 2048.5L);
    return static_cast<std::uint16_t>(std::clamp<long double>(s, 0, 4095));
}

TEST(DctDng, DcOnlyBlocksGiveTheWorkedValues) {
    struct Case {
        std::int32_t dc;
        std::uint16_t sample;
    };
    // A lone DC value spreads evenly as dc / 8 + 2048: 80 gives 2058. 20000 gives 4548 and is held
    // at 4095; -16400 gives -2 and is held at 0.
    const Case cases[] = {{0, 2048}, {80, 2058}, {20000, 4095}, {-16400, 0}};
    for (const Case& c : cases) {
        Block b{};
        b[0] = c.dc;
        // Tile 8 x 16: a 16 x 8 frame of two blocks.
        const std::vector<Block> blocks = {b, b};
        const auto stream = rawgen::write_dct_jpeg(blocks, ones(), 16, 8);
        // The frame is twice as wide and half as high as the tile, 16 x 8 for 8 x 16, because each
        // JPEG row carries two tile rows.
        const auto tile = decode_dng_dct(stream, 8, 16);
        ASSERT_TRUE(tile) << tile.error().message();
        for (const std::uint16_t s : *tile) ASSERT_EQ(s, c.sample) << c.dc;
    }
}

TEST(DctDng, TilesEqualTheDoublePrecisionInverseDct) {
    const std::uint64_t tw = 256;
    const std::uint64_t tl = 256;
    const auto mosaic = rawgen::make_mosaic(tw, tl, 12, 21);
    std::array<std::uint16_t, 64> q = ones();
    // Steps grow from 1 at DC to 15 at the highest frequency. The table is symmetric in row and
    // column.
    for (int i = 0; i < 64; ++i) q[i] = static_cast<std::uint16_t>(1 + i / 8 + i % 8);
    for (const bool fine : {true, false}) {
        const auto quantizer = fine ? ones() : q;
        const auto stream = rawgen::encode_dct_tile(mosaic, tw, tl, quantizer);
        ASSERT_TRUE(check_dct_tile(stream, tw, tl));
        ASSERT_TRUE(probe_dct_tile(stream));
        const auto header = read_dct_jpeg_header(stream);
        ASSERT_TRUE(header);
        // 2 x 256 wide and 256 / 2 high, the same folding of two tile rows into one JPEG row.
        EXPECT_EQ(header->width, 512u);
        EXPECT_EQ(header->height, 128u);
        for (const int threads : {1, 8}) {
            // The limit holds while this object lives, so it is made afresh inside the loop. One
            // thread and eight must both give the right tile.
            const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
            const auto tile = decode_dng_dct(stream, tw, tl);
            ASSERT_TRUE(tile) << tile.error().message();
            // Every sample lands at its tile position: near the source mosaic, within what the
            // quantization loses.
            std::uint64_t far = 0;
            for (std::uint64_t i = 0; i < tw * tl; ++i) {
                const int d = std::abs(int{(*tile)[i]} - int{mosaic[i]});
                far = std::max<std::uint64_t>(far, static_cast<std::uint64_t>(d));
            }
            // Steps of one leave only rounding losses, hence 3. The coarser table loses more, but
            // a sample put in the wrong place would be expected to miss by far more than 40
            // somewhere in the tile.
            EXPECT_LE(far, fine ? 3u : 40u);
        }
    }
}

TEST(DctDng, RandomCoefficientBlocksEqualTheReferenceInverse) {
    // A fixed seed gives the same blocks on each run with the same library, so a failure can be
    // repeated.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> dc(-4000, 4000);
    std::uniform_int_distribution<int> ac(-300, 300);
    std::vector<Block> blocks(4 * 2);  // frame 32 x 16: tile 16 x 32
    for (Block& b : blocks) {
        b.fill(0);
        b[0] = dc(rng);
        for (int k = 1; k < 64; ++k) {
            // About one AC coefficient in three is set, which leaves runs of zeros of varying
            // length for the entropy coder.
            if (rng() % 3 == 0) b[k] = ac(rng);
        }
    }
    const auto stream = rawgen::write_dct_jpeg(blocks, ones(), 32, 16);
    const auto tile = decode_dng_dct(stream, 16, 32);
    ASSERT_TRUE(tile) << tile.error().message();
    for (std::uint64_t j = 0; j < 2; ++j) {
        for (std::uint64_t i = 0; i < 4; ++i) {
            // Blocks are stored in raster order, four across and two down.
            const Block& b = blocks[j * 4 + i];
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    const std::uint64_t row = 8 * j + y;  // JPEG row
                    const std::uint64_t col = 8 * i + x;  // JPEG column
                    // A JPEG row of 32 samples is split into two tile rows of 16: the left half
                    // goes to row 2r, the right half to 2r + 1. JPEG row 3, column 20 lands in
                    // tile row 7, column 4. Equality is exact here, with no tolerance for
                    // rounding.
                    const std::uint64_t tile_row = 2 * row + col / 16;
                    EXPECT_EQ((*tile)[tile_row * 16 + col % 16], reference_sample(b, y, x))
                        << "block " << j << "," << i << " at " << y << "," << x;
                }
            }
        }
    }
    // The same transform called directly, without entropy coding or tile layout, so a fault in
    // either of those can be told from one in the arithmetic.
    const auto single = inverse_dct_block_12bit(blocks[0]);
    for (int k = 0; k < 64; ++k) EXPECT_EQ(single[k], reference_sample(blocks[0], k / 8, k % 8));
}

TEST(DctDng, HeaderReaderAndShapeCheckRefusals) {
    Block b{};
    const std::vector<Block> blocks = {b, b};
    const auto good = rawgen::write_dct_jpeg(blocks, ones(), 16, 8);
    struct Case {
        const char* what;
        Bytes bytes;
        RawdecError error;
    };
    // Changes one byte in a copy of a good stream. For the Huffman case the index is 2 + 4 + 65 +
    // 4 = 75, the first table's class and slot byte: SOI, the DQT marker and length, its 65 bytes,
    // then the DHT marker and length. 0x14 names slot 4, and slots end at 3.
    auto patched = [&](std::size_t at, std::uint8_t v) {
        Bytes s = good;
        s[at] = v;
        return s;
    };
    // Offsets in rawgen's layout: SOI, DQT (0x43 long), DHT, SOF1, SOS.
    const std::size_t sof = [&] {
        // Finds the frame header by its marker FF C1. From there, offset 1 is the marker code and
        // offset 4 the sample precision, past the two length bytes; the last two patched cases
        // rely on both.
        for (std::size_t i = 2; i + 1 < good.size(); ++i)
            if (good[i] == 0xFF && good[i + 1] == 0xC1) return i;
        return std::size_t{0};
    }();
    const Case cases[] = {
        {"empty", {}, RawdecError::damaged("not a JPEG")},
        {"SOI alone", {0xFF, 0xD8}, RawdecError::damaged("a JPEG marker expected")},
        {"SOI and FF", {0xFF, 0xD8, 0xFF}, RawdecError::damaged("a JPEG cut short")},
        {"length 1",
         {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01},
         RawdecError::damaged("a JPEG segment's length")},
        {"past the end",
         {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x09, 0},
         RawdecError::damaged("a JPEG segment past the end")},
        {"no scan",
         {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02},
         RawdecError::damaged("a JPEG marker expected")},
        {"short quantizer",
         {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x05, 0x13, 0, 1},
         RawdecError::damaged("a JPEG quantizer cut short")},
        {"Huffman slot", patched(good.size() > 0 ? 2 + 4 + 65 + 4 : 0, 0x14),
         RawdecError::damaged("a JPEG Huffman table's class or slot")},
        {"progressive", patched(sof + 1, 0xC2),
         RawdecError::not_here("a DCT JPEG not sequential and Huffman coded")},
        {"8 bits", patched(sof + 4, 8),
         RawdecError::not_here("a DCT JPEG tile not of one 12-bit component without restarts")},
    };
    for (const Case& c : cases) {
        // 8 x 16 is the shape the good stream fits, so a refusal comes from the bytes and not from
        // the shape.
        const auto r = check_dct_tile(c.bytes, 8, 16);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what << ": " << r.error().message();
    }
    // The stream is intact and only the requested tile differs: a 16 x 8 tile would need a frame
    // of 32 x 4. An empty tile is refused in the same way.
    EXPECT_EQ(check_dct_tile(good, 16, 8).error(),
              RawdecError::not_here("a DCT JPEG frame of another shape than its tile's"));
    EXPECT_EQ(check_dct_tile(good, 0, 0).error(),
              RawdecError::not_here("a DCT JPEG frame of another shape than its tile's"));
    // Quantizer slots: 0x13 has 16-bit entries, 0x07 8-bit ones; both land in slot 3.
    Bytes q = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 2 + 1 + 128 + 1 + 64};
    q.push_back(0x13);
    for (int i = 0; i < 64; ++i) {
        // High byte first, as JPEG stores words, so the wide entries are 256 + i. The byte table
        // that follows has plain i, which shows which of the two survived: entry 0 would be 256 if
        // the first had stayed.
        q.push_back(1);
        q.push_back(static_cast<std::uint8_t>(i));
    }
    q.push_back(0x07);
    for (int i = 0; i < 64; ++i) q.push_back(static_cast<std::uint8_t>(i));
    // A frame header of 12 bits, height 1, width 2 and one component that uses quantizer 3, the
    // slot both tables went to.
    for (std::uint8_t x : {0xFF, 0xC0, 0x00, 0x0B, 12, 0, 1, 0, 2, 1, 1, 0x11, 3}) q.push_back(x);
    for (std::uint8_t x : {0xFF, 0xDA, 0x00, 0x05, 1, 1, 0x00}) q.push_back(x);
    const auto h = read_dct_jpeg_header(q);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(h->quantizer[0], 0u);  // the 8-bit table replaced the 16-bit one
    EXPECT_EQ(h->quantizer[8], 2u);  // zig-zag position 2 is natural index 8
    EXPECT_FALSE(h->dc_table);
    // A 1 x 2 tile matches the 2 x 1 frame, so the shape check passes and decoding gets as far as
    // the missing table.
    EXPECT_EQ(decode_dng_dct(q, 1, 2).error(), RawdecError::damaged("a JPEG DC table missing"));
}

TEST(DctDng, EntropyFaults) {
    Block b{};
    b[0] = 5;
    std::vector<Block> blocks = {b, b};
    auto stream = rawgen::write_dct_jpeg(blocks, ones(), 16, 8);
    // Cut the scan: the reader supplies one bits, which no code of a complete table uses.
    const auto header = read_dct_jpeg_header(stream);
    ASSERT_TRUE(header);
    // The cut falls exactly where the scan data begins. The headers stay whole and the shape still
    // matches, so the fault can only arise while the first code is read.
    Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(header->scan_offset));
    EXPECT_EQ(decode_dng_dct(cut, 8, 16).error(),
              RawdecError::damaged("a JPEG code not in its table"));
}

}  // namespace
}  // namespace tervix::rawdec
