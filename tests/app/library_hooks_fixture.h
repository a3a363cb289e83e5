#pragma once
// A program's hooks for the library-command tests without the program: an application-data folder
// holding the catalog, the catalog and session states, the events sent (name and payload) and the
// file dialogs answered from a queue. Photographs are entered through the application's own lock.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dispatcher.h"
#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_state.h"
#include "app/lib/library/session.h"
#include "app/shell/dialogs.h"
#include "catalog/catalog.h"
#include "catalog/image_keys.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"

namespace tervix::library_test {

namespace fs = std::filesystem;

struct SentEvent {
    std::string name;
    std::string payload;
};

struct LibraryHooks {
    test_support::TempDir dir{"tervix-library", test_support::TempStorage::Memory};
    fs::path data = dir / "data";
    fs::path catalog_file = data / "catalog.sqlite";
    std::shared_ptr<app::AppHooks> hooks = std::make_shared<app::AppHooks>();
    std::shared_ptr<std::vector<SentEvent>> events = std::make_shared<std::vector<SentEvent>>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    shell::ScriptedDialogs dialogs;

    LibraryHooks() {
        fs::create_directories(data);
        hooks->app_data_dir = [folder = data] { return std::optional(folder); };
        hooks->catalog = std::make_shared<app::CatalogState>();
        hooks->session = std::make_shared<app::SessionState>();
        hooks->emit = [events = events, mutex = mutex](const std::string& name,
                                                       const std::string& payload,
                                                       const std::optional<std::string>&) {
            std::lock_guard lock(*mutex);
            events->push_back({name, payload});
        };
        hooks->pick_path = dialogs.ops();
        hooks->pick_paths = dialogs.many_ops();
    }

    const app::AppHooks& app() const { return *hooks; }
    std::uint64_t queued() const { return app::queued_catalog_generation(*hooks); }

    std::vector<SentEvent> sent() const {
        std::lock_guard lock(*mutex);
        return *events;
    }

    // Writes the file (and its folders) and enters it under `id`, by default the image key of its
    // path.
    std::string add_photo(const fs::path& path, std::string_view bytes = "photo bytes",
                          std::string id = {}) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return enter_photo(path, std::move(id));
    }
    // Enters the path (its folder added) without touching the disk.
    std::string enter_photo(const fs::path& path, std::string id = {}) {
        if (id.empty()) id = catalog::image_key_for_path(path);
        auto entered =
            app::with_catalog(*hooks, [&](catalog::Catalog& c) -> catalog::CatalogResult<> {
                auto folder = c.upsert_folder(path.parent_path());
                if (!folder) return std::unexpected(std::move(folder.error()));
                return c.insert_image(id, path, *folder);
            });
        EXPECT_TRUE(entered.has_value()) << (entered ? "" : entered.error());
        return id;
    }
    // Runs `op` on the application's catalog, failing the test on an error.
    template <class Op>
    auto on_catalog(Op&& op) {
        auto done = app::with_catalog(*hooks, std::forward<Op>(op));
        EXPECT_TRUE(done.has_value()) << (done ? "" : done.error());
        return done;
    }
    // One value read through a separate connection.
    std::string query(const std::string& sql) const {
        return test_support::sqlite_query_text(catalog_file, sql);
    }
};

inline std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tervix::library_test
