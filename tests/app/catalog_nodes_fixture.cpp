/*
 * Prepares photographs, a catalog and saved graphs for tests of catalog nodes. SetUp writes two
 * grey JPEG files, enters them in a new catalog and hands that open catalog to the application's
 * hooks. Graphs take another path: exposure_graph builds one, saved_document wraps it as JSON, and
 * save stores it under a photo's id. mean_red reduces an image to one number for comparison.
 */
#include "app/catalog_nodes_fixture.h"

#include <fstream>
#include <optional>
#include <utility>

#include "app/graphstore/graph_store.h"
#include "catalog/catalog.h"
#include "io/color/srgb.h"
#include "io/encode/jpeg_encode.h"

namespace tervix::app::catalog_nodes_testing {

namespace fs = std::filesystem;
using testing::ui_node;
using testing::ui_wire;

void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

UiGraphWire exposure_graph(double ev, std::vector<UiNode> extra) {
    UiGraphWire graph;
    graph.nodes = {ui_node("src", "tervix.image_source"),
                   ui_node("exp", "tervix.exposure", {{"exposure", json_float(ev)}}),
                   ui_node("out", "tervix.output")};
    // Extra nodes get no wires, so the chain from src to out stays the same.
    for (UiNode& node : extra) graph.nodes.push_back(std::move(node));
    // Arguments run node, port, node, port: in the second wire the first "out" is a port of exp
    // and the next is the node.
    graph.connections = {ui_wire("src", "out", "exp", "in"), ui_wire("exp", "out", "out", "in")};
    return graph;
}

std::string saved_document(const UiGraphWire& render) {
    return R"({"nodes":[],"render":)" + ui_graph_json(render) + R"(,"revision":1,"wires":[]})";
}

// The image needs at least one pixel, because the sum is divided by the pixel count.
double mean_red(const engine::RgbaImage& image) {
    double sum = 0;
    for (std::uint64_t y = 0; y < image.height; ++y)
        for (std::uint64_t x = 0; x < image.width; ++x) sum += image.pixel(x, y)[0];
    return sum / static_cast<double>(image.width * image.height);
}

UiNode catalog_node(std::string id, json::JsonValue::Object params) {
    return ui_node(std::move(id), "tervix.catalog", std::move(params));
}

void CatalogPhotos::SetUp() {
    fs::create_directories(dir / "photos");
    // Dark grey photographs, so that one stop up does not clip.
    write_photo("a", 96, 64, 60);
    // Grey 80 is about 0.08 in linear light, so one stop up gives about 0.16, well below 1.
    write_photo("b", 90, 60, 80);
    auto opened = catalog::Catalog::open(dir / "catalog.sqlite");
    ASSERT_TRUE(opened);
    for (const char* id : {"a", "b"})
        ASSERT_TRUE(
            opened->insert_image(id, dir / "photos" / (std::string(id) + ".jpg"), std::nullopt));
    auto guard = app.hooks.catalog->catalog.lock();
    ASSERT_TRUE(guard);
    (*guard)->catalog.emplace(std::move(*opened));
}

void CatalogPhotos::write_photo(const std::string& id, std::uint64_t w, std::uint64_t h, int grey) {
    // The grey value must lie within 0 to 255; the cast would turn 300 into 44.
    const float v = io::srgb_byte_to_linear(static_cast<std::uint8_t>(grey));
    const auto jpeg = io::encode_jpeg(engine::RgbaImage::filled(w, h, {v, v, v, 1}), 95);
    ASSERT_TRUE(jpeg);
    std::ofstream(dir / "photos" / (id + ".jpg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()),
               static_cast<std::streamsize>(jpeg->size()));
}

void CatalogPhotos::save(std::string_view id, const UiGraphWire& render) {
    write_text(graphstore::graph_file_path(graphs, id), saved_document(render));
}

}  // namespace tervix::app::catalog_nodes_testing
