// What the banded-equals-full-frame tests share (see banded_equality_fixtures.h), compiled once.
// The table of rows is one long initialiser, in two halves of a file each
// (banded_operation_rows_*.cpp): in one file it was the slowest unit of the tests.
#include "banded_equality_fixtures.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>

#include "banded_fixtures.h"
#include "banded_operation_rows.h"
#include "engine/banded.h"
#include "engine/executor.h"

namespace tervix::engine::test {

// Every test program builds the whole table of rows, so the file is its process's own (programs
// running side by side would otherwise rewrite it while another one reads it), written once and
// removed at exit.
std::string cube_file() {
    struct CubeFile {
        std::string path =
            ::testing::TempDir() + "tervix_banded_rotate_" + std::to_string(::getpid()) + ".cube";
        CubeFile() {
            std::FILE* f = std::fopen(path.c_str(), "w");
            if (!f) return;
            std::fputs("LUT_3D_SIZE 2\n", f);
            for (int b = 0; b < 2; ++b)
                for (int g = 0; g < 2; ++g)
                    for (int r = 0; r < 2; ++r)
                        std::fprintf(f, "%.2f %.2f %.2f\n", 0.1 + 0.8 * g, 0.1 + 0.8 * b,
                                     0.1 + 0.8 * r);
            std::fclose(f);
        }
        ~CubeFile() { std::remove(path.c_str()); }
    };
    static const CubeFile file;
    return file.path;
}

using graph::ParamValue;

// A depth plane made from the source (a ramp across the frame).
SideInput depth_side() {
    return {"depth", "tervix.linear_mask", params_of({{"angle", 60}, {"span", 0.8}})};
}
// One of two masks made from the source: a tilted ramp (0) or a soft ellipse (1).
SideInput mask_side(std::string_view port, int which) {
    if (which == 0) return {port, "tervix.linear_mask", params_of({{"angle", -20}, {"span", 0.6}})};
    return {port, "tervix.radial_mask", params_of({{"center_x", 0.6}, {"feather", 0.7}})};
}

FrameGraph setup_for(const FrameCase& f) {
    FrameGraph s;
    add_after(s.graph, node_of("tervix.image_source", "src"), "");
    const SharedImage image = synthetic_image(f.width, f.height);
    s.sources["src"] = RegisteredSource{image, 1, false};
    if (f.streamed)
        s.streamed["src"] = std::make_shared<const SyntheticRows>(f.width, f.height);
    else
        s.banded_sources = s.sources;
    return s;
}

std::string describe(const FrameCase& f, std::uint64_t rows) {
    return std::to_string(f.width) + " x " + std::to_string(f.height) +
           (f.streamed ? " streamed" : "") + ", bands of " + std::to_string(rows);
}

void expect_banded_equals_full(const FrameGraph& s, const std::vector<std::string>& outputs,
                               const FrameCase& f, std::span<const OpRow> ops,
                               std::span<const std::uint64_t> band_heights, float tolerance) {
    std::vector<NodeValue> full;
    for (const std::string& out : outputs) {
        Executor ex{ops};
        auto r = render_graph(ex, s.graph, out, s.sources);
        ASSERT_TRUE(r) << out << ": " << r.error().message();
        full.push_back(r->value);
    }
    for (std::uint64_t rows : band_heights.empty() ? f.band_heights : band_heights) {
        BandSourcesGuard registered(s.streamed);
        BandCollector collector;
        auto report =
            render_banded(s.graph, outputs, s.banded_sources, rows, collector.sink(), ops);
        ASSERT_TRUE(report) << describe(f, rows) << ": " << report.error().message();
        for (std::size_t i = 0; i < outputs.size(); ++i)
            EXPECT_TRUE(same_pixels(full[i], collector.value(i), tolerance))
                << outputs[i] << ", " << describe(f, rows);
    }
}

const std::vector<OperationRow>& operation_rows() {
    static const std::vector<OperationRow> rows = [] {
        std::vector<OperationRow> all = tone_detail_and_mask_rows();
        std::vector<OperationRow> later = field_warp_and_effect_rows();
        all.insert(all.end(), std::make_move_iterator(later.begin()),
                   std::make_move_iterator(later.end()));
        return all;
    }();
    return rows;
}

const OperationRow* row_of(std::string_view id) {
    for (const OperationRow& row : operation_rows())
        if (row.id == id) return &row;
    return nullptr;
}

}  // namespace tervix::engine::test
