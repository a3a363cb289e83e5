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
    // Every byte is checked before any pair is read, so no byte of a multi-byte character can
    // end up as half of a channel.
    int digits[6];
    for (std::size_t i = 0; i < 6; ++i) {
        digits[i] = hex_digit(text[i + 1]);
        if (digits[i] < 0) return std::nullopt;
    }
    std::array<float, 3> rgb{};
    for (std::size_t c = 0; c < 3; ++c)
        rgb[c] = static_cast<float>(digits[2 * c] * 16 + digits[2 * c + 1]) / 255.0f;
    return rgb;
}

}  // namespace tervix::engine
