// The polish strokes of a selection over arbitrary text: the bounded reader answers strokes
// within its limits that agree with the plain strokes reader, or "bad strokes: …"; the band the
// strokes paint on a small plane holds only 0 and 1 and is made quickly, however far outside or
// however wide the strokes are.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/lib/readers/matte_inputs.h"
#include "app/lib/vision/matte_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto strokes = read_polish_strokes(text);
    if (!strokes) {
        if (!strokes.error().starts_with(kBadStrokesPrefix)) std::abort();
        return 0;
    }
    if (text.size() > kMaxPolishStrokesBytes || *strokes != read_band_strokes(text).value())
        std::abort();
    std::size_t points = 0;
    for (const BandStroke& stroke : *strokes) points += stroke.points.size();
    if (points > kMaxPolishStrokePoints) std::abort();
    const auto band = stroke_band_plane(*strokes, 61, 37);
    if (band.size() != 61u * 37u) std::abort();
    if (!std::ranges::all_of(band, [](float v) { return v == 0.0f || v == 1.0f; })) std::abort();
    (void)widest_stroke_pixels(*strokes, 61, 37);
    return 0;
}
