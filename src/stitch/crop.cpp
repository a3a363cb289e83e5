#include "stitch/crop.h"

#include <algorithm>

#include "stitch/buffers.h"

namespace tervix::stitch {

CoverageGrid crop_coverage_grid(const engine::RgbaImage& panorama) {
    const std::uint64_t w = panorama.width;
    const std::uint64_t h = panorama.height;
    const std::uint64_t longer = std::max(w, h);
    CoverageGrid grid;
    grid.cell_side = std::max<std::uint64_t>(1, (longer + kCropGridCells - 1) / kCropGridCells);
    grid.columns = (w + grid.cell_side - 1) / grid.cell_side;
    grid.rows = (h + grid.cell_side - 1) / grid.cell_side;
    grid.cells =
        alloc_filled_or_raise<std::uint8_t>(grid.columns * grid.rows, 1, kCropCoverageLabel);
    const float* px = panorama.data.data();
    for (std::uint64_t y = 0; y < h; ++y) {
        const std::uint64_t row = (y / grid.cell_side) * grid.columns;
        for (std::uint64_t x = 0; x < w; ++x)
            if (!(px[(y * w + x) * 4 + 3] >= 0.5f)) grid.cells[row + x / grid.cell_side] = 0;
    }
    return grid;
}

AutoCrop auto_crop_panorama(const engine::RgbaImage& panorama) {
    const std::uint64_t w = panorama.width;
    const std::uint64_t h = panorama.height;
    if (w == 0 || h == 0) return {};
    const CoverageGrid grid = crop_coverage_grid(panorama);
    const std::uint64_t cols = grid.columns;
    auto heights = alloc_filled_or_raise<std::uint64_t>(cols, 0, kCropHistogramLabel);
    auto stack = alloc_filled_or_raise<std::uint64_t>(cols + 1, 0, kCropHistogramLabel);
    bool found = false;
    std::uint64_t best_area = 0;
    std::uint64_t left = 0, top = 0, width = 0, height = 0;
    for (std::uint64_t row = 0; row < grid.rows; ++row) {
        for (std::uint64_t c = 0; c < cols; ++c)
            heights[c] = grid.cells[row * cols + c] != 0 ? heights[c] + 1 : 0;
        std::uint64_t depth = 0;
        for (std::uint64_t c = 0; c <= cols; ++c) {
            const std::uint64_t current = c < cols ? heights[c] : 0;
            while (depth > 0 && heights[stack[depth - 1]] >= current) {
                const std::uint64_t hh = heights[stack[--depth]];
                const std::uint64_t l = depth > 0 ? stack[depth - 1] + 1 : 0;
                const std::uint64_t span = c - l;
                if (hh > 0 && (!found || span * hh > best_area)) {
                    found = true;
                    best_area = span * hh;
                    left = l;
                    width = span;
                    height = hh;
                    top = row + 1 - hh;
                }
            }
            stack[depth++] = c;
        }
    }
    if (!found) return {};
    std::uint64_t right = left + width;
    std::uint64_t bottom = top + height;
    if (left > 0) ++left;
    if (top > 0) ++top;
    if (right < cols) --right;
    if (bottom < grid.rows) --bottom;
    if (right <= left || bottom <= top) return {};
    const auto wf = static_cast<float>(w);
    const auto hf = static_cast<float>(h);
    const auto side = static_cast<float>(grid.cell_side);
    const float x0 = std::min(static_cast<float>(left) * side, wf);
    const float y0 = std::min(static_cast<float>(top) * side, hf);
    const float x1 = std::min(static_cast<float>(right) * side, wf);
    const float y1 = std::min(static_cast<float>(bottom) * side, hf);
    return {1, x0 / wf, y0 / hf, (x1 - x0) / wf, (y1 - y0) / hf};
}

}  // namespace tervix::stitch
