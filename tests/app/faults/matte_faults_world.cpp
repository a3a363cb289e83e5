// The matte fault tests' world (see matte_faults_world.h).
#include "faults/matte_faults_world.h"

#include <gtest/gtest.h>

#include "mock_store_e2e.h"
#include "support/fault_run.h"

namespace tervix::test_support::matte_faults {

// The checksums are taken before the program first starts, so a change made by any run, this one
// included, shows up later. If the start fails, id stays empty, which the test asserts against
// before it goes on.
World::World() {
    make_land_and_store(dir.path());
    sums = photo_sums({folder / "land.jpg"});
    auto running = start_program(TERVIX_EXE, home);
    if (!running.page) return;
    id = open_with_store(*running.page, store, folder)["land.jpg"];
    placed = place_preview_matte(dir.path(), folder / "land.jpg", id, store);
    preview_bytes = read_all(placed.preview);
    quit_program(running);
}

json World::args() const {
    return {{"graph", selection_graph()}, {"imageId", id}, {"nodeId", "sel"}};
}

void World::expect_sound(const std::string& rows) const {
    EXPECT_EQ(each_photo_once(sums, {folder}), "");
    EXPECT_EQ(catalog_integrity(catalog), "ok");
    // The same rows serve as the before and after states, so a matte run that altered the catalog
    // fails here.
    EXPECT_EQ(catalog_state_is(catalog, rows, rows), "before");
    EXPECT_EQ(read_all(placed.preview), preview_bytes) << "the preview matte changed";
    // A missing raster passes, as after a kill; one that exists must be whole.
    if (fs::exists(placed.raster)) {
        EXPECT_EQ(shell("vipsheader -f width '" + placed.raster.string() + "'"),
                  std::to_string(kLandWidth) + "\n");
        EXPECT_EQ(shell("vipsheader -f height '" + placed.raster.string() + "'"),
                  std::to_string(kLandHeight) + "\n");
        // Averaging has to decode the pixels, whereas a cut-off file could still have a header
        // with the right size.
        EXPECT_EQ(shell("vips avg '" + placed.raster.string() + "' >/dev/null && echo whole"),
                  "whole\n");
    }
}

void World::expect_recovered() const {
    auto running = start_program(TERVIX_EXE, home);
    // A failed start ends only this function; the caller's last expect_sound still runs.
    ASSERT_TRUE(running.page);
    const json done = ask_json(*running.page, "polish_matte_full", args());
    EXPECT_EQ(done["status"], "done") << done;
    quit_program(running);
    EXPECT_EQ(shell("vipsheader -f width '" + placed.raster.string() + "'"),
              std::to_string(kLandWidth) + "\n");
    // extension() gives the last suffix only, so a leftover named "a.png.tmp" yields ".tmp" and
    // fails.
    for (const auto& entry : fs::directory_iterator(store / "smartinputs")) {
        EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
    }
}

}  // namespace tervix::test_support::matte_faults
