// Fuzz target: the record a full-resolution noise reduction leaves beside its raster, and the
// raster itself, of arbitrary contents, under a small budget. The record reads alike from memory
// and from its file (a file over the record limit is refused unread); a raster is planted only at
// exactly the record's size; the status check never says ready for a raster that does not match
// its record.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/lib/preview/denoise_cache.h"
#include "app/lib/preview/denoise_map.h"
#include "app/lib/render/session_jobs.h"
#include "engine/memory.h"

using namespace tervix;

namespace {

constexpr std::uint64_t kFuzzBudgetBytes = 64ull << 20;
constexpr std::string_view kIdentity = "img_fuzz|g0";

void write(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto budget = engine::MemoryBudget::create(kFuzzBudgetBytes);
    static const std::filesystem::path vision =
        std::filesystem::temp_directory_path() /
        ("tervix-denoise-record-fuzz-" + std::to_string(::getpid()));
    engine::MemoryBudgetOverride override_budget(budget);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path record = app::denoise_record_path(vision, 7, kIdentity);
    write(record, data, size);
    const auto parsed = app::parse_denoise_full_record(text);
    const auto read = app::read_denoise_full_record(record);
    if (size <= app::kDenoiseRecordMaxBytes ? read != parsed : read.has_value()) __builtin_trap();
    // The same bytes as the result file of the record's size (or of a small size without one).
    const std::uint64_t width = parsed ? parsed->width : 3;
    const std::uint64_t height = parsed ? parsed->height : 2;
    const std::uint64_t key = app::denoise_cache_key(7, kIdentity, width, height);
    write(app::persisted_denoise_path(vision, key), data, size);
    try {
        auto raster = app::load_denoise_raster(vision, key, width, height);
        if (raster && *raster &&
            ((**raster)->width != width || (**raster)->height != height)) {
            __builtin_trap();
        }
    } catch (const engine::MemoryError&) {
        // Only the budget's own refusals may leave the loader, never a crash.
    }
    const auto status = app::denoise_full_status_check(
        vision, 7, kIdentity, [] { return std::optional<std::pair<std::uint64_t, std::uint64_t>>(); });
    if (status.full && (!parsed || parsed->bytes != size || size < app::kSmallestRasterBytes))
        __builtin_trap();
    std::filesystem::remove_all(vision);
    return 0;
}
