#pragma once
// Real folders and a real catalog for the library-upkeep tests: files written on disk and
// photographs entered in a catalog file inside one temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "catalog/catalog.h"
#include "catalog/image_keys.h"
#include "catalog/path_text.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"

namespace tervix::upkeep_test {

namespace fs = std::filesystem;

inline std::string text(const fs::path& path) {
    return catalog::path_text(path);
}

inline void write_file(const fs::path& path, std::string_view bytes = "photo") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A temporary folder holding "catalog.sqlite", open.
struct CatalogRoom {
    test_support::TempDir dir{"tervix-upkeep", test_support::TempStorage::Memory};
    fs::path file = dir / "catalog.sqlite";
    catalog::Catalog catalog = open_catalog(file);

    static catalog::Catalog open_catalog(const fs::path& file) {
        auto opened = catalog::Catalog::open(file);
        if (!opened) throw std::runtime_error(opened.error().message());
        return std::move(*opened);
    }

    // Enters the photograph (its folder added) under the image key of its path; answers the id.
    std::string add_photo(const fs::path& path) {
        const std::string id = catalog::image_key_for_path(path);
        auto folder = catalog.upsert_folder(path.parent_path());
        EXPECT_TRUE(folder.has_value());
        auto inserted =
            catalog.insert_image(id, path, folder ? std::optional(*folder) : std::nullopt);
        EXPECT_TRUE(inserted.has_value()) << (inserted ? "" : inserted.error().message());
        return id;
    }

    // One value read through a separate connection.
    std::string query(const std::string& sql) const {
        return test_support::sqlite_query_text(file, sql);
    }
};

}  // namespace tervix::upkeep_test
