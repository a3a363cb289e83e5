#include "app/lib/export/denoise_tiles.h"

#include <exception>
#include <optional>

#include "app/lib/frame/result_writers.h"

namespace tervix::app {

namespace {

// Sends "denoise-progress"; a failure to send is ignored.
void report_tile(const DenoiseProgressContext& context, std::uint64_t done, std::uint64_t total) {
    if (context.tile_total) context.tile_total->store(total);
    if (!context.app || !context.app->emit) return;
    const std::string payload =
        denoise_progress_payload(DenoiseProgress{context.image_id, done, total, context.full});
    try {
        context.app->emit(std::string(kDenoiseProgressEvent), payload, std::nullopt);
    } catch (const std::exception&) {}
}

}  // namespace

vision::VisionResult<std::vector<float>> run_denoise_tiles(std::span<const float> image,
                                                           std::uint64_t width,
                                                           std::uint64_t height,
                                                           const DenoiseProgressContext& context,
                                                           vision::TileModel& model) {
    return vision::denoise_in_tiles(
        image, width, height, model,
        [&context](std::uint64_t done, std::uint64_t total) { report_tile(context, done, total); });
}

}  // namespace tervix::app
