// Fuzz target: the RAW front end under a private 256 MiB budget. Every input goes through the
// probes (frame and developed sizes, working bytes, the first-directory VC-5 probe), then the
// preparation; a frame of a bounded window is developed at half size (and at full size when small
// enough for the demosaics to run quickly), and a tiled LinearRaw DNG is developed in bands. A
// refusal is fine; a crash, a sanitizer report or a result of the wrong size is a bug.
#include "codec_fuzz.h"
#include "raw/linear_dng.h"
#include "raw/raw_front.h"

namespace {

using namespace tervix;
using namespace tervix::rawdec;

constexpr std::uint64_t kFullSizeSamples = 1u << 16;
constexpr std::uint64_t kBandRows = 7;

void check(const std::expected<raw::RawDevelopOutput, raw::RawError>& developed) {
    if (!developed) return;
    fuzzing::require(developed->samples.size() == developed->width * developed->height * 3);
}

void develop_bands(std::span<const std::uint8_t> file) {
    auto dng = raw::open_linear_dng({file.begin(), file.end()}, kDefaultDevelopOptions);
    if (!dng) return;
    const auto [w, h] = raw::linear_dng_output_size(**dng);
    if (w * h > fuzzing::kMaxFuzzSamples) return;
    for (std::uint64_t y = 0; y < h; y += kBandRows) {
        const std::uint64_t end = std::min(y + kBandRows, h);
        const auto rows = raw::develop_linear_dng_rows(**dng, (*dng)->color, y, end);
        if (!rows) return;
        fuzzing::require(rows->size() == (end - y) * w * 3);
    }
}

void run(std::span<const std::uint8_t> file) {
    (void)raw::raw_frame_size(file);
    (void)raw::raw_develop_size(file);
    (void)raw::raw_develop_memory_bytes(file, kHalfSizeDevelopOptions);
    (void)raw::is_vc5_dng(file);
    const auto prepared = raw::prepare_raw_file(file, kHalfSizeDevelopOptions);
    if (!prepared) return;
    const std::uint64_t samples = prepared->crop_width * prepared->crop_height;
    if (samples > fuzzing::kMaxFuzzSamples) return;
    check(raw::develop_raw_half_default(file));
    if (samples <= kFullSizeSamples) {
        RawDevelopOptions blend = kDefaultDevelopOptions;
        blend.highlights = 2;
        check(raw::develop_raw_file_simple(file, blend));
    }
    develop_bands(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzing::run_codec(data, size, run);
}
