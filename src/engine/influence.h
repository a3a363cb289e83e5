// The influence view: where and how an edit changed a picture, drawn from the picture before and
// after the edit (both rendered at one size). Mode 3 draws the difference around a middle grey;
// the others a dimmed grey of the edited picture on which brightening glows orange, darkening blue
// and colour changes magenta, each in proportion to the change. Comparisons are made on
// sRGB-encoded values. Called by the preview's render executor.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/buffers.h"

namespace tervix::engine {

// The view's modes; any other byte shows tonal and colour changes.
inline constexpr std::uint8_t kInfluenceTonal = 0;
inline constexpr std::uint8_t kInfluenceColour = 1;
inline constexpr std::uint8_t kInfluenceBoth = 2;
inline constexpr std::uint8_t kInfluenceDifference = 3;

// One output pixel from the before and after pixels; its alpha is the after pixel's.
RgbaPixel influence_px(const RgbaPixel& before, const RgbaPixel& after, std::uint8_t mode);

// The view of two pictures of one size (a new budgeted image; a refusal is thrown as
// MemoryError), or none when their sizes differ.
std::optional<RgbaImage> influence_view(const RgbaImage& before, const RgbaImage& after,
                                        std::uint8_t mode);

}  // namespace tervix::engine
