// rawgen ORF files read by the peer (libraw's unprocessed_raw) and by the develop's unpack: the
// peer's whole-frame mosaic equals the mosaic rawgen coded, and ours equals it cut to the
// developed window, for the layouts the peer reads (the 12-bit compressed stream, Blocks10,
// SwappedWords, the interlaced rows and 16-bit strips).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "maker_fixtures.h"
#include "peer_tools.h"
#include "peer_unpack.h"
#include "rawdec/develop.h"
#include "rawgen/rawgen.h"
#include "scratch_dir.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace maker_peer_cases {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Samples = std::vector<std::uint16_t>;

TEST(MakerPeer, OrfLayoutsMatchUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    ScratchDir dir("maker_peer_orf");
    struct Case {
        const char* name;
        rawgen::OrfCoding coding;
        bool little_endian;
        std::uint64_t height = 60;
        std::uint64_t rows_per_strip = 16;
    };
    // The peer starts the odd rows of an interlaced file at the first 2048-byte boundary after
    // the even rows, so the interlaced case's even field (128 rows of 240 bytes) ends on one and
    // on a strip boundary. It reads a 16-bit file whose first strip holds more than a fourteenth
    // of the samples' count in bytes as a compressed stream, so that case has 4-row strips.
    for (const Case c : {Case{"stream12.orf", rawgen::OrfCoding::Stream12, true},
                         Case{"stream12_be.orf", rawgen::OrfCoding::Stream12, false},
                         Case{"blocks10.orf", rawgen::OrfCoding::Blocks10, true},
                         Case{"swapped.orf", rawgen::OrfCoding::SwappedWords, true},
                         Case{"interlaced.orf", rawgen::OrfCoding::Interlaced, true, 256, 32},
                         Case{"plain16.orf", rawgen::OrfCoding::Plain16, true, 60, 4}}) {
        rawgen::OrfOptions o;
        o.width = 160;
        o.height = c.height;
        o.rows_per_strip = c.rows_per_strip;
        o.coding = c.coding;
        o.little_endian = c.little_endian;
        o.model = "E-M1MarkII";  // a window narrower than the frame
        const Samples mosaic = rawgen::make_mosaic(o.width, o.height, 12, o.width + o.height);
        const auto file = rawgen::make_orf(mosaic, o);
        write_bytes(dir.path() / c.name, file);
        std::uint64_t w = 0;
        std::uint64_t h = 0;
        const Samples theirs = peer_mosaic(dir.path() / c.name, w, h);
        EXPECT_EQ(w, o.width) << c.name;
        EXPECT_EQ(h, o.height) << c.name;
        EXPECT_TRUE(theirs == mosaic) << c.name;
        const auto prepared = prepare_develop(file, {});
        ASSERT_TRUE(prepared) << c.name << ": " << prepared.error().message();
        const auto ours = unpack_mosaic(file, *prepared, nullptr);
        ASSERT_TRUE(ours) << c.name;
        EXPECT_TRUE(Samples(ours->data(), ours->data() + ours->size()) ==
                    window(mosaic, o.width, *prepared))
            << c.name;
    }
}

// The RawFormats this peer reads as coded: plain words, the delta blocks in turned pages of
// RawFormats 2, 3 and 4 (the lossy delta coding compares with the values its blocks decode to)
// and RawFormat 5's plain fields in turned pages. It refuses 6, 7 and 8: those are checked by
// round trip.
TEST(MakerPeer, Rw2RawFormatsMatchUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    struct Case {
        std::uint32_t raw_format;
        std::uint32_t bits;
        std::uint64_t width;  // whole blocks of 10, 14 or 9 samples
    };
    for (const Case c : {Case{0, 12, 280}, Case{2, 12, 280}, Case{3, 12, 280}, Case{4, 12, 280},
                         Case{5, 12, 280}, Case{5, 14, 252}}) {
        rawgen::Rw2Options o;
        o.width = c.width;
        o.height = 64;
        o.raw_format = c.raw_format;
        o.bits = c.bits;
        const std::string name =
            "rf" + std::to_string(c.raw_format) + "_" + std::to_string(c.bits) + ".rw2";
        expect_peer_and_unpack_agree(
            "maker_peer_rw2",
            {name.c_str(), o.width, o.height,
             [o](std::vector<std::uint16_t>& m) { return rawgen::make_rw2(m, o); }, c.bits});
    }
}

}  // namespace
}  // namespace maker_peer_cases
}  // namespace tervix::rawdec
