// rawgen Canon files read by the peer (libraw's unprocessed_raw) and by the develop's unpack: the
// peer's whole-frame mosaic equals the mosaic rawgen coded, and ours equals it cut to the
// developed window (CR2 sliced and unsliced, CRW with and without the low bits).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "maker_fixtures.h"
#include "peer_tools.h"
#include "peer_unpack.h"
#include "rawdec/develop.h"
#include "rawgen/rawgen.h"
#include "scratch_dir.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace canon_peer_cases {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Samples = std::vector<std::uint16_t>;

TEST(CanonPeer, Cr2MatchesUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    const auto cr2 = [](std::array<std::uint32_t, 3> slices) {
        return [slices](const Samples& m) {
            rawgen::Cr2Options o;
            o.width = 3948;
            o.height = 2622;
            o.slices = slices;
            return rawgen::make_cr2(m, o);
        };
    };
    expect_peer_and_unpack_agree("canon_peer",
                                 {"sliced.cr2", 3948, 2622, cr2({2, 1280, 1388}), 14});
    expect_peer_and_unpack_agree("canon_peer", {"unsliced.cr2", 3948, 2622, cr2({}), 14});
}

TEST(CanonPeer, CrwMatchesUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    const auto crw = [](bool low, std::uint32_t table) {
        return [low, table](const Samples& m) {
            rawgen::CrwOptions o;
            o.width = 2224;
            o.height = 1456;
            o.low_bits = low;
            o.table = table;
            return rawgen::make_crw(m, o);
        };
    };
    expect_peer_and_unpack_agree("canon_peer", {"plain.crw", 2224, 1456, crw(false, 0), 10});
    expect_peer_and_unpack_agree("canon_peer", {"low_bits.crw", 2224, 1456, crw(true, 2), 12});
}

}  // namespace
}  // namespace canon_peer_cases
}  // namespace tervix::rawdec
