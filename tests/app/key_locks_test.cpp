// Sources computed once per key: threads that want the same entry together compute it once and
// share it, while a failure is not remembered; two renders opening one photograph decode it once;
// a render that holds the render gate gives it up while its photograph decodes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <expected>
#include <filesystem>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/lib/frame/render_gate.h"
#include "app/lib/frame/slots.h"
#include "app/lib/library/session.h"
#include "app/lib/preview/key_locks.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/source_identity.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

const fs::path kLockedPhoto = fs::path(TERVIX_TESTDATA_DIR) / "ui" / "land_3.jpg";

// A cache of one entry with a decoder that counts its calls and takes long enough for the other
// threads to arrive while it runs.
struct CountingCache {
    std::mutex mutex;
    std::optional<int> entry;
    std::atomic<int> computed{0};

    std::expected<std::optional<int>, std::string> lookup() {
        std::lock_guard lock(mutex);
        return entry;
    }
    std::expected<int, std::string> compute(int value) {
        ++computed;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(mutex);
        entry = value;
        return value;
    }
};

TEST(KeyLocks, ThreadsWantingOneKeyComputeItOnce) {
    KeyLockRegistry registry;
    CountingCache cache;
    constexpr int kThreads = 4;
    std::latch start(kThreads);
    std::vector<int> answers(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            auto answer = compute_once_per_key<int>(
                registry, "photo|preview1024", [&] { return cache.lookup(); },
                [&] { return cache.compute(10 + i); });
            answers[i] = answer ? *answer : -2;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(cache.computed.load(), 1);
    for (const int answer : answers) EXPECT_EQ(answer, *cache.entry);
    EXPECT_EQ(registry.size(), 0u);
}

TEST(KeyLocks, OtherKeysGoAheadWhileOneComputes) {
    KeyLockRegistry registry;
    const KeyLock held = registry.lock("slow");
    int computed = 0;
    auto answer = compute_once_per_key<int>(
        registry, "other", [] { return std::expected<std::optional<int>, std::string>(); },
        [&] { return std::expected<int, std::string>(++computed); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, 1);
    EXPECT_EQ(registry.size(), 1u);
}

TEST(KeyLocks, AFailedComputeIsNotKeptAndTheNextThreadTriesAgain) {
    KeyLockRegistry registry;
    int calls = 0;
    const auto lookup = [] { return std::expected<std::optional<int>, std::string>(); };
    auto first = compute_once_per_key<int>(registry, "k", lookup, [&] {
        ++calls;
        return std::expected<int, std::string>(std::unexpected("damaged file"));
    });
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "damaged file");
    auto second = compute_once_per_key<int>(registry, "k", lookup, [&] {
        ++calls;
        return std::expected<int, std::string>(7);
    });
    ASSERT_TRUE(second);
    EXPECT_EQ(calls, 2);
    // A lookup failure (the session lock) ends the call before any compute.
    auto refused = compute_once_per_key<int>(
        registry, "k",
        [] { return std::expected<std::optional<int>, std::string>(std::unexpected("poisoned")); },
        [&] {
            ++calls;
            return std::expected<int, std::string>(1);
        });
    ASSERT_FALSE(refused);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(registry.size(), 0u);
}

// Threads taking and releasing the same keys together: each release decides whether it was the
// last owner of its key, and every key must be gone once all threads have let it go, however the
// releases interleaved. A key left behind by one round is not cleared by a later one, so each
// round's leak shows at the end.
TEST(KeyLocks, ThreadsReleasingTheSameKeysLeaveNoEntryBehind) {
    KeyLockRegistry registry;
    constexpr int kThreads = 8;
    constexpr int kRounds = 3000;
    std::barrier round_start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                round_start.arrive_and_wait();
                KeyLock held = registry.lock("photo|" + std::to_string(round));
                release_key_lock(held);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(registry.size(), 0u);
}

struct SourceFixture {
    AppHooks app;
    SourceFixture() {
        app.session = std::make_shared<SessionState>();
        auto guard = app.session->session.lock();
        (*guard)->photo_path_table["img"] = PhotoPathEntry{kLockedPhoto.string(), false};
    }
};

// Both renders answer the one decoded picture: a second decode would be another allocation.
TEST(KeyLocks, TwoRendersOpeningOnePhotographDecodeItOnce) {
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full size" : "preview");
        SourceFixture f;
        const auto options = source_develop_options({});
        std::latch start(2);
        std::vector<SharedImage> answers(2);
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                auto answer = full ? decode_full_source(f.app, "img", options)
                                   : open_preview_source(f.app, "img", options, 1024);
                if (answer) answers[i] = *answer;
            });
        }
        for (auto& thread : threads) thread.join();
        ASSERT_TRUE(answers[0] && answers[1]);
        EXPECT_EQ(answers[0], answers[1]);
        EXPECT_EQ(source_key_locks().size(), 0u);
    }
}

// A 30,000 x 30,000 one-bit PNG of about 110 KB: a real picture whose reduced decode inflates and
// converts 900 megapixels, far more work than a small photograph's whole preview.
fs::path slow_png(const fs::path& folder) {
    const fs::path png = folder / "slow.png";
    const auto made = test_support::run_shell(
        fmt::format("python3 '{}' '{}' 30000 30000", TERVIX_FLAT_PNG_SCRIPT, png.string()));
    return made.code == 0 ? png : fs::path();
}

// One render holds the gate while its photograph decodes slowly; the next photograph's render
// takes the gate meanwhile and has its picture before the slow decode ends.
TEST(KeyLocks, ARenderGivesUpTheGateWhileItsPhotographDecodes) {
    const test_support::TempDir dir("gate-decode");
    const fs::path slow = slow_png(dir.path());
    ASSERT_FALSE(slow.empty());
    SourceFixture f;
    (*f.app.session->session.lock())->photo_path_table["slow"] =
        PhotoPathEntry{slow.string(), false};
    const auto options = source_develop_options({});
    std::atomic<bool> slow_holds_gate{false};
    std::atomic<bool> slow_done{false};
    std::thread slow_render([&] {
        const RenderGateSlotScope slot(render_gate().lock_blocking());
        slow_holds_gate = true;
        auto picture = open_preview_source(f.app, "slow", options, 2048);
        EXPECT_TRUE(picture) << picture.error();
        slow_done = true;
    });
    ASSERT_TRUE(test_support::wait_until([&] { return slow_holds_gate.load(); }));
    {
        const RenderGateSlotScope slot(render_gate().lock_blocking());
        auto quick = open_preview_source(f.app, "img", options, 1024);
        ASSERT_TRUE(quick) << quick.error();
        EXPECT_FALSE(slow_done) << "the next photograph's preview waited for the slow decode";
        EXPECT_TRUE(thread_holds_render_gate());
    }
    slow_render.join();
    EXPECT_FALSE(render_gate().is_locked());
    EXPECT_EQ(source_key_locks().size(), 0u);
}

}  // namespace
}  // namespace tervix::app
