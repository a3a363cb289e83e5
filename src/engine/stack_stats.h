// Statistics helpers of the exposure stack, the noise estimate and the segmentation: brightness
// ratios between two frames, values relative to a reference, the robust noise floor of brightness
// bins, and the root of every element of a union-find forest.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tervix::engine {

// c[i] / d[i] for every index (up to the shorter list) where both lie strictly inside
// (0.01, 0.95); dark, clipped and NaN samples are skipped.
std::vector<float> exposure_ratio_samples(std::span<const float> darker,
                                          std::span<const float> current);
// v / reference (in double, narrowed) for every positive finite v, in order.
std::vector<float> relative_positive_values(std::span<const float> values, double reference);
// The noise estimate's floor over brightness bins: of each bin with more than 3 values its 10th
// percentile (rank round((n - 1) x 0.1) ascending); of those the mean of the two smallest (total
// order), the one when there is one, 0 when there is none.
float robust_noise_floor(std::span<const std::vector<float>> bins);
// The root of every element of [first, end), halving the paths of `parent` on the way. Elements
// beyond the array are skipped.
std::vector<std::uint32_t> union_find_roots(std::span<std::uint32_t> parent, std::uint64_t first,
                                            std::uint64_t end);

}  // namespace tervix::engine
