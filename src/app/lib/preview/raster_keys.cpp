/*
 * A key becomes a file path, which is read by a size-bounded read and a decode, or written through
 * a temporary sibling and a rename. Reading folds its failures into an empty optional, so a caller
 * cannot tell a missing file from a damaged one. Writing reports its errors, and the target name
 * is touched only by the final rename, once the bytes are complete.
 */
#include "app/lib/preview/raster_keys.h"

#include <fmt/format.h>

#include <span>
#include <system_error>

#include "app/lib/frame/kill_points.h"
#include "app/lib/readers/smart_rasters.h"
#include "base/fs.h"
#include "engine/memory.h"
#include "io/decode.h"

namespace tervix::app {

namespace fs = std::filesystem;

std::string raster_key_hex(std::uint64_t key) {
    // Zero padding keeps the names at one width: key 255 gives "00000000000000ff".
    return fmt::format("{:016x}", key);
}

fs::path smart_mask_path(const fs::path& vision, std::uint64_t key) {
    return vision / kSmartMasksName / (raster_key_hex(key) + ".png");
}

fs::path smart_input_path(const fs::path& vision, std::uint64_t key) {
    return vision / kSmartInputsName / (raster_key_hex(key) + ".png");
}

std::optional<std::shared_ptr<const engine::RgbaImage>> read_raster_file(const fs::path& path) {
    const auto bytes = base::read_regular_file_limited(path, kMaxStoredRasterBytes);
    if (!bytes || bytes->empty()) return std::nullopt;
    try {
        auto image = io::decode_image_bytes(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
        if (!image || image->width == 0 || image->height == 0) return std::nullopt;
        return std::make_shared<const engine::RgbaImage>(std::move(*image));
    } catch (const engine::MemoryError&) {
        // Only the memory refusal is turned into absence; another exception would pass to the
        // caller.
        return std::nullopt;
    }
}

std::optional<std::shared_ptr<const engine::RgbaImage>> read_stored_raster(const fs::path& vision,
                                                                           std::uint64_t key) {
    // Only one file is tried: a kept raster that cannot be read does not fall back to the cache.
    return read_raster_file(smart_mask_source_path(vision, key));
}

base::FsResult<> write_raster_file(const fs::path& file, std::span<const std::uint8_t> bytes,
                                   std::string_view kill_step) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec)
        return std::unexpected(
            base::FsError{file.parent_path().string(), ec.value(), ec.message()});
    (void)base::remove_stale_temp_siblings(file, "tmp");
    // The temporary shares the target's folder, so the rename does not cross file systems, where
    // it would fail.
    const fs::path temp = base::sibling_temp_path(file, "tmp");
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto written = base::write_file_new(temp, view); !written) {
        fs::remove(temp, ec);
        return std::unexpected(std::move(written.error()));
    }
    kill_point(kill_step);
    fs::rename(temp, file, ec);
    if (ec) {
        // The reason is copied before the clean-up, which has its own error code and cannot
        // replace it.
        const base::FsError failed{file.string(), ec.value(), ec.message()};
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected(failed);
    }
    (void)base::fsync_folder(file.parent_path());
    return {};
}

}  // namespace tervix::app
