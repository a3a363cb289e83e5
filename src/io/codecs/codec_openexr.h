#pragma once
// OpenEXR: the format record and the magic-number probe. The decode entry points hand OpenEXR bytes
// to the OpenEXR reader (io/exr/) directly; the codecs have no decoder for it, so its row has no
// opener.

#include <cstdint>
#include <span>

#include "io/codecs/codecs.h"

namespace tervix::io {

inline constexpr ImageFormat kOpenExrFormat{"OpenExr", 5};

// The magic number 0x76 0x2F 0x31 0x01.
bool is_openexr_signature(std::span<const std::uint8_t> bytes);

}  // namespace tervix::io
