#pragma once
// A maker file written by rawgen, read by the peer (libraw's unprocessed_raw) and by the
// develop's unpack: the peer's whole-frame mosaic equals the mosaic rawgen coded, and ours equals
// it cut to the developed window.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "maker_fixtures.h"
#include "peer_tools.h"
#include "rawdec/develop.h"
#include "rawgen/rawgen.h"
#include "scratch_dir.h"

namespace tervix::rawdec::testing {

struct PeerCase {
    using Samples = std::vector<std::uint16_t>;
    const char* name;
    std::uint64_t width;
    std::uint64_t height;
    // Writes the file; may change the mosaic to what a decoder reads back.
    std::function<std::vector<std::uint8_t>(Samples&)> make;
    std::uint32_t bits;
    // What our unpack adds to the stored mosaic (a linearization table); none when empty.
    std::function<void(Samples&)> ours = {};
};

inline void expect_peer_and_unpack_agree(const char* scratch, const PeerCase& c) {
    using Samples = PeerCase::Samples;
    ScratchDir dir(scratch);
    Samples mosaic = rawgen::make_mosaic(c.width, c.height, c.bits, c.width + c.height);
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
    if (c.ours) c.ours(mosaic);
    const Samples cut = window(mosaic, c.width, *prepared);
    EXPECT_TRUE(Samples(ours->data(), ours->data() + ours->size()) == cut) << c.name;
}

}  // namespace tervix::rawdec::testing
