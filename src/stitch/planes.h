// Working planes: the single-channel float planes of the stitcher's feature work, their grey
// conversion from an RGBA picture, the separable Gaussian blur and the half-size decimation.
// Every plane is charged to the memory budget under "panorama working plane"; a refusal is raised
// as the engine's memory error (engine::MemoryError).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/memory.h"

namespace tervix::engine {
struct RgbaImage;
}

namespace tervix::stitch {

struct WarpRecord;

struct GrayPlane {
    engine::OwnedArray<float> samples;  // row-major, width * height
    std::uint64_t width = 0;
    std::uint64_t height = 0;

    float at(std::uint64_t x, std::uint64_t y) const { return samples[y * width + x]; }
};

// True means stop. Called on the caller's thread only.
using CancelCheck = std::function<bool()>;

// Zero-filled plane; raises MemoryError.
GrayPlane new_gray_plane(std::uint64_t width, std::uint64_t height);
GrayPlane clone_plane(const GrayPlane& plane);
// (0.2126 R + 0.7152 G) + 0.0722 B per pixel, alpha ignored, no clamping.
GrayPlane to_gray_plane(const engine::RgbaImage& image);
// out[i] = fn(in[i]) for every sample, in parallel chunks; the planes have the same size.
void map_samples(const GrayPlane& in, GrayPlane& out, float (*fn)(float));
// r = max(ceil(3 sigma), 1): the reach of the blur of that sigma.
std::uint64_t gaussian_radius(float sigma);
// 2r + 1 taps summing to 1.
std::vector<float> gaussian_kernel(float sigma);
// Separable blur with clamped borders, rows on the pool; nothing when cancel answers true between
// the passes. sigma <= 0 gives a copy.
std::optional<GrayPlane> gaussian_blur_plane(const GrayPlane& plane, float sigma,
                                             const CancelCheck& cancel);
// Every second sample of every second row (no filtering); each side at least 1.
GrayPlane decimate_plane(const GrayPlane& plane);

// A half-open rectangle of canvas pixels, [x0, x1) x [y0, y1).
struct PixelBox {
    std::uint64_t x0 = 0;
    std::uint64_t y0 = 0;
    std::uint64_t x1 = 0;
    std::uint64_t y1 = 0;

    std::uint64_t width() const { return x1 - x0; }
    std::uint64_t height() const { return y1 - y0; }
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};
// The box grown by r on every side and held to a width x height canvas; empty stays empty.
PixelBox grown_box(const PixelBox& box, std::uint64_t r, std::uint64_t width, std::uint64_t height);
// The common part of two boxes (empty when they do not meet).
PixelBox box_intersection(const PixelBox& a, const PixelBox& b);

// The part of a canvas plane inside a box; every canvas pixel outside it is 0.
struct BoxedPlane {
    GrayPlane plane;  // box.width() x box.height()
    PixelBox box;
};
// The samples of a canvas-sized plane inside the box.
BoxedPlane boxed_copy(const GrayPlane& plane, const PixelBox& box);
// The blur of gaussian_blur_plane applied to the width x height canvas plane that `source`
// stands for, computed only inside `out`: every sample there has the bits the whole-canvas blur
// gives it. The blur is 0 outside the source box grown by the radius, so an `out` that holds that
// grown box loses nothing. Cancel is polled between the passes as in gaussian_blur_plane.
std::optional<BoxedPlane> gaussian_blur_box(const BoxedPlane& source, std::uint64_t width,
                                            std::uint64_t height, float sigma, const PixelBox& out,
                                            const CancelCheck& cancel);

// Bytes of the compositor's working set: the canvas amount, 4 bytes per stored value of every
// record's full-resolution frame, the pyramid amount; TooLarge "working buffers" past 2^63 - 1.
std::expected<std::uint64_t, engine::MemoryError> panorama_buffer_bytes(
    std::optional<std::uint64_t> canvas_bytes, std::span<const WarpRecord> records,
    std::optional<std::uint64_t> pyramid_bytes);

}  // namespace tervix::stitch
