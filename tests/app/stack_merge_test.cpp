// The budgeted stack merge on real stack documents and real member files: the modes (any unknown
// mode text merging as hdr), frames left out and named, no readable frame, the same picture on one
// thread and on eight, median passes within a small budget, files changed or gone between passes,
// a cancel after the last batch, a frame's lack of memory, a refused reservation, and the plan's
// batch and band sizes. The members are small text files "W H SEED" that the test's decoder turns
// into frames, so a test can rewrite a member between passes.
#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/lib/readers/stack_manifest.h"
#include "app/lib/stacks/stack_merge.h"
#include "engine/memory.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

void write_member(const fs::path& path, std::uint64_t width, std::uint64_t height,
                  std::uint32_t seed) {
    std::ofstream(path) << width << ' ' << height << ' ' << seed << '\n';
}

// A frame of the member's size: a flat level of seed / 100 with, for seeds above 1000, a
// deterministic pattern, so medians and maxima differ from pixel to pixel.
std::expected<engine::RgbaImage, std::string> decode_member(const fs::path& path) {
    std::ifstream in(path);
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint32_t seed = 0;
    if (!(in >> width >> height >> seed)) return std::unexpected("cannot read " + path.string());
    if (seed == 999) {
        return std::unexpected(engine::MemoryError::not_enough("a frame", 1 << 30, 0).message());
    }
    if (seed == 998) throw engine::MemoryError::not_enough("a thrown frame", 1 << 30, 0);
    engine::RgbaImage image = engine::RgbaImage::filled(width, height, {0, 0, 0, 1});
    // "W H SEED DX DY": one smooth scene seen through a window moved by (DX, DY), for alignment.
    std::int64_t dx = 0;
    std::int64_t dy = 0;
    if (in >> dx >> dy) {
        for (std::uint64_t y = 0; y < height; ++y) {
            for (std::uint64_t x = 0; x < width; ++x) {
                const double u = static_cast<double>(static_cast<std::int64_t>(x) + dx);
                const double v = static_cast<double>(static_cast<std::int64_t>(y) + dy);
                const auto level = static_cast<float>(
                    0.5 + 0.2 * std::sin(u * 0.21 + seed) * std::cos(v * 0.17) +
                    0.2 * std::sin((u + 2.0 * v) * 0.07));
                image.set_pixel(x, y, {level, level, level, 1.0f});
            }
        }
        return image;
    }
    std::uint32_t state = seed;
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            float level = static_cast<float>(seed % 100) / 100.0f;
            if (seed > 1000) {
                state = state * 1664525u + 1013904223u;
                level = static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
            }
            image.set_pixel(x, y, {level, level / 2, level / 4, 1.0f});
        }
    }
    return image;
}

struct Stack {
    test_support::TempDir dir{"tervix-stack-merge"};
    fs::path document = dir / "s.stack";
    std::mutex decoded_lock;  // the decoder runs on the pool's threads
    std::vector<std::string> decoded;

    void write(const std::string& mode, const std::vector<std::string>& members,
               bool align = false) {
        ASSERT_TRUE(write_stack_manifest(document, StackManifest{1, mode, align, members}));
    }
    FrameDecode decoder() {
        return [this](const fs::path& path) {
            {
                std::lock_guard lock(decoded_lock);
                decoded.push_back(path.filename().string());
            }
            return decode_member(path);
        };
    }
};

struct Outcome {
    std::expected<engine::RgbaImage, std::string> picture;
    std::vector<std::string> notices;
    std::vector<StackMergeReport> reports;
};

Outcome run(Stack& stack, StackMergeCallbacks callbacks = {}) {
    Outcome outcome;
    auto progress = callbacks.progress;
    callbacks.progress = [&](const StackMergeReport& report) {
        outcome.reports.push_back(report);
        if (progress) progress(report);
    };
    outcome.picture = merge_stack(
        stack.document, stack.decoder(),
        [&](std::string_view text) { outcome.notices.emplace_back(text); }, false, 0, callbacks);
    return outcome;
}

bool same_pixels(const engine::RgbaImage& a, const engine::RgbaImage& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (std::uint64_t y = 0; y < a.height; ++y)
        for (std::uint64_t x = 0; x < a.width; ++x)
            for (int c = 0; c < 4; ++c)
                if (a.pixel(x, y)[c] != b.pixel(x, y)[c]) return false;
    return true;
}

TEST(StackMergeModes, EachModeOverItsFrames) {
    Stack stack;
    write_member(stack.dir / "a", 8, 6, 20);
    write_member(stack.dir / "b", 8, 6, 40);
    write_member(stack.dir / "c", 8, 6, 90);
    const struct {
        const char* mode;
        float red;
    } cases[] = {{"mean", 0.5f}, {"median", 0.4f}, {"max", 0.9f}, {"min", 0.2f}};
    for (const auto& c : cases) {
        stack.write(c.mode, {"a", "b", "c"});
        const Outcome out = run(stack);
        ASSERT_TRUE(out.picture.has_value()) << c.mode << ": " << out.picture.error();
        EXPECT_EQ(out.picture->width, 8u);
        EXPECT_NEAR(out.picture->pixel(3, 2)[0], c.red, 1e-5) << c.mode;
        EXPECT_NEAR(out.picture->pixel(3, 2)[3], 1.0f, 1e-6);
        EXPECT_EQ(out.reports.back().done, out.reports.back().total) << c.mode;
        EXPECT_EQ(out.reports.back().missing, 0u);
        EXPECT_TRUE(out.notices.empty());
    }
}

TEST(StackMergeModes, OnlyTheExactModeNamesSelectTheOtherModes) {
    Stack stack;
    write_member(stack.dir / "a", 8, 6, 10);
    write_member(stack.dir / "b", 8, 6, 20);
    write_member(stack.dir / "c", 8, 6, 40);
    stack.write("hdr", {"a", "b", "c"});
    const Outcome hdr = run(stack);
    ASSERT_TRUE(hdr.picture.has_value()) << hdr.picture.error();
    for (const char* mode : {"HDR", "average", "", "Mean"}) {
        stack.write(mode, {"a", "b", "c"});
        const Outcome other = run(stack);
        ASSERT_TRUE(other.picture.has_value()) << mode << ": " << other.picture.error();
        EXPECT_TRUE(same_pixels(*other.picture, *hdr.picture)) << mode;
    }
    EXPECT_EQ(stack_merge_mode("median"), engine::StackMode::Median);
    EXPECT_EQ(stack_merge_mode("min"), engine::StackMode::Min);
}

TEST(StackMergeLeftOut, OtherSizesAndUnreadableFramesAreNamed) {
    Stack stack;
    write_member(stack.dir / "a.txt", 8, 6, 20);
    write_member(stack.dir / "small.txt", 4, 3, 50);
    write_member(stack.dir / "b.txt", 8, 6, 40);
    std::ofstream(stack.dir / "broken.txt") << "not a frame\n";
    stack.write("mean", {"gone.txt", "a.txt", "small.txt", "b.txt", "broken.txt"});
    const Outcome out = run(stack);
    ASSERT_TRUE(out.picture.has_value()) << out.picture.error();
    EXPECT_NEAR(out.picture->pixel(0, 0)[0], 0.3f, 1e-5);
    ASSERT_EQ(out.notices.size(), 1u);
    EXPECT_EQ(out.notices[0],
              "Stack " + stack.document.string() +
                  " merged 2 of 5 frames; left out (unreadable, a different size, or would not "
                  "align): gone.txt, small.txt, broken.txt");
    EXPECT_EQ(out.reports.back().missing, 3u);
    EXPECT_EQ(out.reports.back().done, 5u);
}

// Frames given as files, as the developer tool hands them: each left-out frame with its reason,
// each merged one with its place in the list and its offset.
TEST(StackMergeLeftOut, FramesGivenAsFilesTellWhyEachWasLeftOut) {
    Stack stack;
    write_member(stack.dir / "a.txt", 8, 6, 20);
    write_member(stack.dir / "small.txt", 4, 3, 50);
    write_member(stack.dir / "b.txt", 8, 6, 40);
    StackFrames frames;
    frames.document = stack.dir / "out.tif";
    for (const char* name : {"a.txt", "gone.txt", "small.txt", "b.txt"}) {
        frames.names.emplace_back(name);
        frames.paths.push_back(stack.dir / name);
    }
    frames.mode = engine::StackMode::Mean;
    frames.align = false;
    std::vector<std::string> notices;
    auto merged = merge_stack_frames(frames, stack.decoder(),
                                     [&](std::string_view text) { notices.emplace_back(text); },
                                     false, 0, {});
    ASSERT_TRUE(merged.has_value()) << merged.error();
    EXPECT_NEAR(merged->picture.pixel(0, 0)[0], 0.3f, 1e-5);
    ASSERT_EQ(merged->kept.size(), 2u);
    EXPECT_EQ(merged->kept[0].frame, 0u);
    EXPECT_EQ(merged->kept[1].frame, 3u);
    EXPECT_EQ(merged->kept[1].offset.dx, 0);
    EXPECT_FALSE(merged->kept[1].exposure.has_value()) << "only hdr weighs by exposure";
    ASSERT_EQ(merged->left_out.size(), 2u);
    EXPECT_EQ(merged->left_out[0].frame, 1u);
    EXPECT_EQ(merged->left_out[0].reason, "cannot read " + (stack.dir / "gone.txt").string());
    EXPECT_EQ(merged->left_out[1].frame, 2u);
    EXPECT_EQ(merged->left_out[1].reason, "4 by 3 differs from the first frame's 8 by 6");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("merged 2 of 4 frames"), std::string::npos) << notices[0];
    // Names and files that do not pair up are refused before anything is read.
    frames.names.pop_back();
    stack.decoded.clear();
    EXPECT_EQ(merge_stack_frames(frames, stack.decoder(), {}, false, 0, {}).error(),
              "a stack's frame names and paths differ in number");
    EXPECT_TRUE(stack.decoded.empty());
}

TEST(StackMergeLeftOut, NoReadableFrame) {
    Stack stack;
    stack.write("median", {});
    EXPECT_EQ(run(stack).picture.error(), "stack has no readable frames (missing: )");
    stack.write("median", {"x.jpg", "y.jpg"});
    EXPECT_EQ(run(stack).picture.error(), "stack has no readable frames (missing: x.jpg, y.jpg)");
    // Members name files of the document's folder only.
    stack.write("mean", {"../x.jpg"});
    EXPECT_EQ(run(stack).picture.error(), "../x.jpg is not a file name in the document's folder");
    // The manifest's own failures come back unchanged.
    std::ofstream(stack.document) << "version: 1\n";
    const std::string manifest_error = run(stack).picture.error();
    EXPECT_TRUE(manifest_error.starts_with("bad stack manifest: ")) << manifest_error;
}

TEST(StackMergeThreads, OneAndEightThreadsGiveTheSamePicture) {
    for (const char* mode : {"median", "mean", "max", "hdr"}) {
        Stack stack;
        std::vector<std::string> members;
        for (std::uint32_t i = 0; i < 7; ++i) {
            members.push_back("f" + std::to_string(i));
            write_member(stack.dir / members.back(), 48, 40, 2000 + i * 17);
        }
        write_member(stack.dir / "odd", 20, 20, 2100);
        members.insert(members.begin() + 3, "odd");
        stack.write(mode, members, true);
        std::vector<Outcome> outs;
        for (int threads : {1, 8}) {
            tbb::task_arena arena(threads);
            arena.execute([&] { outs.push_back(run(stack)); });
        }
        ASSERT_TRUE(outs[0].picture.has_value()) << outs[0].picture.error();
        ASSERT_TRUE(outs[1].picture.has_value()) << outs[1].picture.error();
        EXPECT_TRUE(same_pixels(*outs[0].picture, *outs[1].picture)) << mode;
        EXPECT_EQ(outs[0].notices, outs[1].notices) << mode;
        ASSERT_EQ(outs[1].notices.size(), 1u);
        EXPECT_TRUE(
            outs[1].notices[0].ends_with("merged 7 of 8 frames; left out (unreadable, a "
                                         "different size, or would not align): odd"));
    }
}

// The first batch is decoded together; frames after the one that starts the merge are still
// aligned against it, so one thread and eight give the same picture, and both differ from the
// same frames merged unaligned.
TEST(StackMergeThreads, FramesOfTheFirstBatchAreAlignedAgainstTheFirstTaken) {
    Stack stack;
    const std::vector<std::pair<int, int>> shifts = {{0, 0}, {3, 1}, {-2, 2}, {1, -3}, {2, 2}};
    std::vector<std::string> members = {"unreadable"};
    for (std::size_t i = 0; i < shifts.size(); ++i) {
        members.push_back("m" + std::to_string(i));
        std::ofstream(stack.dir / members.back())
            << "64 48 7 " << shifts[i].first << ' ' << shifts[i].second << '\n';
    }
    std::vector<Outcome> outs;
    for (bool align : {true, false}) {
        stack.write("mean", members, align);
        for (int threads : {1, 8}) {
            tbb::task_arena arena(threads);
            arena.execute([&] { outs.push_back(run(stack)); });
        }
    }
    for (const Outcome& out : outs) ASSERT_TRUE(out.picture.has_value()) << out.picture.error();
    EXPECT_TRUE(same_pixels(*outs[0].picture, *outs[1].picture));
    EXPECT_TRUE(same_pixels(*outs[2].picture, *outs[3].picture));
    EXPECT_FALSE(same_pixels(*outs[0].picture, *outs[2].picture));
    // Aligned, the mean of the shifted views is the first view itself where all frames overlap.
    const engine::RgbaImage first = *decode_member(stack.dir / "m0");
    for (std::uint64_t y = 8; y < 40; y += 5)
        for (std::uint64_t x = 8; x < 56; x += 7)
            EXPECT_NEAR(outs[1].picture->pixel(x, y)[0], first.pixel(x, y)[0], 1e-5)
                << x << ',' << y;
    EXPECT_EQ(outs[1].notices, outs[0].notices);
}

// A private budget small enough that the median's band holds a few rows only.
struct SmallBudget {
    explicit SmallBudget(std::uint64_t bytes)
        : budget(engine::MemoryBudget::create(bytes)), use(budget) {}
    std::shared_ptr<engine::MemoryBudget> budget;
    engine::MemoryBudgetOverride use;
};

TEST(StackMergePasses, MedianBandsWithinASmallBudgetGiveTheWholePicture) {
    Stack stack;
    std::vector<std::string> members;
    for (std::uint32_t i = 0; i < 7; ++i) {
        members.push_back("f" + std::to_string(i));
        write_member(stack.dir / members.back(), 64, 64, 3000 + i * 31);
    }
    stack.write("median", members);
    const Outcome whole = run(stack);
    ASSERT_TRUE(whole.picture.has_value()) << whole.picture.error();
    EXPECT_EQ(whole.reports.back().passes, 1u);

    // One frame costs 48 bytes a pixel, the reservation about 6 frames plus the band: a budget
    // of 9 frames leaves a band of a third of the rows or less.
    const std::uint64_t frame = 64 * 64 * 16;
    Outcome banded;
    {
        SmallBudget small(9 * frame);
        stack.decoded.clear();
        banded = run(stack);
    }
    ASSERT_TRUE(banded.picture.has_value()) << banded.picture.error();
    EXPECT_TRUE(same_pixels(*banded.picture, *whole.picture));
    const std::uint64_t passes = banded.reports.back().passes;
    EXPECT_GE(passes, 3u);
    EXPECT_EQ(banded.reports.back().total, 7 * passes);
    EXPECT_EQ(banded.reports.back().done, 7 * passes);
    EXPECT_EQ(banded.reports.back().pass, passes - 1);
    // One probe decode for the cost (text members have no header), then every frame per pass.
    EXPECT_EQ(stack.decoded.size(), 1 + 7 * passes);
}

TEST(StackMergePasses, AFileChangedOrGoneBetweenPassesFailsTheMerge) {
    const std::uint64_t frame = 64 * 64 * 16;
    for (const bool replace : {true, false}) {
        Stack stack;
        std::vector<std::string> members;
        for (std::uint32_t i = 0; i < 5; ++i) {
            members.push_back("f" + std::to_string(i));
            write_member(stack.dir / members.back(), 64, 64, 3000 + i);
        }
        stack.write("median", members);
        const fs::path changed = stack.dir / "f2";
        StackMergeCallbacks callbacks;
        callbacks.progress = [&](const StackMergeReport& report) {
            if (report.pass == 0 && report.done == 5) {
                if (replace) {
                    write_member(changed, 32, 64, 3002);
                } else {
                    fs::remove(changed);
                }
            }
        };
        Outcome out;
        {
            SmallBudget small(9 * frame);
            out = run(stack, callbacks);
        }
        ASSERT_FALSE(out.picture.has_value());
        if (replace) {
            EXPECT_EQ(out.picture.error(),
                      "Stack member dimensions changed on pass 2: " + changed.string());
        } else {
            EXPECT_EQ(out.picture.error(), "Stack member failed on pass 2: " + changed.string() +
                                               ": cannot read " + changed.string());
        }
        EXPECT_TRUE(out.notices.empty());
    }
}

TEST(StackMergeStops, ACancelAfterTheLastBatchStillFails) {
    Stack stack;
    write_member(stack.dir / "a", 8, 6, 20);
    write_member(stack.dir / "b", 4, 6, 40);
    write_member(stack.dir / "c", 8, 6, 60);
    stack.write("mean", {"a", "b", "c"});
    bool finished = false;
    StackMergeCallbacks callbacks;
    callbacks.progress = [&](const StackMergeReport& report) {
        finished = report.done == report.total;
    };
    callbacks.before_frame = [&]() -> std::expected<void, std::string> {
        if (finished) return std::unexpected("Stack merge set aside: canceled");
        return {};
    };
    const Outcome out = run(stack, callbacks);
    ASSERT_FALSE(out.picture.has_value());
    EXPECT_EQ(out.picture.error(), "Stack merge set aside: canceled");
    EXPECT_TRUE(out.notices.empty());

    // A stop before the first batch decodes nothing beyond the cost probe.
    stack.decoded.clear();
    int asked = 0;
    callbacks.progress = {};
    callbacks.before_frame = [&]() -> std::expected<void, std::string> {
        if (++asked == 2) return std::unexpected("stopped");
        return {};
    };
    EXPECT_EQ(run(stack, callbacks).picture.error(), "stopped");
    EXPECT_EQ(stack.decoded, (std::vector<std::string>{"a"}));
}

TEST(StackMergeMemory, AFrameShortOfMemoryEndsTheMergeWithTheMemoryText) {
    Stack stack;
    write_member(stack.dir / "a", 8, 6, 20);
    write_member(stack.dir / "b", 8, 6, 999);
    write_member(stack.dir / "c", 8, 6, 60);
    stack.write("mean", {"a", "b", "c"});
    const Outcome out = run(stack);
    ASSERT_FALSE(out.picture.has_value());
    EXPECT_TRUE(engine::is_out_of_memory_text(out.picture.error())) << out.picture.error();
    EXPECT_TRUE(out.notices.empty());
    // A refusal thrown inside a worker ends the merge the same way, on every thread count, and
    // the calling thread's memory context is its own again.
    write_member(stack.dir / "b", 8, 6, 998);
    for (int threads : {1, 4}) {
        tbb::task_arena arena(threads);
        Outcome thrown;
        arena.execute([&] { thrown = run(stack); });
        ASSERT_FALSE(thrown.picture.has_value());
        EXPECT_NE(thrown.picture.error().find("a thrown frame"), std::string::npos)
            << thrown.picture.error();
    }
    EXPECT_EQ(engine::memory_scope_depth(), 0u);
    EXPECT_FALSE(engine::memory_fixed_limit().has_value());

    // Frames too large for the budget: the reservation's refusal names the document.
    write_member(stack.dir / "b", 8, 6, 40);
    SmallBudget tiny(4096);
    const Outcome refused = run(stack);
    ASSERT_FALSE(refused.picture.has_value());
    EXPECT_TRUE(refused.picture.error().starts_with("Not enough memory"))
        << refused.picture.error();
    EXPECT_TRUE(refused.picture.error().find("stack merge and one batch of frames") !=
                std::string::npos);
    EXPECT_TRUE(refused.picture.error().ends_with(": " + stack.document.string()));
}

TEST(StackMergePlan, BatchAndBandFollowTheFreeBytes) {
    StackPlanInput in;
    in.cost = StackDecodeCost{1000 * 16, 1000 * 32 + 500, 40, 25, 500};
    in.mode = engine::StackMode::Mean;
    in.align = false;
    in.members = 10;
    in.threads = 4;
    const std::uint64_t frame = 1000 * 48 + 500;
    const struct {
        std::uint64_t free;
        std::uint64_t batch;
    } cases[] = {{0, 1}, {frame, 1}, {2 * frame, 1}, {4 * frame, 2}, {100 * frame, 4}};
    for (const auto& c : cases) {
        in.free_bytes = c.free;
        auto plan = plan_stack_merge(in);
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(plan->frame_cost, frame);
        EXPECT_EQ(plan->batch, c.batch) << c.free;
        EXPECT_EQ(plan->band_budget, std::max<std::uint64_t>(c.free / 4, 1));
    }
    // Alignment holds two merged frames more per frame; no cost leaves one byte a frame.
    in.align = true;
    EXPECT_EQ(plan_stack_merge(in)->frame_cost, frame + 2 * 16000);
    in.cost.reset();
    in.free_bytes = 100;
    EXPECT_EQ(plan_stack_merge(in)->frame_cost, 1u);
    EXPECT_EQ(plan_stack_merge(in)->batch, 4u);
    EXPECT_EQ(plan_stack_merge(in)->total, 4u);
    // Sums that wrap are refused as working buffers.
    in.cost = StackDecodeCost{~std::uint64_t{0} / 2, ~std::uint64_t{0} / 2, 1, 1, 0};
    EXPECT_EQ(plan_stack_merge(in).error(), engine::MemoryError::too_large("working buffers"));
}

}  // namespace
}  // namespace tervix::app
