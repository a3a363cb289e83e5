// Which temporary depth file the depth-map export writes next, on states and on real files.
#include "app/lib/export/export_depth_slots.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tervix::app::export_depth_slots_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks which of four slot files the next depth map goes to, first on made-up states and then on
// files with set write times. A slot that is missing, or whose time cannot be read, is taken
// before one with a known time, and the lowest such slot wins. Otherwise the oldest write time
// decides, with the lower slot on a tie: hours 10, 9, 9, 11 give slot 1. The last test is separate
// and covers which parameters are kept for the depth cache.
TEST(ExportDepthSlots, AFreeSlotFirstThenTheLeastRecentlyWritten) {
    const fs::file_time_type base{};
    auto at = [&](std::chrono::hours h) { return DepthSlotState{true, base + h}; };
    const DepthSlotState missing{false, std::nullopt};
    const DepthSlotState unreadable{true, std::nullopt};
    struct Case {
        const char* what;
        std::array<DepthSlotState, kExportDepthSlots> slots;
        std::size_t chosen;
    };
    const Case cases[] = {
        {"all free", {missing, missing, missing, missing}, 0},
        {"the lowest free slot, whatever the times", {at(1h), at(2h), missing, missing}, 2},
        {"a free last slot", {at(9h), at(1h), at(3h), missing}, 3},
        {"10:00, 09:00, 09:00, 11:00: the lower of the two oldest",
         {at(10h), at(9h), at(9h), at(11h)},
         1},
        {"all equal: slot 0", {at(5h), at(5h), at(5h), at(5h)}, 0},
        {"the oldest last", {at(4h), at(3h), at(2h), at(1h)}, 3},
        {"an unreadable slot beats every time", {at(1h), at(9h), unreadable, at(0h)}, 2},
        {"the first unreadable slot is kept", {at(3h), unreadable, unreadable, at(0h)}, 1},
        {"an unreadable slot 0 is kept", {unreadable, at(0h), at(0h), at(0h)}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_depth_slot(c.slots), c.chosen) << c.what;
}

TEST(ExportDepthSlots, OnRealFilesTheNamesAndTheirTimesDecide) {
    test_support::TempDir dir{"tervix-depth-slots"};
    const fs::path folder = dir.path() / "smartmasks";
    EXPECT_EQ(export_depth_slot_path(folder, 2), folder / "exportdepth-2.f32");
    EXPECT_EQ(choose_export_depth_slot(folder), 0u) << "a folder not made yet";
    fs::create_directories(folder);
    const auto now = fs::file_time_type::clock::now();
    const std::chrono::hours written[] = {10h, 9h, 9h, 11h};
    for (std::size_t slot = 0; slot < kExportDepthSlots; ++slot) {
        // Only slot 0 exists at this point, so the lowest free slot is 1.
        if (slot == 1) {
            EXPECT_EQ(choose_export_depth_slot(folder), 1u);
        }
        std::ofstream(export_depth_slot_path(folder, slot)) << "depth";
        // Hour 10 becomes 14 hours ago and hour 9 becomes 15 hours ago. The times are set by hand
        // because files written in quick succession could not be told apart reliably.
        fs::last_write_time(export_depth_slot_path(folder, slot), now - 24h + written[slot]);
    }
    EXPECT_EQ(choose_export_depth_slot(folder), 1u);
    // The partial file must not count as slot 1. With slot 2 removed, the free slot wins over slot
    // 1, although that one holds the oldest time.
    std::ofstream(folder / "exportdepth-1.f32.partial") << "x";
    fs::remove(export_depth_slot_path(folder, 2));
    EXPECT_EQ(choose_export_depth_slot(folder), 2u);
}

TEST(ExportDepth, CacheParamsAreTheRegionSizeAndSmoothingOnly) {
    using graph::ParamValue;
    // "roi_hh" is there to show that names are matched whole and not by their beginning. The
    // position roi_x and roi_y is dropped, so moving a region without resizing it leaves the kept
    // parameters the same.
    const graph::ParamMap params = {
        {"roi_x", ParamValue::Number(0.1)},   {"roi_y", ParamValue::Number(0.2)},
        {"roi_w", ParamValue::Number(0.5)},   {"roi_h", ParamValue::Number(0.5)},
        {"smoothing", ParamValue::Number(3)}, {"roi_hh", ParamValue::Number(9)},
        {"model", ParamValue::Text("depth")}};
    const graph::ParamMap kept = depth_cache_params(params);
    std::vector<std::string> keys;
    for (const auto& [key, value] : kept) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"roi_h", "roi_w", "smoothing"}));
    EXPECT_EQ(kept.at("smoothing"), ParamValue::Number(3));
    EXPECT_EQ(kept.at("roi_w"), ParamValue::Number(0.5));
    EXPECT_TRUE(depth_cache_params({}).empty());
}

}  // namespace
}  // namespace tervix::app::export_depth_slots_test
