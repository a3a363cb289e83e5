// The EOS-1D raw TIFF reader on rawgen files: reads and unpacks, the frame header's reach and
// every refusal in its words.
#include "rawdec/canon_tif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "canon_fixtures.h"
#include "maker_fixtures.h"
#include "rawdec/camera_tables.h"
#include "rawdec/canon.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/dispatch.h"
#include "rawdec/sraw.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace canon_tif_cases {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;
using namespace testing;

// ---------------------------------------------------------------------------------------------
// EOS-1D raw TIFF
// ---------------------------------------------------------------------------------------------

rawgen::CanonTifOptions tif_options(std::uint64_t w, std::uint64_t h) {
    rawgen::CanonTifOptions o;
    o.width = w;
    o.height = h;
    return o;
}

TEST(CanonTif, ReadsAndUnpacks) {
    for (const bool le : {false, true}) {
        rawgen::CanonTifOptions o = tif_options(80, 48);
        o.little_endian = le;
        const Samples mosaic = rawgen::make_mosaic(80, 48, 12, 9);
        const Bytes file = rawgen::make_canon_tif(mosaic, o);
        const auto f = decode_raw_file(file);
        ASSERT_TRUE(f) << f.error().message();
        EXPECT_EQ(f->format, RawFormat::CanonTif);
        EXPECT_EQ(f->width, 80u);
        EXPECT_EQ(f->height, 48u);
        EXPECT_EQ(f->bits_per_sample, 12u);
        EXPECT_EQ(f->white_levels, std::vector<double>{3616});
        EXPECT_EQ(f->cfa_pattern, (std::vector<std::uint8_t>{1, 0, 2, 1}));
        EXPECT_EQ(f->stated_white, (std::array<float, 4>{1800, 1024, 1400, 1024}));
        EXPECT_EQ(f->pieces.back().offset + f->pieces.back().length, file.size());
        PreparedRaw p;
        const Samples ours = unpacked(file, &p);
        EXPECT_TRUE(ours == window(mosaic, 80, p)) << le;
    }
}

TEST(CanonTif, FrameHeaderReachAndRefusals) {
    const Samples mosaic = rawgen::make_mosaic(16, 8, 12, 2);
    // The comment segment after SOI puts SOF3 at 2 + gap + the tables before it.
    const Bytes plain = rawgen::make_canon_tif(mosaic, tif_options(16, 8));
    std::uint64_t start = 0;
    std::uint64_t marker = 0;
    for (std::uint64_t i = 0; i + 1 < plain.size(); ++i) {
        if (plain[i] == 0xFF && plain[i + 1] == 0xD8 && start == 0) start = i;
        if (plain[i] == 0xFF && plain[i + 1] == 0xC3) marker = i;
    }
    const std::uint64_t before = marker - start - 2;  // bytes between SOI and SOF3
    for (const auto& [at, found] : {std::pair{4095ull, true}, {4096ull, false}}) {
        rawgen::CanonTifOptions o = tif_options(16, 8);
        o.jpeg_gap = at - 2 - before;
        const auto f = decode_canon_tif(rawgen::make_canon_tif(mosaic, o));
        EXPECT_EQ(f.has_value(), found) << at;
        if (!found) {
            EXPECT_EQ(f.error(), RawdecError::damaged("the frame's JPEG header"));
        }
    }
    const auto refused = [&](auto edit) {
        rawgen::CanonTifOptions o = tif_options(16, 8);
        edit(o);
        const auto f = decode_canon_tif(rawgen::make_canon_tif(mosaic, o));
        return f ? RawdecError::not_here("read") : f.error();
    };
    EXPECT_EQ(refused([](auto& o) {
                  o.wb = {0, 1024, 900};
              }),
              RawdecError::not_here("no stated white balance"));
    EXPECT_EQ(refused([](auto& o) { o.model = "Canon EOS-1D Mark II"; }),
              RawdecError::not_here("not a Canon raw TIFF"));
    EXPECT_EQ(decode_canon_tif(Bytes{'I', 'I', 42, 0}).error(),
              RawdecError::not_here("not a Canon raw TIFF"));
    // A file that carries DNGVersion in IFD0 is no raw TIFF of these bodies.
    rawgen::CanonTifOptions le = tif_options(16, 8);
    le.little_endian = true;
    const Bytes le_file = rawgen::make_canon_tif(mosaic, le);
    ASSERT_TRUE(decode_canon_tif(le_file));
    EXPECT_EQ(decode_canon_tif(renamed(le_file, 274, 50706)).error(),
              RawdecError::not_here("not a Canon raw TIFF"));
}

TEST(CanonTif, FrameSizeFromTheJpegHeader) {
    // Each coded line carries two sensor rows: lines 1,000 of 2,000 samples make a 2000 x 2000
    // frame, and the samples are 12 bits whatever precision the header states.
    Bytes file = rawgen::make_canon_tif(rawgen::make_mosaic(16, 8, 12, 2), tif_options(16, 8));
    std::uint64_t marker = 0;
    for (std::uint64_t i = 0; i + 1 < file.size() && marker == 0; ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xC3) marker = i;
    }
    ASSERT_NE(marker, 0u);
    file[marker + 4] = 14;  // precision
    file[marker + 5] = 1000 >> 8;
    file[marker + 6] = 1000 & 0xFF;
    file[marker + 7] = 2000 >> 8;
    file[marker + 8] = 2000 & 0xFF;
    const auto f = decode_canon_tif(file);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->width, 2000u);
    EXPECT_EQ(f->height, 2000u);
    EXPECT_EQ(f->bits_per_sample, 12u);
    EXPECT_EQ(f->compression, 7u);
    EXPECT_EQ(f->black_levels, std::vector<double>{0});
    EXPECT_FALSE(f->needs_reframe);
    file[marker + 9] = 3;
    EXPECT_EQ(decode_canon_tif(file).error(), RawdecError::not_here("a Canon JPEG of this layout"));
}

}  // namespace
}  // namespace canon_tif_cases
}  // namespace tervix::rawdec
