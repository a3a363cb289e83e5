#include "engine/stack_stats.h"

#include <algorithm>
#include <cmath>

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
