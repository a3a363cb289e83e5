#pragma once
// The peer's unpack time of a RAW file, for the benchmarks that compare with it in the same run:
// libraw's dcraw_emu -timing (interpolation off, so only the unpack counts), the median of five
// runs (one in a smoke run), with OMP_NUM_THREADS=1 or unset; and its whole develop's time likewise.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "bench/smoke.h"

namespace tervix::bench {

// Milliseconds of dcraw_emu's stages of the bytes written to a temporary file named `stem` with
// the suffix: unpack() alone with interpolation off, or open_file(), unpack() and dcraw_process()
// of the whole develop; a negative value when the peer did not run or refused the file.
inline double peer_stages_ms(std::span<const std::uint8_t> file, const std::string& stem,
                             bool one_thread, const std::string& suffix, bool develop) {
    namespace fs = std::filesystem;
    const fs::path path = fs::temp_directory_path() / (stem + suffix);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    const fs::path picture = path.string() + ".ppm";
    const std::string command = std::string(one_thread ? "OMP_NUM_THREADS=1 " : "") +
                                "dcraw_emu -timing " + (develop ? "" : "-disinterp ") + "-Z '" +
                                picture.string() + "' '" + path.string() + "' 2>&1";
    std::vector<double> runs;
    const std::regex stage(develop ? R"((open_file|unpack|dcraw_process)\(\):\s*([0-9.]+) msec)"
                                   : R"((unpack)\(\):\s*([0-9.]+) msec)");
    for (int i = 0; i < rounds(5); ++i) {
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return -1;
        std::string text;
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        pclose(pipe);
        double total = 0;
        int found = 0;
        for (std::sregex_iterator m(text.begin(), text.end(), stage), end; m != end; ++m) {
            total += std::stod((*m)[2]);
            ++found;
        }
        if (found == (develop ? 3 : 1)) runs.push_back(total);
    }
    fs::remove(path);
    fs::remove(picture);
    if (runs.empty()) return -1;
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// Milliseconds of dcraw_emu's unpack() of the bytes (see peer_stages_ms).
inline double peer_unpack_ms(std::span<const std::uint8_t> file, const std::string& stem,
                             bool one_thread, const std::string& suffix = ".dng") {
    return peer_stages_ms(file, stem, one_thread, suffix, false);
}

// Milliseconds of dcraw_emu's open_file(), unpack() and dcraw_process() of the bytes.
inline double peer_develop_ms(std::span<const std::uint8_t> file, const std::string& stem,
                              bool one_thread, const std::string& suffix = ".dng") {
    return peer_stages_ms(file, stem, one_thread, suffix, true);
}

// A file's bytes; empty when it cannot be read.
inline std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tervix::bench
