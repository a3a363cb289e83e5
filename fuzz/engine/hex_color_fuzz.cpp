// The colour text reader on arbitrary bytes: it must answer a colour only for "#" and three
// pairs, each two hexadecimal digits or a "+" and one digit, and then exactly the three bytes
// those pairs spell, / 255.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/color_text.h"

namespace {

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto rgb = tervix::engine::parse_hex_color(text);
    const auto high = [&](int c) { return text[1 + 2 * c] == '+' ? 0 : digit(text[1 + 2 * c]); };
    bool well_formed = size == 7 && text[0] == '#';
    for (int c = 0; well_formed && c < 3; ++c)
        well_formed = high(c) >= 0 && digit(text[2 + 2 * c]) >= 0;
    if (rgb.has_value() != well_formed) std::abort();
    if (!rgb) return 0;
    for (int c = 0; c < 3; ++c) {
        const int byte = high(c) * 16 + digit(text[2 + 2 * c]);
        if ((*rgb)[c] != static_cast<float>(byte) / 255.0f) std::abort();
    }
    return 0;
}
