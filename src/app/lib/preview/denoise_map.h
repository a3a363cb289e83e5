// The model noise reduction of a photograph kept on disk: its version hash, the record file a
// full-resolution run leaves beside its raster (outside input: bounded and checked), the check
// whether a persisted raster may be used, the readiness of a full-resolution result, and the step
// of the denoise_map command that runs the model only when no usable raster of that version is on
// disk.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/names.h"
#include "app/lib/frame/records/results_jobs.h"

namespace tervix::app {

// The noise-reduction model whose results are kept.
inline constexpr std::string_view kDenoiseModelId = "scunet_color_real_psnr";
// A record file is read this far at most.
inline constexpr std::uint64_t kDenoiseRecordMaxBytes = 512;
// A raster shorter than a PNG signature and its header chunk is not one.
inline constexpr std::uint64_t kSmallestRasterBytes = 33;

// ---- names ----

// "denoise|{model}|{fingerprint}|{source key}".
std::string denoise_record_key(std::uint64_t fingerprint, std::string_view source_key);
// The version of a result: FNV-1a 64 of the record key, "|", "{width}x{height}".
std::uint64_t denoise_cache_key(std::uint64_t fingerprint, std::string_view source_key,
                                std::uint64_t width, std::uint64_t height);
// "{vision}/smartmasks/denoise-full-{FNV-1a 64 of the record key, 16 hex}.json".
std::filesystem::path denoise_record_path(const std::filesystem::path& vision,
                                          std::uint64_t fingerprint, std::string_view source_key);

// ---- the record of a full-resolution run ----

struct DenoiseFullRecord {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bytes = 0;  // the raster file's size
    bool operator==(const DenoiseFullRecord&) const = default;
};
// The record as the cache writes it: "width", "height" and "bytes", unsigned integers, in any
// order (other members skipped, one given twice refused), or the array [width, height, bytes];
// none for anything else.
std::optional<DenoiseFullRecord> parse_denoise_full_record(std::string_view text);
// The record file read (a regular file of at most kDenoiseRecordMaxBytes) and parsed; none when
// it is missing, unreadable, too large or malformed.
std::optional<DenoiseFullRecord> read_denoise_full_record(const std::filesystem::path& file);

// ---- persisted rasters ----

// What the file system says of a persisted raster, without following a link.
struct PersistedRaster {
    std::optional<std::uint64_t> bytes;  // its length, when its metadata can be read
    bool usable = false;                 // a regular file of at least kSmallestRasterBytes
};
PersistedRaster persisted_raster(const std::filesystem::path& file);
// "{vision}/smartinputs/{version}.png" when that exists, else the name in "smartmasks".
std::filesystem::path persisted_denoise_path(const std::filesystem::path& vision,
                                             std::uint64_t version);

// ---- the full-resolution noise reduction on disk ----

// The photograph's full source size, asked only when no record gives one; none when unknown.
using SourceSize = std::function<std::optional<std::pair<std::uint64_t, std::uint64_t>>()>;

// The denoise_full_status answer: whether ("full") the full-resolution raster of (fingerprint,
// source key) is ready, its key as 16 hex digits only when it is, and the size found (0 x 0 when
// none): the size from its
// record file (read under a 512-byte limit) or else from the source; the raster under its key a
// regular file (a folder or a link is not) of at least 33 bytes and, with a record, of the
// record's "bytes". Every problem reads as not ready.
DenoiseFullStatus denoise_full_status_check(const std::filesystem::path& vision,
                                            std::uint64_t fingerprint, std::string_view source_key,
                                            const SourceSize& source_size);

// ---- the denoise_map step ----

// What the step calls: the model run that persists its result for a version (full: no edge was
// asked for) and answers its tile count, and the check that a full-resolution raster was
// persisted ("full denoise raster was not persisted").
struct DenoiseMapCalls {
    std::function<std::expected<std::uint64_t, std::string>(std::uint64_t version, bool full)>
        run_model;
    std::function<std::expected<void, std::string>()> load_full_raster;
};

// The denoise_map answer: the version (16 hex digits), "cached" with 0 tiles when a usable raster
// of this version is on disk (it is not read), else the model run ("model"); a full-resolution
// request then confirms the full raster. The model's and the confirmation's failure texts end the
// step. Two debug lines while debug logging is on.
std::expected<DenoiseMapPlan, std::string> denoise_map_step(
    const AppHooks& app, const std::filesystem::path& vision, std::uint64_t fingerprint,
    std::string_view source_key, std::uint64_t width, std::uint64_t height,
    std::optional<std::uint64_t> edge, const DenoiseMapCalls& calls);

}  // namespace tervix::app
