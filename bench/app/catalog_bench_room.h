// The catalog the catalog-file benchmarks work on: 100,000 photographs with 10,000 thumbnails of
// 30 KB (about 330 MB; a smoke run's holds 2,000 with 200), made with the tests' fill statements,
// and application hooks whose active catalog is a given file.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "app/dispatcher.h"
#include "app/lib/catalog/catalog_state.h"
#include "bench/smoke.h"
#include "catalog/catalog.h"
#include "support/sqlite_file.h"

namespace tervix::bench {

inline const int kRoomPhotographs = full_or_smoke(100'000, 2'000);
inline const int kRoomThumbnails = full_or_smoke(10'000, 200);
inline constexpr int kRoomThumbnailBytes = 30 * 1024;

// A new catalog file filled with the room's photographs and thumbnails; false on failure.
inline bool make_room_catalog(const std::filesystem::path& file) {
    {
        auto opened = catalog::Catalog::open(file);
        if (!opened) return false;
    }
    return test_support::sqlite_exec(
               file, test_support::catalog_fill_sql(kRoomPhotographs, kRoomThumbnails,
                                                    kRoomThumbnailBytes))
        .empty();
}

// Hooks with `data` as the application-data folder and `active` as its active catalog.
inline std::shared_ptr<app::AppHooks> room_hooks(const std::filesystem::path& data,
                                                 const std::filesystem::path& active) {
    std::filesystem::create_directories(data);
    std::ofstream(data / "active-catalog.txt", std::ios::trunc) << active.string();
    auto hooks = std::make_shared<app::AppHooks>();
    hooks->app_data_dir = [data] { return std::optional(data); };
    hooks->catalog = std::make_shared<app::CatalogState>();
    return hooks;
}

}  // namespace tervix::bench
