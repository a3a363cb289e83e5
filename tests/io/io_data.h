#pragma once
// Where the image code's own test files are (tests/data/io); the test programs define
// TERVIX_TESTDATA_DIR.

#include <filesystem>

namespace tervix::io::test {

inline const std::filesystem::path kIoData = std::filesystem::path(TERVIX_TESTDATA_DIR) / "io";

}  // namespace tervix::io::test
