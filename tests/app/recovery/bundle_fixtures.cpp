/*
 * Builds on disk the world the recovery tests run against, and the node and graph texts they write
 * into it. The `BundleWorld` constructor makes the folders first, then a catalog with three
 * photographs, and then the graphs, preset and raster that stand beside it. `create` hands the
 * bundle writer a callback that opens that catalog. `GrowingFile` stands apart and keeps a file
 * changing while something else reads it.
 */
#include "bundle_fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/core.h>

#include "app/lib/presets/preset_files.h"
#include "base/json.h"
#include "catalog/catalog.h"
#include "support/temp_dir.h"

namespace tervix::test_support {

namespace fs = std::filesystem;

namespace {

// `index` must be 0, 1 or 2; it goes straight into the array with no check.
fs::path orientation_file(int index) {
    // Three small real JPEGs of the orientation set.
    static const char* kNames[] = {"land_1.jpg", "land_3.jpg", "land_6.jpg"};
    return fs::path(TERVIX_TESTDATA_DIR) / "ui" / kNames[index];
}

}  // namespace

GrowingFile::GrowingFile(const fs::path& path) : path_(path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    // 64 << 20 is 67,108,864 bytes. ftruncate sets that length without writing data.
    if (fd < 0 || ::ftruncate(fd, 64 << 20) != 0) throw std::runtime_error("growing file");
    ::close(fd);
    // The thread starts in the constructor body, when `path_` and `stop_` are already initialised,
    // and it reads both through `this`. That is why the class can be neither copied nor assigned.
    writer_ = std::thread([this] {
        const int out = ::open(path_.c_str(), O_WRONLY | O_APPEND);
        while (!stop_.load()) (void)::write(out, "x", 1);
        ::close(out);
    });
}

// The flag has to be set before the join, since the loop ends on nothing else. Without the join,
// destroying a joinable std::thread would end the process.
GrowingFile::~GrowingFile() {
    stop_ = true;
    writer_.join();
}

// Doubled braces are fmt's escape for one literal brace. An empty `nodes` gives a graph with an
// empty node array.
std::string graph_text(const std::string& nodes) {
    return fmt::format(R"({{"nodes":[{}],"wires":[],"versions":[]}})", nodes);
}

// The id becomes 16 zero-padded lowercase hex digits: 0xff gives "baked:00000000000000ff", the
// same digits as in the raster's file name.
std::string baked_mask_node(std::uint64_t id) {
    return fmt::format(
        R"({{"id":"m","type":"tervix.selection_mask","params":{{"matte_id":"baked:{:016x}"}}}})",
        id);
}

// The path is put between quotes as it stands, so it must hold no quote or backslash.
std::string file_node(const std::string& path) {
    return fmt::format(R"({{"id":"f","type":"tervix.file","params":{{"path":{}}}}})",
                       "\"" + path + "\"");
}

BundleWorld::BundleWorld(const std::string& data_name)
    : data(dir / data_name), catalog(data / "catalog.sqlite") {
    fs::create_directories(data);
    fs::create_directories(photos);
    fs::create_directories(out);
    auto open = catalog::Catalog::open(catalog);
    if (!open) throw std::runtime_error(open.error().message());
    auto folder = open->upsert_folder(photos);
    if (!folder) throw std::runtime_error(folder.error().message());
    for (int i = 0; i < 3; ++i) {
        const fs::path photo = photos / fmt::format("p{}.jpg", i);
        fs::copy_file(orientation_file(i), photo);
        originals.push_back(photo);
        if (auto added = open->insert_image(fmt::format("img_{}", i), photo, *folder); !added) {
            throw std::runtime_error(added.error().message());
        }
    }
    // Only img_0 and img_1 get graphs; img_2 exists in the catalog alone.
    graph("img_0.json", graph_text(baked_mask_node(kBakedId)));
    graph("img_1.json", graph_text(R"({"id":"e","type":"tervix.exposure","params":{}})"));
    // Written by the program's own preset writer: the header over the line-oriented text.
    auto preset = json::parse_json_value(
        R"({"schema":1,"name":"Warm","nodes":[{"id":"e","type":"tervix.exposure"}]})");
    if (!preset) throw std::runtime_error("preset fixture");
    write_fixture(data / "presets" / "Personal" / "Warm.tervixpreset",
                  app::preset_file_text(*preset));
    write_fixture(data / "vision" / "smartinputs" / "00000000000000ff.png", "raster ff");
}

void BundleWorld::graph(const std::string& name, const std::string& text) const {
    write_fixture(data / "graphs" / name, text);
}

std::expected<app::RecoverySummary, std::string> BundleWorld::create(
    const fs::path& destination) const {
    const fs::path file = catalog;
    // The closure holds its own copy of the path. Each call opens the catalog anew and keeps it
    // open just while `body` runs; a failed open comes back as the error text.
    const app::recovery::WithCatalog with =
        [file](const app::recovery::CatalogBody& body) -> std::expected<void, std::string> {
        auto open = catalog::Catalog::open(file);
        if (!open) return std::unexpected(open.error().message());
        return body(*open);
    };
    return app::recovery::create_recovery_bundle_impl(with, catalog, data, destination);
}

}  // namespace tervix::test_support
