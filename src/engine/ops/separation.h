// The colour-separation view: where colours of clearly different hue share one tone band, so
// that they would merge when the picture is made monochrome. With a picked point it marks what
// would merge with the picked colour; without one it marks every such clash in the picture.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/buffers.h"

namespace tervix::engine {

struct SeparationPick {
    bool present = false;
    float x = 0.0f;  // fractions of the picture's width and height
    float y = 0.0f;
};

// Tone bands (32) over the encoded luma of the tone picture `tone`, hue bins (24) and colour
// weight from the Oklab values of the colour picture `colour`. Marked pixels take the mark
// colour of their hue bin, others a dim grey; alpha from `tone`. Nothing when the two pictures
// differ in size or are empty. Throws the MemoryError of the buffers it allocates.
std::optional<RgbaImage> separation_view(const RgbaImage& tone, const RgbaImage& color,
                                         const SeparationPick& pick, std::uint32_t tolerance_bands);

}  // namespace tervix::engine
