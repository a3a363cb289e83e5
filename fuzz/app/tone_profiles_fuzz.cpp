// The tone-curve import road on arbitrary bytes. The first byte picks the road: the bounded walk
// of a camera profile over memory (a file claiming far more bytes than it holds), or the whole
// file reader behind one of the import's extensions (the bytes stored as a small file). Any
// refusal is fine; a crash, a sanitizer report, a read outside the limits or a curve that breaks
// the validated form (two points at least, display values within 0..1) is a bug.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/lib/presets/tone_profiles.h"

namespace {

using namespace tervix::app;

constexpr std::array<std::string_view, 8> kExtensions = {
    "tervixprofile", "yaml", "cube", "txt", "csv", "dng", "dcp", "png"};

void check(const tervix::engine::ToneCurve& curve) {
    if (curve.points.size() < 2) std::abort();
    for (const auto& p : curve.points) {
        if (!(p[1] >= 0.0f && p[1] <= 1.0f)) std::abort();
    }
}

const std::filesystem::path& scratch() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() /
                    ("tervix-tone-import-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t road = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (road % 9 == 8) {
        ByteSource source;
        source.size = std::uint64_t{1} << 32;
        source.read = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
            if (out.size() > kMaxProfileToneCurveBytes + 16) std::abort();
            for (std::size_t i = 0; i < out.size(); ++i) {
                out[i] = offset + i < bytes.size() ? static_cast<std::uint8_t>(bytes[offset + i])
                                                   : 0;
            }
            return offset < bytes.size();
        };
        (void)find_profile_tone_curve(source);
        return 0;
    }
    const auto path = scratch() / ("input." + std::string(kExtensions[road % 9]));
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (auto curve = read_profile_tone_curve(path)) check(*curve);
    return 0;
}
