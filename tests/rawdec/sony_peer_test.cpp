// rawgen ARW files read by the peer (libraw's unprocessed_raw) and by the develop's unpack: the
// compressed blocks (whose mosaic is the tone curve's values), the version 1 stream (8 rows
// beyond ImageLength), packed 12-bit and 16-bit strips. The lossless-JPEG tiles, which that peer
// does not read, are checked by round trip in sony_test.
#include <gtest/gtest.h>

#include "peer_unpack.h"
#include "rawgen/sony.h"

namespace tervix::rawdec {
namespace {

using namespace testing;
using rawgen::ArwCoding;

TEST(SonyPeer, ArwCodingsMatchUnprocessedRaw) {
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

}  // namespace
}  // namespace tervix::rawdec
