// Ratings, flags and link groups when the catalog's disk is full: every update the program
// acknowledged is in the catalog after a restart, and every other one was refused with its reason
// and changed nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/fault_run.h"
#include "support/sqlite_file.h"
#include "tervix-ipc/client.h"
#include "trash_world.h"

namespace {

namespace ts = tervix::test_support;
using trash_faults::call;
using trash_faults::kPhotos;
using trash_faults::World;

// One update of a photograph: the command, its arguments and the row it leaves when written.
struct Update {
    std::string command;
    std::string args;
    std::string written;  // rating|flag|link_group
};

Update update_of(const std::string& id, int k) {
    const std::string quoted = "\"" + id + "\"";
    switch (k % 3) {
        case 0:
            return {"set_image_rating", fmt::format(R"({{"imageId":{},"stars":5}})", quoted),
                    "5|none|NULL"};
        case 1:
            return {"set_image_flag", fmt::format(R"({{"imageId":{},"flag":"pick"}})", quoted),
                    "3|pick|NULL"};
        default:
            return {"set_image_link_group",
                    fmt::format(R"({{"imageIds":[{}],"group":"burst"}})", quoted), "3|none|burst"};
    }
}

std::string row_of(const World& world, const std::string& id) {
    return ts::sqlite_query_text(world.catalog,
                                 "SELECT rating || '|' || flag || '|' || coalesce(link_group, "
                                 "'NULL') FROM images WHERE id = '" +
                                     id + "'");
}

TEST(RatingFaults, UpdatesOnAFullCatalogDiskAreWrittenOrRefusedNeverDropped) {
    if (auto why = ts::mount_namespace_unavailable()) GTEST_SKIP() << *why;
    World world;
    ASSERT_EQ(world.ids.size(), static_cast<std::size_t>(kPhotos));
    for (const std::string& id : world.ids) ASSERT_EQ(row_of(world, id), "3|none|NULL");

    ts::FaultPlan plan;
    plan.room = ts::FaultRoom::FullCatalogDisk;
    plan.folder = world.data;
    plan.tmpfs_bytes = 2 * 1024 * 1024;
    plan.free_bytes = 0;
    auto running = ts::start_under(plan, TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    std::vector<std::string> answers;
    for (int k = 0; k < kPhotos; ++k) {
        const Update u = update_of(world.ids[k], k);
        answers.push_back(call(*running.page, u.command, u.args));
    }
    ts::quit_program(running);

    // Whatever the disk allowed: acknowledged means written, anything else is a refusal that says
    // the disk is full.
    std::vector<int> refused;
    for (int k = 0; k < kPhotos; ++k) {
        const Update u = update_of(world.ids[k], k);
        if (answers[k] == "null") {
            EXPECT_EQ(row_of(world, world.ids[k]), u.written) << u.command;
        } else {
            // A full disk is said in words: which file, and what to do.
            EXPECT_EQ(answers[k], "ERR " + world.catalog.string() +
                                      " could not be written: its disk is full, so nothing was "
                                      "saved there. Free some space on that disk, then try again.")
                << u.command;
            EXPECT_EQ(row_of(world, world.ids[k]), "3|none|NULL") << u.command;
            refused.push_back(k);
        }
    }
    world.expect_sound();

    // With room on the disk again, the refused updates go through.
    running = ts::start_program(TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    for (int k : refused) {
        const Update u = update_of(world.ids[k], k);
        EXPECT_EQ(call(*running.page, u.command, u.args), "null") << u.command;
    }
    ts::quit_program(running);
    for (int k = 0; k < kPhotos; ++k)
        EXPECT_EQ(row_of(world, world.ids[k]), update_of(world.ids[k], k).written) << k;
}

}  // namespace
