// A selection's "strokes" text as the full-resolution matte reads it, over arbitrary text: the
// usable strokes within the bounds (every one with finite points and radius, none of the modes
// that are not band strokes, at most a million points in all) or "bad strokes: …"; the strokes'
// coverage of a small frame holds only 0 and 1; never a crash.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/fullmatte/strokes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto strokes = parse_band_strokes(text);
    if (!strokes) {
        if (!strokes.error().starts_with("bad strokes: ")) std::abort();
        return 0;
    }
    if (text.size() > kMaxStrokesTextBytes) std::abort();
    std::size_t points = 0;
    for (const BandStroke& stroke : *strokes) {
        if (stroke.points.empty() || !std::isfinite(stroke.radius)) std::abort();
        if (stroke.mode == "feather" || stroke.mode == "foreground" || stroke.mode == "background")
            std::abort();
        for (const StrokePoint& p : stroke.points)
            if (!std::isfinite(p[0]) || !std::isfinite(p[1])) std::abort();
        points += stroke.points.size();
    }
    if (points > kMaxStrokePoints) std::abort();
    for (const float v : rasterize_band_strokes(*strokes, 37, 23))
        if (v != 0.0f && v != 1.0f) std::abort();
    return 0;
}
