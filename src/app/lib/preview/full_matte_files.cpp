/*
 * Stores mattes as files in the vision folder and turns float masks into such files. A bake
 * derives a key from its bake id, quantises the mask to bytes when a full raster is wanted, builds
 * the grey preview from those bytes and writes both. The raster's file name is a second hash taken
 * over that key, so preview and raster sit side by side in one folder. Failures come back as text,
 * and a bake stops at the first write that fails.
 */
#include "app/lib/preview/full_matte_files.h"

#include <algorithm>
#include <cmath>

#include "app/lib/frame/names.h"
#include "app/lib/graph/planes.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/readers/smart_rasters.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "base/json_write.h"
#include "io/encode/png_encode.h"
#include "vision/refine_tiles.h"

namespace tervix::app {

namespace fs = std::filesystem;

// The "fullres|" prefix keeps this name apart from the id itself. A full bake needs that, since
// its preview is stored directly under the key while its raster is stored under this hash of the
// same key.
std::uint64_t full_matte_raster_hash(std::uint64_t matte_id) {
    return base::fnv1a64("fullres|" + hex16(matte_id));
}

fs::path full_matte_raster_path(const fs::path& vision, std::uint64_t matte_id) {
    return smart_raster_file(vision / kSmartInputsName, full_matte_raster_hash(matte_id));
}

// Built from the id's own digits, not from the full-resolution hash, so a recipe and a raster of
// one matte have different stems.
fs::path matte_recipe_path(const fs::path& vision, std::uint64_t matte_id) {
    return vision / kSmartInputsName / (hex16(matte_id) + ".matte.json");
}

std::expected<void, std::string> write_full_matte_raster(const fs::path& vision,
                                                         std::uint64_t matte_id,
                                                         const MatteRaster& raster) {
    // The encoder takes 32-bit sides, so a larger value would be cut by the casts below and
    // describe another picture.
    if (raster.width > UINT32_MAX || raster.height > UINT32_MAX) {
        return std::unexpected(std::string("the matte is too large to store"));
    }
    auto encoded = io::encode_mask_png(raster.bytes, static_cast<std::uint32_t>(raster.width),
                                       static_cast<std::uint32_t>(raster.height));
    if (!encoded) return std::unexpected(encoded.error().fmt());
    const fs::path target = full_matte_raster_path(vision, matte_id);
    if (!target.has_parent_path() || target.parent_path().empty()) {
        return std::unexpected(std::string("no folder for the matte"));
    }
    // A unique temporary per writer: a bake and a polish of one matte never share a half-written
    // file, and the final name only ever shows a whole one.
    if (auto written = write_raster_file(target, *encoded, kKillMatteRasterStaged); !written)
        return std::unexpected(written.error().text());
    return {};
}

// The three texts go through the JSON appender, which adds quotes and escapes, while reach and
// contrast are written as bare numbers. Keys come out in a fixed order without spaces, so equal
// steps give equal bytes.
std::string matte_recipe_text(const MatteStep& step) {
    std::string out = "{\"parent\":";
    json::append_json_string(out, step.parent);
    out += ",\"regions\":";
    json::append_json_string(out, step.regions);
    out += ",\"strokes\":";
    json::append_json_string(out, step.strokes);
    out += ",\"reach\":" + std::to_string(step.reach);
    out += ",\"contrast\":" + std::to_string(step.contrast);
    out += "}";
    return out;
}

namespace {

// Writes a small file whole: a shortened recipe or preview would mislead every later reader.
std::expected<void, std::string> write_whole(const fs::path& target, std::string_view bytes) {
    std::error_code ec;
    // A folder that already exists is not an error here; ec is set only when the folder cannot be
    // made.
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
        return std::unexpected(target.parent_path().string() + ": " + ec.message());
    }
    if (auto written = base::write_file_atomic(target, bytes); !written) {
        return std::unexpected(written.error().text());
    }
    return {};
}

}  // namespace

std::expected<void, std::string> write_matte_recipe(const fs::path& vision, std::uint64_t matte_id,
                                                    const MatteStep& step) {
    return write_whole(matte_recipe_path(vision, matte_id), matte_recipe_text(step));
}

engine::RgbaImage mask_to_grey_rgba(std::span<const float> mask, std::uint64_t width,
                                    std::uint64_t height) {
    engine::RgbaImage image = engine::RgbaImage::create(width, height);
    // Bounds the loop by both the mask and the picture, so a short mask leaves the tail untouched
    // and a long one is cut.
    const std::uint64_t count = std::min<std::uint64_t>(mask.size(), width * height);
    float* out = image.data.data();
    for (std::uint64_t i = 0; i < count; ++i) {
        const float v = std::clamp(mask[i], 0.0f, 1.0f);
        out[i * 4 + 0] = v;
        out[i * 4 + 1] = v;
        out[i * 4 + 2] = v;
        out[i * 4 + 3] = 1.0f;
    }
    return image;
}

// For 6000 x 4000 the scale is 2048 / 6000, about 0.3413, which gives 2048 x 1365. A 10000 x 1
// strip would round its short side to 0, so that side is held at 1.
std::pair<std::uint64_t, std::uint64_t> capped_matte_size(std::uint64_t width,
                                                          std::uint64_t height) {
    const std::uint64_t longer = std::max(width, height);
    if (longer <= 2048) return {width, height};
    const double scale = 2048.0 / static_cast<double>(longer);
    const auto side = [&](std::uint64_t s) {
        return std::max<std::uint64_t>(
            1, static_cast<std::uint64_t>(std::round(static_cast<double>(s) * scale)));
    };
    return {side(width), side(height)};
}

std::expected<BakedMatteRaster, std::string> bake_full_matte_raster(
    const fs::path& vision, std::span<const float> mask, std::uint64_t width, std::uint64_t height,
    std::uint64_t bake_id, bool full) {
    BakedMatteRaster baked;
    // Bake id 7 hashes "bake|7" or "bake|full|7", so a plain and a full bake of one id keep
    // separate files.
    baked.key = base::fnv1a64((full ? "bake|full|" : "bake|") + std::to_string(bake_id));
    if (!full) {
        baked.preview = mask_to_grey_rgba(mask, width, height);
    } else {
        MatteRaster raster;
        raster.width = width;
        raster.height = height;
        // The raster holds every pixel; pixels past the mask's values are outside it.
        const std::uint64_t given = std::min<std::uint64_t>(mask.size(), width * height);
        raster.bytes = quantise_matte(mask.first(static_cast<std::size_t>(given)));
        // Pads a short mask with zero bytes, so the stored raster has width x height bytes as the
        // encoder is told.
        raster.bytes.resize(width * height, 0);
        const auto [pw, ph] = capped_matte_size(width, height);
        // The preview shows exactly what the raster holds.
        std::vector<float> values(given);
        std::transform(raster.bytes.begin(),
                       raster.bytes.begin() + static_cast<std::ptrdiff_t>(given), values.begin(),
                       [](std::uint8_t b) { return static_cast<float>(b) / 255.0f; });
        // The resize is told the full width and height, so the values are first padded to that
        // count. Pixels past the mask then enter the averages as black; without a resize they stay
        // transparent in the preview.
        if (pw != width || ph != height) {
            values.resize(width * height, 0.0f);
            values = vision::area_resize_plane(values, static_cast<std::uint32_t>(width),
                                               static_cast<std::uint32_t>(height),
                                               static_cast<std::uint32_t>(pw),
                                               static_cast<std::uint32_t>(ph))
                         .values;
        }
        baked.preview = mask_to_grey_rgba(values, pw, ph);
        // The raster is written before the preview, so a failure here leaves no new preview
        // behind. It is moved into the result only afterwards, because the writer still reads it.
        if (auto written = write_full_matte_raster(vision, baked.key, raster); !written) {
            return std::unexpected(std::move(written.error()));
        }
        baked.full = std::move(raster);
    }
    auto encoded = io::encode_png8_display(baked.preview);
    // An encoding failure is passed over and the bake still succeeds with its picture in memory,
    // whereas a failed write is returned as an error.
    if (encoded) {
        const std::string_view bytes(reinterpret_cast<const char*>(encoded->data()),
                                     encoded->size());
        if (auto written =
                write_whole(smart_raster_file(vision / kSmartInputsName, baked.key), bytes);
            !written) {
            return std::unexpected(std::move(written.error()));
        }
    }
    return baked;
}

}  // namespace tervix::app
