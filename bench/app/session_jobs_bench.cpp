// The session-side jobs on real files: a full-size 6000 x 4000 panorama answered from its proxy
// file against `cat` of the same file (alternating rounds, medians: the machine is shared), and
// the denoise map step answering "cached" from a persisted raster's metadata.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/lib/preview/denoise_map.h"
#include "app/lib/render/pano_proxy.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace tervix;

const int kRounds = tervix::bench::rounds(9);
const int kSteps = tervix::bench::full_or_smoke(1000, 10);
// The panorama: 6000 x 4000 (a smoke run's is small).
const std::uint64_t kWidth = tervix::bench::kPhotoWidth, kHeight = tervix::bench::kPhotoHeight;

}  // namespace

int main() {
    test_support::TempDir dir("tervix-bench-session-jobs");
    const fs::path app_data = dir / "appdata";
    const fs::path recipe = dir / "shots" / "wide.pano";
    test_support::write_fixture(recipe, "members: [a.jpg, b.jpg]\n");
    test_support::write_fixture(dir / "shots" / "a.jpg", "frame a");
    test_support::write_fixture(dir / "shots" / "b.jpg", "frame b");
    const std::vector<std::string> frames = {"a.jpg", "b.jpg"};
    app::AppHooks hooks;
    hooks.app_data_dir = [&] { return std::optional<fs::path>(app_data); };

    int stitches = 0;
    const app::PanoRenderStep stitch = [&]() -> std::expected<engine::RgbaImage, std::string> {
        ++stitches;
        engine::RgbaImage image = engine::RgbaImage::create(kWidth, kHeight);
        float v = 0.0f;
        for (float& value : image.values()) value = (v += 1e-7f);
        return image;
    };
    auto first = app::render_pano_through_proxy(hooks, recipe, frames, "full", stitch);
    if (!first) {
        std::fprintf(stderr, "stitch failed: %s\n", first.error().c_str());
        return 1;
    }
    fs::path proxy;
    for (const auto& entry : fs::directory_iterator(app_data / "proxies")) proxy = entry.path();
    const std::string cat = "cat '" + proxy.string() + "' > /dev/null";

    std::vector<double> hits, cats;
    for (int round = 0; round < kRounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        auto hit = app::render_pano_through_proxy(hooks, recipe, frames, "full", stitch);
        hits.push_back(bench::ms_since(start));
        if (!hit || hit->width != kWidth) return 1;
        start = std::chrono::steady_clock::now();
        if (std::system(cat.c_str()) != 0) return 1;
        cats.push_back(bench::ms_since(start));
    }
    if (stitches != 1) return 1;

    // The denoise step over a persisted raster: metadata only.
    const fs::path vision = dir / "vision";
    const std::uint64_t version = app::denoise_cache_key(9, "src", 6000, 4000);
    test_support::write_fixture(vision / "smartmasks" / (app::hex16(version) + ".png"),
                                std::string(4096, 'p'));
    const app::DenoiseMapCalls calls{
        [](std::uint64_t, bool) -> std::expected<std::uint64_t, std::string> {
            return std::unexpected(std::string("the model must not run"));
        },
        []() -> std::expected<void, std::string> { return {}; }};
    std::vector<double> steps;
    for (int i = 0; i < kSteps; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto step = app::denoise_map_step(hooks, vision, 9, "src", 6000, 4000, 2048, calls);
        steps.push_back(bench::ms_since(start));
        if (!step || step->work != "cached") return 1;
    }

    double load[1] = {0};
    (void)getloadavg(load, 1);
    const double hit_ms = bench::median(hits);
    const double cat_ms = bench::median(cats);
    std::printf("load average %.1f; %d alternating rounds, medians\n", load[0], kRounds);
    std::printf(
        "proxy_hit_vs_cat: %llux%llu proxy (%.0f MB) hit %.1f ms, cat %.1f ms, ratio %.2f "
        "(goal <= 1.5)\n",
        static_cast<unsigned long long>(kWidth), static_cast<unsigned long long>(kHeight),
        static_cast<double>(fs::file_size(proxy)) / 1e6, hit_ms, cat_ms, hit_ms / cat_ms);
    std::printf("denoise_map_step cached: median %.4f ms per step (goal <= 1 ms)\n",
                bench::median(steps));
    return 0;
}
