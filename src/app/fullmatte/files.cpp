/*
 * Maps a matte id to its raster's path by pure computation: the prefixed id text is hashed, and
 * that hash, not the id, names the file.
 */
#include "app/fullmatte/files.h"

#include "app/lib/frame/names.h"
#include "app/lib/vision/smart_rasters.h"
#include "base/fnv.h"

namespace tervix::app {

std::uint64_t full_matte_raster_hash(std::uint64_t matte_id) {
    return base::fnv1a64("fullres|" + hex16(matte_id));
}

std::filesystem::path full_matte_raster_path(const std::filesystem::path& vision,
                                             std::uint64_t matte_id) {
    return smart_raster_file(vision / kSmartInputsName, full_matte_raster_hash(matte_id));
}

}  // namespace tervix::app
