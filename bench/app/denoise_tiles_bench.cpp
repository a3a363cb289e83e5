// The tiling overhead of the tiled model denoise: a 6000 x 4000 image (651 tiles) through an
// identity model, so that all the time is tensor filling, blending and normalising.
#include <benchmark/benchmark.h>

#include <vector>

#include "app/lib/export/denoise_tiles.h"
#include "bench/smoke.h"

namespace {

using namespace tervix::app;
using namespace tervix::vision;

class IdentityModel : public TileModel {
public:
    std::expected<std::vector<NamedTensor>, std::string> run(std::string_view,
                                                             const TileTensor& input) override {
        std::vector<NamedTensor> outputs;
        outputs.push_back({"denoised", input});
        return outputs;
    }
};

void BM_DenoiseTilesIdentity(benchmark::State& state) {
    const std::uint64_t width = tervix::bench::kPhotoWidth, height = tervix::bench::kPhotoHeight;
    std::vector<float> image(width * height * 3);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<float>(i % 1000) / 1000;
    IdentityModel model;
    for (auto _ : state) {
        auto result = run_denoise_tiles(image, width, height, DenoiseProgressContext{}, model);
        benchmark::DoNotOptimize(result);
    }
    state.counters["tiles"] =
        static_cast<double>(tervix::vision::denoise_tile_count(width, height));
}
BENCHMARK(BM_DenoiseTilesIdentity)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
