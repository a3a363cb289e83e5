#include "engine/frame_pool.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process_memory.h"
#include "engine/buffers.h"
#include "engine/parallel.h"

namespace tervix::engine {
namespace {

// 1024 x 1024 RGBA floats: 16 MiB, above the size the pool keeps from.
constexpr std::uint64_t kSide = 1024;
constexpr std::size_t kFrameBytes = kSide * kSide * 16;

class FramePoolTest : public ::testing::Test {
protected:
    void SetUp() override { release_frame_pool(); }
    void TearDown() override { release_frame_pool(); }
};

bool all_zero(const RgbaImage& image) {
    return std::all_of(image.data.begin(), image.data.end(), [](float v) { return v == 0.0f; });
}

TEST_F(FramePoolTest, FreedFrameIsHandedToTheNextAllocationOfItsSize) {
    const float* first = nullptr;
    {
        RgbaImage picture = RgbaImage::create_uninit(kSide, kSide);
        first = picture.data.data();
    }
    EXPECT_EQ(frame_pool_stats().frames, 1u);
    EXPECT_EQ(frame_pool_stats().bytes, kFrameBytes);
    const std::uint64_t reused = frame_pool_stats().reused;

    // Another size does not take it.
    RgbaImage other = RgbaImage::create_uninit(kSide, kSide / 2);
    EXPECT_NE(other.data.data(), first);
    EXPECT_EQ(frame_pool_stats().frames, 1u);

    RgbaImage again = RgbaImage::create_uninit(kSide, kSide);
    EXPECT_EQ(again.data.data(), first);
    EXPECT_EQ(frame_pool_stats().frames, 0u);
    EXPECT_EQ(frame_pool_stats().reused, reused + 1);
}

TEST_F(FramePoolTest, ZeroedAllocationFromARecycledFrameIsCleared) {
    const float* first = nullptr;
    {
        RgbaImage picture = RgbaImage::create_uninit(kSide, kSide);
        std::fill(picture.data.begin(), picture.data.end(), 0.75f);
        first = picture.data.data();
    }
    const RgbaImage zeroed = RgbaImage::create(kSide, kSide);
    EXPECT_EQ(zeroed.data.data(), first);
    EXPECT_TRUE(all_zero(zeroed));
}

TEST_F(FramePoolTest, SmallAndOversizedBlocksAreNotKept) {
    { const RgbaImage small = RgbaImage::create_uninit(256, 256); }  // 1 MiB
    EXPECT_EQ(frame_pool_stats().frames, 0u);
    void* huge = std::malloc(kFramePoolMaxBytes + 16);
    ASSERT_NE(huge, nullptr);
    EXPECT_FALSE(keep_pooled_frame(huge, kFramePoolMaxBytes + 16));
    std::free(huge);
    EXPECT_EQ(frame_pool_stats().frames, 0u);
}

// Kept frames lie outside the budget: a frame is kept only while the budget of the thread that
// frees it has room for it beside the frames kept already.
TEST_F(FramePoolTest, AFrameIsKeptOnlyWhileTheBudgetHasRoomForIt) {
    {
        auto budget = MemoryBudget::create(kFrameBytes + kFrameBytes / 2);
        MemoryBudgetOverride installed(budget);
        { const RgbaImage first = RgbaImage::create_uninit(kSide, kSide); }
        EXPECT_EQ(frame_pool_stats().frames, 1u);
        // Room for one frame, not for a second beside it.
        { const RgbaImage second = RgbaImage::create_uninit(kSide, kSide / 2 + 1); }
        EXPECT_EQ(frame_pool_stats().frames, 1u);
        // A reservation that leaves no room: nothing more is kept.
        release_frame_pool();
        auto scope = reserve_memory_scoped(kFrameBytes, "test");
        ASSERT_TRUE(scope);
        void* block = std::malloc(kFrameBytes);
        ASSERT_NE(block, nullptr);
        detail::raw_free(block, kFrameBytes);
        EXPECT_EQ(frame_pool_stats().frames, 0u);
    }
}

TEST_F(FramePoolTest, KeepsAtMostItsFramesAndBytesDroppingTheOldest) {
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < kFramePoolMaxFrames + 2; ++i) {
        blocks.push_back(std::malloc(kFrameBytes + i * 64));
        ASSERT_NE(blocks.back(), nullptr);
        ASSERT_TRUE(keep_pooled_frame(blocks.back(), kFrameBytes + i * 64));
    }
    EXPECT_EQ(frame_pool_stats().frames, kFramePoolMaxFrames);
    // The two oldest went back to the allocator; the newest are there.
    EXPECT_EQ(take_pooled_frame(kFrameBytes, false), nullptr);
    EXPECT_EQ(take_pooled_frame(kFrameBytes + 64, false), nullptr);
    void* newest = take_pooled_frame(kFrameBytes + (kFramePoolMaxFrames + 1) * 64, false);
    EXPECT_EQ(newest, blocks.back());
    std::free(newest);

    // Large frames are limited by bytes before count.
    release_frame_pool();
    const std::size_t large = kFramePoolMaxBytes / 2 - 1;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(keep_pooled_frame(std::malloc(large), large));
    EXPECT_EQ(frame_pool_stats().frames, 2u);
    EXPECT_LE(frame_pool_stats().bytes, kFramePoolMaxBytes);
}

TEST_F(FramePoolTest, PreparedFramesAreFaultedInAheadAndZeroed) {
    const std::uint64_t prepared = frame_pool_stats().prepared;
    prepare_frames(kFrameBytes, 2);
    wait_frame_pool_idle();
    EXPECT_EQ(frame_pool_stats().frames, 2u);
    EXPECT_EQ(frame_pool_stats().prepared, prepared + 2);

    const RgbaImage zeroed = RgbaImage::create(kSide, kSide);
    EXPECT_TRUE(all_zero(zeroed));
    EXPECT_EQ(frame_pool_stats().frames, 1u);

    // A request for more than fit is cut to what the pool may keep, and a new size replaces the
    // old request.
    prepare_frames(kFramePoolMaxBytes / 3, 10);
    wait_frame_pool_idle();
    EXPECT_LE(frame_pool_stats().bytes, kFramePoolMaxBytes);
    EXPECT_GE(frame_pool_stats().frames, 3u);
    // Sizes below the kept ones ask for nothing.
    prepare_frames(kPooledFrameMinBytes - 1, 2);
    wait_frame_pool_idle();
}

// Pages of [block, block + bytes) the kernel holds in memory.
std::size_t resident_pages(void* block, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(block) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(block) + bytes;
    std::vector<unsigned char> held((end - begin + page - 1) / page);
    if (::mincore(reinterpret_cast<void*>(begin), end - begin, held.data()) != 0) return 0;
    return static_cast<std::size_t>(
        std::ranges::count_if(held, [](unsigned char v) { return (v & 1) != 0; }));
}

// The "VmFlags" line of the mapping that holds `address` in /proc/self/smaps; empty when none.
std::string vm_flags_of(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t low = 0, high = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &low, &high) == 2 && line.find(' ') > 8 &&
            line.find('-') < line.find(' ')) {
            inside = low <= at && at < high;
        } else if (inside && line.starts_with("VmFlags:")) {
            return line;
        }
    }
    return {};
}

TEST(FaultInZeroed, EveryPageIsMappedAndTheBlockStaysZero) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Sizes that end inside a task's share and inside a page, and a block of one page.
    for (const std::size_t bytes : {(std::size_t{24} << 20) + 123, std::size_t{5} << 20, page}) {
        SCOPED_TRACE(bytes);
        void* block = std::calloc(bytes, 1);
        ASSERT_NE(block, nullptr);
        const std::size_t pages = (bytes + page - 1) / page;
        const std::size_t before = resident_pages(block, bytes);
        fault_in_zeroed(block, bytes);
        const std::size_t after = resident_pages(block, bytes);
        EXPECT_GE(after, pages) << "resident before: " << before;
        // Small pages: the block's whole pages are advised against huge ones.
        if (bytes > 2 * page) {
            EXPECT_NE(vm_flags_of(static_cast<unsigned char*>(block) + page).find(" nh"),
                      std::string::npos);
        }
        const auto* bytes_of = static_cast<const unsigned char*>(block);
        EXPECT_TRUE(
            std::all_of(bytes_of, bytes_of + bytes, [](unsigned char v) { return v == 0; }));
        std::free(block);
    }
    fault_in_zeroed(nullptr, 0);
}

// The advice alone: a fresh mapping's whole pages are marked against huge ones and none is mapped
// in; the pages a block shares with its neighbours keep theirs.
TEST(AdviseSmallPages, TheWholePagesAreMarkedAndNoneIsMappedIn) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t mapped = std::size_t{8} << 20;
    void* mapping =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    auto* first = static_cast<unsigned char*>(mapping);
    // A block from inside the first page to inside the last.
    advise_small_pages(first + 100, mapped - 200);
    EXPECT_EQ(resident_pages(mapping, mapped), 0u);
    EXPECT_NE(vm_flags_of(first + page).find(" nh"), std::string::npos);
    EXPECT_EQ(vm_flags_of(first).find(" nh"), std::string::npos);
    EXPECT_EQ(vm_flags_of(first + mapped - 1).find(" nh"), std::string::npos);
    advise_small_pages(nullptr, 0);
    ::munmap(mapping, mapped);
}

TEST(ReturnBlockPages, WholePagesGoBackAndTheSharedEdgesKeepTheirBytes) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // A block that starts and ends inside a page (the neighbours' bytes share those pages) and
    // spans several tasks' pieces; one inside a single page; and one given back from a pool task.
    struct Case {
        std::size_t offset, bytes;
        bool from_task;
    };
    for (const Case& c : {Case{123, (std::size_t{40} << 20) + 77, false}, Case{16, page / 2, false},
                          Case{page, std::size_t{9} << 20, true}}) {
        SCOPED_TRACE(c.bytes);
        const std::size_t span = c.offset + c.bytes + page;
        auto* mapping = static_cast<unsigned char*>(std::malloc(span));
        ASSERT_NE(mapping, nullptr);
        std::memset(mapping, 0x5a, span);
        unsigned char* block = mapping + c.offset;
        if (c.from_task)
            parallel_rows(2, [&](std::uint64_t t0, std::uint64_t) {
                if (t0 == 0) return_block_pages(block, c.bytes);
            });
        else
            return_block_pages(block, c.bytes);
        const auto first_whole = reinterpret_cast<std::uintptr_t>(block + page - 1) & ~(page - 1);
        const auto end_whole = reinterpret_cast<std::uintptr_t>(block + c.bytes) & ~(page - 1);
        std::size_t changed_outside = 0;
        std::size_t kept_inside = 0;
        for (std::size_t i = 0; i < span; ++i) {
            const auto at = reinterpret_cast<std::uintptr_t>(mapping + i);
            const bool given_back = at >= first_whole && at < end_whole;
            if (given_back && mapping[i] != 0) ++kept_inside;
            if (!given_back && mapping[i] != 0x5a) ++changed_outside;
        }
        EXPECT_EQ(changed_outside, 0u);
        EXPECT_EQ(kept_inside, 0u);
        std::free(mapping);
    }
    return_block_pages(nullptr, 0);
}

TEST(FreeBlock, LargeAndSmallBlocksFreeAndTheAllocatorGoesOn) {
    for (const std::size_t bytes : {kOwnMappingMinBytes + 4096 + 5, std::size_t{1} << 20}) {
        SCOPED_TRACE(bytes);
        for (int round = 0; round < 3; ++round) {
            auto* block = static_cast<unsigned char*>(std::malloc(bytes));
            ASSERT_NE(block, nullptr);
            std::memset(block, round + 1, bytes);
            free_block(block, bytes);
        }
    }
    free_block(nullptr, 0);
}

#if !defined(__SANITIZE_ADDRESS__)
// Minor page faults of a thread that takes three 4 MiB blocks, fills and frees them, 20 times
// over (after a first round that maps the heap).
long faults_of_band_rounds() {
    long faults = -1;
    std::thread worker([&faults] {
        constexpr std::size_t kBlock = std::size_t{4} << 20;
        const auto round = [] {
            void* blocks[3];
            for (void*& block : blocks) {
                block = std::malloc(kBlock);
                if (block != nullptr) std::memset(block, 1, kBlock);
            }
            for (void* block : blocks) std::free(block);
        };
        round();
        rusage start{}, end{};
        ::getrusage(RUSAGE_THREAD, &start);
        for (int k = 0; k < 20; ++k) round();
        ::getrusage(RUSAGE_THREAD, &end);
        faults = end.ru_minflt - start.ru_minflt;
    });
    worker.join();
    return faults;
}
#endif

TEST(KeepFreedHeapMemory, BlocksFreedAndTakenAgainStayMapped) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own policy";
#else
    ASSERT_TRUE(keep_freed_heap_memory());
    // With the allocator's defaults each round gives the heap's top back and faults its three
    // blocks in again: about 60,000 faults. Kept, the rounds fault in nothing new.
    EXPECT_LT(faults_of_band_rounds(), 3 * 1024);
#endif
}

// A kept frame and the heap's free top: both resident before, both given back after.
TEST(ReleaseRetainedMemory, KeptFramesAndTheHeapsFreeMemoryGoBack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own policy";
#else
    ASSERT_TRUE(keep_freed_heap_memory());
    release_frame_pool();
    // A frame of its own mapping (its pages go back on the pool) and a heap block below that size,
    // which the heap keeps once freed.
    constexpr std::size_t kFrame = std::size_t{64} << 20;
    constexpr std::size_t kHeapBlock = std::size_t{16} << 20;
    static_assert(kFrame >= kOwnMappingMinBytes && kHeapBlock < kOwnMappingMinBytes);
    void* frame = std::malloc(kFrame);
    ASSERT_NE(frame, nullptr);
    std::memset(frame, 1, kFrame);
    ASSERT_TRUE(keep_pooled_frame(frame, kFrame));
    void* block = std::malloc(kHeapBlock);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kHeapBlock);
    asm volatile("" : : "r"(block) : "memory");  // the stores are not to be left out
    std::free(block);
    const std::uint64_t before = base::status_bytes("RssAnon");
    release_retained_memory();
    const std::uint64_t after = base::status_bytes("RssAnon");
    EXPECT_EQ(frame_pool_stats().frames, 0u);
    EXPECT_EQ(frame_pool_stats().bytes, 0u);
    EXPECT_GE(before, after + kFrame + kHeapBlock * 3 / 4) << before << " -> " << after;
#endif
}

}  // namespace
}  // namespace tervix::engine
