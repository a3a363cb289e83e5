#include "io/dng_jxl.h"

namespace tervix::io {

bool is_jxl_dng(std::span<const std::uint8_t>) {
    return false;
}

std::expected<engine::RgbaImage, ImageIoError> decode_jxl_dng_guarded(
    std::span<const std::uint8_t>) {
    return std::unexpected(
        ImageIoError::unsupported_detail("JPEG XL DNG: no reader in this build"));
}

}  // namespace tervix::io
