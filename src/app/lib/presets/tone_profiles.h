// The tone-profile store: saving a curve as a profile file in the profiles folder, listing the
// folder for the profile menu, and importing a curve from the files it is read from: tone-profile
// files (also as .yaml/.yml), 1D .cube files, two-column text (.txt/.csv) and the ProfileToneCurve
// of a DNG or DNG camera profile (.dng/.dcp). The file format itself is tone_profile_files.h.
//
// Every file is outside input and bounded before it is read: curve texts at most 256 KB (a long
// two-column text is resampled onto the half-stop grid); camera profiles at most 512 MB, of which only the header, the first directory (at most
// 4096 entries) and the tone-curve tag's data (at most 64 MB) are ever read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/records/results_services.h"
#include "app/lib/frame/result_writers.h"
#include "engine/tone_curve.h"

namespace tervix::app {

inline constexpr std::uint64_t kMaxCurveFileBytes = 262144;
inline constexpr std::uint64_t kMaxCameraProfileBytes = std::uint64_t{512} << 20;
inline constexpr std::uint64_t kMaxProfileToneCurveBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMaxProfileDirectoryEntries = 4096;
inline constexpr std::string_view kToneProfileFileExtension = "tervixprofile";
inline constexpr std::string_view kCurveFileKindsText =
    "Tervix reads tone curves from .tervixprofile, .cube, .txt, .csv, .dng and .dcp files";
inline constexpr std::string_view kNoProfileToneCurveText = "the file names no ProfileToneCurve";
inline constexpr std::string_view kCameraProfileTooLargeText =
    "the file is too large to be a camera profile or DNG";

// Reads `out.size()` bytes at `offset` of a file of `size` bytes; false when it cannot.
struct ByteSource {
    std::uint64_t size = 0;
    std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)> read;
};

// The (input, output) pairs of the ProfileToneCurve tag (50940, FLOAT) of the first directory of
// a TIFF-shaped DNG (magic 42) or camera profile (magic 0x4352): "the file is not a DNG or DNG
// camera profile", "the file names no ProfileToneCurve", or a refusal of a directory or tag that
// breaks the limits or lies outside the file.
std::expected<std::vector<engine::PointF>, std::string> find_profile_tone_curve(
    const ByteSource& source);

// A curve file's text: at most 256 KB of UTF-8 ("the file is {n} KB; a curve file may be at most
// 256 KB", "the file is not UTF-8 text", or the system's text).
std::expected<std::string, std::string> read_curve_file_text(const std::filesystem::path& path);

// The curve a file holds, chosen by its extension (ASCII case ignored), every number rounded to
// four decimals; a curve from a .cube, text or camera-profile file is named after the file's stem
// ("Custom" when it has none).
std::expected<engine::ToneCurve, std::string> read_profile_tone_curve(
    const std::filesystem::path& path);

// Reads the picked file; a tone-profile file (.tervixprofile, .yaml, .yml) is also copied, as it
// is, into the profiles folder under the first free "{stem}.tervixprofile", "{stem} 2..." name.
std::expected<ToneProfileImport, std::string> import_tone_profile(
    const std::filesystem::path& profiles_folder, const std::filesystem::path& picked);

// Checks, formats and stores a curve (tone-curve JSON) as "{stem}.tervixprofile" of the trimmed
// name, replacing a profile of that file name; answers the written path.
std::expected<std::string, std::string> save_tone_profile(
    const std::filesystem::path& profiles_folder, std::string_view curve_json,
    std::string_view name);

// The ".tervixprofile" files of the folder (not hidden ones), each read and parsed (a file that
// fails is listed with its error), sorted by lower-cased name, then file stem. Never fails.
std::vector<ToneProfileEntry> list_tone_profiles(const std::filesystem::path& profiles_folder);

}  // namespace tervix::app
