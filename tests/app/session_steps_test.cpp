// Put steps of work that ran without the session lock: a result made while its catalog was the
// active one is kept, one made for a catalog switched away before its put step is dropped and the
// session's tables stay as they were; work begun after the switch is kept again.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "app/catalog_state.h"
#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_switch.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/session.h"
#include "catalog_switch_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
using tervix::test_support::TempDir;
using namespace tervix::app::catalog_switch_testing;

std::shared_ptr<const void> raster_of(app::AppHooks& hooks, const std::string& name) {
    auto found = app::with_session(hooks, [&](app::Session& session) {
        return app::raster_cache_get_pair(session, name, "node");
    });
    return found ? *found : nullptr;
}

TEST(SessionSteps, APutAfterACatalogSwitchDropsTheResult) {
    const TempDir dir("session-steps-switch");
    auto hooks = hooks_for(dir / "data");
    hooks->session = std::make_shared<app::SessionState>();
    const fs::path first = dir / "first.sqlite";
    const fs::path second = dir / "second.sqlite";
    make_catalog(first, 2);
    make_catalog(second, 2);
    ASSERT_TRUE(app::switch_catalog(*hooks, first.string(), false, {}));
    const auto raster = std::make_shared<const int>(1);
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
    ASSERT_TRUE(app::switch_catalog(*hooks, second.string(), false, {}));
    switched.count_down();
    worker.join();
    ASSERT_TRUE(late) << late.error();
    EXPECT_FALSE(*late);
    EXPECT_EQ(raster_of(*hooks, "2"), nullptr);
    EXPECT_EQ(raster_of(*hooks, "1"), raster);

    // Work begun under the second catalog is kept.
    auto fresh = put(app::queued_catalog_generation(*hooks), "3");
    ASSERT_TRUE(fresh && *fresh);
    EXPECT_EQ(raster_of(*hooks, "3"), raster);
    close_open_catalog(*hooks);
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
