// The seam graph's minimum cut alone, on a band shaped like the overlap of two neighbouring frames
// of the large panorama set: the owner's side hard-linked down the left column, the new frame's
// down the right, edges of capacity 3 where the frames agree and up to a few hundred around
// content that differs, and the small coverage links of 0 to 5 that nearly every node carries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "stitch/mincut.h"
#include "stitch/seams.h"

namespace tervix::stitch {
namespace {

// A smooth field of blobs in [0, 1] from a fixed integer hash, the same on every run.
double blobs(int x, int y) {
    const auto hash = [](std::uint32_t v) {
        v ^= v >> 16;
        v *= 0x7feb352du;
        v ^= v >> 15;
        v *= 0x846ca68bu;
        return v ^ (v >> 16);
    };
    double sum = 0;
    for (int k = 0; k < 4; ++k) {
        const int cx = x / 24 + (k & 1);
        const int cy = y / 24 + (k >> 1);
        const std::uint32_t h = hash(static_cast<std::uint32_t>(cx * 7919 + cy * 104729));
        if ((h & 3) != 0) continue;
        const double dx = x - cx * 24.0 - static_cast<double>(h >> 8 & 15);
        const double dy = y - cy * 24.0 - static_cast<double>(h >> 12 & 15);
        sum += std::exp(-(dx * dx + dy * dy) / 60.0);
    }
    return std::min(1.0, sum);
}

SeamGraph band_graph(int width, int height) {
    SeamGraph g = new_seam_graph(static_cast<std::uint64_t>(width) * height);
    const auto at = [&](int x, int y) { return y * width + x; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int i = at(x, y);
            const double here = blobs(x, y);
            const auto join = [&](int j, int slot, double there) {
                const std::int32_t cap = seam_edge_capacity(2.0 * (here + there) + 0.01);
                g.neighbours[i * 4 + slot] = j;
                g.neighbours[j * 4 + (slot ^ 1)] = i;
                g.capacity[i * 4 + slot] = cap;
                g.capacity[j * 4 + (slot ^ 1)] = cap;
            };
            if (x + 1 < width) join(at(x + 1, y), 1, blobs(x + 1, y));
            if (y + 1 < height) join(at(x, y + 1), 3, blobs(x, y + 1));
            // Coverage falls off towards each frame's edge: the owner's to the right, the new
            // frame's to the left.
            const double lean = (2.0 * x - width) / width;
            const auto small = static_cast<std::int32_t>(std::lround(5.0 * std::fabs(lean)));
            (lean < 0 ? g.owner_link[i] : g.frame_link[i]) = small;
            if (x == 0) g.owner_link[i] = kHardLink;
            if (x + 1 == width) g.frame_link[i] = kHardLink;
        }
    }
    return g;
}

void BM_SeamMaxFlow(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    std::int64_t flow = 0;
    std::int64_t polls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SeamGraph g = band_graph(width, height);
        polls = 0;
        state.ResumeTiming();
        flow = seam_max_flow(g, [&] { return ++polls < 0; }).flow;
        benchmark::DoNotOptimize(flow);
    }
    // The cancel checks of one solve: its time over this is the longest a cancel waits, about.
    state.counters["flow"] = static_cast<double>(flow);
    state.counters["polls"] = static_cast<double>(polls);
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_SeamMaxFlow)->Args({120, 500})->Args({400, 520})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tervix::stitch
