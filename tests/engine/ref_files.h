// Reference files of the engine tests (tests/data/engine/<folder>/): raw little-endian arrays
// written by the folders' NumPy scripts.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::engine::test {

// The `count` values of tests/data/engine/<folder>/<name>; a test failure and what was read when
// the file is missing or holds another number of values.
template <class T>
std::vector<T> read_ref_file(std::string_view folder, const std::string& name, std::size_t count) {
    const std::string path =
        std::string(TERVIX_TESTDATA_DIR) + "/engine/" + std::string(folder) + "/" + name;
    std::vector<T> out(count);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    const std::size_t got = std::fread(out.data(), sizeof(T), count, f);
    const bool at_end = std::fgetc(f) == EOF;
    std::fclose(f);
    if (got != count || !at_end) ADD_FAILURE() << path << " does not hold " << count << " values";
    return out;
}

}  // namespace tervix::engine::test
