// The white balance of a temperature and tint as channel gains, and its inverse.
//
// A temperature names the light the picture was lit by, on the scale where 6500 K is the white
// the picture already has (the camera's own balance, or a finished picture as it is). Red and
// blue follow the colour of a black body at that temperature against one at 6500 K, normalised
// to green: the gains turn that light's white into 6500 K's, so a lower temperature cools the
// picture, far more strongly on the warm side of the scale, where light changes colour fastest.
// The tint is a green gain of its own: a positive tint lowers green.
#pragma once

#include <array>

namespace tervix::engine {

inline constexpr double kWbNeutralKelvin = 6500.0;
// The temperatures the gains reach; beyond them the gains stay at the nearest limit's.
inline constexpr double kWbMinKelvin = 2000.0;
inline constexpr double kWbMaxKelvin = 50000.0;
inline constexpr double kWbTintLimit = 150.0;
// No channel gain falls below this.
inline constexpr float kWbGainFloor = 0.05f;

// The red, green and blue gains of a temperature (kelvin) and tint.
std::array<float, 3> wb_gains(double temperature, double tint);

// The temperature and tint whose gains make the linear colour (r, g, b) neutral, held to the
// ranges above (a colour beyond their reach gets the nearest); each channel must exceed 1e-6.
struct WbSetting {
    double temperature = kWbNeutralKelvin;
    double tint = 0.0;
};
WbSetting wb_neutralising(double r, double g, double b);

}  // namespace tervix::engine
