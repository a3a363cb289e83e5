// rawgen Canon files read by the peer (libraw's unprocessed_raw) and by the develop's unpack: the
// peer's whole-frame mosaic equals the mosaic rawgen coded, and ours equals it cut to the
// developed window (CR2 sliced and unsliced, CRW with and without the low bits).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "maker_fixtures.h"
#include "peer_tools.h"
#include "rawdec/develop.h"
#include "rawgen/rawgen.h"
#include "scratch_dir.h"

namespace tervix::rawdec {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Samples = std::vector<std::uint16_t>;

struct PeerCase {
    const char* name;
    std::uint64_t width;
    std::uint64_t height;
    std::function<std::vector<std::uint8_t>(const Samples&)> make;
    std::uint32_t bits;
};

void expect_peer_and_unpack_agree(const PeerCase& c) {
    ScratchDir dir("canon_peer");
    const Samples mosaic = rawgen::make_mosaic(c.width, c.height, c.bits, c.width + c.height);
    const auto file = c.make(mosaic);
    write_bytes(dir.path() / c.name, file);
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    const Samples theirs = peer_mosaic(dir.path() / c.name, w, h);
    EXPECT_EQ(w, c.width) << c.name;
    EXPECT_EQ(h, c.height) << c.name;
    EXPECT_TRUE(theirs == mosaic) << c.name;
    const auto prepared = prepare_develop(file, {});
    ASSERT_TRUE(prepared) << c.name << ": " << prepared.error().message();
    const auto ours = unpack_mosaic(file, *prepared, nullptr);
    ASSERT_TRUE(ours) << c.name << ": " << ours.error().message();
    const Samples cut = window(mosaic, c.width, *prepared);
    EXPECT_TRUE(Samples(ours->data(), ours->data() + ours->size()) == cut) << c.name;
}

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
    expect_peer_and_unpack_agree({"sliced.cr2", 3948, 2622, cr2({2, 1280, 1388}), 14});
    expect_peer_and_unpack_agree({"unsliced.cr2", 3948, 2622, cr2({}), 14});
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
    expect_peer_and_unpack_agree({"plain.crw", 2224, 1456, crw(false, 0), 10});
    expect_peer_and_unpack_agree({"low_bits.crw", 2224, 1456, crw(true, 2), 12});
}

}  // namespace
}  // namespace tervix::rawdec
