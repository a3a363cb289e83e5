// The selection and smart masks on a decoded photograph through the executor: a polygon
// selection as the mask of one stop of exposure doubles the light inside and keeps it outside,
// the same bytes in bands; a smart mask reproduces its thresholded raster away from the edges.
#include <gtest/gtest.h>

#include <filesystem>

#include "../banded_fixtures.h"
#include "engine/banded.h"
#include "engine/executor.h"
#include "photo_fixture.h"

namespace tervix::engine::test {
namespace {

NodeValue render_full(const graph::Graph& g, std::string_view out, const SourceTable& sources) {
    Executor ex;
    auto r = render_graph(ex, g, std::string(out), sources);
    EXPECT_TRUE(r) << r.error().message();
    return r ? r->value : NodeValue{std::make_shared<const MaskPlane>(MaskPlane::create(0, 0))};
}

NodeValue render_in_bands(const graph::Graph& g, std::string_view out, const SourceTable& sources,
                          std::uint64_t rows) {
    BandCollector collector;
    const std::vector<std::string> outputs{std::string(out)};
    auto report = render_banded(g, outputs, sources, rows, collector.sink());
    EXPECT_TRUE(report) << report.error().message();
    return collector.value(0);
}

TEST(SelectionOnAPhotograph, PolygonSelectionMasksOneStopOfExposure) {
    const SharedImage photo = flower_photo();
    graph::Graph g;
    add_after(g, node_of("tervix.image_source", "src"), "");
    graph::ParamMap sel = params_of({{"grow", 0.02}, {"feather", 0.01}});
    sel.insert_or_assign(
        "regions",
        graph::ParamValue::Text(
            R"([{"kind":"path","points":[[0.3,0.3],[0.7,0.32],[0.65,0.7],[0.35,0.68]]}])"));
    add_after(g, node_of("tervix.selection_mask", "sel", sel), "src");
    add_after(g, node_of("tervix.exposure", "exp", params_of({{"exposure", 1}})), "src");
    ASSERT_TRUE(g.connect("sel", "out", "exp", "mask"));
    SourceTable sources;
    sources["src"] = RegisteredSource{photo, 1, false};
    const NodeValue full = render_full(g, "exp", sources);
    const SharedImage* out = as_image(full);
    ASSERT_TRUE(out);
    const std::uint64_t w = photo->width, h = photo->height;
    const float* inside = (*out)->row(h / 2) + 4 * (w / 2);
    const float* inside_src = photo->row(h / 2) + 4 * (w / 2);
    const float* outside = (*out)->row(h / 20) + 4 * (w / 20);
    const float* outside_src = photo->row(h / 20) + 4 * (w / 20);
    for (int c = 0; c < 3; ++c) {
        EXPECT_FLOAT_EQ(inside[c], 2.0f * inside_src[c]) << c;
        EXPECT_EQ(outside[c], outside_src[c]) << c;
    }
    EXPECT_TRUE(same_pixels(full, render_in_bands(g, "exp", sources, 7)));
}

TEST(SelectionOnAPhotograph, SmartMaskReproducesItsThresholdedRaster) {
    const SharedImage photo = flower_photo();
    const std::uint64_t w = photo->width, h = photo->height;
    // The green channel thresholded at half: 0 or 1 in red.
    RgbaImage thr = RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            thr.row(y)[4 * x] = photo->row(y)[4 * x + 1] > 0.2f ? 1.0f : 0.0f;
            thr.row(y)[4 * x + 3] = 1.0f;
        }
    const SharedImage raster = std::make_shared<const RgbaImage>(std::move(thr));
    graph::Graph g;
    add_after(g, node_of("tervix.image_source", "src"), "");
    add_after(g, node_of("tervix.smart_mask", "sm", params_of({{"threshold", 50}})), "src");
    SourceTable sources;
    sources["src"] = RegisteredSource{photo, 1, false};
    sources["sm"] = RegisteredSource{raster, 2, false};
    const NodeValue full = render_full(g, "sm", sources);
    const SharedMask* m = as_mask(full);
    ASSERT_TRUE(m);
    std::uint64_t checked = 0;
    for (std::uint64_t y = 1; y + 1 < h; ++y)
        for (std::uint64_t x = 1; x + 1 < w; ++x) {
            const float v = raster->row(y)[4 * x];
            bool flat = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    flat = flat && raster->row(y + dy)[4 * (x + dx)] == v;
            if (!flat) continue;
            ++checked;
            ASSERT_EQ((*m)->row(y)[x], v) << x << ", " << y;
        }
    EXPECT_GT(checked, w * h / 2);
    EXPECT_TRUE(same_pixels(full, render_in_bands(g, "sm", sources, 7)));
}

}  // namespace
}  // namespace tervix::engine::test
