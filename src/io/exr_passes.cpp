#include "io/exr_passes.h"

#include <algorithm>

#include "engine/downscale.h"
#include "io/decode.h"
#include "io/image_work.h"
#include "io/oriented_reduce.h"

namespace tervix::io {

std::expected<engine::RgbaImage, ImageIoError> decode_exr_bounded(
    std::span<const std::uint8_t> bytes, std::uint64_t edge) {
    auto image = decode_from_bytes(bytes, false, 1);
    if (!image) return image;
    const auto [w, h] =
        engine::fit_dims(image->width, image->height, std::max<std::uint64_t>(edge, 1));
    if (w == image->width && h == image->height) return image;
    return resize_reserved(*image, w, h);
}

std::expected<engine::RgbaImage, ImageIoError> decode_exr_subsampled(
    std::span<const std::uint8_t> bytes, std::uint64_t step) {
    auto image = decode_from_bytes(bytes, false, 1);
    if (!image || step <= 1) return image;
    const std::uint64_t w = (image->width + step - 1) / step;
    const std::uint64_t h = (image->height + step - 1) / step;
    const auto scope = raise_memory_error(engine::reserve_memory_scoped(
        raise_memory_error(engine::buffer_byte_size(w, h, 4, 4)), kReducedImageLabel));
    engine::RgbaImage out = engine::RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y) {
        const float* src = image->row(y * step);
        float* dst = out.row(y);
        for (std::uint64_t x = 0; x < w; ++x) std::copy_n(src + 4 * x * step, 4, dst + 4 * x);
    }
    return out;
}

std::optional<ImageSize> exr_header_dimensions(std::span<const std::uint8_t>) {
    return std::nullopt;
}

}  // namespace tervix::io
