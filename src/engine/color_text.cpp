#include "engine/color_text.h"

namespace tervix::engine {

namespace {

// The value of one hexadecimal digit byte, or -1.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::array<float, 3>> parse_hex_color(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    // Each pair is an unsigned number of two bytes: two digits, or a "+" and one digit. A pair
    // that holds part of a multi-byte character has a byte that is neither, so it fails.
    std::array<float, 3> rgb{};
    for (std::size_t c = 0; c < 3; ++c) {
        const char hi = text[1 + 2 * c], lo = text[2 + 2 * c];
        const int low = hex_digit(lo);
        const int high = hi == '+' ? 0 : hex_digit(hi);
        if (low < 0 || high < 0) return std::nullopt;
        rgb[c] = static_cast<float>(high * 16 + low) / 255.0f;
    }
    return rgb;
}

}  // namespace tervix::engine
