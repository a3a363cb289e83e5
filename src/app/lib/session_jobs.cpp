#include "app/lib/session_jobs.h"

#include <array>
#include <utility>

#include "app/lib/vision/denoise_map.h"
#include "vision/store.h"

namespace tervix::app {

namespace {

constexpr std::string_view kVitmatteSuffix = "+vitmatte";
constexpr std::string_view kBirefnetLite = "birefnet_lite";
constexpr std::string_view kBirefnetDynamic = "birefnet_dynamic";
constexpr std::array<std::string_view, 2> kSamModels = {"sam2_1_hiera_tiny", "mobile_sam"};

}  // namespace

const vision::ModelSource* subject_matte_model(std::string_view key,
                                               const ModelInstalled& installed) {
    if (key.size() >= kVitmatteSuffix.size() && key.ends_with(kVitmatteSuffix)) {
        key.remove_suffix(kVitmatteSuffix.size());
    }
    for (std::string_view sam : kSamModels) {
        if (key == sam) return nullptr;
    }
    if ((key == kBirefnetLite || key == kBirefnetDynamic) && installed(key)) {
        return vision::find_model_source(key);
    }
    for (std::string_view fallback : {kBirefnetDynamic, kBirefnetLite}) {
        if (installed(fallback)) return vision::find_model_source(fallback);
    }
    return nullptr;
}

const vision::ModelSource* subject_matte_model(std::string_view key,
                                               const std::filesystem::path& models) {
    return subject_matte_model(key, [&](std::string_view id) {
        const vision::ModelSource* source = vision::find_model_source(id);
        return source != nullptr && vision::is_model_installed(models, *source);
    });
}

DenoiseFullStatus denoise_full_status_check(const std::filesystem::path& vision,
                                            std::uint64_t fingerprint, std::string_view source_key,
                                            const SourceSize& source_size) {
    const std::optional<DenoiseFullRecord> record =
        read_denoise_full_record(denoise_record_path(vision, fingerprint, source_key));
    std::optional<std::pair<std::uint64_t, std::uint64_t>> size;
    if (record) {
        size = std::pair{record->width, record->height};
    } else if (source_size) {
        size = source_size();
    }
    if (!size || size->first == 0 || size->second == 0) return {};
    const auto [width, height] = *size;
    const std::uint64_t key = denoise_cache_key(fingerprint, source_key, width, height);
    const PersistedRaster raster = persisted_raster(persisted_denoise_path(vision, key));
    const bool ready = raster.usable && (!record || raster.bytes == record->bytes);
    if (!ready) return {std::nullopt, width, height, false};
    return {hex16(key), width, height, true};
}

}  // namespace tervix::app
