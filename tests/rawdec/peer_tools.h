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
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tervix::rawdec::testing {

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
    std::vector<std::uint16_t> out;
    for (std::size_t i = static_cast<std::size_t>(in.tellg()) + 1; i + 1 < bytes.size(); i += 2) {
        out.push_back(static_cast<std::uint16_t>(bytes[i] << 8 | bytes[i + 1]));
    }
    return out;
}

}  // namespace tervix::rawdec::testing
