#pragma once
// The peer's unpack time of a RAW file, for the benchmarks that compare with it in the same run:
// libraw's dcraw_emu -timing (interpolation off, so only the unpack counts), the median of five
// runs (one in a smoke run), with OMP_NUM_THREADS=1 or unset; and the time of its whole develop
// likewise.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench/smoke.h"

namespace tervix::bench {

// The milliseconds of the line "STAGE(): N msec" in dcraw_emu's -timing output; none without it.
// A plain search, so that the programs including this compile no regular expression.
inline std::optional<double> stage_msec(const std::string& text, std::string_view stage) {
    const std::string key = std::string(stage) + "():";
    const auto at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    const char* start = text.c_str() + at + key.size();
    char* end = nullptr;
    const double ms = std::strtod(start, &end);
    if (end == start || std::string_view(end).substr(0, 5) != " msec") return std::nullopt;
    return ms;
}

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
    static constexpr std::string_view kUnpack[] = {"unpack"};
    static constexpr std::string_view kDevelop[] = {"open_file", "unpack", "dcraw_process"};
    const std::span<const std::string_view> stages =
        develop ? std::span<const std::string_view>(kDevelop)
                : std::span<const std::string_view>(kUnpack);
    std::vector<double> runs;
    for (int i = 0; i < rounds(5); ++i) {
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return -1;
        std::string text;
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        pclose(pipe);
        double total = 0;
        bool found = true;
        for (std::string_view name : stages) {
            const auto ms = stage_msec(text, name);
            found = found && ms.has_value();
            total += ms.value_or(0);
        }
        if (found) runs.push_back(total);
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
