#pragma once
// Helpers of the DNG reader's peer tests: numbers and hex read out of tool output and JSON, and
// the rawdec test data.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "dng_fixtures.h"
#include "peer_tools.h"
#include "rawdec/color.h"
#include "rawdec/dispatch.h"
#include "rawdec/dng.h"
#include "rawgen/rawgen.h"
#include "scratch_dir.h"
#include "support/nlohmann.h"

namespace tervix::rawdec::dng_peer_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline const fs::path kData = fs::path(TERVIX_TESTDATA_DIR) / "rawdec";

using testing::have_tool;
using testing::read_bytes;
using testing::run;
using testing::write_bytes;

inline std::vector<double> numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> out;
    for (double v = 0; in >> v;) out.push_back(v);
    return out;
}

inline std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (const std::uint8_t b : bytes) {
        constexpr char kDigits[] = "0123456789abcdef";
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Files written by tifffile
// ---------------------------------------------------------------------------------------------

}  // namespace tervix::rawdec::dng_peer_test
