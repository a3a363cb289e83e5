// The lock-order check of debug and test builds: the catalog lock and the session lock taken by
// one thread together are reported, in either order and through either way of locking, before the
// second one is waited for; one after the other, on two threads, or with other mutexes, nothing.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/lib/catalog/catalog_state.h"
#include "app/lib/frame/locks.h"
#include "app/lib/library/session.h"

namespace tervix::app {
namespace {

struct Reports {
    std::vector<std::string> lines;
    LockOrderHandler previous;
    Reports() {
        previous =
            set_lock_order_handler([this](const std::string& line) { lines.push_back(line); });
    }
    ~Reports() { set_lock_order_handler(std::move(previous)); }
};

TEST(LockOrder, TheSessionLockTakenUnderTheCatalogLockIsReported) {
    if (!kLockOrderChecked) GTEST_SKIP() << "release builds leave the check out";
    Reports reports;
    CatalogState catalog;
    SessionState session;
    {
        auto outer = catalog.catalog.lock();
        ASSERT_TRUE(outer);
        auto inner = session.session.lock();
        ASSERT_TRUE(inner);
    }
    ASSERT_EQ(reports.lines.size(), 1u);
    EXPECT_TRUE(reports.lines[0].starts_with("lock order: session taken at ")) << reports.lines[0];
    EXPECT_NE(reports.lines[0].find(" while catalog is held (taken at "), std::string::npos)
        << reports.lines[0];
    EXPECT_NE(reports.lines[0].find("lock_order_test.cpp:"), std::string::npos);

    // The other order, through the quiet form.
    {
        auto outer = session.session.lock_quietly();
        ASSERT_TRUE(outer);
        auto inner = catalog.catalog.lock_quietly();
        ASSERT_TRUE(inner);
    }
    ASSERT_EQ(reports.lines.size(), 2u);
    EXPECT_TRUE(reports.lines[1].starts_with("lock order: catalog taken at ")) << reports.lines[1];
}

TEST(LockOrder, LocksTakenInTurnOrOnOtherThreadsAreNotReported) {
    if (!kLockOrderChecked) GTEST_SKIP() << "release builds leave the check out";
    Reports reports;
    CatalogState catalog;
    SessionState session;
    {
        auto first = catalog.catalog.lock();
        ASSERT_TRUE(first);
    }
    {
        auto second = session.session.lock();
        ASSERT_TRUE(second);
        second->release();  // released early: the next lock is not nested
        auto third = catalog.catalog.lock();
        ASSERT_TRUE(third);
    }
    {
        // Held by this thread while another thread takes the other lock.
        auto held = catalog.catalog.lock();
        ASSERT_TRUE(held);
        std::thread other([&] { EXPECT_TRUE(session.session.lock()); });
        other.join();
        // Mutexes of other values, such as those of batch mode, are not checked.
        PoisonMutex<std::optional<int>> batch_session{"session"};
        EXPECT_TRUE(batch_session.lock());
    }
    EXPECT_TRUE(reports.lines.empty());
}

TEST(LockOrder, APoisonedLockLeavesTheThreadHoldingNothing) {
    if (!kLockOrderChecked) GTEST_SKIP() << "release builds leave the check out";
    Reports reports;
    CatalogState catalog;
    SessionState session;
    try {
        auto guard = session.session.lock();
        throw std::runtime_error("unwinds through the guard");
    } catch (const std::runtime_error&) {}
    EXPECT_FALSE(session.session.lock());
    EXPECT_FALSE(session.session.lock_quietly());
    EXPECT_TRUE(catalog.catalog.lock());
    EXPECT_TRUE(reports.lines.empty());
}

}  // namespace
}  // namespace tervix::app
