#include "rawdec/ljpeg_bits.h"

namespace tervix::rawdec {

std::expected<void, RawdecError> skip_ljpeg_restart_marker(LjpegBitReader& reader) {
    reader.cache = 0;
    reader.cached_bits = 0;
    reader.marker = 0;
    const auto& b = reader.bytes;
    std::uint64_t p = reader.position;
    if (p < b.size() && b[p] == 0xFF) {
        while (p + 1 < b.size() && b[p + 1] == 0xFF) ++p;
    }
    if (p < b.size() && b.size() - p >= 2 && b[p] == 0xFF && (b[p + 1] & 0xF8) == 0xD0) {
        reader.position = p + 2;
        return {};
    }
    return std::unexpected(RawdecError::damaged("a restart marker missing"));
}

}  // namespace tervix::rawdec
