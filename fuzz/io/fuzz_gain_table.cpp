// Fuzz target: the DNG gain-table and bake readers over arbitrary bytes. The bytes are read as a
// DNG (table, tone curve, exposure, orientation, applied to a small picture), as a DNG camera
// profile's tone curve, as a bake's BaselineExposure and, from byte 1 on, as tag 52525's data in
// both byte orders; written to a file of this process, it is probed from disk for its gain table
// and tone curve. A refusal is an answer; a crash, a sanitizer report or an exception other
// than a memory refusal is a fault, and so is a parsed table that breaks its invariants.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "engine/memory.h"
#include "io/codecs/fast_jpeg.h"
#include "io/decode_core.h"
#include "io/dng_gain.h"

using namespace tervix;

namespace {

constexpr std::uint64_t kFuzzBudgetBytes = 64ull << 20;

void check_table(const io::ProfileGainTable& t) {
    const std::uint64_t points = std::uint64_t{t.points_v} * t.points_h * t.points_n;
    if (t.points_v == 0 || t.points_h == 0 || t.points_n == 0 || t.gains.size() != points)
        __builtin_trap();
    for (float g : t.gains) {
        if (!std::isfinite(g) || g < 0.0f) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto budget = engine::MemoryBudget::create(kFuzzBudgetBytes);
    engine::MemoryBudgetOverride override_budget(budget);
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        if (const auto render = io::read_dng_gain_table(bytes)) {
            check_table(render->table);
            engine::RgbaImage image = engine::RgbaImage::filled(7, 5, {0.2f, 0.5f, 0.9f, 1.0f});
            io::apply_dng_gain_map(image, bytes);
        }
        (void)io::dng_profile_tone_curve(bytes);
        (void)io::bake_baseline_exposure(bytes);
        (void)io::bake_exposure_gain(bytes);
        if (size > 1) {
            for (bool little : {true, false}) {
                if (const auto table = io::parse_profile_gain_table(bytes.subspan(1), little))
                    check_table(*table);
            }
        }
    } catch (const engine::MemoryError&) {}
    static const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                              ("tervix-fuzz-gain-" + std::to_string(::getpid()));
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    (void)io::probe_dng_gain_table(path);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return 0;
}
