// Click segmentation: a picture shrunk to a working size, cut into regions of similar colour by
// a graph segmentation (one root label per pixel), and the region under a click reported as a
// coarse grid of coverage bytes. Single-threaded, on the caller's thread; the pictures are the
// caller's shrunk copies (a long side of a few hundred pixels).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/buffers.h"

namespace tervix::engine {

// The disjoint-set forest of the segmentation: parent per element, size and merge threshold per
// root.
struct SegmentForest {
    std::vector<std::uint32_t> parent;
    std::vector<std::uint32_t> size;
    std::vector<float> threshold;
};

// The root of x, pointing every visited element at its grandparent on the way (path halving).
std::uint32_t find_segment(SegmentForest& forest, std::uint32_t x);
// Joins two roots: the strictly smaller segment hangs under the other, on equal sizes the second
// under the first; the survivor's size is the sum. Returns the surviving root.
std::uint32_t union_segments(SegmentForest& forest, std::uint32_t a, std::uint32_t b);

// A copy whose longer side is at most `limit` (area averaging into the nearest target cell); the
// picture's own copy when it already fits. Charged like RgbaImage::create.
RgbaImage segment_downscale(const RgbaImage& picture, std::uint32_t limit);
// One label per pixel (the index of its region's root; not renumbered): edges between
// 4-neighbours weighted by RGB distance, merged in ascending weight order while the weight is
// within both regions' internal difference + k / size, then regions under min_size pixels merged
// along the same order. Empty for an empty picture.
std::vector<std::uint32_t> segment_graph(const RgbaImage& picture, float k, std::uint32_t min_size);
// c x c bytes: per grid cell, 255 x (pixels of the clicked region) / (pixels of the cell); all
// zero for a label map of the wrong length or no pixels. The click is in fractions of the map.
std::vector<std::uint8_t> region_coverage_grid(std::span<const std::uint32_t> labels,
                                               std::uint64_t width, std::uint64_t height, float x,
                                               float y, std::uint32_t cells);
// The grid of region_coverage_grid with the cells that received no pixel (a grid finer than the
// map on one axis) filled: a row or column of cells without pixels takes the nearest covered one
// before it (after it for leading ones), so the grid shows the region without empty stripes.
void fill_uncovered_cells(std::span<std::uint8_t> grid, std::uint64_t width, std::uint64_t height,
                          std::uint32_t cells);
// The number of distinct labels of a label map.
std::uint64_t label_count(std::span<const std::uint32_t> labels);

}  // namespace tervix::engine
