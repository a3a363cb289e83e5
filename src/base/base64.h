#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding), encoding only.

#include <cstdint>
#include <span>
#include <string>

namespace tervix::base {

// Appends the encoding of `bytes` to `out`.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace tervix::base
