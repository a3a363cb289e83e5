// What the capture sharpening tests share: a textured picture, a row source that counts its
// calls, a bit comparison, a budget that leaves no room for a plane of the frame, and the fixture.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <expected>
#include <utility>
#include <vector>

#include "engine/capture_sharpen.h"
#include "executor_fixtures.h"

namespace tervix::engine::test {

// A textured picture with flat patches, black and negative pixels and a few strong edges.
inline RgbaImage texture(std::uint64_t w, std::uint64_t h) {
    RgbaImage img = RgbaImage::create(w, h);
    std::uint32_t seed = 99;
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = 0.02f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
            const float base = 0.2f + 0.15f * std::sin(0.31f * static_cast<float>(x)) *
                                          std::cos(0.17f * static_cast<float>(y));
            const float edge = (x / 7 + y / 11) % 3 == 0 ? 0.4f : 0.0f;
            float v = base + edge + noise;
            if (x % 13 == 5 && y % 5 == 1) v = 0.0f;
            if (x % 17 == 3 && y % 9 == 2) v = -0.05f;
            img.set_pixel(x, y, {v, 0.8f * v + 0.01f, 1.1f * v, 1.0f - 0.001f * (x % 10)});
        }
    return img;
}

// A row source over a whole picture that counts and records its calls.
struct CountingSource {
    const RgbaImage* picture;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;

    std::expected<RgbaImage, EngineError> read(std::uint64_t first, std::uint64_t end) {
        calls.emplace_back(first, end);
        RgbaImage out = RgbaImage::create(picture->width, end - first);
        if (end > first)
            std::memcpy(out.row(0), picture->row(first),
                        (end - first) * picture->width * 4 * sizeof(float));
        return out;
    }
    SharpenRowSource source() {
        return [this](std::uint64_t a, std::uint64_t b) { return read(a, b); };
    }
};

inline bool same_bits(const float* a, const float* b, std::uint64_t count) {
    return count == 0 || std::memcmp(a, b, count * sizeof(float)) == 0;
}

// A budget with room for the gate and for row calls of up to `rows` rows, but not for a plane of
// the frame (4 bytes a pixel) besides them (modelled on a measured state's settings).
inline std::uint64_t budget_without_frame_plane(const CaptureSharpenState& like,
                                                   std::uint64_t rows) {
    const std::uint64_t w = like.width, h = like.height;
    const std::uint64_t working = *capture_sharpen_working_bytes(like);
    const std::uint64_t blocks = (w / 16) * (h / 16) * 4;
    return working + blocks + 16 * w * rows + 4 * w * h / 2;
}

class CaptureSharpen : public ::testing::Test {
protected:
    ScopedTestBudget budget_{512ull << 20};
};

}  // namespace tervix::engine::test
