#pragma once
// What the tests that compare with reference tools share: whole-file reads and writes, the
// standard output of a command line whose arguments are paths the test made, and whether a tool
// is installed.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/fs.h"

namespace tervix::rawdec::testing {

// One read of the whole file (empty when it cannot be read): a byte-at-a-time stream copy of a
// full-frame mosaic costs seconds in the sanitizer build.
inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    auto text = base::read_file(p);
    if (!text) return {};
    return {text->begin(), text->end()};
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The standard output of a command line whose arguments are paths the test made.
inline std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
        out.append(buffer.data(), n);
    }
    ::pclose(pipe);
    return out;
}

inline bool have_tool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The whole-frame 16-bit mosaic that libraw's unprocessed_raw writes for a file (its PGM of
// big-endian samples), with the frame's size.
inline std::vector<std::uint16_t> peer_mosaic(const std::filesystem::path& file,
                                              std::uint64_t& width, std::uint64_t& height) {
    (void)run("unprocessed_raw '" + file.string() + "' 2>&1");
    const auto bytes = read_bytes(file.string() + ".pgm");
    std::istringstream in(
        std::string(bytes.begin(), bytes.begin() + std::min<std::size_t>(64, bytes.size())));
    std::string magic;
    std::uint64_t max = 0;
    in >> magic >> width >> height >> max;
    const std::size_t start = static_cast<std::size_t>(in.tellg()) + 1;
    std::vector<std::uint16_t> out(start < bytes.size() ? (bytes.size() - start) / 2 : 0);
    const std::uint8_t* b = bytes.data() + start;
    for (std::size_t j = 0; j < out.size(); ++j)
        out[j] = static_cast<std::uint16_t>(b[2 * j] << 8 | b[2 * j + 1]);
    return out;
}

}  // namespace tervix::rawdec::testing
