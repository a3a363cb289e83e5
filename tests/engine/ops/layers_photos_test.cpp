// The single-layer and detail operations on a decoded photograph, one graph file per operation
// under tests/data/layer-ops and tests/data/detail-ops (the graphs tervix-dev render takes): the
// operation node of each graph runs on the photograph (or on the mask its "mask" node makes of it)
// and the mean of each channel (of the mask, for a mask) matches the statistics recorded in the
// folder's expected.tsv.
// Tolerance 1e-5 of the mean: the kernels give the same bits on every instruction set, so a change
// beyond that is a change of the operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "base/json.h"
#include "engine/dispatch.h"
#include "engine/memory.h"
#include "graph/node.h"
#include "photo_fixture.h"

namespace tervix::engine::test {
namespace {

// The graph's node `id` ("op" the operation; other nodes show a mask, make the mask an operation
// reads, or carry the picture), or none.
std::optional<graph::Node> graph_file_node(const std::filesystem::path& file, std::string_view id) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto value = json::parse_json_value(text.str());
    if (!value) throw std::runtime_error("unreadable graph " + file.string());
    for (const json::JsonValue& n : *value->find("nodes")->if_array()) {
        if (*n.find("id")->if_string() != id) continue;
        const std::string& type = *n.find("type")->if_string();
        auto node =
            graph::Node::from_type(graph::engine_node_registry(), type, std::string(id), false);
        if (!node) throw std::runtime_error("unknown type " + type);
        for (const auto& [name, v] : *n.find("params")->if_object()) {
            if (const json::JsonNumber* x = v.if_number())
                node->params.insert_or_assign(name, graph::ParamValue::Number(x->as_f64()));
            else if (const std::string* s = v.if_string())
                node->params.insert_or_assign(name, graph::ParamValue::Text(*s));
        }
        return std::move(*node);
    }
    return std::nullopt;
}

// Every row of the folder's expected.tsv; `count` rows are expected.
void expect_recorded_means(std::string_view folder, int count) {
    const std::filesystem::path kDir = std::filesystem::path(TERVIX_TESTDATA_DIR) / folder;
    std::ifstream table(kDir / "expected.tsv");
    ASSERT_TRUE(table) << kDir / "expected.tsv";
    std::string line;
    int rows = 0;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name;
        std::array<double, 4> want{};
        fields >> name >> want[0] >> want[1] >> want[2] >> want[3];
        SCOPED_TRACE(name);
        const std::filesystem::path file = kDir / (name + ".json");
        const std::optional<graph::Node> node = graph_file_node(file, "op");
        ASSERT_TRUE(node) << "no operation node in " << file;
        const SharedImage src = flower_photo();
        // An operation that reads a mask gets the graph's "mask" node's result on the photograph.
        NodeValue in{src};
        if (const std::optional<graph::Node> mask = graph_file_node(file, "mask")) {
            auto made = dispatch_op(*mask, {{"in", NodeValue{src}}});
            ASSERT_TRUE(made) << made.error().message();
            in = *made;
        }
        auto out = dispatch_op(*node, {{"in", in}});
        ASSERT_TRUE(out) << out.error().message();
        std::array<double, 4> mean{};
        if (const SharedMask* mask = as_mask(*out)) {
            ASSERT_EQ((*mask)->width, src->width);
            ASSERT_EQ((*mask)->height, src->height);
            for (float v : (*mask)->values()) mean[0] += v;
            mean[0] /= static_cast<double>((*mask)->pixel_count());
        } else {
            const RgbaImage& img = **as_image(*out);
            ASSERT_EQ(img.width, src->width);
            ASSERT_EQ(img.height, src->height);
            for (std::uint64_t i = 0; i < img.pixel_count(); ++i)
                for (int k = 0; k < 4; ++k) mean[k] += img.data[4 * i + k];
            for (double& m : mean) m /= static_cast<double>(img.pixel_count());
        }
        std::ostringstream got;
        got << std::setprecision(9) << name;
        for (double m : mean) got << '\t' << m;
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(mean[k], want[k], 1e-5 * std::max(1.0, std::abs(want[k])))
                << "channel " << k << "; measured: " << got.str();
        ++rows;
    }
    EXPECT_EQ(rows, count);
}

TEST(LayerOpsOnAPhotograph, MeansMatchTheRecordedStatistics) {
    expect_recorded_means("layer-ops", 14);
}

TEST(DetailOpsOnAPhotograph, MeansMatchTheRecordedStatistics) {
    expect_recorded_means("detail-ops", 7);
}

}  // namespace
}  // namespace tervix::engine::test
