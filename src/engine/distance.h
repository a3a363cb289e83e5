// The exact Euclidean distance transform of an inside plane (one byte a pixel, not 0 = set) by
// the lower envelope of parabolas, separably: every column, then every row, each line O(n). And
// the reach of a displacement node, for widening the region rendered for it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tervix::engine {

// Scratch of distance_transform_1d: envelope positions (n) and boundaries (n + 1), regrown on
// demand and reused by one task.
struct EnvelopeScratch {
    std::vector<std::uint64_t> v;
    std::vector<double> z;
};

// out[q] = min over p of f[p] + (q - p)^2 (in doubles, narrowed), for a line of n = f.size()
// samples; out holds n values. Nothing is written for n = 0.
void distance_transform_1d(std::span<const float> f, std::span<float> out,
                           EnvelopeScratch& scratch);

// The distance in pixels from every pixel centre to the centre of the nearest set pixel (0 on set
// pixels; about 1e6 everywhere when none is set). Columns, then rows, in parallel.
std::vector<float> euclidean_distance_transform(std::span<const std::uint8_t> inside,
                                                std::uint64_t width, std::uint64_t height);

// The reach in pixels of a displacement by strength and maximum (both clamped to [0, 10000]; a
// NaN maximum reads as 50): ceil(maximum) + 1, or 0 when either is not above 0.
double displacement_halo(double strength, double max_displacement);

}  // namespace tervix::engine
