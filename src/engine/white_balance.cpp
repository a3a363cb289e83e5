#include "engine/white_balance.h"

#include <algorithm>
#include <cmath>

namespace tervix::engine {

namespace {

// The black body's chromaticity (CIE 1960 u, v) at a temperature, by Krystek's rational fit of
// the Planckian locus: one smooth curve over the whole range, so the gains never jump.
std::array<double, 2> planckian_uv(double t) {
    const double u = (0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t * t) /
                     (1.0 + 8.42420235e-4 * t + 7.08145163e-7 * t * t);
    const double v = (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t * t) /
                     (1.0 - 2.89741816e-5 * t + 1.61456053e-7 * t * t);
    return {u, v};
}

// Linear Rec.709 red, green and blue of the black body's white at luminance 1.
std::array<double, 3> planckian_rgb(double t) {
    const auto [u, v] = planckian_uv(t);
    const double d = 2.0 * u - 8.0 * v + 4.0;
    const double x = 3.0 * u / d;
    const double y = 2.0 * v / d;
    const double big_x = x / y;
    const double big_z = (1.0 - x - y) / y;
    return {
        3.2404542 * big_x - 1.5371385 - 0.4985314 * big_z,
        -0.9692660 * big_x + 1.8760108 + 0.0415560 * big_z,
        0.0556434 * big_x - 0.2040259 + 1.0572252 * big_z,
    };
}

// Red and blue gains of a temperature, green being 1: the 6500 K white over this one.
std::array<double, 2> red_blue_gains(double t) {
    static const std::array<double, 3> kNeutral = planckian_rgb(kWbNeutralKelvin);
    const std::array<double, 3> w = planckian_rgb(std::clamp(t, kWbMinKelvin, kWbMaxKelvin));
    const double green = kNeutral[1] / w[1];
    return {kNeutral[0] / w[0] / green, kNeutral[2] / w[2] / green};
}

double green_gain(double tint) {
    return std::max(1.0 - 0.45 * tint / kWbTintLimit, static_cast<double>(kWbGainFloor));
}

}  // namespace

std::array<float, 3> wb_gains(double temperature, double tint) {
    const double t = std::isfinite(temperature) ? temperature : kWbNeutralKelvin;
    const double n = std::isfinite(tint) ? tint : 0.0;
    // 6500 K and no tint leave the picture exactly as it is.
    const auto [red, blue] = t == kWbNeutralKelvin ? std::array<double, 2>{1.0, 1.0} : red_blue_gains(t);
    return {std::max(static_cast<float>(red), kWbGainFloor), static_cast<float>(green_gain(n)),
            std::max(static_cast<float>(blue), kWbGainFloor)};
}

WbSetting wb_neutralising(double r, double g, double b) {
    // Red over blue gain grows with the temperature: halve the reciprocal range (even steps of
    // the light's colour) until the ratio that balances blue against red is found.
    const double want = b / r;
    const auto ratio = [](double t) {
        const auto gains = red_blue_gains(t);
        return gains[0] / gains[1];
    };
    double lo = 1e6 / kWbMaxKelvin;  // reciprocal kelvin: low values are hot lights
    double hi = 1e6 / kWbMinKelvin;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (ratio(1e6 / mid) > want)
            lo = mid;
        else
            hi = mid;
    }
    WbSetting s;
    s.temperature = std::clamp(1e6 / (0.5 * (lo + hi)), kWbMinKelvin, kWbMaxKelvin);
    const auto [gr, gb] = red_blue_gains(s.temperature);
    const double green = (r * gr + b * gb) / (2.0 * g);
    s.tint = std::clamp((1.0 - green) * kWbTintLimit / 0.45, -kWbTintLimit, kWbTintLimit);
    return s;
}

}  // namespace tervix::engine
