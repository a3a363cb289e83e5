/*
 * Builds the names under which model noise-reduction results are kept on disk and decides whether
 * a stored one can serve. The names build on one another: the record key holds model, fingerprint
 * and source, the record's file name hashes that key, and the raster's version hashes it together
 * with a size. The status check goes from record to size to version to raster and only reads,
 * while the map step starts from a given size and calls the model when no usable raster answers to
 * the version. No state is kept between calls; the disk is looked at afresh each time.
 */
#include "app/lib/preview/denoise_map.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/readers/smart_rasters.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/json_record.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// An optional number as the debug lines write it: "Some(n)" or "None".
std::string some_or_none(const std::optional<std::uint64_t>& value) {
    return value ? fmt::format("Some({})", *value) : std::string("None");
}

}  // namespace

std::string denoise_record_key(std::uint64_t fingerprint, std::string_view source_key) {
    return fmt::format("denoise|{}|{}|{}", kDenoiseModelId, fingerprint, source_key);
}

std::uint64_t denoise_cache_key(std::uint64_t fingerprint, std::string_view source_key,
                                std::uint64_t width, std::uint64_t height) {
    // The size goes into the hash, so a 2048x1365 result and a 6000x4000 result of one photograph
    // have separate rasters.
    return base::fnv1a64(
        fmt::format("{}|{}x{}", denoise_record_key(fingerprint, source_key), width, height));
}

fs::path denoise_record_path(const fs::path& vision, std::uint64_t fingerprint,
                             std::string_view source_key) {
    // The size is left out of this hash because the status check has to find the record before it
    // knows the size, which the record itself supplies.
    const std::uint64_t hash = base::fnv1a64(denoise_record_key(fingerprint, source_key));
    return vision / kSmartMasksName / fmt::format("denoise-full-{}.json", hex16(hash));
}

const json::JsonRecordDesc& json_description(DenoiseFullRecord*) {
    static constexpr json::JsonField kFields[] = {
        json::json_field<&DenoiseFullRecord::width>("width", json::FieldNeed::Required),
        json::json_field<&DenoiseFullRecord::height>("height", json::FieldNeed::Required),
        json::json_field<&DenoiseFullRecord::bytes>("bytes", json::FieldNeed::Required),
    };
    // The trailing 3 is the number of entries in kFields and has to change together with the
    // array.
    static constexpr json::JsonRecordDesc kDesc{"struct DenoiseFullRecord", kFields, 3};
    return kDesc;
}

std::optional<DenoiseFullRecord> parse_denoise_full_record(std::string_view text) {
    auto record = json::parse_json_as<DenoiseFullRecord>(text);
    if (!record) return std::nullopt;
    return *record;
}

std::optional<DenoiseFullRecord> read_denoise_full_record(const fs::path& file) {
    // The limit keeps an overgrown file from being loaded; a failed read ends as none, just like a
    // malformed text.
    auto text = base::read_regular_file_limited(file, kDenoiseRecordMaxBytes);
    if (!text) return std::nullopt;
    return parse_denoise_full_record(*text);
}

PersistedRaster persisted_raster(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return {};
    const auto bytes = static_cast<std::uint64_t>(st.st_size);
    // The length is reported even when the raster is unusable: a 20-byte regular file gives bytes
    // 20 and usable false, and a folder also gives a length. Only a failed lstat leaves the length
    // empty.
    return {bytes, S_ISREG(st.st_mode) && bytes >= kSmallestRasterBytes};
}

fs::path persisted_denoise_path(const fs::path& vision, std::uint64_t version) {
    return smart_mask_source_path(vision, version);
}

std::expected<DenoiseMapPlan, std::string> denoise_map_step(
    const AppHooks& app, const fs::path& vision, std::uint64_t fingerprint,
    std::string_view source_key, std::uint64_t width, std::uint64_t height,
    std::optional<std::uint64_t> edge, const DenoiseMapCalls& calls) {
    const std::uint64_t version = denoise_cache_key(fingerprint, source_key, width, height);
    const fs::path path = persisted_denoise_path(vision, version);
    const PersistedRaster before = persisted_raster(path);
    if (debug_flag()) {
        emit_log(app, "debug",
                 fmt::format("denoise_map edge={} model={:016x} source={} tier={}x{} "
                             "version={:016x} disk_bytes={} hit={}",
                             some_or_none(edge), fingerprint, source_key, width, height, version,
                             some_or_none(before.bytes), before.usable));
    }
    // The plan starts out as a cache hit and is changed only when the model runs.
    DenoiseMapPlan step{hex16(version), "cached", 0, width, height};
    if (!before.usable) {
        // The second argument is true when no edge was requested, which marks the run as full
        // resolution. A failure returns before the plan is altered.
        auto tiles = calls.run_model(version, !edge.has_value());
        if (!tiles) return std::unexpected(std::move(tiles.error()));
        step.work = "model";
        step.tiles = *tiles;
    }
    // The confirmation follows a cache hit as well as a model run, so a full-resolution request
    // can still fail after a usable file was found. Requests with an edge skip it.
    if (!edge) {
        if (auto confirmed = calls.load_full_raster(); !confirmed) {
            return std::unexpected(std::move(confirmed.error()));
        }
    }
    // The raster is looked up again here because the earlier answer predates the model run;
    // without debug logging this second look is not made.
    if (debug_flag()) {
        emit_log(
            app, "debug",
            fmt::format("denoise_map version={:016x} work={} tiles={} persisted_bytes={}", version,
                        step.work, step.tiles, some_or_none(persisted_raster(path).bytes)));
    }
    return step;
}

DenoiseFullStatus denoise_full_status_check(const std::filesystem::path& vision,
                                            std::uint64_t fingerprint, std::string_view source_key,
                                            const SourceSize& source_size) {
    const std::optional<DenoiseFullRecord> record =
        read_denoise_full_record(denoise_record_path(vision, fingerprint, source_key));
    // A record's size wins and the source is then not asked. The callback may be empty, which
    // leaves the size unknown.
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
    // With a record the length must match exactly: a record of 9000 bytes beside a file of 8000 is
    // not ready. Without a record a usable file is enough.
    const bool ready = raster.usable && (!record || raster.bytes == record->bytes);
    // The size is still reported, so the caller can tell a missing raster from an unknown size.
    if (!ready) return {false, std::nullopt, width, height};
    return {true, hex16(key), width, height};
}

}  // namespace tervix::app
