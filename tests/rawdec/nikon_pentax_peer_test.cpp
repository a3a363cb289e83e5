// rawgen NEF and PEF files read by the peer (libraw's unprocessed_raw) and by the develop's
// unpack: the peer's whole-frame mosaic equals the mosaic rawgen coded, and ours equals it cut to
// the developed window, for the codings the peer reads: lossless 12- and 14-bit Huffman, lossy
// Huffman with a split row, 12-bit packed and 16-bit NEF; Huffman, packed 12-bit and 16-bit PEF.
// (The peer reads the 16-bit words of a little-endian PEF in the file's order; the reader takes
// them big-endian in either order, so that case is left out here.)
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "maker_fixtures.h"
#include "peer_tools.h"
#include "rawdec/develop.h"
#include "rawgen/nikon_pentax.h"
#include "rawgen/rawgen.h"
#include "scratch_dir.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace nikon_pentax_peer_cases {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Samples = std::vector<std::uint16_t>;
using Bytes = std::vector<std::uint8_t>;

struct Case {
    std::string name;
    std::function<Bytes(Samples&)> make;  // the file, the mosaic changed to what it decodes to
    std::uint64_t width;
    std::uint64_t height;
};

void expect_peer_and_unpack_agree(const Case& c, const fs::path& dir) {
    Samples mosaic;
    const Bytes file = c.make(mosaic);
    write_bytes(dir / c.name, file);
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    const Samples theirs = peer_mosaic(dir / c.name, w, h);
    EXPECT_EQ(w, c.width) << c.name;
    EXPECT_EQ(h, c.height) << c.name;
    EXPECT_TRUE(theirs == mosaic) << c.name;
    const auto prepared = prepare_develop(file, {});
    ASSERT_TRUE(prepared) << c.name << ": " << prepared.error().message();
    const auto ours = unpack_mosaic(file, *prepared, nullptr);
    ASSERT_TRUE(ours) << c.name << ": " << ours.error().message();
    EXPECT_TRUE(Samples(ours->data(), ours->data() + ours->size()) ==
                window(mosaic, c.width, *prepared))
        << c.name;
}

TEST(NikonPentaxPeer, NefCodingsMatchUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    ScratchDir dir("nikon_pentax_peer_nef");
    using rawgen::NefCoding;
    struct Nef {
        const char* name;
        NefCoding coding;
        std::uint32_t bits;
        std::uint64_t split;
        bool little_endian;
    };
    for (const Nef n : {Nef{"lossless12.nef", NefCoding::Lossless12, 12, 0, false},
                        Nef{"lossless14.nef", NefCoding::Lossless14, 14, 0, false},
                        Nef{"lossy12_split.nef", NefCoding::Lossy12, 12, 40, false},
                        Nef{"lossy14_split.nef", NefCoding::Lossy14, 14, 40, false},
                        Nef{"packed12.nef", NefCoding::Packed12, 12, 0, false},
                        Nef{"plain16_be.nef", NefCoding::Plain16, 14, 0, false},
                        Nef{"plain16_le.nef", NefCoding::Plain16, 14, 0, true}}) {
        rawgen::NefOptions o;
        o.width = 480;
        o.height = 96;
        o.coding = n.coding;
        o.split_row = n.split;
        o.little_endian = n.little_endian;
        expect_peer_and_unpack_agree({n.name,
                                      [&](Samples& m) {
                                          m = rawgen::make_mosaic(o.width, o.height, n.bits, 7);
                                          return rawgen::make_nef(m, o);
                                      },
                                      o.width, o.height},
                                     dir.path());
    }
}

TEST(NikonPentaxPeer, PefCodingsMatchUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    ScratchDir dir("nikon_pentax_peer_pef");
    using rawgen::PefCoding;
    struct Pef {
        const char* name;
        PefCoding coding;
        std::uint32_t bits;
        bool little_endian;
    };
    for (const Pef p : {Pef{"huffman14.pef", PefCoding::Huffman, 14, false},
                        Pef{"huffman12_le.pef", PefCoding::Huffman, 12, true},
                        Pef{"packed12.pef", PefCoding::Packed12, 12, false},
                        Pef{"plain16_be.pef", PefCoding::Plain16, 14, false}}) {
        rawgen::PefOptions o;
        o.width = 480;
        o.height = 96;
        o.coding = p.coding;
        o.bits = p.bits;
        o.little_endian = p.little_endian;
        expect_peer_and_unpack_agree({p.name,
                                      [&](Samples& m) {
                                          m = rawgen::make_mosaic(o.width, o.height, p.bits, 7);
                                          return rawgen::make_pef(m, o);
                                      },
                                      o.width, o.height},
                                     dir.path());
    }
}

}  // namespace
}  // namespace nikon_pentax_peer_cases
}  // namespace tervix::rawdec
