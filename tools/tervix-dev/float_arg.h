#pragma once
// A command-line argument read as a float.

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace tervix::dev {

// The whole of s as a finite float; false (out unspecified) otherwise.
inline bool parse_float(std::string_view s, float& out) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc{} && r.ptr == s.data() + s.size() && std::isfinite(out);
}

}  // namespace tervix::dev
