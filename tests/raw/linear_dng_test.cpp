// Tiled three-sample LinearRaw DNGs developed in bands: any band height gives the rows of the
// whole develop, in every orientation, from uncompressed and lossless-JPEG tiles; the band limits
// and damaged tiles give the front end's errors.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "raw/linear_dng.h"
#include "raw/raw_front.h"
#include "rawdec/develop_fixtures.h"
#include "rawgen/rawgen.h"

namespace tervix::raw {
namespace {

// A picture of w x h pixels with smooth colours and bright spots above any clip level.
std::vector<std::uint16_t> linear_picture(std::uint64_t w, std::uint64_t h) {
    // Three interleaved samples per pixel, row by row: sample s of pixel (x, y) is at (y * w + x)
    // * 3 + s, the order the tile copies and the tests rely on.
    std::vector<std::uint16_t> rgb(w * h * 3);
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            std::uint16_t* p = rgb.data() + (y * w + x) * 3;
            // The remainders keep red within 300 to 3999, green within 400 to 3899 and blue within
            // 250 to 3849, all above the black level of 64 and below the white level of 4095.
            // Pixel (1, 0) gets 397, 431, 257.
            p[0] = static_cast<std::uint16_t>(300 + (x * 97 + y * 13) % 3700);
            p[1] = static_cast<std::uint16_t>(400 + (x * 31 + y * 71) % 3500);
            p[2] = static_cast<std::uint16_t>(250 + (x * 7 + y * 101) % 3600);
            // Only green is raised to the white level, so these pixels have one clipped channel
            // beside two unclipped ones. Pixel (0, 0) is the first of them.
            if ((x * 13 + y * 7) % 41 == 0) p[1] = 4095;
        }
    }
    return rgb;
}

// A tiled LinearRaw DNG of the picture: 16-bit uncompressed tiles, or lossless JPEG tiles of three
// interleaved components.
rawgen::Bytes linear_dng(const std::vector<std::uint16_t>& rgb, std::uint64_t w, std::uint64_t h,
                         std::uint64_t tile, bool ljpeg, std::uint16_t orientation,
                         std::uint32_t predictor = 1, std::uint64_t restart_lines = 0) {
    rawgen::PlainDngOptions o = rawdec::testing::develop_options(w, h);
    o.orientation = orientation;
    o.white = 4095;
    o.black = 64;
    // Starts from a one-sample mosaic directory whose zero samples are thrown away below; only its
    // fields are wanted.
    rawgen::TiffDir raw = rawgen::plain_dng_raw_dir(std::vector<std::uint16_t>(w * h, 0), o);
    // The two CFA tags describe a mosaic and RowsPerStrip describes strips, so none of them may
    // stay in a tiled three-sample image.
    std::erase_if(raw.fields, [](const rawgen::TiffField& f) {
        return f.tag == 33421 || f.tag == 33422 || f.tag == 278;
    });
    // The fields that make it LinearRaw: 16 bits for each of three samples, compression 7 (JPEG)
    // or 1 (none), photometric 34892, and a square tile size.
    raw.set(258, rawgen::kShort, {16, 16, 16});
    raw.set(259, rawgen::kShort, {ljpeg ? 7u : 1u});
    raw.set(262, rawgen::kShort, {34892});
    raw.set(277, rawgen::kShort, {3});
    raw.set(322, rawgen::kLong, {tile});
    raw.set(323, rawgen::kLong, {tile});
    raw.tiled = true;
    raw.pieces.clear();
    // Tiles are stored left to right, then top to bottom, so tile (tx, ty) has index ty * tiles
    // across + tx. A 70 x 45 picture with 16-pixel tiles gives 5 x 3 = 15 pieces.
    for (std::uint64_t ty = 0; ty * tile < h; ++ty) {
        for (std::uint64_t tx = 0; tx * tile < w; ++tx) {
            // Each tile is stored at full size. The copy stops at the picture's edge and the rest
            // stays 0: in the 70-pixel picture the fifth tile of a row has only columns 64 to 69.
            std::vector<std::uint16_t> t(tile * tile * 3, 0);
            for (std::uint64_t r = 0; r < tile && ty * tile + r < h; ++r) {
                for (std::uint64_t c = 0; c < tile && tx * tile + c < w; ++c) {
                    std::copy_n(rgb.begin() + static_cast<std::ptrdiff_t>(
                                                  ((ty * tile + r) * w + tx * tile + c) * 3),
                                3, t.begin() + static_cast<std::ptrdiff_t>((r * tile + c) * 3));
                }
            }
            rawgen::Bytes piece;
            if (ljpeg) {
                rawgen::LjpegOptions lj;
                lj.precision = 16;
                lj.components = 3;
                lj.width = tile;
                lj.height = tile;
                lj.predictor = predictor;
                lj.restart_lines = restart_lines;
                piece = rawgen::encode_ljpeg(t, lj);
            } else {
                for (const std::uint16_t v : t) {
                    // Low byte first, written out by hand so the bytes do not depend on the host's
                    // byte order.
                    piece.push_back(static_cast<std::uint8_t>(v & 0xFF));
                    piece.push_back(static_cast<std::uint8_t>(v >> 8));
                }
            }
            raw.pieces.push_back(std::move(piece));
        }
    }
    rawgen::add_plain_dng_identity(raw, o);
    return rawgen::write_tiff(std::vector<rawgen::TiffDir>{raw}, true);
}

TEST(LinearDng, BandsOfAnyHeightEqualTheWholeDevelop) {
    // Neither side is a multiple of the 16-pixel tile, so the right and bottom tiles are partly
    // filled in every orientation.
    constexpr std::uint64_t kW = 70;
    constexpr std::uint64_t kH = 45;
    constexpr std::uint64_t kTile = 16;
    const std::vector<std::uint16_t> rgb = linear_picture(kW, kH);
    for (const bool ljpeg : {false, true}) {
        // Orientations 5, 6 and 8 swap width and height, so output rows there run along stored
        // columns and one band can touch every tile row.
        for (const std::uint16_t orientation : {1, 3, 5, 6, 8}) {
            for (const std::int32_t highlights : {0, 2}) {
                const rawgen::Bytes file = linear_dng(rgb, kW, kH, kTile, ljpeg, orientation);
                RawDevelopOptions options = rawdec::kDefaultDevelopOptions;
                options.keep_white = true;
                options.highlights = highlights;
                const std::string what = std::string(ljpeg ? "ljpeg" : "plain") + " orientation " +
                                         std::to_string(orientation) + " highlights " +
                                         std::to_string(highlights);
                const auto whole = develop_raw_file_simple(file, options);
                ASSERT_TRUE(whole) << what << ": " << whole.error().message();
                EXPECT_FALSE(whole->mosaic);
                auto dng =
                    open_linear_dng(std::vector<std::uint8_t>(file.begin(), file.end()), options);
                ASSERT_TRUE(dng) << what << ": " << dng.error().message();
                // The first star takes the value out of the result and the second follows the
                // owning pointer. The size is that of the output, after orientation.
                const auto [ow, oh] = linear_dng_output_size(**dng);
                ASSERT_EQ(ow, whole->width) << what;
                ASSERT_EQ(oh, whole->height) << what;
                // The heights cover a single row, one that does not line up with the tiles, and
                // exactly one tile row.
                for (const std::uint64_t band : {std::uint64_t{1}, std::uint64_t{7}, kTile}) {
                    std::vector<std::uint16_t> joined;
                    for (std::uint64_t y = 0; y < oh; y += band) {
                        // The end row is exclusive and is cut at the output height: 45 rows in
                        // bands of 7 end with a band of 3. A band past the end would be refused
                        // instead of shortened.
                        const auto rows = develop_linear_dng_rows(**dng, (*dng)->color, y,
                                                                  std::min(y + band, oh));
                        ASSERT_TRUE(rows) << what << ": " << rows.error().message();
                        joined.insert(joined.end(), rows->begin(), rows->end());
                    }
                    const std::vector<std::uint16_t> samples(
                        whole->samples.data(), whole->samples.data() + whole->samples.size());
                    ASSERT_EQ(joined, samples) << what << " bands of " << band;
                }
            }
        }
    }
}

// The uncompressed 16-pixel-tile file of a w x h picture, opened with the default options.
std::unique_ptr<LinearDng> opened(std::uint64_t w, std::uint64_t h) {
    const rawgen::Bytes file = linear_dng(linear_picture(w, h), w, h, 16, false, 1);
    auto dng = open_linear_dng(std::vector<std::uint8_t>(file.begin(), file.end()),
                               rawdec::kDefaultDevelopOptions);
    // A null pointer stands for any failure to open, so each caller checks it before use.
    return dng ? std::move(*dng) : nullptr;
}

TEST(LinearDng, BandLimitsAndTheTileCache) {
    constexpr std::uint64_t kH = 36;
    const auto dng = opened(40, kH);
    ASSERT_TRUE(dng);
    const LinearDng& d = *dng;
    // An empty band is a success with no samples, while an end past the height or before the start
    // is an error.
    EXPECT_EQ(develop_linear_dng_rows(d, d.color, 5, 5).value(), std::vector<std::uint16_t>{});
    const auto past = develop_linear_dng_rows(d, d.color, 0, kH + 1);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), "libraw produced an unexpected image format");
    EXPECT_FALSE(develop_linear_dng_rows(d, d.color, 6, 5));
    // Two bands in one tile row: the second finds the row's three tiles in the cache.
    ASSERT_TRUE(develop_linear_dng_rows(d, d.color, 0, 4));
    ASSERT_EQ(d.tile_cache.size(), 3u);
    // A copy, so the next call can be checked against the cache as it was. Bands fill the cache
    // even though the file is held by a const reference.
    const auto first = d.tile_cache;
    ASSERT_TRUE(develop_linear_dng_rows(d, d.color, 4, 8));
    EXPECT_EQ(d.tile_cache, first);
    // The next tile row replaces the cache.
    ASSERT_TRUE(develop_linear_dng_rows(d, d.color, 16, 20));
    std::vector<std::uint64_t> cached;
    for (const auto& entry : d.tile_cache) cached.push_back(entry.first);
    // The test depends on which tiles are cached, not on their order in the cache.
    std::ranges::sort(cached);
    EXPECT_EQ(cached, (std::vector<std::uint64_t>{3, 4, 5}));
}

TEST(LinearDng, ATilePastTheFileFailsTheBand) {
    constexpr std::uint64_t kH = 20;
    const auto dng = opened(40, kH);
    ASSERT_TRUE(dng);
    LinearDng& d = *dng;
    // Makes tile 4 end one byte past the file, the smallest overrun. It lies in the second of the
    // two tile rows, which the full-height band has to read.
    d.tiles[4].length = d.file.size() - d.tiles[4].offset + 1;
    const auto rows = develop_linear_dng_rows(d, d.color, 0, kH);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().kind, RawError::Kind::UnexpectedFormat);
    // An edge tile writes only the columns inside the stored image.
    const auto edge = decode_linear_tile(d, 2);
    ASSERT_TRUE(edge);
    for (std::uint64_t c = 8; c < 16; ++c) EXPECT_EQ((*edge)[c * 3], 0) << c;
    EXPECT_NE((*edge)[7 * 3], 0);
}

// Every tile of a file through one decoder.
std::vector<std::vector<std::uint16_t>> all_tiles(const LinearDng& d) {
    std::vector<std::vector<std::uint16_t>> tiles;
    for (std::uint64_t t = 0; t < d.tiles.size(); ++t) {
        auto tile = decode_linear_tile(d, t);
        // An EXPECT because ASSERT cannot be used in a function that returns a value. A failed
        // tile adds an empty vector, which keeps the later tiles at their own index.
        EXPECT_TRUE(tile) << "tile " << t;
        tiles.push_back(tile ? std::move(*tile) : std::vector<std::uint16_t>{});
    }
    return tiles;
}

TEST(LinearDng, TheThreeLosslessJpegTileDecodersAgree) {
    // Two tiles, fewer than eight threads: the parallel branch; one thread: the sequential one.
    constexpr std::uint64_t kW = 50;
    constexpr std::uint64_t kH = 21;
    constexpr std::uint64_t kTile = 32;
    std::vector<std::uint16_t> rgb = linear_picture(kW, kH);
    // At 16 bits the first prediction is 32768, so a 0 here gives the largest difference the
    // format can code. The next red sample jumps from 0 to 65535, a difference that wraps to -1
    // modulo 65536.
    rgb[0] = 0;  // a difference of 32768 from the first prediction
    rgb[3] = 65535;
    for (const std::uint32_t predictor : {1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
        // With 5 lines per interval a 32-line tile splits into six full intervals and a last one
        // of 2 lines; 0 means no restart markers at all.
        for (const std::uint64_t restart : {std::uint64_t{0}, std::uint64_t{5}}) {
            const std::string what =
                "predictor " + std::to_string(predictor) + " restart " + std::to_string(restart);
            const rawgen::Bytes file = linear_dng(rgb, kW, kH, kTile, true, 1, predictor, restart);
            auto dng = open_linear_dng(std::vector<std::uint8_t>(file.begin(), file.end()),
                                       rawdec::kDefaultDevelopOptions);
            ASSERT_TRUE(dng) << what;
            LinearDng& d = **dng;
            // Opening the file picks the dedicated decoder for these tiles. Without this check the
            // comparison below could run the general one against itself.
            EXPECT_FALSE(d.general_tiles) << what;
            const auto dedicated = all_tiles(d);
            // Switches the same open file to the general decoder, so only the decoding path
            // differs between the results.
            d.general_tiles = true;
            std::vector<std::vector<std::vector<std::uint16_t>>> general;
            for (const int threads : {1, 8}) {
                // The limit lasts for this pass of the loop, so the first result comes from one
                // thread and the second from up to eight.
                const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                                threads);
                general.push_back(all_tiles(d));
            }
            EXPECT_EQ(dedicated, general[0]) << what;
            EXPECT_EQ(dedicated, general[1]) << what;
            // The edge tile holds the 18 columns and 21 rows inside the image, zeros elsewhere.
            const std::vector<std::uint16_t>& edge = dedicated[1];
            // Row 20, column 17 of the second tile is image column 32 + 17 = 49. The decoder
            // returns samples already passed through the linearization table, so the expected
            // value is looked up there too.
            EXPECT_EQ(edge[(20 * kTile + 17) * 3], d.linearization[rgb[(20 * kW + 49) * 3]])
                << what;
            EXPECT_EQ(edge[(20 * kTile + 18) * 3], 0) << what;
            EXPECT_EQ(edge[(21 * kTile) * 3 + 1], 0) << what;
        }
    }
}

TEST(LinearDng, ALosslessJpegStreamShorterThanItsTileFillsItsSamplesInStreamOrder) {
    // A 4 x 2 tile whose stream codes 2 x 3 pixels: 18 samples, a tile row and a half. Sample n
    // belongs to tile pixel n / 3 whatever the stream's own line length, so the second tile row
    // gets its first two pixels and the rest stays 0.
    constexpr std::uint64_t kTileWidth = 4;
    constexpr std::uint64_t kTileHeight = 2;
    std::vector<std::uint16_t> samples(18);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The values rise steadily from 100 to 219, so no two samples are alike and a misplaced
        // one is noticed.
        samples[i] = static_cast<std::uint16_t>(100 + 7 * i);
    }
    rawgen::LjpegOptions lj;
    lj.precision = 16;
    lj.components = 3;
    lj.width = 2;
    lj.height = 3;
    const rawgen::Bytes stream = rawgen::encode_ljpeg(samples, lj);
    // Built by hand rather than opened from a file, so each field the decoder reads has to be set
    // here; the file is nothing but the stream, and the only tile spans all of it.
    LinearDng d;
    d.file.assign(stream.begin(), stream.end());
    d.tiles = {rawdec::RawPiece{0, d.file.size()}};
    d.linearization.resize(65536);
    for (std::size_t v = 0; v < d.linearization.size(); ++v) {
        // One entry for each 16-bit value, and none of them 0, so a 0 in the result can only mean
        // a sample that was not written. Sample 100 becomes 51 and 107 becomes 54.
        d.linearization[v] = static_cast<std::uint16_t>(v / 2 + 1);
    }
    d.stored_width = d.width = kTileWidth;
    d.stored_height = d.height = kTileHeight;
    d.bits_per_sample = 16;
    d.compression = 7;
    d.tile_width = kTileWidth;
    d.tile_height = kTileHeight;
    d.tiles_across = 1;
    d.general_tiles = true;
    // One tile and one thread: the stream is decoded in sequence.
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    const auto tile = decode_linear_tile(d, 0);
    ASSERT_TRUE(tile);
    std::vector<std::uint16_t> expected(kTileWidth * kTileHeight * 3, 0);
    // Samples 0 to 11 fill the first tile row, 12 to 17 the first two pixels of the second.
    // Keeping the stream's own lines would put sample 6 at the start of that second row instead.
    for (std::size_t i = 0; i < samples.size(); ++i) expected[i] = d.linearization[samples[i]];
    EXPECT_EQ(*tile, expected);
}

TEST(ThreeComponentLjpeg, MalformedStreamsFail) {
    constexpr std::uint64_t kSide = 6;
    std::vector<std::uint16_t> samples(kSide * kSide * 3);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The cast wraps the products: sample 58 is 64438 and sample 59 is 65549 - 65536 = 13,
        // which gives large jumps in both directions.
        samples[i] = static_cast<std::uint16_t>(i * 1111);
    }
    rawgen::LjpegOptions o;
    o.components = 3;
    o.width = kSide;
    o.height = kSide;
    o.restart_lines = 2;
    const rawgen::Bytes good = rawgen::encode_ljpeg(samples, o);
    std::vector<std::uint16_t> tile(kSide * kSide * 3);
    // The place refers to the tile buffer rather than owning one, so each decode below writes to
    // the same memory. With the empty second member the samples come out unchanged.
    const ThreeComponentTile place{tile, {}, kSide, kSide, 0, 0, kSide, kSide};
    // The untouched stream must decode first; otherwise every damaged copy could fail for some
    // unrelated reason.
    ASSERT_TRUE(decode_three_component_ljpeg(good, place));
    EXPECT_EQ(tile, samples);

    // Gives the index of the marker's 0xFF byte, or the stream's size if there is none. Coded data
    // cannot match by accident, since a 0xFF in it is followed by a 0 byte.
    const auto find = [&](std::uint8_t marker) {
        for (std::size_t i = 0; i + 1 < good.size(); ++i) {
            if (good[i] == 0xFF && good[i + 1] == marker) return i;
        }
        return good.size();
    };
    struct Case {
        const char* name;
        std::function<void(rawgen::Bytes&)> change;
    };
    // In a segment, offsets 0 and 1 are the marker, 2 and 3 the length, and 4 the first content
    // byte. For DHT that byte holds the table class in its high half and the slot in its low half;
    // for the start of scan it is the number of components.
    const std::vector<Case> cases = {
        {"baseline frame", [&](rawgen::Bytes& b) { b[find(0xC3) + 1] = 0xC0; }},
        {"DHT class 2", [&](rawgen::Bytes& b) { b[find(0xC4) + 4] = 0x20; }},
        {"tables only in slot 17", [&](rawgen::Bytes& b) { b[find(0xC4) + 4] = 0x11; }},
        {"two components", [&](rawgen::Bytes& b) { b[find(0xDA) + 4] = 2; }},
        {"no start of image", [&](rawgen::Bytes& b) { b[1] = 0xD9; }},
        {"data ending before the last row",
         [&](rawgen::Bytes& b) { b.erase(b.end() - 12, b.end()); }},
        {"a missing restart marker",
         [&](rawgen::Bytes& b) {
             // With two lines per interval, six rows need two restart markers. Cutting at the
             // first one leaves only the rows before it.
             const std::size_t at = find(0xD0);
             b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.end());
         }},
        {"a segment past the end",
         [&](rawgen::Bytes& b) {
             // The cut leaves five of the table's sixteen length counts, while the segment's own
             // length still announces the whole table.
             b.erase(b.begin() + static_cast<std::ptrdiff_t>(find(0xC4) + 10), b.end());
         }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case: the edits use offsets found in the good stream, which hold
        // only until bytes are removed.
        rawgen::Bytes bad = good;
        c.change(bad);
        EXPECT_FALSE(decode_three_component_ljpeg(bad, place)) << c.name;
    }
}

TEST(LinearDng, FilesOfOtherKindsAreRefused) {
    // A tiled file that is still a one-sample mosaic, so it is refused for its kind of data and
    // not for missing tiles.
    rawgen::PlainDngOptions o = rawdec::testing::develop_options(32, 32);
    o.tile = 16;
    const rawgen::Bytes cfa = rawgen::make_plain_dng(std::vector<std::uint16_t>(32 * 32, 100), o);
    const auto dng = open_linear_dng(std::vector<std::uint8_t>(cfa.begin(), cfa.end()),
                                     rawdec::kDefaultDevelopOptions);
    ASSERT_FALSE(dng);
    EXPECT_EQ(dng.error().message(),
              "this RAW file is not supported (not a tiled three-sample LinearRaw DNG)");
}

}  // namespace
}  // namespace tervix::raw
