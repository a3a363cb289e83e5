// The spectral black-and-white model: the film sensitivities and taking filters that
// "tervix.black_white" names in its "film", "filter" and "far_filter" parameters, and the weights
// with which a colour becomes a grey value when that film sees it through that filter.
//
// The film table here describes spectral sensitivity; it shares its ids with the characteristic
// curves of engine/ops/film.h (the tone profile's film stocks) but is a table of its own.
//
// The model integrates transmission x sensitivity over wavelength, splits the visible part into
// the shares the channels' primaries and secondaries see, and keeps the part beyond 700 nm as an
// infrared share whose strength follows the hue of the scene through an infrared hue curve
// (foliage bright, sky dark). Everything here is a pure function of its arguments; the tables
// are constant.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/params/curves.h"
#include "engine/tone_curve.h"

namespace tervix::engine {

// ---- tables ----

// A film's spectral sensitivity: a rise at 390 nm, a logistic fall at `cutoff` of scale
// `softness`, and a Gaussian dip of depth `green_dip` and deviation 30 nm around 520 nm.
struct FilmSensitivity {
    std::string_view id;
    std::string_view description;
    float cutoff = 0.0f;     // nm
    float softness = 0.0f;   // nm
    float green_dip = 0.0f;  // 0 to 1
};

enum class FilterKind : std::int32_t { LongPass = 0, Band = 1, BandWithLeak = 2 };

// A coloured filter in front of the lens.
struct TakingFilter {
    FilterKind kind = FilterKind::LongPass;
    float centre = 0.0f;  // nm: the edge's half point or the band's centre
    float width = 0.0f;   // nm: the edge's logistic scale or the band's deviation
    float leak = 0.0f;    // kind BandWithLeak: height of the long-pass leak above the centre
    std::string_view id;
    std::string_view label;
    std::string_view description;
};

// The tables in their order; lookups compare the whole text byte for byte.
std::span<const FilmSensitivity> film_sensitivities();
const FilmSensitivity* film_sensitivity_by_id(std::string_view id);
std::span<const TakingFilter> taking_filters();
const TakingFilter* filter_by_id(std::string_view id);

// Transmission of a filter and sensitivity of a film at a wavelength in nm.
double filter_transmission(const TakingFilter& filter, double nm);
double film_sensitivity(const FilmSensitivity& film, double nm);

// ---- the model ----

// The sky's hue, where the infrared term is lowered by the depth, and the reach of that dip.
inline constexpr float kBwSkyHue = 245.0f;
inline constexpr float kBwSkyReach = 55.0f;
// The infrared share below which a model has no infrared term.
inline constexpr float kBwMinInfrared = 0.0001f;

struct BwSpectralModel {
    std::vector<BezierKnot> ir_curve;  // hue in degrees -> stops, wrapped around the circle
    float white = 0.0f, cyan = 0.0f, magenta = 0.0f, yellow = 0.0f;
    float red = 0.0f, green = 0.0f, blue = 0.0f;
    float infrared = 0.0f;  // share of the response beyond 700 nm
    float ir_depth = 0.0f;  // how far into the infrared that share reaches, 0 to 1
};

// The model of a filter and a film (either may be unknown, not both; none then) with the
// prepared infrared hue curve. Infrared mode (wavelengths to 900 nm): the film "hie" or
// "rolleiir", or no known film and the filter "r72" or "r85".
std::optional<BwSpectralModel> build_bw_spectral_model(std::string_view filter_id,
                                                       std::string_view film_id,
                                                       std::span<const EqPoint> ir_curve);

// The visible grey value of a colour: its grey part, one secondary and one primary step by the
// order of its channels; at least 0.
float bw_hue_sector_mix(const BwSpectralModel& model, float r, float g, float b);

// The grey value of a linear colour (channels raised to 0 first): the visible mix plus, when the
// infrared share is 1e-4 or more, the infrared term for the given hue (degrees), relative chroma
// and chroma floor; at least 0.
float bw_pixel_value_at(const BwSpectralModel& model, float r, float g, float b, float hue,
                        float chroma, float floor);
// The same with the infrared hue curve's value at the hue (curve_value_at of model.ir_curve at
// the hue modulo 360) given: for callers that evaluate the curve for many pixels at once.
float bw_pixel_value_with_ir(const BwSpectralModel& model, float r, float g, float b, float hue,
                             float chroma, float floor, float ir_value);
// The same with hue and relative chroma of the pixel's own Oklab colour and the floor 0.006.
float bw_pixel_value(const BwSpectralModel& model, float r, float g, float b);

// ---- hue curves ----

// Two points or more: sorted by x and wrapped around the hue circle (period 360); fewer: the
// default infrared curve, prepared the same way.
std::vector<EqPoint> prepare_hue_curve(std::vector<EqPoint> points);
// The infrared curve of the foliage, sky, water and skin amounts in stops, prepared.
std::vector<EqPoint> ir_hue_curve(float foliage, float sky, float water, float skin);

// Hue in degrees [0, 360) of Oklab (a, b), 360 added when negative.
float oklab_hue_degrees(float a, float b);
// hypot(a, b) / max(L, 0.15).
float relative_chroma(float lightness, float a, float b);

}  // namespace tervix::engine
