// Colour texts of node parameters: "#" followed by two hexadecimal digits each for red, green and
// blue. The channels come out as byte / 255, still in the text's own encoding (callers decide
// whether to linearise them).
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tervix::engine {

// "#rrggbb" (digits 0-9, a-f, A-F) as three channels in [0, 1]; a pair may also be "+" and one
// digit ("+f" is 15). None for any other text (wrong length, no "#", a minus sign, a byte outside
// ASCII, a short form).
std::optional<std::array<float, 3>> parse_hex_color(std::string_view text);

}  // namespace tervix::engine
