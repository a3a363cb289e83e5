// rawgen medium-format files read by the peer (libraw's unprocessed_raw) and by the develop's
// unpack: 3FR streams and plain strips, IIQ rows of every format the peer reads, ERF and MEF
// packings and the STI tile. (The peer reads the calibration of an IIQ but leaves the samples
// unchanged, so the calibrated mosaic is checked against the formulas in iiq_cal_test.)
#include <gtest/gtest.h>

#include "peer_unpack.h"
#include "rawdec/reader_helpers.h"
#include "rawgen/medium_format.h"

namespace tervix::rawdec {
namespace {

using namespace testing;
using Samples = std::vector<std::uint16_t>;

TEST(MediumFormatPeer, HasselbladStreamsAndStrips) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    for (const bool compressed : {true, false}) {
        expect_peer_and_unpack_agree("medium_peer",
                                     {compressed ? "stream.3fr" : "plain.3fr", 1024, 768,
                                      [compressed](Samples& m) {
                                          rawgen::FrOptions o;
                                          o.width = 1024;
                                          o.height = 768;
                                          o.compressed = compressed;
                                          return rawgen::make_3fr(m, o);
                                      },
                                      16});
    }
}

TEST(MediumFormatPeer, PhaseOneRows) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    const auto curve = iiq_format5_curve();
    for (const std::uint32_t format : {0u, 3u, 5u, 8u}) {
        SCOPED_TRACE(format);
        PeerCase c{"rows.iiq", 1000, 700,
                   [format](Samples& m) {
                       rawgen::IiqOptions o;
                       o.width = 1000;
                       o.height = 700;
                       o.format = format;
                       return rawgen::make_iiq(m, o);
                   },
                   16};
        if (format == 5) {
            c.ours = [&curve](Samples& m) {
                for (std::uint16_t& v : m) v = curve[v];
            };
        }
        expect_peer_and_unpack_agree("medium_peer", c);
    }
}

// Rows of whole groups and whole bytes (the peer pads the rows of other widths its own way; odd
// widths are checked against the packings' description in sti_erf_test).
TEST(MediumFormatPeer, EpsonAndMamiyaPackings) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    for (const bool mamiya : {false, true}) {
        expect_peer_and_unpack_agree("medium_peer",
                                     {mamiya ? "packed.mef" : "packed.erf", 3040, 500,
                                      [mamiya](Samples& m) {
                                          rawgen::ErfMefOptions o;
                                          o.width = 3040;
                                          o.height = 500;
                                          o.mamiya = mamiya;
                                          return rawgen::make_erf_mef(m, o);
                                      },
                                      12});
    }
}

TEST(MediumFormatPeer, SinarTile) {
    if (!have_tool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw not installed";
    expect_peer_and_unpack_agree(
        "medium_peer", {"tile.sti", 4992, 6668,
                        [](Samples& m) { return rawgen::make_sti(m, rawgen::StiOptions{}); }, 14});
}

}  // namespace
}  // namespace tervix::rawdec
