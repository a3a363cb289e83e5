// The tone-curve readers on arbitrary input: the first byte picks the 1D .cube reader, the
// two-column text reader, the JSON curve reader or the camera-profile pairs (the rest read as
// float pairs). Any message is fine; a crash or a sanitizer report is a bug, and so is a curve that
// breaks the validated form: 2 to 1024 points within 24 stops, ascending 0.0001 apart at least,
// values within 0..1, its JSON reading back to the same curve. Every curve is also tabled and
// evaluated, NaN included.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "engine/tone_curve.h"

namespace {

using namespace tervix::engine;

void check(const ToneCurve& c) {
    const std::size_t n = c.points.size();
    if (n < 2 || n > kMaxToneCurvePoints) std::abort();
    for (std::size_t i = 0; i < n; ++i) {
        const PointF p = c.points[i];
        if (!(std::fabs(p[0]) <= kMaxToneCurveStops) || !(p[1] >= 0.0f && p[1] <= 1.0f))
            std::abort();
        if (i > 0 && !(p[0] - c.points[i - 1][0] >= kMinToneCurveStopGap)) std::abort();
    }
    auto again = parse_tone_curve(tone_curve_to_json(c));
    if (!again || !(*again == c)) std::abort();
    const ToneCurveLut lut = tone_curve_lut(c);
    for (float v : lut.values)
        if (!(v >= 0.0f && v <= 1.0f)) std::abort();
    const ToneInterpolant interp = tone_curve_interpolant(c);
    for (float x : {-30.0f, c.points[0][0], 0.0f, c.points[n - 1][0], 30.0f,
                    std::numeric_limits<float>::quiet_NaN()})
        (void)interpolant_value_at(c, interp, x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::expected<ToneCurve, std::string> curve = std::unexpected(std::string("none"));
    switch (data[0] % 4) {
        case 0:
            curve = read_cube_1d("fuzz", text);
            break;
        case 1:
            curve = read_curve_text("fuzz", text);
            break;
        case 2:
            curve = parse_tone_curve(text);
            break;
        default: {
            std::vector<PointF> pairs(text.size() / sizeof(PointF));
            if (!pairs.empty())
                std::memcpy(pairs.data(), text.data(), pairs.size() * sizeof(PointF));
            curve = profile_curve_to_tone_curve("fuzz", pairs);
            break;
        }
    }
    if (curve)
        check(*curve);
    else if (curve.error().empty())
        std::abort();
    return 0;
}
