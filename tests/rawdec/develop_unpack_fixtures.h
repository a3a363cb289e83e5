#pragma once
// Helpers of the mosaic unpacking tests: a hand-made frame of raw bytes with its placement and
// layout, unpacked through the develop and read back as samples.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "develop_fixtures.h"
#include "rawdec/dct_dng.h"
#include "rawdec/develop.h"
#include "rawdec/develop_steps.h"
#include "rawdec/dng.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec::unpack_test {

using namespace testing;
using Samples = std::vector<std::uint16_t>;

inline Samples to_vector(const engine::OwnedArray<std::uint16_t>& a) {
    return Samples(a.begin(), a.end());
}

inline std::string failure(const std::expected<engine::OwnedArray<std::uint16_t>, RawdecError>& r) {
    if (r) return "unpacked";
    if (r.error().kind == RawdecError::Kind::Canceled) return "canceled";
    const char* kind = r.error().kind == RawdecError::Kind::Damaged ? "damaged: " : "not here: ";
    return kind + std::string(r.error().reason);
}

// A prepared frame over the given file whose first piece is the whole file after `header`
// bytes: width x height, the whole frame as the window.
struct HandFrame {
    rawgen::Bytes file;
    PreparedRaw p;
};

inline HandFrame hand_frame(std::uint64_t width, std::uint64_t height, std::uint32_t bits,
                            RawCoding coding, const rawgen::Bytes& piece, bool ii = false) {
    HandFrame h;
    h.file = {static_cast<std::uint8_t>(ii ? 'I' : 'M'), static_cast<std::uint8_t>(ii ? 'I' : 'M'),
              0, 0};
    h.file.insert(h.file.end(), piece.begin(), piece.end());
    RawFrame& f = h.p.frame;
    f.width = width;
    f.height = height;
    f.bits_per_sample = bits;
    f.coding = std::move(coding);
    f.piece_width = width;
    f.piece_height = height;
    f.pieces = {{4, piece.size()}};
    h.p.crop_width = width;
    h.p.crop_height = height;
    return h;
}

inline Samples unpack_hand(const HandFrame& h) {
    const auto m = unpack_mosaic(h.file, h.p, nullptr);
    EXPECT_TRUE(m) << failure(m);
    return m ? to_vector(*m) : Samples{};
}

// ---------------------------------------------------------------------------------------------
// Packed strips
// ---------------------------------------------------------------------------------------------

}  // namespace tervix::rawdec::unpack_test
