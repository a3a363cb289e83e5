#pragma once
// The real LG phone DNG of lossy-JPEG tiles (600 x 338 in two tiles), read and its frame decoded,
// for the tests of the baseline JPEG decoder and the lossy DNG decoder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "rawdec/dng.h"

namespace tervix::rawdec::testing {

struct RealLossyDng {
    std::vector<std::uint8_t> file;
    RawFrame frame;
};

// The file and its frame; a test fails (and the frame is empty) when either cannot be had.
inline RealLossyDng real_lossy_dng() {
    const auto path =
        std::filesystem::path(TERVIX_TESTDATA_DIR) / "rawdec" / "dng_lossy_linear_1mp.dng";
    std::ifstream in(path, std::ios::binary);
    RealLossyDng out;
    out.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    auto frame = decode_dng(out.file);
    EXPECT_TRUE(frame) << path << ": " << (frame ? "" : frame.error().message());
    if (frame) out.frame = std::move(*frame);
    return out;
}

}  // namespace tervix::rawdec::testing
