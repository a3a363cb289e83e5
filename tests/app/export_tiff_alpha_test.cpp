// Whether an exported TIFF carries an alpha channel follows the picture, not its size: an opaque
// photograph fitted to a long side keeps three samples a pixel at every scale (the area filter
// leaves its alpha a few float steps under 1 at some ratios), and a translucent one keeps four.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/lib/export/export_job.h"
#include "base/fs.h"
#include "io/encode/jpeg_encode.h"
#include "io/image_decode.h"
#include "io/tiff_pages.h"
#include "gradient_rgb.h"
#include "support/temp_dir.h"
#include "ui_graph_fixtures.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using tervix::test_support::TempDir;
using testing::ui_graph;
using testing::ui_node;
using testing::ui_wire;

// A width x height JPEG photograph (smooth gradients), decoded as an export decodes its source.
engine::RgbaImage jpeg_photograph(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    const std::vector<std::uint8_t> rgb = testing::gradient_rgb8(width, height);
    auto jpeg = io::encode_jpeg_rgb8(rgb, width, height, 90);
    EXPECT_TRUE(jpeg);
    if (!jpeg) return engine::RgbaImage::create(1, 1);
    EXPECT_TRUE(base::write_file_atomic(
        path, std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size())));
    auto decoded = io::decode_image_default(path);
    EXPECT_TRUE(decoded) << path;
    return decoded ? std::move(*decoded) : engine::RgbaImage::create(1, 1);
}

struct Written {
    std::uint32_t width = 0;
    std::uint32_t samples = 0;
};

// The source exported to `path` in `format`, its long side fitted to max_edge: the written
// TIFF's width and samples a pixel.
Written export_tiff(const engine::RgbaImage& source, const fs::path& path, std::string format,
                    std::uint64_t max_edge) {
    ExportRequest request;
    request.graph = std::make_shared<const UiGraphWire>(
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("out", "tervix.output")},
                 {ui_wire("src", "out")}));
    request.source = std::make_shared<const engine::RgbaImage>(source.clone());
    ExportJobSettings settings;
    settings.format = std::move(format);
    settings.max_edge = max_edge;
    settings.allow_overwrite = true;
    auto written = run_export_job(std::move(request), path, settings, {}, {});
    EXPECT_TRUE(written) << written.error();
    if (!written) return {};
    const auto bytes = base::read_file(path);
    EXPECT_TRUE(bytes);
    if (!bytes) return {};
    const auto pages = io::list_tiff_pages(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    EXPECT_EQ(pages.size(), 1u);
    if (pages.empty()) return {};
    return {pages[0].width, pages[0].samples_per_pixel};
}

// Long sides that leave the fitted opaque picture's alpha just under 1 (1200 -> 800 or 640,
// 900 -> 800) and ones that leave it exactly 1 (1200 -> 600, 900 -> 600).
struct FitCase {
    std::uint32_t width;
    std::uint32_t height;
    std::uint64_t max_edge;
};
constexpr FitCase kFits[] = {
    {1200, 800, 800}, {1200, 800, 640}, {1200, 800, 600}, {900, 600, 800}, {900, 600, 600}};

TEST(ExportTiffAlpha, AnOpaquePhotographStaysRgbAtEveryFittedSize) {
    const TempDir dir("export-tiff-alpha");
    for (const auto& [width, height] : {std::pair{1200u, 800u}, std::pair{900u, 600u}}) {
        const engine::RgbaImage photo =
            jpeg_photograph(dir / ("p" + std::to_string(width) + ".jpg"), width, height);
        for (const FitCase& fit : kFits) {
            if (fit.width != width) continue;
            for (const std::string format : {"tiff", "tiff32"}) {
                SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " fitted to " +
                             std::to_string(fit.max_edge) + " as " + format);
                const Written out = export_tiff(photo, dir / "out.tif", format, fit.max_edge);
                EXPECT_EQ(out.width, fit.max_edge);
                EXPECT_EQ(out.samples, 3u);
            }
        }
    }
}

TEST(ExportTiffAlpha, ATranslucentPictureKeepsItsAlphaWhenFitted) {
    const TempDir dir("export-tiff-alpha-kept");
    // Opaque but for one column a hair under the highest 16-bit step below full, and one at half.
    for (const float alpha : {0.5f, 1.0f - 1.0f / 65535.0f}) {
        engine::RgbaImage picture = engine::RgbaImage::create(1200, 800);
        for (std::uint64_t y = 0; y < 800; ++y) {
            for (std::uint64_t x = 0; x < 1200; ++x) {
                // Three input columns wide so that the fitted picture keeps a column at that
                // alpha whatever the scale.
                const float a = x >= 600 && x < 603 ? alpha : 1.0f;
                picture.set_pixel(x, y, {0.25f, 0.5f, 0.75f, a});
            }
        }
        for (const std::string format : {"tiff", "tiff32"}) {
            for (const std::uint64_t max_edge : {0u, 800u, 600u}) {
                SCOPED_TRACE(format + " alpha " + std::to_string(alpha) + " fitted to " +
                             std::to_string(max_edge));
                EXPECT_EQ(export_tiff(picture, dir / "out.tif", format, max_edge).samples, 4u);
            }
        }
    }
}

}  // namespace
}  // namespace tervix::app
