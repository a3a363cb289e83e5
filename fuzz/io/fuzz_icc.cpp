// Fuzz target: ICC profile validation and conversion (RGB, grey, and CMYK through Little CMS), the
// JPEG and HEIF profile extractors, the HEIF rotation reader and the PNG iCCP probe over arbitrary
// bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "io/color/cmyk_color.h"
#include "io/color/heif_color.h"
#include "io/color/icc_extract.h"
#include "io/color/icc_profile.h"
#include "io/color/input_color.h"

using namespace tervix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto profile = io::validate_icc_profile(bytes)) {
        std::vector<float> pixels = {0.0f, 0.5f, 1.0f, 1.0f, -0.25f, 2.0f, 0.01f, 0.5f};
        io::InputColorTransform transform{*profile, &io::linear_srgb_space()};
        io::apply_input_transform(transform, pixels);
    }
    if (const auto grey = io::validate_grey_icc_profile(bytes)) {
        std::vector<float> pixels = {0.0f, 0.0f, 0.0f, 1.0f, 0.7f, 0.7f, 0.7f, 0.5f};
        io::InputColorTransform transform{*grey, &io::linear_srgb_space()};
        io::apply_input_transform(transform, pixels);
    }
    for (const std::uint8_t depth : {1, 2}) {
        if (const auto inks = io::cmyk_transform(bytes, {depth, depth == 1, depth == 2})) {
            const std::uint16_t samples[10] = {0, 0, 0, 0, 9, 65535, 300, 40000, 12, 65535};
            std::uint16_t codes[8] = {};
            io::cmyk_to_srgb(*inks, samples, codes, depth == 1 ? 2 : 1);
        }
    }
    (void)io::parse_icc_curve(bytes);
    (void)io::read_jpeg_icc(bytes);
    (void)io::probe_png_icc(bytes);
    (void)io::extract_heif_icc(bytes);
    if (const auto turn = io::heif_primary_rotation(bytes); turn && (*turn < 1 || *turn > 8))
        __builtin_trap();
    return 0;
}
