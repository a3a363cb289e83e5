#pragma once
// The peer's unpack time of a RAW file, for the benchmarks that compare with it in the same run:
// libraw's dcraw_emu -timing (interpolation off, so only the unpack counts), the median of five
// runs, with OMP_NUM_THREADS=1 or unset.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <span>
#include <string>
#include <vector>

namespace tervix::bench {

// Milliseconds of dcraw_emu's unpack() of the bytes written to a temporary file named `stem` with
// the suffix, or a negative value when the peer did not run or refused the file.
inline double peer_unpack_ms(std::span<const std::uint8_t> file, const std::string& stem,
                             bool one_thread, const std::string& suffix = ".dng") {
    namespace fs = std::filesystem;
    const fs::path path = fs::temp_directory_path() / (stem + suffix);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    const fs::path picture = path.string() + ".ppm";
    const std::string command = std::string(one_thread ? "OMP_NUM_THREADS=1 " : "") +
                                "dcraw_emu -timing -disinterp -Z '" + picture.string() + "' '" +
                                path.string() + "' 2>&1";
    std::vector<double> runs;
    const std::regex unpack(R"(unpack\(\):\s*([0-9.]+) msec)");
    for (int i = 0; i < 5; ++i) {
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return -1;
        std::string text;
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        pclose(pipe);
        std::smatch m;
        if (std::regex_search(text, m, unpack)) runs.push_back(std::stod(m[1]));
    }
    fs::remove(path);
    fs::remove(picture);
    if (runs.empty()) return -1;
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

}  // namespace tervix::bench
