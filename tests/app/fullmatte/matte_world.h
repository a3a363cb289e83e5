// What the full-resolution matte's program tests share: the 2400 x 1600 landscape beside a mock
// model store, a graph whose selection is a marquee with a preview matte, that preview matte
// written where tervix-dev names it, and the raster's name. Compiled once, in matte_world.cpp
// (tervix::test_matte_world).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/nlohmann.h"

namespace tervix::test_support::matte_world {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The landscape's size: the smallest that keeps the full-resolution matte larger than the 2048 x
// 1365 preview matte and its refinement several tiles wide, so that a second request can come
// while the first computes.
inline constexpr std::uint64_t kLandWidth = 2400;
inline constexpr std::uint64_t kLandHeight = 1600;

inline constexpr const char* kRegions =
    R"([{"kind":"marquee","x0":0.25,"y0":0.25,"x1":0.75,"y1":0.75}])";

std::string read_all(const fs::path& path);

// The selection's parameters: the marquee, a smart matte, no contrast.
json marquee_selection();

// Photograph -> selection "sel" with those parameters; photograph -> output.
json selection_graph(json params = marquee_selection());

// <dir>/F/land.jpg (the suite's 600 x 450 landscape stretched to kLandWidth x kLandHeight) and the
// mock store <dir>/store.
void make_land_and_store(const fs::path& dir);

// The preview matte at w x h: the marquee, and beyond its right edge a soft disc of 0.6 that the
// regions do not hold.
void write_preview_matte(const fs::path& file, std::uint64_t w, std::uint64_t h);

struct PlacedMatte {
    std::string key;   // the selection's matte id, 16 hex digits
    fs::path preview;  // where its preview matte lies
    fs::path raster;   // where its full-resolution raster goes
};

// The selection's matte id for the photograph (tervix-dev smart key), its 2048 x 1365 preview
// matte written in the store, and its raster's place (tervix-dev fullmatte name).
PlacedMatte place_preview_matte(const fs::path& work, const fs::path& photo, const std::string& id,
                                const fs::path& store);

}  // namespace tervix::test_support::matte_world
