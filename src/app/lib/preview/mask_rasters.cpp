/*
 * Converts mask values between one float per pixel and four-channel pictures, and turns a raster
 * into a JPEG card. values_to_rgba does the widening for both mask_to_rgba and the thumbnail,
 * while mask_plane_for_render goes the other way and reads channel 0 alone. Nothing is kept
 * between calls.
 */
#include "app/lib/preview/mask_rasters.h"

#include <algorithm>
#include <expected>
#include <vector>

#include <fmt/format.h>

#include "app/lib/library/thumbnail_lookup.h"
#include "base/fnv.h"
#include "engine/downscale.h"
#include "engine/memory.h"
#include "io/encode/jpeg_encode.h"
#include "vision/prepare.h"

namespace tervix::app {

engine::RgbaImage values_to_rgba(std::span<const float> values, std::uint64_t width,
                                 std::uint64_t height) {
    auto picture = engine::RgbaImage::create(width, height);
    // The smaller count bounds the loop, so a span and picture of different lengths cause no
    // access past either: 3 values for a 2 x 2 picture fill pixels 0 to 2.
    const std::uint64_t count = std::min<std::uint64_t>(values.size(), picture.pixel_count());
    float* out = picture.data.data();
    for (std::uint64_t i = 0; i < count; ++i) {
        out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = values[i];
        out[i * 4 + 3] = 1.0f;
    }
    return picture;
}

engine::RgbaImage mask_to_rgba(const engine::MaskPlane& mask) {
    return values_to_rgba({mask.data.data(), mask.data.size()}, mask.width, mask.height);
}

std::shared_ptr<const engine::MaskPlane> mask_plane_for_render(const engine::RgbaImage& raster,
                                                               std::uint64_t width,
                                                               std::uint64_t height) {
    // Red is pulled out at the raster's own size first, so that a resize handles one channel
    // instead of four.
    std::vector<float> red(raster.pixel_count());
    for (std::uint64_t i = 0; i < red.size(); ++i) red[i] = raster.data[i * 4];
    if (raster.width != width || raster.height != height) {
        red = vision::resize_plane(red, raster.width, raster.height, width, height);
    }
    auto plane = engine::MaskPlane::create(width, height);
    std::copy_n(red.begin(), std::min<std::uint64_t>(red.size(), plane.data.size()),
                plane.data.data());
    return std::make_shared<const engine::MaskPlane>(std::move(plane));
}

std::optional<std::string> mask_thumbnail_data_url(const engine::RgbaImage& raster,
                                                   std::uint64_t long_side) {
    if (raster.width == 0 || raster.height == 0) return std::nullopt;
    std::vector<float> shown(raster.pixel_count());
    // Clamping comes before the inversion, which keeps the result in 0..1: red 0.25 shows as 0.75,
    // and 1.25 as 0.
    for (std::uint64_t i = 0; i < shown.size(); ++i)
        shown[i] = 1.0f - std::clamp(raster.data[i * 4], 0.0f, 1.0f);
    const auto grey = values_to_rgba(shown, raster.width, raster.height);
    // Only a failed encode becomes nullopt here; a MemoryError is not caught and reaches the
    // caller.
    auto jpeg = io::encode_jpeg(engine::fit_to_long_side(grey, long_side), kMaskThumbnailQuality);
    if (!jpeg) return std::nullopt;
    return jpeg_data_url(*jpeg);
}

std::uint64_t pipe_key5(std::string_view a, std::string_view b, std::string_view c,
                        std::string_view d, std::string_view e) {
    // The separator keeps "ab", "c" apart from "a", "bc", and the argument order is part of the
    // key.
    return base::fnv1a64(fmt::format("{}|{}|{}|{}|{}", a, b, c, d, e));
}

}  // namespace tervix::app
