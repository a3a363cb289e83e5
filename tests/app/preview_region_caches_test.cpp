// The preview road's region source cache, its reuse of the cropped full-size input, the head-hash
// key and the per-key locks of the source caches.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/key_locks.h"
#include "app/lib/preview/preview_executor.h"
#include "app/lib/preview/preview_graph.h"
#include "app/lib/preview/preview_region.h"
#include "app/lib/preview/preview_scale.h"
#include "app/lib/preview/preview_views.h"
#include "app/lib/preview/render_preview.h"
#include "app/lib/preview/source_identity.h"
#include "base/fnv.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "io/color/srgb.h"
#include "io/encode/encode_8bit.h"
#include "preview_regions_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace tervix::app {
namespace {
namespace preview_region_caches_test {

using namespace std::chrono_literals;
using namespace preview_regions_testing;

// Gives a shared, immutable image whose pixels no test looks at. It stands for a held value that
// is not a region source.
SharedImage picture(std::uint64_t width = 2, std::uint64_t height = 2) {
    return std::make_shared<const engine::RgbaImage>(engine::RgbaImage::create(width, height));
}

// Sizes are chosen so that each store crosses one limit. Together the steps place the limit for
// the sum at 20 million pixels or more (the next test keeps that many) and below 26 million.
TEST(PreviewRegions, TheRegionSourceCacheIsBoundedByPixels) {
    std::vector<KeyedNodeValue> cache;
    // Mask values that only claim their size: the cache counts pixels, never reads them.
    const auto big = [](std::uint64_t pixels) -> NodeValue {
        // Width and height are set and the plane's own data stays empty, so a 16-million-pixel
        // entry costs almost no memory. This works only as long as storing and looking up stay off
        // the mask values.
        engine::MaskPlane plane;
        plane.width = pixels;
        plane.height = 1;
        return std::make_shared<const engine::MaskPlane>(std::move(plane));
    };
    // One pixel over the entry limit of 16,000,000: the value is refused outright, even though the
    // cache is empty and has room.
    region_cache_store(cache, 1, big(16'000'001));
    EXPECT_TRUE(cache.empty());
    region_cache_store(cache, 1, big(9'000'000));
    region_cache_store(cache, 2, big(10'000'000));
    // A hit also reorders the entries. Key 1 was stored first, so without this lookup it would be
    // the one dropped by the store of key 3.
    ASSERT_TRUE(region_cache_lookup(cache, 1));  // 1 is now the newest
    EXPECT_FALSE(region_cache_lookup(cache, 3));
    region_cache_store(cache, 3, big(10'000'000));  // 29 million: the oldest (2) goes
    EXPECT_FALSE(region_cache_lookup(cache, 2));
    EXPECT_TRUE(region_cache_lookup(cache, 1) && region_cache_lookup(cache, 3));
    // One entry stays even past the whole limit; other held values are not counted or dropped.
    cache.push_back(KeyedNodeValue{"other", picture()});
    // The cache holds 1 (9 million) and 3 (10 million), so this store makes 35 million. Dropping 1
    // still leaves 26 million, so 3 goes too, and only "other" and the new entry remain.
    region_cache_store(cache, 4, big(16'000'000));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(region_cache_lookup(cache, 4));
    EXPECT_EQ(cache.front().key, "other");
}

TEST(PreviewRegions, TheRegionSourceCacheKeepsTheNewestWithinItsLimits) {
    const auto sized = [](std::uint64_t width, std::uint64_t height) -> NodeValue {
        engine::MaskPlane plane;
        plane.width = width;
        plane.height = height;
        return std::make_shared<const engine::MaskPlane>(std::move(plane));
    };
    // Lists the stored key strings in vector order, oldest first. The test compares these strings
    // with each other and so does not depend on how a number is turned into a key.
    const auto keys = [](const std::vector<KeyedNodeValue>& cache) {
        std::vector<std::string> out;
        for (const KeyedNodeValue& entry : cache) out.push_back(entry.key);
        return out;
    };
    {
        std::vector<KeyedNodeValue> cache;
        region_cache_store(cache, 1, sized(4000, 4001));  // 16,004,000 pixels: not kept
        EXPECT_TRUE(cache.empty());
        region_cache_store(cache, 1, sized(4000, 4000));  // exactly the entry limit: kept
        EXPECT_EQ(cache.size(), 1u);
    }
    std::vector<KeyedNodeValue> cache;
    region_cache_store(cache, 1, sized(10'000'000, 1));
    region_cache_store(cache, 2, sized(10'000'000, 1));
    ASSERT_EQ(cache.size(), 2u);  // 20 million together
    // Taken before the next store, because that store drops key 1. Afterwards first_two[1] is
    // still the string for key 2.
    const std::vector<std::string> first_two = keys(cache);
    region_cache_store(cache, 3, sized(10'000'000, 1));  // 30 million: the oldest goes
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_FALSE(region_cache_lookup(cache, 1));
    EXPECT_EQ(keys(cache)[0], first_two[1]);
    // Putting a key again moves it to the newest end, once.
    region_cache_store(cache, 2, sized(5'000'000, 1));
    // Before the repeated store the order was 2, 3. The old value of 2 is replaced, not kept
    // beside the new one, so there are still two entries, now 3 and then 2.
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_EQ(keys(cache)[1], first_two[1]);
    EXPECT_NE(keys(cache)[0], keys(cache)[1]);
}

// Buffer addresses tell reuse from recomputation: a crop that was made again could have equal
// pixels but would be another held object.
TEST(PreviewRegions, ASecondRenderOfTheRegionReusesTheCroppedFullSizeInput) {
    AppHooks app;
    app.session = std::make_shared<SessionState>();
    {
        // The guard lives in its own block because held_regions takes the same session lock later
        // in this test.
        auto guard = app.session->session.lock();
        ASSERT_TRUE(guard);
        (*guard)->photo_path_table["img_l"] = PhotoPathEntry{
            (std::filesystem::path(TERVIX_TESTDATA_DIR) / "ui" / "land_3.jpg").string(), false};
    }
    PreviewRequest request;
    request.graph = ui_graph({"s:image_source", "e:exposure", "o:output"}, {"s>e.in", "e>o.in"});
    request.image_id = "img_l";
    request.full_res = true;
    request.roi = std::vector<double>{0.25, 0.25, 0.5, 0.5};
    // Collects the address of each held image and skips values of other kinds. If the session
    // cannot be locked the list is empty, which the size check after the first render reports.
    const auto held_regions = [&] {
        std::vector<const void*> values;
        auto guard = app.session->session.lock();
        if (!guard) return values;
        for (const KeyedNodeValue& entry : (*guard)->keyed_node_values) {
            if (const auto* image = engine::as_image(entry.value)) values.push_back(image->get());
        }
        return values;
    };
    const auto first = render_executor(app, request);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->render.frame, (std::array<std::uint32_t, 2>{600, 450}));
    const auto cropped = held_regions();
    ASSERT_EQ(cropped.size(), 1u);

    // A change below the crop finds the crop's value: the very same buffer stays held.
    set_ui_param(request.graph.nodes[1].params, "exposure", json_float(1.0));
    const auto second = render_executor(app, request);
    ASSERT_TRUE(second) << second.error();
    // The output must differ, or the unchanged crop below would prove nothing: the second render
    // has to do new work on top of the reused input.
    EXPECT_NE(second->image, first->image);
    EXPECT_EQ(held_regions(), cropped);

    // Another region is another entry.
    request.roi = std::vector<double>{0.0, 0.0, 0.5, 0.5};
    // The first region's entry is not replaced. Both crops stay held, so going back to the earlier
    // region can find its value.
    ASSERT_TRUE(render_executor(app, request));
    EXPECT_EQ(held_regions().size(), 2u);
}

// ---- the head-hash key ----

TEST(FileHeadKeys, PathsCompareByComponentsAndStampsMustAgree) {
    // Plain std::filesystem::path equality would tell apart the "." and trailing slash rows, so
    // these keys need their own comparison. A missing stamp matches only another missing stamp.
    // ".." is not folded, since through a symbolic link it can lead somewhere other than the
    // textual parent.
    const struct {
        FileHeadKey a;
        FileHeadKey b;
        bool equal;
    } cases[] = {
        {{"/photos//a.jpg", 10, 5}, {"/photos/a.jpg", 10, 5}, true},
        {{"/photos/./a.jpg", 10, 5}, {"/photos/a.jpg", 10, 5}, true},
        {{"/photos/a.jpg/", 10, std::nullopt}, {"/photos/a.jpg", 10, std::nullopt}, true},
        {{"/photos/a.jpg", 10, 5}, {"/photos/a.jpg", 11, 5}, false},
        {{"/photos/a.jpg", 10, 5}, {"/photos/a.jpg", 10, std::nullopt}, false},
        {{"/photos/a.jpg", 10, 5}, {"/photos/a.jpg", 10, 6}, false},
        {{"/photos/A.jpg", 10, 5}, {"/photos/a.jpg", 10, 5}, false},
        {{"/photos/../a.jpg", 10, 5}, {"/a.jpg", 10, 5}, false},  // ".." is a real step
        {{"photos/a.jpg", 10, 5}, {"/photos/a.jpg", 10, 5}, false},
    };
    for (const auto& c : cases) {
        // Both orders are checked, because equality must not depend on which key comes first.
        EXPECT_EQ(file_keys_equal(c.a, c.b), c.equal) << c.a.path << " " << c.b.path;
        EXPECT_EQ(file_keys_equal(c.b, c.a), c.equal) << c.b.path << " " << c.a.path;
    }
}

TEST(FileHeadKeys, EqualKeysShareOneMemoEntry) {
    const tervix::test_support::TempDir dir("head-key-memo");
    const std::filesystem::path file = dir / "head.bin";
    std::ofstream(file, std::ios::binary) << "0123456789";
    const auto first = file_head_hash(file, 10, 42);
    ASSERT_TRUE(first);
    // The memo is reached through free functions and may already hold entries from other tests, so
    // the count is compared before and after instead of with 1.
    const std::size_t entries = file_head_hash_memo_size();
    // Joined as text on purpose: the path operator / would treat a right side that starts with a
    // slash as absolute and drop the directory.
    const std::filesystem::path doubled = dir.path().string() + "//./head.bin";
    EXPECT_EQ(file_head_hash(doubled, 10, 42), first);
    EXPECT_EQ(file_head_hash_memo_size(), entries);
}

// ---- per-key locks of the source caches ----

TEST(KeyLocks, TheRegistryKeepsAKeyUntilTheLastOfItsThreadsReleases) {
    KeyLockRegistry registry;
    auto first = registry.lock("photo-1");
    EXPECT_EQ(registry.size(), 1u);
    std::atomic<int> computing{0};
    std::atomic<int> most{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            auto held = registry.lock("photo-1");
            const int now = ++computing;
            most = std::max(most.load(), now);
            // Stretches the time inside the lock, so that a second thread let in by mistake would
            // overlap and raise most to 2.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --computing;
        });
    }
    // Another key is not held up by photo-1.
    {
        // This thread still holds "photo-1". With one lock for all keys, it would wait here for
        // itself.
        auto other = registry.lock("photo-2");
        EXPECT_EQ(registry.size(), 2u);
    }
    EXPECT_TRUE(test_support::wait_until([&] { return registry.size() == 1u; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Must come before the joins: the waiters cannot finish while this thread holds their key.
    release_key_lock(first);
    EXPECT_FALSE(first);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(most.load(), 1);  // one thread computed the key at a time
    // Checked after the joins, when both waiters' locks have been destroyed and the last of them
    // has taken the entry with it.
    EXPECT_EQ(registry.size(), 0u);
    release_key_lock(first);  // a second release does nothing
    EXPECT_EQ(registry.size(), 0u);
}

TEST(KeyLocks, AssigningOverAHeldLockReleasesItForTheNextThread) {
    KeyLockRegistry registry;
    auto held = registry.lock("k");
    std::promise<void> got;
    std::thread waiter([&] {
        auto mine = registry.lock("k");
        got.set_value();
    });
    auto future = got.get_future();
    // The timeout is the expected result: the waiter has not got past its lock while held owns the
    // key.
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    held = KeyLock();
    ASSERT_EQ(future.wait_for(test_support::kHangLimit), std::future_status::ready);
    waiter.join();
    // The waiter sets the promise while it still owns the key, so the registry is sure to be empty
    // only after the join.
    EXPECT_EQ(registry.size(), 0u);
}

}  // namespace preview_region_caches_test
}  // namespace
}  // namespace tervix::app
