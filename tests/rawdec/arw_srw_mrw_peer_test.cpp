// rawgen ARW, SRW and MRW files read by the peer (libraw's unprocessed_raw) and by the develop's
// unpack: the compressed ARW blocks (whose mosaic is the tone curve's values), the version 1
// stream (8 rows beyond ImageLength), packed 12-bit and 16-bit strips; the SRW coded rows of
// 32770, the code of 32772, the blocks of 32773 (kinds K and E) and 16-bit words; MRW packed
// 12-bit samples and 16-bit words. The ARW lossless-JPEG tiles, which that peer does not read, and
// the Samsung layouts it reads otherwise (12-bit words and least significant bit first packing)
// are checked by round trip in sony_test and srw_test.
#include <gtest/gtest.h>

#include "peer_unpack.h"
#include "rawgen/mrw.h"
#include "rawgen/sony.h"
#include "rawgen/srw.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace arw_srw_mrw_peer_cases {
namespace {

using namespace testing;
using rawgen::ArwCoding;

TEST(ArwPeer, CodingsMatchUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    struct Arw {
        const char* name;
        ArwCoding coding;
        std::uint32_t bits;
        std::uint64_t extra_rows;
        rawgen::ArwLevels levels;
    };
    for (const Arw a : {Arw{"compressed.arw", ArwCoding::Compressed, 11, 0, rawgen::ArwLevels::Sr2},
                        Arw{"version1.arw", ArwCoding::Version1, 12, 8,
                            rawgen::ArwLevels::RawDirectory},
                        Arw{"packed12.arw", ArwCoding::Packed12, 12, 0,
                            rawgen::ArwLevels::Sr2Ordered},
                        Arw{"plain16.arw", ArwCoding::Plain16, 14, 0,
                            rawgen::ArwLevels::RawDirectory}}) {
        rawgen::ArwOptions o;
        o.width = 320;
        o.height = 96;
        o.coding = a.coding;
        o.levels = a.levels;
        expect_peer_and_unpack_agree(
            "sony_peer", {a.name, o.width, o.height + a.extra_rows,
                          [o](std::vector<std::uint16_t>& m) { return rawgen::make_arw(m, o); },
                          a.bits});
    }
}

TEST(SrwPeer, CodingsMatchUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    struct Srw {
        const char* name;
        rawgen::SrwCoding coding;
        std::uint32_t bits;
        bool narrow = false;
    };
    // The NX1's table row has no margins, so the peer keeps the stated frame size.
    for (const Srw s : {Srw{"rows12.srw", rawgen::SrwCoding::Rows, 12},
                        Srw{"rows14.srw", rawgen::SrwCoding::Rows, 14},
                        Srw{"code12.srw", rawgen::SrwCoding::Code, 12},
                        Srw{"code14.srw", rawgen::SrwCoding::Code, 14, true},
                        Srw{"blocks_k12.srw", rawgen::SrwCoding::BlocksK, 12},
                        Srw{"blocks_k14.srw", rawgen::SrwCoding::BlocksK, 14},
                        Srw{"blocks_e12.srw", rawgen::SrwCoding::BlocksE, 12},
                        Srw{"blocks_e14.srw", rawgen::SrwCoding::BlocksE, 14},
                        Srw{"words14.srw", rawgen::SrwCoding::Words16, 14}}) {
        rawgen::SrwOptions o;
        o.width = 320;
        o.height = 96;
        o.coding = s.coding;
        o.bits = s.bits;
        o.model = "NX1";
        expect_peer_and_unpack_agree(
            "srw_peer", {s.name, o.width, o.height,
                         [o, narrow = s.narrow](std::vector<std::uint16_t>& m) {
                             // 32772's longest difference is 12 bits: 14-bit samples as a ramp
                             // to 14,807 with steps of at most 2,127 between neighbours.
                             if (narrow) {
                                 for (std::size_t i = 0; i < m.size(); ++i) {
                                     m[i] = static_cast<std::uint16_t>((m[i] >> 3) +
                                                                       40 * (i % o.width));
                                 }
                             }
                             return rawgen::make_srw(m, o);
                         },
                         s.bits});
    }
}

TEST(MrwPeer, PackedSamplesMatchUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    rawgen::MrwOptions o;
    o.width = 320;
    o.height = 96;
    expect_peer_and_unpack_agree(
        "mrw_peer", {"packed12.mrw", o.width, o.height,
                     [o](std::vector<std::uint16_t>& m) { return rawgen::make_mrw(m, o); }, 12});
    // 16-bit words from a body that writes them (the peer reads every DiMAGE A file as packed).
    o.bits = 16;
    o.make = "Minolta Co., Ltd.";
    o.model = "DiMAGE 7";
    expect_peer_and_unpack_agree(
        "mrw_peer", {"words16.mrw", o.width, o.height,
                     [o](std::vector<std::uint16_t>& m) { return rawgen::make_mrw(m, o); }, 12});
}

}  // namespace
}  // namespace arw_srw_mrw_peer_cases
}  // namespace tervix::rawdec
