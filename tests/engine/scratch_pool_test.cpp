// Scratch objects leased by the chunks of parallel loops: made about once per thread instead of
// once per chunk, never shared by two chunks at once, and handed back on exceptions.
#include "engine/scratch_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "engine/parallel.h"
#include "four_pool_threads.h"

namespace tervix::engine {
namespace {

// A scratch object that notices two users at once.
struct Guarded {
    std::atomic<int> users{0};
    std::uint64_t chunks = 0;
};

TEST(ScratchPool, ChunksOfALoopShareAboutOneObjectPerThreadAndNeverAtOnce) {
    ScratchPool<Guarded> pool;
    std::atomic<int> overlaps{0};
    std::atomic<std::uint64_t> chunks{0};
    // Single-row chunks, each a little slow, so that every pool thread takes many of them.
    for (int loop = 0; loop < 3; ++loop) {
        parallel_rows(400, [&](std::uint64_t, std::uint64_t) {
            const auto s = pool.take([] { return std::make_unique<Guarded>(); });
            if (s->users.fetch_add(1) != 0) overlaps.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            ++s->chunks;
            chunks.fetch_add(1);
            s->users.fetch_sub(1);
        });
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GE(pool.made(), 1u);
    EXPECT_LE(pool.made(), std::uint64_t{pool_concurrency()});
    EXPECT_GT(chunks.load(), pool.made());  // objects were reused by later chunks and loops
}

TEST(ScratchPool, AFailedMakeLeavesNothingAndALeaseComesBackWhenTheChunkThrows) {
    ScratchPool<int> pool;
    EXPECT_THROW(pool.take([]() -> std::unique_ptr<int> { throw std::bad_alloc(); }),
                 std::bad_alloc);
    EXPECT_EQ(pool.made(), 0u);
    EXPECT_THROW(
        {
            const auto s = pool.take([] { return std::make_unique<int>(7); });
            throw std::runtime_error("chunk failed");
        },
        std::runtime_error);
    EXPECT_EQ(pool.made(), 1u);
    // The object handed back is the one leased next, contents kept, and no new one is made.
    const auto again = pool.take([]() -> std::unique_ptr<int> { throw std::bad_alloc(); });
    EXPECT_EQ(*again, 7);
    EXPECT_EQ(pool.made(), 1u);
}

}  // namespace
}  // namespace tervix::engine
