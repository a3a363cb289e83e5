// The colour console ("tervix.color_console"): hue bands in Oklab, each shifting hue, scaling
// chroma (saturation and vibrance), changing exposure and pulling its hues toward a direction.
// Band membership follows the hue of a smoothed copy of the picture's chroma, gated for nearly
// grey pixels.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/buffers.h"
#include "engine/vmath.h"

namespace tervix::engine {

// One band as read (degrees for angles and hues, percent for sat and vib, stops for lum).
struct ConsoleBand {
    float center = 0.0f;       // 0..360
    float width = 30.0f;       // half-width of the fully affected part, 5..120
    float pull_angle = 0.0f;   // -180..180
    float pull_amount = 0.0f;  // 0..1
    float hue = 0.0f;          // -60..60
    float sat = 0.0f;          // -100..100
    float vib = 0.0f;          // -100..100
    float lum = 0.0f;          // -2..2

    bool operator==(const ConsoleBand&) const = default;
};

// The bands of a "bands" text, in order: elements without a text "id", with an id already taken
// or without a centre (and not one of "r", "y", "g", "c", "b", "m") are skipped, as are bands
// that change nothing. White space only gives no band; other failures give the JSON reader's
// message or "bands must be an array".
std::expected<std::vector<ConsoleBand>, std::string> read_console_bands(std::string_view text);
// True when the text reads with at least one band.
bool console_bands_present(std::string_view text);

// The passes of the operation, on the pool, compiled for `set` (which must be available; every
// set gives the same bits), over the first min(pixels, plane sizes) pixels:
// the Oklab a and b of every pixel (negative channels raised to 0) into the planes;
void console_chroma_planes(const RgbaImage& src, std::span<float> a, std::span<float> b,
                           vmath::LaneSet set = vmath::best_lane_set());
// every pixel through the bands with its smoothed chroma from the planes into `out` (the size of
// `src`), alpha copied; a pixel that no band changes keeps its bits.
void console_pixels(std::span<const ConsoleBand> bands, const RgbaImage& src,
                    std::span<const float> a, std::span<const float> b, RgbaImage& out,
                    vmath::LaneSet set = vmath::best_lane_set());
// The whole operation after reading its bands: every pixel through the bands with its chroma
// from the planes blurred by box_blur_plane at `radius` into `out` (the size of `src`), the bits
// of console_chroma_planes, box_blur_plane of both planes and console_pixels. Radius 0 takes each
// pixel's own chroma in one pass; a whole frame blurs the chroma as it makes it and uses each
// blurred row at once (two passes over memory); a band of a frame continues the band above
// through the planes. Call from the evaluating thread.
void console_smoothed_pixels(std::span<const ConsoleBand> bands, const RgbaImage& src,
                             std::uint64_t radius, RgbaImage& out,
                             vmath::LaneSet set = vmath::best_lane_set());

}  // namespace tervix::engine
