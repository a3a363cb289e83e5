// A small real world for the recovery bundle tests: an application-data folder with a catalog of
// three photographs (real JPEG files), two saved graphs (one with a baked selection whose raster
// lies in vision/smartinputs), one preset file, and a destination folder outside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/recovery/create.h"
#include "support/temp_dir.h"

namespace tervix::test_support {

inline constexpr std::uint64_t kBakedId = 0xff;

struct BundleWorld {
    TempDir dir{"recovery", TempStorage::Memory};
    std::filesystem::path data;
    std::filesystem::path catalog;
    std::filesystem::path photos = dir / "photos";
    std::filesystem::path out = dir / "out";
    std::vector<std::filesystem::path> originals;

    // `data_name`: the application-data folder below the world's folder.
    explicit BundleWorld(const std::string& data_name = "data");
    // Writes data/graphs/<name> (parents made).
    void graph(const std::string& name, const std::string& text) const;
    // create_recovery_bundle_impl with the catalog opened directly.
    std::expected<app::RecoverySummary, std::string> create(
        const std::filesystem::path& destination) const;
};

// A file grown to 64 MiB (sparse) and appended to, one byte at a time, by a thread of its own
// for as long as the object lives: long enough to hash that a write always lands inside.
class GrowingFile {
public:
    explicit GrowingFile(const std::filesystem::path& path);
    ~GrowingFile();
    GrowingFile(const GrowingFile&) = delete;
    GrowingFile& operator=(const GrowingFile&) = delete;

private:
    std::filesystem::path path_;
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

// A graph document holding `nodes` (comma-separated node objects).
std::string graph_text(const std::string& nodes);
// A selection mask node pointing at baked id `id`.
std::string baked_mask_node(std::uint64_t id);
// A file-source node naming `path`.
std::string file_node(const std::string& path);

}  // namespace tervix::test_support
