// What the Catalog node tests share: graphs of an exposure step, saved graph documents, a mean of
// a render, and a program over a real catalog of two dark grey photographs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/lib/graph/ui_graph.h"
#include "engine/buffers.h"
#include "node_picture_fixtures.h"
#include "support/temp_dir.h"

namespace tervix::app::catalog_nodes_testing {

void write_text(const std::filesystem::path& path, std::string_view text);

// A graph source -> exposure -> output (plus extra nodes wired nowhere).
UiGraphWire exposure_graph(double ev, std::vector<UiNode> extra = {});

// A saved graph document rendering `render`.
std::string saved_document(const UiGraphWire& render);

double mean_red(const engine::RgbaImage& image);

UiNode catalog_node(std::string id, json::JsonValue::Object params);

struct CatalogPhotos : ::testing::Test {
    test_support::TempDir dir{"tervix-catalog-nodes", test_support::TempStorage::Memory};
    testing::NodeTestApp app{dir / "data"};
    std::filesystem::path graphs = dir / "data" / "graphs";

    void SetUp() override;
    void write_photo(const std::string& id, std::uint64_t w, std::uint64_t h, int grey);
    void save(std::string_view id, const UiGraphWire& render);
};

}  // namespace tervix::app::catalog_nodes_testing
