// The member lists of stack and panorama documents and of the layer export, on real folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/lib/stacks/stack_lists.h"
#include "engine/memory.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

TEST(StackLists, MissingAndReadableMembers) {
    test_support::TempDir dir("tervix-stack-lists");
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // they are looked up. b.jpg is left out on purpose.
    for (const char* name : {"a.jpg", "c.jpg", "d.EXR", "e.tif"}) std::ofstream(dir / name) << "x";
    const std::vector<std::string> members = {"a.jpg", "b.jpg", "c.jpg", "d.EXR", "e.tif"};
    EXPECT_EQ(collect_missing_member_names(dir.path(), members),
              (std::vector<std::string>{"b.jpg"}));
    // Absent b.jpg stays in this list and existing d.EXR is dropped, so being on disk is not what
    // decides here. The upper-case extension is recognized as well.
    EXPECT_EQ(collect_readable_stack_members(dir.path(), members),
              (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "e.tif"}));
    // An absolute member stands for itself whatever the folder.
    const std::vector<std::string> absolute = {(dir / "a.jpg").string(), "a.jpg"};
    // Joining a folder with an absolute path yields the absolute path, so the first entry is found
    // even though /nowhere is not. The second is relative and is looked for in /nowhere.
    EXPECT_EQ(collect_missing_member_names("/nowhere", absolute),
              (std::vector<std::string>{"a.jpg"}));
    EXPECT_TRUE(collect_missing_member_names(dir.path(), {}).empty());
    EXPECT_TRUE(collect_readable_stack_members(dir.path(), {}).empty());
}

TEST(StackLists, FileNamesOfPaths) {
    // A trailing "/" or "." leaves the last normal component the name; a root, "." alone or a
    // ".." at the end gives none.
    const std::vector<std::string> paths = {"/photos/a.jpg", "/", "/photos/..", "b.tif",
                                            "/x/\xff.jpg", "/photos/c.jpg/", "/photos/d.jpg/.",
                                            ".", "./e.jpg"};
    // Nine paths give six names. Paths without a name are dropped and leave no gap, so positions
    // in the result do not match positions in the input. The byte 0xff is not valid UTF-8 and is
    // replaced by U+FFFD, which keeps the name usable as text.
    EXPECT_EQ(collect_file_names(paths),
              (std::vector<std::string>{"a.jpg", "b.tif", "\xef\xbf\xbd.jpg", "c.jpg", "d.jpg",
                                        "e.jpg"}));
    EXPECT_TRUE(collect_file_names({}).empty());
}

// A node is taken if it is enabled and its type matches to the letter: the plural "layers" and the
// capital T are both turned away. The taken nodes keep their order.
TEST(StackLists, EnabledExportLayerNodes) {
    std::vector<UiNode> nodes(5);
    nodes[0] = {"1", "tervix.export_layer", true, {}};
    nodes[1] = {"2", "tervix.export_layer", false, {}};
    nodes[2] = {"3", "tervix.export_layers", true, {}};
    nodes[3] = {"4", "Tervix.export_layer", true, {}};
    nodes[4] = {"5", "tervix.export_layer", true, {}};
    const auto taken = collect_enabled_export_layer_nodes(nodes);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0]->id, "1");
    EXPECT_EQ(taken[1]->id, "5");
}

// ---- member decode costs ----

TEST(StackMemberCosts, AnUnreadableMemberLeavesAGapAndNoPair) {
    test_support::TempDir dir("tervix-member-costs");
    const fs::path flower =
        fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg";
    fs::copy_file(flower, dir / "a.jpg");
    fs::copy_file(flower, dir / "c.jpg");
    const std::vector<std::string> members = {"a.jpg", "b.jpg", "c.jpg"};
    auto costs = probe_member_decode_costs(dir.path(), members);
    ASSERT_TRUE(costs) << costs.error().fmt();
    // One slot for each member, empty for the absent b.jpg, so an index still refers to the same
    // member.
    ASSERT_EQ(costs->size(), 3u);
    ASSERT_TRUE((*costs)[0] && (*costs)[2]);
    EXPECT_FALSE((*costs)[1]);
    const io::DecodeEstimate& a = *(*costs)[0];
    EXPECT_GT(a.width, 0u);
    // Sixteen bytes for each pixel: four channels of four-byte floats.
    EXPECT_EQ(a.image_bytes, a.width * a.height * 16);

    // Here the gap disappears: three slots give two pairs. The pairs are equal because a.jpg and
    // c.jpg are copies of one file.
    auto whole = collect_member_cost_pairs(*costs, false, 0);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, (std::vector<MemberCostPair>{{a.image_bytes, a.total_bytes},
                                                   {a.image_bytes, a.total_bytes}}));
    EXPECT_TRUE(probe_member_decode_costs(dir.path(), {}).value().empty());
    EXPECT_TRUE(collect_member_cost_pairs({}, true, 2000).value().empty());
}

TEST(StackMemberCosts, AFailingEstimateEndsTheWalk) {
    test_support::TempDir dir("tervix-member-costs-fail");
    const fs::path flower =
        fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg";
    for (const char* name : {"a.jpg", "b.jpg"}) fs::copy_file(flower, dir / name);
    // Reading a header needs a few bytes of the budget; one byte is not enough for any member.
    auto budget = engine::MemoryBudget::create(1);
    // Takes effect for as long as this object lives, so it must be in place before the probe.
    engine::MemoryBudgetOverride use(budget);
    auto costs = probe_member_decode_costs(dir.path(), std::vector<std::string>{"a.jpg", "b.jpg"});
    // Both files exist and can be read, so the failure is due to the budget. Unlike an unreadable
    // member, which leaves a gap, a memory refusal ends the whole call.
    ASSERT_FALSE(costs);
    EXPECT_NE(costs.error().fmt().find("memory"), std::string::npos) << costs.error().fmt();
}

TEST(StackMemberCosts, ReducedPairs) {
    struct Case {
        const char* name;
        io::DecodeEstimate estimate;
        std::uint64_t edge;
        std::optional<MemberCostPair> want;  // none: the TooLarge refusal
    };
    const std::uint64_t big = 6000ull * 4000 * 16;
    // A pair holds the bytes kept for the reduced picture and the peak while making it. The first
    // case keeps 2000 x 1334 x 16 = 42,688,000 bytes; its peak adds the full 384,000,000 and twice
    // the last field of the estimate, 2 x 1000. In the overflow case 10 bytes are left below the
    // 64-bit limit, so the sum is refused instead of wrapping.
    const Case cases[] = {
        // 4000 x 2000 / 6000 = 1333.33 rounds up to 1334.
        {"6000 x 4000 at 2000",
         {big, 0, 6000, 4000, 1000},
         2000,
         MemberCostPair{2000ull * 1334 * 16, big + 2000ull * 1334 * 16 + 2000}},
        // An edge past the longer side keeps the full size.
        {"edge past the size",
         {64ull * 32 * 16, 0, 64, 32, 10},
         4000,
         MemberCostPair{64ull * 32 * 16, 2 * 64ull * 32 * 16 + 20}},
        {"sum overflows", {~0ull - 10, 0, 100, 100, 1ull << 62}, 50, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty second slot checks that a gap yields no pair on the reduced path either.
        const std::optional<io::DecodeEstimate> costs[] = {c.estimate, std::nullopt};
        auto pairs = collect_member_cost_pairs(costs, true, c.edge);
        if (!c.want) {
            ASSERT_FALSE(pairs);
            EXPECT_EQ(pairs.error().kind, engine::MemoryError::Kind::TooLarge);
            continue;
        }
        ASSERT_TRUE(pairs) << pairs.error().message();
        EXPECT_EQ(*pairs, std::vector<MemberCostPair>{*c.want});
    }
}

TEST(StackMemberCosts, BytesHeldByDecodedMembers) {
    std::vector<engine::RgbaImage> members;
    members.push_back(engine::RgbaImage::create(3, 2));
    members.push_back(engine::RgbaImage::create(1, 1));
    EXPECT_EQ(sum_member_bytes(members, std::nullopt).value(), (6 + 1) * 16u);
    EXPECT_EQ(sum_member_bytes(members, 100).value(), (6 + 1) * 16u + 100);
    EXPECT_EQ(sum_member_bytes({}, std::nullopt).value(), 0u);
    constexpr std::uint64_t kTop = (1ull << 63) - 1;
    EXPECT_EQ(sum_member_bytes({}, kTop).value(), kTop);
    // The two images hold 7 pixels, 112 bytes. Added to kTop - 111 that is one byte past 2^63 - 1
    // and is refused; kTop - 112 lands exactly on the limit and passes.
    auto over = sum_member_bytes(members, kTop - 111);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), engine::MemoryError::too_large("working buffers"));
    EXPECT_TRUE(sum_member_bytes(members, kTop - 112));
}

TEST(StackMemberCosts, ThePlanKeepsEveryMemberAndTheLargestPeak) {
    struct Case {
        std::vector<MemberCostPair> pairs;
        std::optional<std::uint64_t> bytes;  // none: the TooLarge refusal
    };
    constexpr std::uint64_t kMax = ~0ull;
    // The plan adds up the first numbers, which stay held, and then the largest second number, as
    // the peaks do not overlap: 100 + 50 + 10 = 160, plus 900, is 1060. The limit is the full
    // 64-bit range, so kMax - 5 with 5 just fits and 6 is refused. In the last case the held bytes
    // overflow before a peak is added.
    const Case cases[] = {
        {{}, 0},
        {{{100, 700}}, 800},
        {{{100, 700}, {50, 900}, {10, 20}}, 160 + 900},
        {{{kMax - 5, 5}}, kMax},
        {{{kMax - 5, 6}}, std::nullopt},
        {{{kMax, 0}, {1, 0}}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto plan = member_decode_plan_bytes(c.pairs);
        if (!c.bytes) {
            ASSERT_FALSE(plan);
            EXPECT_EQ(plan.error().message(),
                      "Cannot allocate working buffers: the image dimensions exceed addressable "
                      "memory");
            continue;
        }
        ASSERT_TRUE(plan) << plan.error().message();
        EXPECT_EQ(*plan, *c.bytes);
    }
}

}  // namespace
}  // namespace tervix::app
