// The settings stores against real catalog files in temporary folders: empty documents on a new
// catalog (nothing written), byte-exact round trips of any text, one row per key, the stores
// following the active catalog, and the failures of the lock and of the upgrade gate.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_state.h"
#include "app/lib/catalog/settings_stores.h"
#include "base/fs.h"
#include "catalog/catalog.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
namespace catalog = tervix::catalog;
using tervix::test_support::TempDir;

// The stores that share the same load and save rules, for tests that loop over them. Tests that
// depend on one store's key or empty document name it directly.
constexpr const app::SettingsStore* kStores[] = {&app::kUiSettingsStore, &app::kExportPresetsStore,
                                                 &app::kLensPresetsStore, &app::kNodeRecipesStore};

// Hooks of a program whose application-data folder is `data`.
std::shared_ptr<app::AppHooks> hooks_for(const fs::path& data) {
    // The callback keeps its own copy of the path, so it stays valid after the caller's argument
    // is gone. The folder is not created here, and the catalog state starts with no catalog open.
    auto hooks = std::make_shared<app::AppHooks>();
    hooks->app_data_dir = [data] { return std::optional(data); };
    hooks->catalog = std::make_shared<app::CatalogState>();
    return hooks;
}

// Closes the open catalog, so that another connection sees every committed row.
void close_catalog(const app::AppHooks& hooks) {
    auto closed = app::with_catalog_inner(hooks, [](app::CatalogInner& inner) {
        // Dropping the handle under the catalog lock closes the file. The next load or save then
        // opens whichever catalog the pointer file names at that time. The returned 0 carries no
        // meaning.
        inner.catalog.reset();
        return 0;
    });
    // ASSERT leaves just this helper on failure; the calling test is marked failed but goes on.
    ASSERT_TRUE(closed);
}

// Makes `file` the active catalog: the pointer names it and the open catalog is closed, as a
// switch leaves the state.
void activate(const app::AppHooks& hooks, const fs::path& data, const fs::path& file) {
    // The pointer file lies in this folder, so it must exist before the write. An existing folder
    // is fine, which lets a test activate several catalogs in turn.
    fs::create_directories(data);
    ASSERT_TRUE(tervix::base::write_file_atomic(data / "active-catalog.txt", file.string()));
    // With the open catalog closed, the next access cannot go on using the old file. This helper
    // does not advance the generation; a test that needs that does it itself.
    close_catalog(hooks);
}

// Every (key, value) row of the meta table, in key order.
std::vector<std::pair<std::string, std::string>> meta_rows(const fs::path& file) {
    // Reads through a separate read-only connection, past the stores under test. If the file
    // cannot be opened or the query prepared, the result is empty, so a comparison against
    // expected rows fails.
    std::vector<std::pair<std::string, std::string>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT key, value FROM meta ORDER BY key", -1, &st, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                // The value is taken as bytes with an explicit length, so a zero byte inside it
                // does not cut it short. SQLite can give a null pointer for a value of length
                // zero, and the std::string constructor must not get one.
                const auto* value = static_cast<const char*>(sqlite3_column_blob(st, 1));
                rows.emplace_back(
                    reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                    std::string(value ? value : "",
                                static_cast<std::size_t>(sqlite3_column_bytes(st, 1))));
            }
        }
        // Finalizing a null statement does nothing, so this is also right when prepare failed.
        sqlite3_finalize(st);
    }
    // SQLite normally hands out a handle even when opening fails, and it still has to be closed.
    sqlite3_close(db);
    return rows;
}

// A fresh catalog file at `file`, closed again.
void create_catalog(const fs::path& file) {
    // The opened catalog belongs to this local, so it is closed on return and the file is free for
    // the hooks to open.
    auto created = catalog::Catalog::open(file);
    ASSERT_TRUE(created);
}

// Two rounds load every store and close the catalog after each, so the second round goes through a
// reopening as well. The rows seen after round one serve as the baseline: they must not change in
// round two, and none of them may carry a store's key.
TEST(SettingsStores, ANewCatalogAnswersEachStoresEmptyDocumentAndWritesNothing) {
    const TempDir dir("settings-new");
    const fs::path data = dir / "data";
    const fs::path file = dir / "A" / "c.sqlite";
    fs::create_directories(file.parent_path());
    create_catalog(file);
    auto hooks = hooks_for(data);
    activate(*hooks, data, file);
    // The empty document depends on the store: an object for the UI settings, an array for the
    // other three.
    const std::pair<const app::SettingsStore*, const char*> cases[] = {
        {&app::kUiSettingsStore, "{}"},
        {&app::kExportPresetsStore, "[]"},
        {&app::kLensPresetsStore, "[]"},
        {&app::kNodeRecipesStore, "[]"},
    };
    // The first load opens the catalog (the opening writes its own rows); the loads themselves
    // write nothing, then or later.
    std::vector<std::pair<std::string, std::string>> after_first;
    for (int round = 0; round < 2; ++round) {
        for (const auto& [store, empty] : cases) {
            auto loaded = app::load_settings_document(*hooks, *store);
            ASSERT_TRUE(loaded) << store->key << ": " << loaded.error();
            EXPECT_EQ(*loaded, empty) << store->key;
        }
        close_catalog(*hooks);
        if (round == 0) after_first = meta_rows(file);
    }
    EXPECT_EQ(meta_rows(file), after_first);
    for (const auto& [key, value] : after_first) {
        for (const auto* store : kStores) EXPECT_NE(key, store->key);
    }
}

// A store must not parse, trim or reformat what it is given. Every text goes through every store,
// 4 times 5 saves over the same four rows, so each save also has to replace the previous text
// completely.
TEST(SettingsStores, AnyTextRoundTripsByteForByteAndTouchesNoOtherKey) {
    const TempDir dir("settings-round-trip");
    const fs::path data = dir / "data";
    const fs::path file = dir / "c.sqlite";
    create_catalog(file);
    auto hooks = hooks_for(data);
    activate(*hooks, data, file);
    // The empty text comes back as "" and not as the store's empty document, which stands for a
    // missing row. The spaced JSON would lose its blanks if it were parsed and written again. The
    // last text needs its length, 3 + 1 + 6 = 10 bytes, since the constructor without it would
    // stop at the zero byte.
    const std::string texts[] = {
        "",
        "{}",
        "not JSON: \"quoted\", back\\slash, \xC3\xBC and a\nline break\r\n\ttab",
        "{ \"prefs\" : {\"modelStoreDir\":\" /m \"},\n  \"layout\": [1, 2] }",
        std::string("nul\0inside", 10),
    };
    for (const auto* store : kStores) {
        for (const std::string& text : texts) {
            ASSERT_TRUE(app::save_settings_document(*hooks, *store, text)) << store->key;
            auto loaded = app::load_settings_document(*hooks, *store);
            ASSERT_TRUE(loaded) << store->key;
            EXPECT_EQ(*loaded, text) << store->key;
        }
    }
    // Each store keeps its own last text; the other keys of the table are as the opening left
    // them.
    ASSERT_TRUE(app::save_settings_document(*hooks, app::kUiSettingsStore, "U"));
    ASSERT_TRUE(app::save_settings_document(*hooks, app::kExportPresetsStore, "E"));
    ASSERT_TRUE(app::save_settings_document(*hooks, app::kLensPresetsStore, "L"));
    ASSERT_TRUE(app::save_settings_document(*hooks, app::kNodeRecipesStore, "N"));
    // A second save under the same key must update the row: the list below expects E2 once and no
    // E.
    ASSERT_TRUE(app::save_settings_document(*hooks, app::kExportPresetsStore, "E2"));
    close_catalog(*hooks);
    std::vector<std::pair<std::string, std::string>> stores;
    for (const auto& [key, value] : meta_rows(file)) {
        // The keys are spelled out and not taken from the stores, so a renamed key, which would
        // lose sight of documents already saved, fails here.
        if (key == "ui_settings" || key == "export_presets" || key == "lens_presets" ||
            key == "node_recipes") {
            stores.emplace_back(key, value);
        }
    }
    // In key order, as meta_rows sorts them. Comparing the whole list also catches a second row
    // for a key.
    const std::vector<std::pair<std::string, std::string>> expected = {{"export_presets", "E2"},
                                                                       {"lens_presets", "L"},
                                                                       {"node_recipes", "N"},
                                                                       {"ui_settings", "U"}};
    EXPECT_EQ(stores, expected);
}

// Two fresh catalog files, a and b, and hooks whose active catalog is a.
struct TwoCatalogs {
    explicit TwoCatalogs(const char* name) : dir(name) {
        create_catalog(a);
        create_catalog(b);
        activate(*hooks, data, a);
    }
    // The order of the members matters. The paths are built from `dir` and the hooks from `data`,
    // so each must be declared after what it uses. On destruction the hooks are released before
    // the temporary folder is removed.
    TempDir dir;
    fs::path data = dir / "data";
    fs::path a = dir / "a.sqlite";
    fs::path b = dir / "b.sqlite";
    std::shared_ptr<app::AppHooks> hooks = hooks_for(data);
};

TEST(SettingsStores, EachCatalogKeepsItsOwnDocuments) {
    TwoCatalogs two("settings-two-catalogs");
    // The names bind by position, so they must follow the declaration order of TwoCatalogs.
    const auto& [dir, data, a, b, hooks] = two;
    ASSERT_TRUE(app::save_settings_document(*hooks, app::kUiSettingsStore, R"({"of":"A"})"));
    activate(*hooks, data, b);
    // Catalog b has no row yet, so it answers the empty document. A's text showing up here would
    // mean that a document outlived the switch.
    EXPECT_EQ(app::load_settings_document(*hooks, app::kUiSettingsStore).value(), "{}");
    ASSERT_TRUE(app::save_settings_document(*hooks, app::kUiSettingsStore, R"({"of":"B"})"));
    activate(*hooks, data, a);
    EXPECT_EQ(app::load_settings_document(*hooks, app::kUiSettingsStore).value(), R"({"of":"A"})");
    activate(*hooks, data, b);
    EXPECT_EQ(app::load_settings_document(*hooks, app::kUiSettingsStore).value(), R"({"of":"B"})");
}

// A save takes no generation to compare against, so it cannot tell that the catalog changed since
// it was asked for. It lands in whichever catalog is active when it runs: here b gets "[1]" and a
// still answers "[]".
TEST(SettingsStores, SavesCheckNoGenerationAndGoIntoTheCatalogOpenWhenTheyRun) {
    TwoCatalogs two("settings-generation");
    const auto& [dir, data, a, b, hooks] = two;
    ASSERT_TRUE(app::load_settings_document(*hooks, app::kLensPresetsStore));
    // A switch after the save was queued: the generation moves on, the save is not refused.
    activate(*hooks, data, b);
    // The generation is held twice, in the state behind the lock and in a copy outside it. Both
    // are advanced together so that they agree, as after a real switch.
    app::with_catalog_inner(*hooks, [&](app::CatalogInner& inner) {
        inner.generation += 1;
        hooks->catalog->generation.store(inner.generation);
        return 0;
    });
    ASSERT_TRUE(app::save_settings_document(*hooks, app::kLensPresetsStore, "[1]"));
    EXPECT_EQ(app::load_settings_document(*hooks, app::kLensPresetsStore).value(), "[1]");
    activate(*hooks, data, a);
    EXPECT_EQ(app::load_settings_document(*hooks, app::kLensPresetsStore).value(), "[]");
}

TEST(SettingsStores, AnUpgradeWaitingForApprovalRefusesLoadsAndSavesAndLeavesTheFile) {
    const TempDir dir("settings-gate");
    const fs::path data = dir / "data";
    const fs::path file = dir / "c.sqlite";
    create_catalog(file);
    // A true version-17 file: what migration 18 adds is taken away too.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // The table and the version number go in one call. Lowering the number alone would leave a
    // file that claims version 17 but already has a table of version 18.
    const int done = sqlite3_exec(db, "DROP TABLE decoded_dims; PRAGMA user_version = 17", nullptr,
                                  nullptr, nullptr);
    // Closed before the result is checked, so a failing ASSERT does not leave the handle open.
    sqlite3_close(db);
    ASSERT_EQ(done, SQLITE_OK);
    // The comparison copy is taken after the downgrade and before the hooks touch the file.
    const auto before = tervix::base::read_file(file);
    ASSERT_TRUE(before);
    auto hooks = hooks_for(data);
    activate(*hooks, data, file);
    auto loaded = app::load_settings_document(*hooks, app::kUiSettingsStore);
    ASSERT_FALSE(loaded);
    // Just the prefix up to the opening brace is fixed here; the details after it may vary.
    EXPECT_TRUE(loaded.error().starts_with("upgrade-pending:{")) << loaded.error();
    auto saved = app::save_settings_document(*hooks, app::kUiSettingsStore, "{\"x\":1}");
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("upgrade-pending:{")) << saved.error();
    auto after = tervix::base::read_file(file);
    ASSERT_TRUE(after);
    // Byte equality shows that neither refused call upgraded the file or wrote a row to it.
    EXPECT_EQ(*after, *before);
}

TEST(SettingsStores, APoisonedLockRefusesLoadsAndSaves) {
    const TempDir dir("settings-poison");
    const fs::path data = dir / "data";
    auto hooks = hooks_for(data);
    // An exception that escapes the callback reaches the caller and leaves the lock poisoned. The
    // lambda needs its stated return type, because a body that just throws would otherwise be
    // deduced as void.
    EXPECT_THROW(app::with_catalog_inner(
                     *hooks, [](app::CatalogInner&) -> int { throw std::runtime_error("stray"); }),
                 std::runtime_error);
    // The poison stays after the first refusal: each load and each save in the loop gets the same
    // text.
    for (const auto* store : kStores) {
        auto loaded = app::load_settings_document(*hooks, *store);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), "catalog lock poisoned");
        auto saved = app::save_settings_document(*hooks, *store, "x");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), "catalog lock poisoned");
    }
}

}  // namespace
