// Fuzzes every operation parameter reader on the same text: an error is fine, a crash or a
// sanitizer report is a bug, and a failure always carries its position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/params/charts.h"
#include "engine/params/curves.h"
#include "engine/params/dng_warp.h"
#include "engine/params/flare.h"
#include "engine/params/key_light.h"
#include "engine/params/lists.h"
#include "engine/params/regions.h"
#include "engine/params/stroke.h"
#include "engine/params/value_forms.h"

namespace {

template <class R>
void check(const R& result) {
    if (!result && result.error().line == 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tervix::engine;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(parse_regions_json(text));
    check(parse_chart_file_json(text));
    check(parse_flare_lights_json(text));
    check(parse_bright_spots_json(text));
    check(parse_stops_json(text));
    check(parse_polish_strokes_json(text));
    check(parse_numbers_json(text));
    check(parse_point_pairs_json(text));
    check(parse_curve_set_json(text));
    check(parse_eq_points_json(text));
    check(parse_key_lights_json(text));
    check(parse_strokes_json(text));
    check(parse_dng_warp_json(text));
    return 0;
}
