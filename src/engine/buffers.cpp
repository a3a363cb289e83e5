#include "engine/buffers.h"

#include <cstring>

#include "engine/frame_pool.h"
#include "engine/numeric.h"

namespace tervix::engine {

namespace {

// Images hold 4 floats of 4 bytes per pixel: 2^59 pixels reach 2^63 bytes.
constexpr std::uint64_t kMaxImagePixels = 1ull << 59;
// Masks hold 1 float per pixel: 2^61 pixels reach 2^63 bytes.
constexpr std::uint64_t kMaxMaskPixels = 1ull << 61;

std::expected<OwnedArray<float>, MemoryError> alloc_plane(std::uint64_t width, std::uint64_t height,
                                                          std::uint64_t channels,
                                                          std::uint64_t max_pixels,
                                                          std::string_view label,
                                                          bool zero = true) {
    const auto n = checked_mul(width, height);
    if (!n || *n >= max_pixels) {
        return std::unexpected(MemoryError::too_large(size_label(width, height, channels)));
    }
    if (zero) return alloc_filled<float>(*n * channels, 0.0f, label);
    auto raw = detail::budgeted_raw_alloc(*n * channels, sizeof(float), false, label);
    if (!raw) return std::unexpected(std::move(raw.error()));
    return OwnedArray<float>::adopt_charged(static_cast<float*>(raw->ptr),
                                            static_cast<std::size_t>(*n * channels),
                                            std::move(raw->account));
}

}  // namespace

std::expected<RgbaImage, MemoryError> RgbaImage::try_create(std::uint64_t width,
                                                            std::uint64_t height) {
    auto data = alloc_plane(width, height, 4, kMaxImagePixels, kRgbaImageLabel);
    if (!data) return std::unexpected(std::move(data.error()));
    return RgbaImage{std::move(*data), width, height};
}

RgbaImage RgbaImage::create(std::uint64_t width, std::uint64_t height) {
    return unwrap_or_throw(try_create(width, height));
}

RgbaImage RgbaImage::create_uninit(std::uint64_t width, std::uint64_t height) {
    auto data = alloc_plane(width, height, 4, kMaxImagePixels, kRgbaImageLabel, false);
    if (!data) throw std::move(data.error());
    return RgbaImage{std::move(*data), width, height};
}

RgbaImage RgbaImage::create_faulted(std::uint64_t width, std::uint64_t height) {
    RgbaImage image = create(width, height);
    const std::size_t bytes = image.data.size() * sizeof(float);
    if (bytes >= kPooledFrameMinBytes) fault_in_zeroed(image.data.data(), bytes);
    return image;
}

RgbaImage RgbaImage::filled(std::uint64_t width, std::uint64_t height, RgbaPixel pixel) {
    RgbaImage image = create(width, height);
    float* p = image.data.data();
    const std::uint64_t n = image.pixel_count();
    for (std::uint64_t i = 0; i < n; ++i) {
        p[i * 4 + 0] = pixel[0];
        p[i * 4 + 1] = pixel[1];
        p[i * 4 + 2] = pixel[2];
        p[i * 4 + 3] = pixel[3];
    }
    return image;
}

RgbaImage RgbaImage::clone() const {
    RgbaImage copy = create(width, height);
    if (!copy.data.empty()) std::memcpy(copy.data.data(), data.data(), copy.data.size() * 4);
    return copy;
}

std::expected<MaskPlane, MemoryError> MaskPlane::try_create(std::uint64_t width,
                                                            std::uint64_t height) {
    auto data = alloc_plane(width, height, 1, kMaxMaskPixels, kMaskLabel);
    if (!data) return std::unexpected(std::move(data.error()));
    return MaskPlane{std::move(*data), width, height};
}

MaskPlane MaskPlane::create(std::uint64_t width, std::uint64_t height) {
    return unwrap_or_throw(try_create(width, height));
}

MaskPlane MaskPlane::create_uninit(std::uint64_t width, std::uint64_t height) {
    auto data = alloc_plane(width, height, 1, kMaxMaskPixels, kMaskLabel, false);
    if (!data) throw std::move(data.error());
    return MaskPlane{std::move(*data), width, height};
}

MaskPlane MaskPlane::clone() const {
    MaskPlane copy = create(width, height);
    if (!copy.data.empty()) std::memcpy(copy.data.data(), data.data(), copy.data.size() * 4);
    return copy;
}

}  // namespace tervix::engine
