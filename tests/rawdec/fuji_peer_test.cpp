// rawgen RAF files read by the peer (libraw's unprocessed_raw) and by the develop's unpack: the
// peer's whole-frame mosaic equals the mosaic rawgen coded, and ours equals it cut to the
// developed window, for the codings the peer reads: 16-bit Bayer and X-Trans rows, word-packed
// rows, the earlier layout and lossless compressed Bayer and X-Trans sections. (The peer reads
// neither the lossy sections, whose header it does not take, nor the 12-bit packed strip, which it
// reads as 16-bit words; its uncompressed X-Trans frames take their size from its own tables, so
// that case has the X-T3's full size.) For SuperCCD frames the peer's frame is the stored sensor
// frame before placement.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "maker_fixtures.h"
#include "peer_tools.h"
#include "rawdec/develop.h"
#include "rawdec/fuji.h"
#include "rawdec/raf.h"
#include "rawgen/raf.h"
#include "rawgen/rawgen.h"
#include "scratch_dir.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace fuji_peer_cases {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Samples = std::vector<std::uint16_t>;
using Bytes = std::vector<std::uint8_t>;
using rawgen::RafCoding;

rawgen::RafOptions options(RafCoding coding, std::uint64_t w, std::uint64_t h, bool xtrans) {
    rawgen::RafOptions o;
    o.width = w;
    o.height = h;
    o.coding = coding;
    o.xtrans = xtrans;
    o.model = xtrans ? "X-T3" : "X-A3";
    if (coding == RafCoding::Earlier) o.bits = 16;
    return o;
}

// Writes the file; the peer's frame and our window must equal the mosaic written. Returns the file.
Bytes expect_peer_and_unpack_agree(const char* name, const rawgen::RafOptions& o,
                                   const fs::path& dir) {
    Samples mosaic = rawgen::make_mosaic(o.width, o.height, 14, 21);
    const Bytes file = rawgen::make_raf(mosaic, o);
    write_bytes(dir / name, file);
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    const Samples theirs = peer_mosaic(dir / name, w, h);
    EXPECT_EQ(w, o.width) << name;
    EXPECT_EQ(h, o.height) << name;
    EXPECT_TRUE(theirs == mosaic) << name;
    const auto prepared = prepare_develop(file, {});
    EXPECT_TRUE(prepared) << name << ": " << prepared.error().message();
    if (!prepared) return file;
    const auto ours = unpack_mosaic(file, *prepared, nullptr);
    EXPECT_TRUE(ours) << name << ": " << ours.error().message();
    if (!ours) return file;
    EXPECT_TRUE(Samples(ours->data(), ours->data() + ours->size()) ==
                window(mosaic, o.width, *prepared))
        << name;
    return file;
}

TEST(FujiPeer, CodingsMatchUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    ScratchDir dir("fuji_peer");
    struct Case {
        const char* name;
        RafCoding coding;
        bool xtrans;
    };
    for (const Case& c : {Case{"plain16.raf", RafCoding::Plain16, false},
                          Case{"words.raf", RafCoding::Words, false},
                          Case{"earlier.raf", RafCoding::Earlier, false},
                          Case{"lossless.raf", RafCoding::Lossless, false}}) {
        (void)expect_peer_and_unpack_agree(c.name, options(c.coding, 1536, 48, c.xtrans),
                                           dir.path());
    }
}

TEST(FujiPeer, CompressedXTransMatchesUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    ScratchDir dir("fuji_peer_xtrans_compressed");
    // The camera tables know the X-T3 at its full size only, so the section is decoded straight
    // from the container here.
    const auto o = options(RafCoding::Lossless, 1536, 48, true);
    Samples mosaic = rawgen::make_mosaic(o.width, o.height, 14, 21);
    const Bytes file = rawgen::make_raf(mosaic, o);
    write_bytes(dir.path() / "xtrans_lossless.raf", file);
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    EXPECT_TRUE(peer_mosaic(dir.path() / "xtrans_lossless.raf", w, h) == mosaic);
    const auto layout = read_raf_header(file);
    ASSERT_TRUE(layout) << layout.error().message();
    const auto& header = *std::get<coding::FujiCompressed>(layout->coding).layout;
    Samples ours(o.width * o.height, 0);
    const auto done = unpack_fuji_compressed(
        file, header, o.height, nullptr, [&](std::uint64_t r, std::span<const std::uint16_t> s) {
            std::copy(s.begin(), s.end(), ours.begin() + static_cast<std::ptrdiff_t>(r * o.width));
        });
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_TRUE(ours == mosaic);
}

TEST(FujiPeer, FullSizeXTransRowsMatchUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    ScratchDir dir("fuji_peer_xtrans");
    const auto o = options(RafCoding::Plain16, 6384, 4182, true);
    const Bytes file = expect_peer_and_unpack_agree("xtrans16.raf", o, dir.path());
    // The X-T3's sized geometry row: upright, the pattern's corner green, the table's white.
    const auto f = decode_raf(file);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->active_area, (std::array<std::uint64_t, 4>{6, 0, 4176, 6246}));
    EXPECT_EQ(f->white_levels, std::vector<double>{16383.0});
    EXPECT_EQ(f->cfa_rows, 6u);
}

TEST(FujiPeer, SuperCcdStoredFrameMatchesUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    ScratchDir dir("fuji_peer_superccd");
    auto o = options(RafCoding::Earlier, 4352, 1444, false);
    o.model = "FinePix S5Pro";
    Samples mosaic = rawgen::make_mosaic(o.width, o.height, 14, 21);
    const Bytes file = rawgen::make_raf(mosaic, o);
    write_bytes(dir.path() / "s5pro.raf", file);
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    const Samples theirs = peer_mosaic(dir.path() / "s5pro.raf", w, h);
    ASSERT_EQ(w, o.width);
    ASSERT_EQ(h, o.height);
    EXPECT_TRUE(theirs == mosaic);
}

}  // namespace
}  // namespace fuji_peer_cases
}  // namespace tervix::rawdec
