// What the decode tests share: the test data folder, a fixture with a private budget, and the
// outside decoder's answer (djpeg's PNM) read back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/memory.h"
#include "input_support.h"

namespace tervix::io::decode_test {

using test::Bytes;
namespace fs = std::filesystem;

inline const fs::path kData = fs::path(TERVIX_TESTDATA_DIR) / "io";

// A private budget of known size for every decode test.
class Decode : public ::testing::Test {
protected:
    engine::MemoryBudgetOverride budget_{engine::MemoryBudget::create(2ull << 30)};
};

// The pixel bytes of a binary PPM/PGM (djpeg's output).
struct Pnm {
    int channels = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes samples;
};

inline Pnm read_pnm(const Bytes& file) {
    Pnm out;
    std::size_t pos = 0;
    std::vector<std::string> fields;
    while (fields.size() < 4) {
        while (pos < file.size() && std::isspace(file[pos])) ++pos;
        std::string f;
        while (pos < file.size() && !std::isspace(file[pos]))
            f.push_back(static_cast<char>(file[pos++]));
        fields.push_back(f);
    }
    ++pos;
    out.channels = fields[0] == "P6" ? 3 : 1;
    out.width = static_cast<std::uint32_t>(std::stoul(fields[1]));
    out.height = static_cast<std::uint32_t>(std::stoul(fields[2]));
    out.samples.assign(file.begin() + static_cast<std::ptrdiff_t>(pos), file.end());
    return out;
}

inline Pnm djpeg(const fs::path& jpeg, const test::TempDir& dir) {
    const fs::path out = dir / "djpeg.pnm";
    const auto r =
        test::run_tool({"djpeg", "-dct", "int", "-pnm", "-outfile", out.string(), jpeg.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return read_pnm(test::read_bytes(out));
}

inline std::vector<fs::path> jxl_jpeg_variants() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(test::kJxlTestdata / "flower")) {
        if (e.path().extension() == ".jpg") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace tervix::io::decode_test
