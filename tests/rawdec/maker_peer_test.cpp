// rawgen ORF files read by the peer (libraw's unprocessed_raw) and by the develop's unpack: the
// peer's whole-frame mosaic equals the mosaic rawgen coded, and ours equals it cut to the
// developed window, for the layouts the peer reads (the 12-bit compressed stream, Blocks10 and
// SwappedWords).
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
    };
    for (const Case c : {Case{"stream12.orf", rawgen::OrfCoding::Stream12, true},
                         Case{"stream12_be.orf", rawgen::OrfCoding::Stream12, false},
                         Case{"blocks10.orf", rawgen::OrfCoding::Blocks10, true},
                         Case{"swapped.orf", rawgen::OrfCoding::SwappedWords, true}}) {
        rawgen::OrfOptions o;
        o.width = 160;
        o.height = 60;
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

// The RawFormats this peer reads as coded: plain words and the delta blocks in turned pages (the
// lossy delta coding compares with the values its blocks decode to). It reads RawFormat 2 as
// delta blocks, not plain fields, and refuses 6, 7 and 8: those are checked by round trip.
TEST(MakerPeer, Rw2RawFormatsMatchUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    for (const std::uint32_t rf : {0u, 3u, 4u}) {
        rawgen::Rw2Options o;
        o.width = 280;  // whole blocks of 10 and 14 samples
        o.height = 64;
        o.raw_format = rf;
        const std::string name = "rf" + std::to_string(rf) + ".rw2";
        expect_peer_and_unpack_agree(
            "maker_peer_rw2",
            {name.c_str(), o.width, o.height,
             [o](std::vector<std::uint16_t>& m) { return rawgen::make_rw2(m, o); }, 12});
    }
}

}  // namespace
}  // namespace tervix::rawdec
