/*
 * Turns a photograph's EXIF into a lens lookup and shapes the answer for two uses. Both start the
 * same way: the head of the file is read, its EXIF reduced to a shot, and the lens name searched
 * in the database. The panel's record is lenient and keeps whatever is known, even an unmatched
 * name or only the file's own warp. The stitching profile is strict and answers none unless a
 * complete, finite distortion entry comes out. The command resolves an image id to a path through
 * the session first, then runs the panel's road on the pool.
 */
#include "app/lib/preview/lens_profile.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "app/lib/frame/records/results_library.h"
#include "app/lib/library/library_frame.h"
#include "app/lib/library/session_access.h"
#include "base/text.h"
#include "engine/params/dng_warp.h"
#include "io/metadata/exif.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWarpExtensions[] = {"dng", "gpr"};
constexpr std::string_view kUsableModels[] = {"ptlens", "poly3", "poly5"};

// Divides in double and narrows once: 28/10 gives 2.8. A 0/0 or 0/1 entry gives none, so later
// code can tell an unknown value from a real one.
std::optional<float> positive_ratio(const std::optional<io::Rational>& value) {
    if (!value || value->den == 0 || value->num < 1) return std::nullopt;
    return static_cast<float>(static_cast<double>(value->num) / static_cast<double>(value->den));
}

// Up to `limit` bytes from the start of the file; none when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_head(const fs::path& path, std::uint64_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes(limit);
    // A file shorter than `limit` sets the fail bit at its end, which is no error here; only bad()
    // is. gcount then trims the buffer, so a 300-byte file gives 300 bytes, not zero padding up to
    // the limit.
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
    if (in.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// The whole file when it is not larger than the limit.
std::optional<std::vector<std::uint8_t>> read_whole(const fs::path& path, std::uint64_t limit) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > limit) return std::nullopt;
    auto bytes = read_head(path, size);
    // The file may shrink between the size query and the read; a short result is refused so that a
    // truncated file is never parsed as whole.
    if (!bytes || bytes->size() != size) return std::nullopt;
    return bytes;
}

bool carries_own_warp(const fs::path& path) {
    std::string extension = path.extension().string();
    if (extension.starts_with('.')) extension.erase(0, 1);
    // The cast to unsigned char is needed because std::tolower is undefined for negative char
    // values, which non-ASCII names can hold. "IMG.DNG" becomes "dng"; a name without an extension
    // matches nothing.
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::ranges::find(kWarpExtensions, extension) != std::end(kWarpExtensions);
}

// The extension is tested first so that other photographs are not read whole. An unreadable file,
// one over the limit and one without a warp all give none, and the caller carries on without it.
std::optional<std::string> file_warp_text(const fs::path& path) {
    if (!carries_own_warp(path)) return std::nullopt;
    const auto bytes = read_whole(path, kLensWarpFileMaxBytes);
    if (!bytes) return std::nullopt;
    const auto warp = io::read_dng_warp_rectilinear(*bytes);
    if (!warp) return std::nullopt;
    return dng_warp_json(*warp);
}

}  // namespace

LensShot lens_shot_of(const io::ExportMetadata& exif) {
    LensShot shot;
    shot.lens = exif.lens_model.value_or("");
    shot.focal = positive_ratio(exif.focal_length);
    shot.aperture = positive_ratio(exif.f_number);
    shot.focal_35mm = exif.focal_length_35mm;
    return shot;
}

float lens_scale(const LensShot& shot, float lens_crop_factor) {
    if (!shot.focal || *shot.focal <= 1.0f || !shot.focal_35mm) return 1.0f;
    const float camera_crop = static_cast<float>(*shot.focal_35mm) / *shot.focal;
    const float scale = lens_crop_factor / camera_crop;
    // An equivalent focal length of 0 makes the camera crop 0 and the quotient infinite; that
    // means unknown and answers 1, where the clamp alone would have made it 4.
    if (!std::isfinite(scale)) return 1.0f;
    return std::clamp(scale, kMinLensScale, kMaxLensScale);
}

std::optional<LensProfileMatch> lens_profile_record(const io::LensDatabase& database,
                                                     const LensShot& shot,
                                                     std::optional<std::string> file_warp) {
    // A warp alone is enough for a record: it then has an empty name and stays unmatched.
    if (shot.lens.empty() && !file_warp) return std::nullopt;
    LensProfileMatch record;
    record.file_warp = std::move(file_warp);
    record.name = shot.lens;
    // "N/A" is a placeholder and is not searched for, yet it remains the record's name, unlike in
    // lens_profile_for_file, which answers none for it.
    const io::LensRecord* lens =
        shot.lens.empty() || shot.lens == "N/A" ? nullptr : database.find_lens(shot.lens);
    if (lens == nullptr) {
        record.focal = shot.focal;
        return record;
    }
    record.name = lens->model;
    record.maker = lens->maker;
    record.matched = true;
    // Says whether the lens has calibration data of one kind or another, independently of what the
    // lookups below find for this shot.
    record.calibrated =
        !lens->distortion.empty() || !lens->tca.empty() || !lens->vignetting.empty();
    record.scale = lens_scale(shot, lens->crop_factor);
    // With a distortion entry the record carries that entry's focal length, the one its
    // coefficients belong to; without one it carries the shot's own.
    if (const auto distortion = io::lens_interpolate_by_focal(*lens, shot.focal)) {
        record.model = distortion->model;
        record.a = distortion->a;
        record.b = distortion->b;
        record.c = distortion->c;
        record.focal = distortion->focal;
    } else {
        record.focal = shot.focal;
    }
    if (const auto tca = io::lens_tca_by_focal(*lens, shot.focal))
        record.tca = std::array<float, 6>{tca->vr, tca->cr, tca->br, tca->vb, tca->cb, tca->bb};
    if (const auto vig = io::lens_vignetting_at(*lens, shot.focal, shot.aperture))
        record.vig = *vig;
    return record;
}

std::string lens_profile_json(const std::optional<LensProfileMatch>& record) {
    return write_optional_result(record);
}

std::string dng_warp_json(const io::WarpRectilinear& warp) {
    engine::DngWarp record{warp.cx, warp.cy, {}};
    record.planes.reserve(warp.planes.size());
    // Each plane is flattened to six numbers, the four radial terms before the two tangential
    // ones; the order is part of the JSON format and must not change.
    for (const io::WarpPlane& p : warp.planes)
        record.planes.push_back({p.kr0, p.kr1, p.kr2, p.kr3, p.kt0, p.kt1});
    return engine::dng_warp_json(record);
}

std::optional<LensProfileMatch> lens_profile_of_file(const io::LensDatabase& database,
                                                      const fs::path& path) {
    const auto head = read_head(path, kLensExifReadBytes);
    if (!head) return std::nullopt;
    const LensShot shot = lens_shot_of(io::read_embedded_exif(*head));
    return lens_profile_record(database, shot, file_warp_text(path));
}

std::expected<std::optional<LensProfileMatch>, std::string> lens_profile_lookup(
    const AppHooks& app, std::string_view image_id) {
    auto listed = with_session(
        app, [&](Session& session) { return session_find_named_text(session, image_id); });
    if (!listed) return std::unexpected(std::move(listed.error()));
    // The outer result carries a session failure, the inner optional an unknown id. An unknown id
    // is a normal answer of none, not an error. The file is read only after with_session has
    // returned.
    if (!*listed) return std::optional<LensProfileMatch>();
    return lens_profile_of_file(process_lens_database(), fs::path(**listed));
}

std::optional<LensDistortionProfile> lens_profile_for_file(const io::LensDatabase& database,
                                                           const fs::path& path) {
    const auto head = read_head(path, kLensExifReadBytes);
    if (!head) return std::nullopt;
    const LensShot shot = lens_shot_of(io::read_embedded_exif(*head));
    if (shot.lens.empty() || shot.lens == "N/A") return std::nullopt;
    const io::LensRecord* lens = database.find_lens(shot.lens);
    if (lens == nullptr) return std::nullopt;
    const auto entry = io::lens_interpolate_by_focal(*lens, shot.focal);
    if (!entry) return std::nullopt;
    LensDistortionProfile profile{
        lens->maker + " " + lens->model,    entry->model, entry->a, entry->b, entry->c,
        lens_scale(shot, lens->crop_factor)};
    // Checked once here, so a caller gets finite coefficients, a positive finite scale and one of
    // the listed models, or nothing.
    const bool usable =
        std::ranges::find(kUsableModels, profile.model) != std::end(kUsableModels) &&
        std::isfinite(profile.a) && std::isfinite(profile.b) && std::isfinite(profile.c) &&
        std::isfinite(profile.scale) && profile.scale > 0.0f;
    if (!usable) return std::nullopt;
    return profile;
}

CommandTask task_lens_profile_for(CallMessage message) {
    // The id is read before the message is moved into the pool command, and the closure owns it,
    // so the view handed to the lookup stays valid while it runs.
    auto id = LensProfileForArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    return pool_command(
        std::move(message),
        [id = std::move(*id)](const AppHooks& app) { return lens_profile_lookup(app, id); },
        &lens_profile_json);
}

}  // namespace tervix::app
