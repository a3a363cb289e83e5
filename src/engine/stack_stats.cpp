#include "engine/stack_stats.h"

#include <algorithm>
#include <cmath>

#include "engine/sort_orders.h"

namespace tervix::engine {

std::vector<float> exposure_ratio_samples(std::span<const float> darker,
                                          std::span<const float> current) {
    std::vector<float> out;
    const std::size_t n = std::min(darker.size(), current.size());
    for (std::size_t i = 0; i < n; ++i) {
        const float d = darker[i];
        const float c = current[i];
        if (c < 0.95f && d < 0.95f && d > 0.01f && c > 0.01f) out.push_back(c / d);
    }
    return out;
}

std::vector<float> relative_positive_values(std::span<const float> values, double reference) {
    std::vector<float> out;
    for (float v : values)
        if (v > 0.0f && std::isfinite(v))
            out.push_back(static_cast<float>(static_cast<double>(v) / reference));
    return out;
}

float robust_noise_floor(std::span<const std::vector<float>> bins) {
    std::vector<float> floors;
    for (const std::vector<float>& bin : bins) {
        if (bin.size() <= 3) continue;
        const auto at =
            static_cast<std::size_t>(std::round(static_cast<double>(bin.size() - 1) * 0.1));
        // The value at that rank of the sorted bin, found by selection: in the total order only
        // equal bits compare equal, so any element the selection leaves there is the one a
        // sort would.
        std::vector<float> ranked = bin;
        std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(at),
                         ranked.end(), [](float a, float b) { return noise_sample_less(a, b); });
        floors.push_back(ranked[at]);
    }
    std::stable_sort(floors.begin(), floors.end(), noise_sample_less);
    if (floors.empty()) return 0.0f;
    if (floors.size() == 1) return floors[0];
    return (floors[0] + floors[1]) / 2.0f;
}

std::vector<std::uint32_t> union_find_roots(std::span<std::uint32_t> parent, std::uint64_t first,
                                            std::uint64_t end) {
    std::vector<std::uint32_t> out;
    end = std::min<std::uint64_t>(end, parent.size());
    for (std::uint64_t j = first; j < end; ++j) {
        std::uint64_t x = j;
        // A parent outside the array ends the walk there (a forest made by the caller's merges
        // never holds one).
        while (parent[x] != x && parent[x] < parent.size()) {
            const std::uint32_t gp =
                parent[parent[x]] < parent.size() ? parent[parent[x]] : parent[x];
            parent[x] = gp;
            x = parent[x];
        }
        out.push_back(static_cast<std::uint32_t>(x));
    }
    return out;
}

}  // namespace tervix::engine
