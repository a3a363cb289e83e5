// The catalog switch tests' shared helpers.
#include "catalog_switch_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_state.h"
#include "catalog/catalog.h"

namespace tervix::app::catalog_switch_testing {

namespace fs = std::filesystem;
namespace app = tervix::app;
namespace catalog = tervix::catalog;

// Hooks of a program whose application-data folder is `data`; events are recorded.
std::shared_ptr<app::AppHooks> hooks_for(const fs::path& data, std::shared_ptr<Events> events) {
    auto hooks = std::make_shared<app::AppHooks>();
    // The path is captured by value, so the hook stays valid after the caller's path is gone.
    hooks->app_data_dir = [data] { return std::optional(data); };
    hooks->catalog = std::make_shared<app::CatalogState>();
    // Without an event list this function leaves emit alone, so a test that wants to look at
    // events has to pass one.
    if (events) {
        // The hook shares ownership of the list and appends under its mutex, so it can be called
        // from another thread. The third argument is dropped.
        hooks->emit = [events](const std::string& event, const std::string& payload,
                               std::optional<std::string>) {
            std::lock_guard lock(events->mutex);
            events->sent.emplace_back(event, payload);
        };
    }
    return hooks;
}

// A closed catalog at `file` with `images` photographs in one folder, a collection and a rating.
void make_catalog(const fs::path& file, int images) {
    fs::create_directories(file.parent_path());
    auto opened = catalog::Catalog::open(file);
    // ASSERT macros need a function returning void and leave only that function. After a failed
    // step the caller goes on, with the failure recorded and the catalog incomplete.
    ASSERT_TRUE(opened);
    auto folder = opened->upsert_folder("/photos");
    ASSERT_TRUE(folder);
    // One explicit transaction surrounds the rows, so the inserts do not each commit on their own.
    ASSERT_EQ(sqlite3_exec(opened->connection(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int k = 0; k < images; ++k) {
        const std::string id = fmt::format("img_{:04}", k);
        ASSERT_TRUE(opened->insert_image(id, fmt::format("/photos/p{:04}.jpg", k), *folder));
        // Ratings run from 0 to 5 and start over: eight images get 0, 1, 2, 3, 4, 5, 0, 1.
        ASSERT_TRUE(opened->set_rating(id, static_cast<std::uint8_t>(k % 6)));
    }
    ASSERT_TRUE(opened->create_collection("best"));
    ASSERT_EQ(sqlite3_exec(opened->connection(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
}

// A file that cannot be opened reads as an empty text, so a comparison with expected content fails
// without an exception.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The temporary stream replaces earlier content and closes at the end of the statement, so the
    // text can be read back at once.
    std::ofstream(file, std::ios::binary) << text;
}

// The names in `folder` that begin with `prefix`, sorted.
std::vector<std::string> names_with_prefix(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    // Directory iteration has no fixed order; sorting makes the result repeatable.
    std::ranges::sort(names);
    return names;
}

std::uint64_t generation(const app::AppHooks& hooks) {
    return hooks.catalog->generation.load();
}

void close_open_catalog(const app::AppHooks& hooks) {
    ASSERT_TRUE(app::with_catalog_inner(hooks, [](app::CatalogInner& inner) {
        // Drops only the open catalog object and leaves the generation as it is. The 0 merely
        // gives the access function a value to return.
        inner.catalog.reset();
        return 0;
    }));
}

}  // namespace tervix::app::catalog_switch_testing
