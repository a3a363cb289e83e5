// Fuzz target: ICC profile validation and conversion, the JPEG and HEIF profile extractors, the
// HEIF rotation reader and the PNG iCCP probe over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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
    (void)io::parse_icc_curve(bytes);
    (void)io::read_jpeg_icc(bytes);
    (void)io::probe_png_icc(bytes);
    (void)io::extract_heif_icc(bytes);
    if (const auto turn = io::heif_primary_rotation(bytes); turn && (*turn < 1 || *turn > 8))
        __builtin_trap();
    return 0;
}
