// rawgen Kodak, headerless and DC120 files read by the peer (libraw's unprocessed_raw) and by the
// develop's unpack: the peer's whole-frame mosaic equals the mosaic rawgen coded (through the
// file's curve), and ours equals it cut to the developed window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer_unpack.h"
#include "rawdec/kodak_codec.h"
#include "rawgen/kodak.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace kodak_peer_cases {
namespace {

using namespace testing;
using Samples = std::vector<std::uint16_t>;

rawgen::KodakOptions sized(std::uint64_t width, std::uint64_t height) {
    rawgen::KodakOptions o;
    o.width = width;
    o.height = height;
    return o;
}

TEST(KodakPeer, TiffKindsMatchUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    rawgen::KodakOptions eight = sized(320, 200);
    eight.eight_bit = true;
    eight.curve_size = 256;
    rawgen::KodakOptions kdc = sized(320, 200);
    kdc.wb_mode = 3;
    kdc.wb_values = {400, 512, 600};
    const std::vector<PeerCase> cases = {
        {"dcs_lossless.tif", 320, 200,
         [](Samples& m) { return rawgen::make_dcs(m, sized(320, 200)); }, 12},
        {"dcs_8bit.tif", 320, 200, [&](Samples& m) { return rawgen::make_dcs(m, eight); }, 8},
        // 600 columns: two whole segments of 256 and one of 88 a row.
        {"segments.dcr", 600, 40, [](Samples& m) { return rawgen::make_dcr(m, sized(600, 40)); },
         12},
        {"plain.kdc", 320, 200, [&](Samples& m) { return rawgen::make_kdc(m, kdc); }, 12},
    };
    for (const PeerCase& c : cases) expect_peer_and_unpack_agree("kodak_peer", c);
}

TEST(KodakPeer, Dc120FormsMatchUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    // No geometry row for the DC120 yet: the frame is compared through the decoders themselves.
    ScratchDir dir("kodak_peer_dc120");
    for (const bool jpeg : {false, true}) {
        rawgen::KodakOptions o;
        o.jpeg = jpeg;
        Samples mosaic = rawgen::make_mosaic(848, 976, 8, 11);
        const auto file = rawgen::make_dc120(mosaic, o);
        const auto path = dir.path() / (jpeg ? "jpeg.kdc" : "rows.kdc");
        write_bytes(path, file);
        std::uint64_t w = 0;
        std::uint64_t h = 0;
        EXPECT_TRUE(peer_mosaic(path, w, h) == mosaic) << jpeg;
        EXPECT_EQ(w, 848u);
        EXPECT_EQ(h, 976u);
    }
}

// One headerless file of the model (for C603: the 8-bit kind) read by both.
void expect_headerless_agree(const char* model) {
    ScratchDir dir("kodak_peer_headerless");
    rawgen::HeaderlessOptions o;
    o.model = model;
    o.kodak_kind = 2;
    const auto file = rawgen::make_headerless(o);
    ASSERT_TRUE(file);
    const auto path = dir.path() / "frame.raw";
    write_bytes(path, file->bytes);
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    EXPECT_TRUE(peer_mosaic(path, w, h) == file->samples) << model;
    EXPECT_EQ(w, file->width) << model;
    const auto prepared = prepare_develop(file->bytes, {});
    ASSERT_TRUE(prepared) << model << ": " << prepared.error().message();
    const auto ours = unpack_mosaic(file->bytes, *prepared, nullptr);
    ASSERT_TRUE(ours) << model;
    EXPECT_TRUE(Samples(ours->data(), ours->data() + ours->size()) ==
                window(file->samples, file->width, *prepared))
        << model;
}

// 12 bits in single bytes with a margin, and the C603's bytes through the log curve.
TEST(KodakPeer, HeaderlessOptioS4AndC603MatchUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    for (const char* model : {"Optio S4", "C603"}) expect_headerless_agree(model);
}

// 12 bits in 16-bit words with margins.
TEST(KodakPeer, HeaderlessPowerShotD10MatchesUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    expect_headerless_agree("Canon PowerShot D10");
}

// 16-bit words shifted by 6, and unshifted.
TEST(KodakPeer, HeaderlessWb550AndGit2MatchUnprocessedRaw) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    for (const char* model : {"WB550", "GIT2 4:3"}) expect_headerless_agree(model);
}

}  // namespace
}  // namespace kodak_peer_cases
}  // namespace tervix::rawdec
