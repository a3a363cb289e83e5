// Put steps of work that ran without the session lock: a result made while its catalog was the
// active one is kept, one made for a catalog switched away before its put step is dropped and the
// session's tables stay as they were; work begun after the switch is kept again. A switch drops
// what the session held under the old catalog's ids, also an entry whose put step passed its
// check just before the switch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_state.h"
#include "app/lib/catalog/catalog_switch.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "catalog_switch_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace session_steps_test {
namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
using tervix::test_support::TempDir;
using namespace tervix::app::catalog_switch_testing;

// A raster as the session keeps them (the session registers what it holds with the memory
// budget, so the stand-in must be a real picture).
std::shared_ptr<const tervix::engine::RgbaImage> tiny_raster() {
    return std::make_shared<const tervix::engine::RgbaImage>(
        tervix::engine::RgbaImage::create(1, 1));
}

std::shared_ptr<const void> raster_of(app::AppHooks& hooks, const std::string& name) {
    auto found = app::with_session(hooks, [&](app::Session& session) {
        return app::raster_cache_get_pair(session, name, "node");
    });
    return found ? *found : nullptr;
}

// Hooks with a session and two small catalogs, the first one active.
struct TwoCatalogs {
    explicit TwoCatalogs(const char* label) : dir(label), hooks(hooks_for(dir / "data")) {
        hooks->session = std::make_shared<app::SessionState>();
        make_catalog(first, 2);
        make_catalog(second, 3);
        EXPECT_TRUE(app::switch_catalog(*hooks, first.string(), false, {},
                                        &app::forget_entries_after_switch));
    }
    ~TwoCatalogs() { close_open_catalog(*hooks); }
    TempDir dir;
    std::shared_ptr<app::AppHooks> hooks;
    fs::path first = dir / "first.sqlite";
    fs::path second = dir / "second.sqlite";
};

TEST(SessionSteps, APutAfterACatalogSwitchDropsTheResult) {
    TwoCatalogs t("session-steps-switch");
    auto& hooks = t.hooks;
    const fs::path& second = t.second;
    const auto raster = tiny_raster();
    const auto put = [&](std::uint64_t began, const std::string& id) {
        return app::put_unless_catalog_switched(*hooks, began, [&](app::Session& session) {
            app::raster_cache_insert(session, id + "|node", raster, 7);
        });
    };

    // Made and put while the first catalog is active: kept.
    auto kept = put(app::queued_catalog_generation(*hooks), "1");
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_TRUE(*kept);
    EXPECT_EQ(raster_of(*hooks, "1"), raster);

    // Made unlocked for the first catalog while the second becomes the active one: its ids name
    // other photographs now, so the put step drops it.
    std::latch begun(1);
    std::latch switched(1);
    std::expected<bool, std::string> late;
    std::thread worker([&] {
        const std::uint64_t began = app::queued_catalog_generation(*hooks);
        begun.count_down();
        switched.wait();
        late = put(began, "2");
    });
    begun.wait();
    ASSERT_TRUE(
        app::switch_catalog(*hooks, second.string(), false, {}, &app::forget_entries_after_switch));
    switched.count_down();
    worker.join();
    ASSERT_TRUE(late) << late.error();
    EXPECT_FALSE(*late);
    EXPECT_EQ(raster_of(*hooks, "2"), nullptr);
    // What the first catalog's photographs had went with the switch.
    EXPECT_EQ(raster_of(*hooks, "1"), nullptr);

    // Work begun under the second catalog is kept.
    auto fresh = put(app::queued_catalog_generation(*hooks), "3");
    ASSERT_TRUE(fresh && *fresh);
    EXPECT_EQ(raster_of(*hooks, "3"), raster);
}

// What a session holds for the photographs of a catalog and for itself.
struct HeldEntries {
    bool raster = false;
    bool embedding = false;
    bool catalog_path = false;
    bool folder_path = false;
    bool document_path = false;
    bool operator==(const HeldEntries&) const = default;
};

constexpr HeldEntries kAllHeld{true, true, true, true, true};
constexpr HeldEntries kOwnOnly{false, false, false, true, true};

void hold_entries(app::AppHooks& hooks, const std::shared_ptr<const void>& raster) {
    ASSERT_TRUE(app::with_session(hooks, [&](app::Session& session) {
        app::raster_cache_insert(session, "img_1|mask", raster, 3);
        session.sam_embeddings["sam|img_1|9"] = nullptr;
        session.sam_embedding_bytes = 1024;
        app::enter_photo_path(session, "img_1", "/photos/one.jpg");
        app::session_add_listed_photo(session, "img_2", "/photos/two.jpg");
        app::session_add_listed_photo(session, "doc_1", "/photos/stack.tstack");
    }));
}

HeldEntries held_entries(app::AppHooks& hooks) {
    auto held = app::with_session(hooks, [](app::Session& session) {
        return HeldEntries{
            app::raster_cache_get_pair(session, "img_1", "mask") != nullptr,
            session.sam_embeddings.contains("sam|img_1|9") && session.sam_embedding_bytes == 1024,
            !app::path_unknown_step(session, "img_1"), !app::path_unknown_step(session, "img_2"),
            !app::path_unknown_step(session, "doc_1")};
    });
    EXPECT_TRUE(held);
    return held ? *held : HeldEntries{};
}

TEST(SessionSteps, ASwitchDropsWhatTheSessionHeldUnderTheOldCatalogsIds) {
    struct Case {
        const char* label;
        // Runs the step against the first catalog's folder; answers whether it succeeded.
        bool (*step)(app::AppHooks& hooks, const fs::path& dir);
        HeldEntries after;
    };
    const std::vector<Case> cases = {
        {"open another catalog",
         [](app::AppHooks& hooks, const fs::path& dir) {
             return app::switch_catalog(hooks, (dir / "second.sqlite").string(), false, {},
                                        &app::forget_entries_after_switch)
                 .has_value();
         },
         kOwnOnly},
        {"create a catalog",
         [](app::AppHooks& hooks, const fs::path& dir) {
             return app::switch_catalog(hooks, (dir / "made.sqlite").string(), true, {},
                                        &app::forget_entries_after_switch)
                 .has_value();
         },
         kOwnOnly},
        {"restore a copy in its place",
         [](app::AppHooks& hooks, const fs::path& dir) {
             return app::restore_catalog_body(hooks, (dir / "second.sqlite").string(), "",
                                              &app::forget_entries_after_switch)
                 .has_value();
         },
         kOwnOnly},
        {"open a catalog that is not there (nothing switched)",
         [](app::AppHooks& hooks, const fs::path& dir) {
             return app::switch_catalog(hooks, (dir / "absent.sqlite").string(), false, {},
                                        &app::forget_entries_after_switch)
                 .has_value();
         },
         kAllHeld},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TwoCatalogs t("session-steps-forget");
        auto& hooks = t.hooks;
        const auto raster = tiny_raster();
        hold_entries(*hooks, raster);
        ASSERT_EQ(held_entries(*hooks), kAllHeld);
        const std::uint64_t before = generation(*hooks);

        const bool succeeded = c.step(*hooks, t.dir.path());
        EXPECT_EQ(succeeded, c.after == kOwnOnly);
        EXPECT_EQ(generation(*hooks) != before, c.after == kOwnOnly);
        EXPECT_EQ(held_entries(*hooks), c.after);
        // The raster's last handle is the test's own once the session let it go.
        EXPECT_EQ(raster.use_count(), c.after.raster ? 2 : 1);
    }
}

TEST(SessionSteps, APutThatPassedItsCheckJustBeforeASwitchGoesWithTheSwitch) {
    // The put step checks the generation and then writes, both under the session lock; the switch
    // advances the generation under the catalog lock alone. Here the switch lands between the
    // check and the write: the entry is written for the old catalog, and the switch, which waits
    // for the session lock before it returns, drops it.
    TwoCatalogs t("session-steps-race");
    auto& hooks = t.hooks;
    const fs::path& second = t.second;
    const std::uint64_t began = app::queued_catalog_generation(*hooks);
    const auto raster = tiny_raster();

    std::thread switcher;
    bool switch_done = false;
    bool saw_switch = false;
    auto kept = app::put_unless_catalog_switched(*hooks, began, [&](app::Session& session) {
        switcher = std::thread([&] {
            switch_done = app::switch_catalog(*hooks, second.string(), false, {},
                                              &app::forget_entries_after_switch)
                              .has_value();
        });
        (void)tervix::test_support::wait_until(
            [&] { return app::queued_catalog_generation(*hooks) != began; });
        saw_switch = app::queued_catalog_generation(*hooks) != began;
        app::raster_cache_insert(session, "img_1|node", raster, 7);
        app::enter_photo_path(session, "img_1", "/photos/one.jpg");
    });
    switcher.join();
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_TRUE(*kept);
    ASSERT_TRUE(saw_switch);
    ASSERT_TRUE(switch_done);
    EXPECT_EQ(raster_of(*hooks, "img_1"), nullptr);
    auto path_gone = app::with_session(
        *hooks, [](app::Session& session) { return app::path_unknown_step(session, "img_1"); });
    ASSERT_TRUE(path_gone);
    EXPECT_TRUE(*path_gone);
    EXPECT_EQ(raster.use_count(), 1);

    // The same work begun under the second catalog is kept.
    auto fresh = app::put_unless_catalog_switched(
        *hooks, app::queued_catalog_generation(*hooks),
        [&](app::Session& session) { app::raster_cache_insert(session, "img_1|node", raster, 7); });
    ASSERT_TRUE(fresh && *fresh);
    EXPECT_EQ(raster_of(*hooks, "img_1"), raster);
}

TEST(SessionSteps, APutStepWithoutASessionAnswersTheLockText) {
    const TempDir dir("session-steps-none");
    auto hooks = hooks_for(dir / "data");
    bool ran = false;
    auto put = app::put_unless_catalog_switched(*hooks, app::queued_catalog_generation(*hooks),
                                                [&](app::Session&) { ran = true; });
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error(), app::session_lock_poisoned_text());
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace session_steps_test
