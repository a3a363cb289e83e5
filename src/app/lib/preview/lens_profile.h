// The lens of a photograph as its own EXIF names it, looked up in the lens database: the lens
// panel's record (the matched lens, its distortion, TCA and vignetting calibration at the shot's
// focal length and aperture, and a DNG's or GPR's own lens warp), and the distortion profile alone
// for panorama stitching, against the process's lens database (lens_database.h); only the first
// MiB of a file is read for its EXIF.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_jobs.h"
#include "app/lib/frame/task.h"
#include "app/lib/preview/lens_database.h"
#include "io/dng_warp.h"
#include "io/lensdb.h"
#include "io/metadata/export_metadata.h"

namespace tervix::app {

inline constexpr std::uint64_t kLensExifReadBytes = 1'048'576;
// A DNG or GPR read whole for its own warp is refused beyond this.
inline constexpr std::uint64_t kLensWarpFileMaxBytes = 2ull << 30;
inline constexpr float kMinLensScale = 0.25f;
inline constexpr float kMaxLensScale = 4.0f;

// What the EXIF tells of the shot: the lens name, the focal length and the f-number (each only
// with a non-zero denominator and a numerator of at least 1), the 35 mm equivalent focal length.
struct LensShot {
    std::string lens;
    std::optional<float> focal;
    std::optional<float> aperture;
    std::optional<std::uint32_t> focal_35mm;
};
LensShot lens_shot_of(const io::ExportMetadata& exif);
// The lens's crop factor over the camera's (focal35 / focal) limited to 0.25..4, when the shot has
// a focal length above 1 mm and an equivalent focal length; else 1.
float lens_scale(const LensShot& shot, float lens_crop_factor);

// The record of a shot against the database; none without a lens name and without a file warp.
std::optional<LensProfileMatch> lens_profile_record(const io::LensDatabase& database,
                                                     const LensShot& shot,
                                                     std::optional<std::string> file_warp);
// The record as the command answers it (write_result of results_jobs.h), "null" for none.
std::string lens_profile_json(const std::optional<LensProfileMatch>& record);
// The warp as the lens correction reads it back: {"cx","cy","planes":[[kr0..kt1]...]}.
std::string dng_warp_json(const io::WarpRectilinear& warp);

// The photograph the open folder lists under the id: its record, or none (an unknown id, an
// unreadable file, no lens name and no warp); "session lock poisoned" or a memory refusal's text.
std::expected<std::optional<LensProfileMatch>, std::string> lens_profile_lookup(
    const AppHooks& app, std::string_view image_id);
// The same for a file, against a given database.
std::optional<LensProfileMatch> lens_profile_of_file(const io::LensDatabase& database,
                                                      const std::filesystem::path& path);

// The distortion profile alone: "maker model", the model, its coefficients and the scale; none
// without a lens name, a match, a distortion entry or a usable model.
struct LensDistortionProfile {
    std::string name;
    std::string model;
    float a = 0;
    float b = 0;
    float c = 0;
    float scale = 1;
};
std::optional<LensDistortionProfile> lens_profile_for_file(const io::LensDatabase& database,
                                                           const std::filesystem::path& path);

using LensProfileForArgs = ArgList<Arg<"imageId", &command_arg_string>>;
CommandTask task_lens_profile_for(CallMessage message);

}  // namespace tervix::app
