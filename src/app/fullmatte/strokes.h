// The brush strokes of a selection as the full-resolution matte reads them: the "strokes" text
// parsed into the strokes that carve the matte's band, and their coverage at a frame's size.
// Points are fractions of the frame; a radius is a fraction of its shorter side.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/readers/matte_inputs.h"

namespace tervix::app {

// Bounds on the text, which comes from the graph: a longer text or more points in all is refused.
inline constexpr std::size_t kMaxStrokesTextBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxStrokePoints = 1'000'000;

// The usable strokes of a "strokes" text (a JSON array of {"points","radius","mode"}), in order:
// not "feather", "foreground" or "background", with at least one point. Points with a
// non-finite coordinate and strokes with a non-finite radius are skipped. "bad strokes: {}" with
// the reader's message for a text that does not read, or is past the bounds.
std::expected<std::vector<BandStroke>, std::string> parse_band_strokes(std::string_view text);

// Keeps, in order, the strokes that have a point and none of the modes "feather", "foreground"
// and "background" (exact comparison); the others are dropped.
void keep_paint_strokes(std::vector<BandStroke>& strokes);

// A float as a pixel count or index: truncated, negative and NaN give 0, a value past the 64-bit
// range gives the largest.
std::uint64_t saturating_index(float v);

// Coverage of width x height: 1 on every pixel a stroke's stamps touch, else 0. A stroke stamps
// discs of radius max(radius x shorter side, 1) at its points and, between two points, every
// max(half that radius in pixels, 1) along the segment, both ends included. Pixel positions are
// the indices themselves.
std::vector<float> rasterize_band_strokes(const std::vector<BandStroke>& strokes,
                                          std::uint32_t width, std::uint32_t height);

}  // namespace tervix::app
