// OpenEXR recognition for the codec table.
#include "io/codecs/codec_openexr.h"

namespace tervix::io {

bool is_openexr_signature(std::span<const std::uint8_t> bytes) {
    return has_bytes_at(bytes, 0, {0x76, 0x2F, 0x31, 0x01});
}

}  // namespace tervix::io
