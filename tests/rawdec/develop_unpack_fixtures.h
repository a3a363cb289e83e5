#pragma once
// Helpers of the mosaic unpacking tests: a hand-made frame of raw bytes with its placement and
// layout, unpacked through the develop and read back as samples. The frame's helpers are compiled
// once (develop_unpack_fixtures.cpp): each copy of a frame walks its coding's alternatives.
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

Samples to_vector(const engine::OwnedArray<std::uint16_t>& a);

// "unpacked", "canceled", or the refusal's kind ("damaged: ", "not here: ") and reason.
std::string failure(const std::expected<engine::OwnedArray<std::uint16_t>, RawdecError>& r);

// A prepared frame over the given file whose first piece is the whole file after `header`
// bytes: width x height, the whole frame as the window.
struct HandFrame {
    rawgen::Bytes file;
    PreparedRaw p;
};

HandFrame hand_frame(std::uint64_t width, std::uint64_t height, std::uint32_t bits,
                     const RawCoding& coding, const rawgen::Bytes& piece, bool ii = false);

// The frame unpacked through the develop; a test failure and no samples when it is refused.
Samples unpack_hand(const HandFrame& h);

// ---------------------------------------------------------------------------------------------
// Packed strips
// ---------------------------------------------------------------------------------------------

}  // namespace tervix::rawdec::unpack_test
