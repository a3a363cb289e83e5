// libvips as the benchmark peer: its Gaussian blur of a float picture held in memory, computed
// into memory (libvips-dev, a benchmark-only dependency). VIPS_INIT must have run.
#pragma once

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cstddef>
#include <cstdlib>

#include <oneapi/tbb/task_arena.h>

namespace tervix::engine::bench {

// Starts vips once with the engine pool's thread count and no operation cache; vips's worker
// threads are stopped before the program's statics go. Call from the benchmark's thread.
inline void start_vips_with_pool_threads() {
    static const bool started = [] {
        if (VIPS_INIT("tervix-bench") != 0) return false;
        std::atexit([] { vips_shutdown(); });
        vips_concurrency_set(tbb::this_task_arena::max_concurrency());
        vips_cache_set_max(0);
        return true;
    }();
    (void)started;
}

// Computes a vips result into memory and releases it (and the result image); false when vips
// refuses.
inline bool vips_compute_to_memory(VipsImage* out) {
    std::size_t size = 0;
    void* result = vips_image_write_to_memory(out, &size);
    g_object_unref(out);
    if (!result) return false;
    benchmark::DoNotOptimize(result);
    g_free(result);
    return true;
}

// vips_gaussblur at float precision of a width x height picture of `bands` floats per pixel;
// false when vips refuses.
inline bool vips_gaussblur_in_memory(const float* data, int width, int height, int bands,
                                     double sigma) {
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                              static_cast<std::size_t>(bands) * sizeof(float);
    VipsImage* in =
        vips_image_new_from_memory(data, bytes, width, height, bands, VIPS_FORMAT_FLOAT);
    if (!in) return false;
    VipsImage* out = nullptr;
    const bool blurred =
        vips_gaussblur(in, &out, sigma, "precision", VIPS_PRECISION_FLOAT, nullptr) == 0;
    g_object_unref(in);
    if (!blurred) return false;
    return vips_compute_to_memory(out);
}

}  // namespace tervix::engine::bench
