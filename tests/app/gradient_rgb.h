// A smooth 8-bit RGB gradient the export tests encode as their JPEG photograph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tervix::app::testing {

inline std::vector<std::uint8_t> gradient_rgb8(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(std::size_t{y} * width + x) * 3];
            p[0] = static_cast<std::uint8_t>(30 + (x * 140) / width);
            p[1] = static_cast<std::uint8_t>(40 + (y * 130) / height);
            p[2] = static_cast<std::uint8_t>(60 + ((x + y) % 97));
        }
    }
    return rgb;
}

}  // namespace tervix::app::testing
