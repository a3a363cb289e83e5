#include "engine/bw_film_response.h"

#include <algorithm>
#include <cmath>

#include "engine/numeric.h"
#include "engine/ops/color_math.h"
#include "engine/ops/eq_points.h"

namespace tervix::engine {

namespace {

constexpr FilmSensitivity kFilms[] = {
    {"hp5", "Ilford HP5 Plus, panchromatic to about 650 nm", 655.0f, 15.0f, 0.25f},
    {"fp4", "Ilford FP4 Plus, panchromatic to about 650 nm", 650.0f, 15.0f, 0.25f},
    {"trix", "Kodak Tri-X 400, panchromatic to about 660 nm", 660.0f, 15.0f, 0.2f},
    {"tmax400", "Kodak T-Max 400, panchromatic to about 660 nm, a little further into the red",
     665.0f, 15.0f, 0.15f},
    {"ortho", "Ilford Ortho Plus, orthochromatic: blind past about 570 nm", 565.0f, 8.0f, 0.0f},
    {"rolleiir", "Rollei Infrared 400, sensitive to about 820 nm", 815.0f, 20.0f, 0.2f},
    {"hie", "Kodak HIE, sensitive to about 900 nm and famous for its glow", 890.0f, 25.0f, 0.15f},
};

constexpr TakingFilter kFilters[] = {
    {FilterKind::LongPass, 495.0f, 12.0f, 0.0f, "w8", "8 yellow",
     "Wratten 8 (K2), a sharp cut at about 495 nm"},
    {FilterKind::BandWithLeak, 540.0f, 45.0f, 0.35f, "w11", "11 yellow-green",
     "Wratten 11 (X1), green through with a little red and less blue"},
    {FilterKind::LongPass, 520.0f, 12.0f, 0.0f, "w15", "15 deep yellow",
     "Wratten 15 (G), a sharp cut at about 520 nm"},
    {FilterKind::LongPass, 550.0f, 12.0f, 0.0f, "w21", "21 orange",
     "Wratten 21, a sharp cut at about 550 nm"},
    {FilterKind::LongPass, 600.0f, 12.0f, 0.0f, "w25", "25 red",
     "Wratten 25 (A), a sharp cut at about 600 nm"},
    {FilterKind::LongPass, 620.0f, 12.0f, 0.0f, "w29", "29 deep red",
     "Wratten 29 (F), a sharp cut at about 620 nm"},
    {FilterKind::Band, 450.0f, 32.0f, 0.0f, "w47", "47 blue",
     "Wratten 47 (B), a band around 450 nm"},
    {FilterKind::Band, 530.0f, 30.0f, 0.0f, "w58", "58 green",
     "Wratten 58 (B2), a band around 530 nm"},
    {FilterKind::LongPass, 720.0f, 10.0f, 0.0f, "r72", "720 infrared",
     "an R72, a sharp cut at 720 nm: the visible band gone, the near infrared through"},
    {FilterKind::LongPass, 850.0f, 12.0f, 0.0f, "r85", "850 infrared",
     "an 850 nm long-pass: deep infrared only, for a film that reaches it"},
};

// The sampled spectrum: 380 nm in steps of 10, the visible part to 700 nm, the infrared part to
// 900 nm.
constexpr double kFirstNm = 380.0;
constexpr double kStepNm = 10.0;
constexpr int kVisibleSamples = 33;
constexpr int kInfraredSamples = 53;

constexpr float kSkyHue = kBwSkyHue;
constexpr float kSkyReach = kBwSkyReach;

double logistic(double x) {
    return 1.0 / (1.0 + std::exp(-x));
}

double gaussian(double d, double deviation) {
    const double z = d / deviation;
    return std::exp(-0.5 * z * z);
}

bool infrared_mode(std::string_view filter_id, std::string_view film_id, bool film_known) {
    if (film_id == "hie" || film_id == "rolleiir") return true;
    return !film_known && (filter_id == "r72" || filter_id == "r85");
}

}  // namespace

std::span<const FilmSensitivity> film_sensitivities() {
    return kFilms;
}

const FilmSensitivity* film_sensitivity_by_id(std::string_view id) {
    for (const FilmSensitivity& f : kFilms)
        if (f.id == id) return &f;
    return nullptr;
}

std::span<const TakingFilter> taking_filters() {
    return kFilters;
}

const TakingFilter* filter_by_id(std::string_view id) {
    for (const TakingFilter& f : kFilters)
        if (f.id == id) return &f;
    return nullptr;
}

double filter_transmission(const TakingFilter& filter, double nm) {
    const double d = nm - filter.centre;
    switch (filter.kind) {
        case FilterKind::LongPass:
            return logistic(d / filter.width);
        case FilterKind::Band:
            return gaussian(d, filter.width);
        case FilterKind::BandWithLeak:
            return std::fmax(gaussian(d, filter.width), filter.leak * logistic(d / 25.0));
    }
    return 1.0;
}

double film_sensitivity(const FilmSensitivity& film, double nm) {
    return logistic((nm - 390.0) / 10.0) * (1.0 - logistic((nm - film.cutoff) / film.softness)) *
           (1.0 - film.green_dip * gaussian(nm - 520.0, 30.0));
}

std::optional<BwSpectralModel> build_bw_spectral_model(std::string_view filter_id,
                                                       std::string_view film_id,
                                                       std::span<const EqPoint> ir_curve) {
    const TakingFilter* filter = filter_by_id(filter_id);
    const FilmSensitivity* film = film_sensitivity_by_id(film_id);
    if (!filter && !film) return std::nullopt;

    const int samples =
        infrared_mode(filter_id, film_id, film != nullptr) ? kInfraredSamples : kVisibleSamples;
    double total = 0.0, white = 0.0, cyan = 0.0, magenta = 0.0, yellow = 0.0;
    double red = 0.0, green = 0.0, blue = 0.0, ir = 0.0, deep = 0.0;
    for (int i = 0; i < samples; ++i) {
        const double nm = kFirstNm + kStepNm * i;
        const double g = filter ? filter_transmission(*filter, nm) : 1.0;
        const double h = film ? film_sensitivity(*film, nm) : 1.0;
        const double q = g * h;
        total += q;
        if (i < kVisibleSamples) {
            const double m = logistic((490.0 - nm) / 20.0);  // blue share
            const double o = logistic((nm - 600.0) / 12.0);  // red share
            const double n = std::fmax(0.0, 1.0 - m - o);    // green share
            white += q;
            cyan += q * (1.0 - o);
            magenta += q * (1.0 - n);
            yellow += q * (1.0 - m);
            red += q * o;
            green += q * n;
            blue += q * m;
        } else {
            ir += q;
            deep += q * std::clamp((nm - 720.0) / 130.0, 0.0, 1.0);
        }
    }

    BwSpectralModel model;
    model.ir_curve = knots_from_eq_points(ir_curve);
    if (total <= 1e-6) return model;
    model.white = static_cast<float>(white / total);
    model.cyan = static_cast<float>(cyan / total);
    model.magenta = static_cast<float>(magenta / total);
    model.yellow = static_cast<float>(yellow / total);
    model.red = static_cast<float>(red / total);
    model.green = static_cast<float>(green / total);
    model.blue = static_cast<float>(blue / total);
    model.infrared = static_cast<float>(ir / total);
    model.ir_depth = ir > 1e-9 ? static_cast<float>(deep / ir) : 0.0f;
    return model;
}

float bw_hue_sector_mix(const BwSpectralModel& m, float r, float g, float b) {
    float v;
    if (r <= g && g <= b)
        v = r * m.white + (g - r) * m.cyan + (b - g) * m.blue;
    else if (r <= b && b <= g)
        v = r * m.white + (b - r) * m.cyan + (g - b) * m.green;
    else if (g <= r && r <= b)
        v = g * m.white + (r - g) * m.magenta + (b - r) * m.blue;
    else if (g <= b && b <= r)
        v = g * m.white + (b - g) * m.magenta + (r - b) * m.red;
    else if (g < r || r < b)
        v = b * m.white + (g - b) * m.yellow + (r - g) * m.red;
    else
        v = b * m.white + (r - b) * m.yellow + (g - r) * m.green;
    return max0(v);
}

float bw_pixel_value_at(const BwSpectralModel& m, float r, float g, float b, float hue,
                        float chroma, float floor) {
    const float ir_value =
        m.infrared < kBwMinInfrared ? 0.0f : curve_value_at(m.ir_curve, std::fmod(hue, 360.0f));
    return bw_pixel_value_with_ir(m, r, g, b, hue, chroma, floor, ir_value);
}

float bw_pixel_value_with_ir(const BwSpectralModel& m, float r, float g, float b, float hue,
                             float chroma, float floor, float ir_value) {
    r = max0(r);
    g = max0(g);
    b = max0(b);
    const float visible = bw_hue_sector_mix(m, r, g, b);
    if (m.infrared < kBwMinInfrared) return visible;
    const float d = std::clamp(ir_value, -4.0f, 4.0f);
    const float gate = color::smoothstep(clamp01((chroma - floor) / 0.04f));
    const float away = std::fabs(hue - kSkyHue);
    const float z = std::fmin(1.0f, std::fmin(away, 360.0f - away) / kSkyReach);
    const float y = max0(color::luma(r, g, b));
    return max0(visible + m.infrared * y * std::exp2(gate * (d - (1.0f - z) * m.ir_depth)));
}

float bw_pixel_value(const BwSpectralModel& m, float r, float g, float b) {
    r = max0(r);
    g = max0(g);
    b = max0(b);
    if (m.infrared < kBwMinInfrared) return bw_hue_sector_mix(m, r, g, b);
    const color::Lab lab = color::oklab_from_linear(r, g, b);
    return bw_pixel_value_at(m, r, g, b, oklab_hue_degrees(lab.a, lab.b),
                             relative_chroma(lab.l, lab.a, lab.b), 0.006f);
}

std::vector<EqPoint> prepare_hue_curve(std::vector<EqPoint> points) {
    if (points.size() < 2) return ir_hue_curve(2.4f, -2.5f, -0.8f, 0.6f);
    return wrap_hue_points(finite_points_by_x(std::move(points)), 360.0f);
}

std::vector<EqPoint> ir_hue_curve(float foliage, float sky, float water, float skin) {
    const PointF knots[] = {{20.0f, skin},        {60.0f, 0.2f * foliage + 0.4f * skin},
                            {110.0f, foliage},    {150.0f, foliage},
                            {190.0f, water},      {230.0f, sky},
                            {270.0f, 0.8f * sky}, {320.0f, 0.0f}};
    std::vector<EqPoint> points;
    for (const PointF& k : knots) points.push_back({k[0], k[1], std::nullopt, std::nullopt});
    return wrap_hue_points(points, 360.0f);
}

float oklab_hue_degrees(float a, float b) {
    float h = std::atan2(b, a) * 57.29578f;
    if (h < 0.0f) h += 360.0f;
    return h;
}

float relative_chroma(float lightness, float a, float b) {
    return std::hypot(a, b) / std::fmax(lightness, 0.15f);
}

}  // namespace tervix::engine
