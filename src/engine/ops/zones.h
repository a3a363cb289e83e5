// The zone map view: the picture in eleven tonal zones around middle grey (zone 5), or one
// chosen zone highlighted.
#pragma once

#include <cstdint>

#include "engine/buffers.h"

namespace tervix::engine {

// The zone (0 black .. 10 white) of a linear luma.
std::uint32_t tonal_zone(float luma);
// Each pixel as its zone's own grey, or, with `highlight`, the pixels of zone `zone` in
// (1, 0.62, 0.05) and every other pixel as a dim grey. Alpha copied. Throws the MemoryError of
// RgbaImage::create.
RgbaImage zone_map(const RgbaImage& image, bool highlight, std::uint32_t zone);

}  // namespace tervix::engine
