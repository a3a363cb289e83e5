// The engine's two picture buffers: RgbaImage (four floats per pixel, R G B A, rows from the top)
// and MaskPlane (one float per pixel). Both allocate through alloc_filled (engine/memory.h), so
// each is capped by the calling thread's memory allowance under the label "RGBA image" or "mask".
//
// The everyday constructors (create, filled, clone) throw the MemoryError itself on a refusal; the
// try_ forms return it. Buffers are move-only; copies are explicit (clone) and charged anew.
// Buffers carry no lock: share them as std::shared_ptr<const ...> and never change them in place.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "engine/memory.h"

namespace tervix::engine {

using RgbaPixel = std::array<float, 4>;

struct RgbaImage {
    OwnedArray<float> data;  // exactly width * height * 4 values
    std::uint64_t width = 0;
    std::uint64_t height = 0;

    // Every value 0.0. Throws MemoryError (TooLarge "{w} by {h}, 4 channels", NotEnough or
    // AllocFailed labelled "RGBA image").
    static RgbaImage create(std::uint64_t width, std::uint64_t height);
    // Values left unset, for an output that is written in full before it is read; charged and
    // refused exactly like create.
    static RgbaImage create_uninit(std::uint64_t width, std::uint64_t height);
    // As create, with the pages of a large image faulted in on the engine's pool first
    // (fault_in_zeroed, engine/frame_pool.h): for an output that tasks then fill piece by piece,
    // the kernel's clearing of fresh pages is spread evenly over the pool instead of falling on
    // whichever task first writes each (huge) page. Throws like create.
    static RgbaImage create_faulted(std::uint64_t width, std::uint64_t height);
    // Every pixel equal to the given one. Throws like create.
    static RgbaImage filled(std::uint64_t width, std::uint64_t height, RgbaPixel pixel);
    // As create, returning the refusal.
    static std::expected<RgbaImage, MemoryError> try_create(std::uint64_t width,
                                                            std::uint64_t height);
    // A new image of the same size and values, charged like a new image. Throws like create.
    RgbaImage clone() const;

    // Writes pixel (x, y); the position must lie inside the image.
    void set_pixel(std::uint64_t x, std::uint64_t y, RgbaPixel pixel) {
        float* p = data.data() + (x + y * width) * 4;
        p[0] = pixel[0];
        p[1] = pixel[1];
        p[2] = pixel[2];
        p[3] = pixel[3];
    }
    RgbaPixel pixel(std::uint64_t x, std::uint64_t y) const {
        const float* p = data.data() + (x + y * width) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    float* row(std::uint64_t y) { return data.data() + y * width * 4; }
    const float* row(std::uint64_t y) const { return data.data() + y * width * 4; }
    std::uint64_t pixel_count() const { return width * height; }
    std::span<float> values() { return {data.data(), data.size()}; }
    std::span<const float> values() const { return {data.data(), data.size()}; }
};

struct MaskPlane {
    OwnedArray<float> data;  // exactly width * height values
    std::uint64_t width = 0;
    std::uint64_t height = 0;

    // Every value 0.0. Throws MemoryError (TooLarge "{w} by {h}, 1 channels", NotEnough or
    // AllocFailed labelled "mask").
    static MaskPlane create(std::uint64_t width, std::uint64_t height);
    static std::expected<MaskPlane, MemoryError> try_create(std::uint64_t width,
                                                            std::uint64_t height);
    // Values left unset, for an output that is written in full before it is read; charged and
    // refused exactly like create.
    static MaskPlane create_uninit(std::uint64_t width, std::uint64_t height);
    MaskPlane clone() const;

    float* row(std::uint64_t y) { return data.data() + y * width; }
    const float* row(std::uint64_t y) const { return data.data() + y * width; }
    std::uint64_t pixel_count() const { return width * height; }
    std::span<float> values() { return {data.data(), data.size()}; }
    std::span<const float> values() const { return {data.data(), data.size()}; }
};

// The buffer of a fallible constructor, or the MemoryError thrown.
template <class T>
T unwrap_or_throw(std::expected<T, MemoryError> result) {
    if (!result) throw std::move(result.error());
    return std::move(*result);
}

}  // namespace tervix::engine
