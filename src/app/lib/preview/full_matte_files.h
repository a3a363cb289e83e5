// The files of full-resolution mattes in the vision folder's "smartinputs": a matte id's
// full-resolution raster (an 8-bit grey PNG under the 16 hexadecimal digits of FNV-1a 64 of
// "fullres|" and the id's own 16 digits), the recipe of a baked matte's edit step
// ("<id>.matte.json", one compact MatteStep) and the pair a mask bake leaves (a grey preview raster
// and, for a full bake, a full-resolution raster). Every file appears whole: it is written under a
// temporary sibling, synced and renamed into place.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/lib/readers/matte_inputs.h"
#include "engine/buffers.h"

namespace tervix::app {

// A matte at full resolution: one byte a pixel, row-major. Shared read-only once made.
struct MatteRaster {
    std::vector<std::uint8_t> bytes;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// ---- names ----

// FNV-1a 64 of "fullres|" followed by the id as 16 lower-case hexadecimal digits.
std::uint64_t full_matte_raster_hash(std::uint64_t matte_id);
// "<vision>/smartinputs/<hash as 16 hex digits>.png"; builds the path only.
std::filesystem::path full_matte_raster_path(const std::filesystem::path& vision,
                                             std::uint64_t matte_id);
// "<vision>/smartinputs/<id as 16 hex digits>.matte.json"; builds the path only.
std::filesystem::path matte_recipe_path(const std::filesystem::path& vision,
                                        std::uint64_t matte_id);

// ---- writers ----

// Kill point (TERVIX_TEST_KILL_AT): a raster complete under its temporary name, not yet renamed.
inline constexpr std::string_view kKillMatteRasterStaged = "matte-raster-staged";

// The raster as an 8-bit grey PNG at full_matte_raster_path; the encoder's or the system's text
// on failure, with the final name untouched.
std::expected<void, std::string> write_full_matte_raster(const std::filesystem::path& vision,
                                                         std::uint64_t matte_id,
                                                         const MatteRaster& raster);
// The step as {"parent","regions","strokes","reach","contrast"} compact JSON at
// matte_recipe_path (the step's own id names the file and is not written).
std::string matte_recipe_text(const MatteStep& step);
std::expected<void, std::string> write_matte_recipe(const std::filesystem::path& vision,
                                                    std::uint64_t matte_id, const MatteStep& step);

// ---- mask bakes ----

// An opaque grey picture of width x height: R = G = B = the value clamped to 0..1, A = 1 for the
// first min(values, pixels) pixels; the rest stay 0 in all four channels. Throws MemoryError.
engine::RgbaImage mask_to_grey_rgba(std::span<const float> mask, std::uint64_t width,
                                    std::uint64_t height);

struct BakedMatteRaster {
    engine::RgbaImage preview;        // what the preview raster file shows
    std::optional<MatteRaster> full;  // a full bake only
    std::uint64_t key = 0;            // names the preview file (and the full raster's id)
};

// A mask bake's files. Full: key = FNV-1a 64 of "bake|full|<bake id>", the mask quantised to bytes
// is the full raster of that key, and the preview (at most 2048 a side) shows exactly those bytes.
// Not full: key of "bake|<bake id>", only the preview at the mask's own size. The preview is
// written as the 8-bit "smartinputs" file of the key (skipped when it cannot be encoded).
std::expected<BakedMatteRaster, std::string> bake_full_matte_raster(
    const std::filesystem::path& vision, std::span<const float> mask, std::uint64_t width,
    std::uint64_t height, std::uint64_t bake_id, bool full);

// The side pair a picture is capped to for previews: the longer side at most 2048 (each side
// scaled and rounded, at least 1), else unchanged.
std::pair<std::uint64_t, std::uint64_t> capped_matte_size(std::uint64_t width,
                                                          std::uint64_t height);

}  // namespace tervix::app
