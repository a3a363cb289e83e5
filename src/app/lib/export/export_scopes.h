// Export job scopes: an export fills two per-thread slots of the engine for exactly the duration
// of its work (the registry of band sources that the banded render reads, and the band-progress
// hook through which it reports and learns whether to stop) and puts their previous content back
// whatever happens: success, failure or an exception. It also turns the export commands' optional
// settings into the export job's settings, supplying the defaults.
//
// Everything runs on the thread that runs the export; the slots are per thread, so exports on
// other threads never see each other's registry or hook.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "engine/band_state.h"

namespace tervix::app {

inline constexpr std::uint32_t kDefaultExportDpi = 300;
inline constexpr bool kDefaultKeepMetadata = true;
inline constexpr bool kDefaultMatte = false;
inline constexpr bool kDefaultAllowOverwrite = false;

// What the export job runs with.
struct ExportJobSettings {
    std::optional<float> scale_percent;     // export_image only, passed through
    std::optional<std::uint32_t> max_edge;  // passed through
    std::string format;
    std::uint32_t dpi = kDefaultExportDpi;
    bool keep_metadata = kDefaultKeepMetadata;
    bool matte = kDefaultMatte;
    bool allow_overwrite = kDefaultAllowOverwrite;  // export_image only
    std::uint8_t quality = 0;

    bool operator==(const ExportJobSettings&) const = default;
};

// The settings an export command read from its arguments; what it was not given is absent
// (export_image has no matte, export_to no scalePercent and no allowOverwrite).
struct ExportOptions {
    std::optional<float> scale_percent{};
    std::optional<std::uint32_t> max_edge{};
    std::string format{};
    std::optional<std::uint32_t> dpi{};
    std::optional<bool> keep_metadata{};
    std::optional<bool> matte{};
    std::optional<bool> allow_overwrite{};
    std::uint8_t quality = 0;
};

// The job settings with the defaults for what was not given: dpi 300, keepMetadata true, matte
// false, allowOverwrite false.
ExportJobSettings export_job_settings(ExportOptions options);

// Runs the export's working-image step with `sources` installed as the thread's band-source
// registry; the previous registry is back afterwards and the export's is dropped.
template <class Step>
auto with_band_sources(engine::BandSources sources, Step&& step) {
    engine::BandSourcesGuard installed(std::move(sources));
    return std::forward<Step>(step)();
}

// Runs `run_export_job` with the job's settings and `hook` installed as the thread's band-progress
// hook; afterwards the hook is dropped and the previous one is back.
template <class RunExportJob>
auto export_image_job(engine::BandProgress hook, ExportOptions options,
                      RunExportJob&& run_export_job) {
    engine::BandProgressGuard installed(std::move(hook));
    return std::forward<RunExportJob>(run_export_job)(export_job_settings(std::move(options)));
}

// The same for export_to, with `run_export_job_to`.
template <class RunExportJobTo>
auto export_to_job(engine::BandProgress hook, ExportOptions options,
                   RunExportJobTo&& run_export_job_to) {
    engine::BandProgressGuard installed(std::move(hook));
    return std::forward<RunExportJobTo>(run_export_job_to)(export_job_settings(std::move(options)));
}

}  // namespace tervix::app
