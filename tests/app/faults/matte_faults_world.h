// The world of the full-resolution matte's fault tests: the photograph listed once by the
// program with the mock store as its model folder, the selection's preview matte placed, and the
// checks every fault run ends with. Compiled once, in matte_faults_world.cpp.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "fullmatte/matte_world.h"
#include "support/temp_dir.h"

namespace tervix::test_support::matte_faults {

namespace fs = std::filesystem;
using namespace matte_world;

// The photograph listed once by the program with the mock store as its model folder, and the
// selection's preview matte placed; the program ended.
struct World {
    TempDir dir{"matte-faults"};
    fs::path home = dir / "home";
    fs::path folder = dir / "F";
    fs::path store = dir / "store";
    fs::path catalog = home / "data" / "com.zorvane.tervix" / "catalog.sqlite";
    std::map<fs::path, std::string> sums;
    std::string id;
    PlacedMatte placed;
    std::string preview_bytes;

    World();

    // polish_matte_full's arguments for the selection.
    json args() const;

    // The checks every fault run ends with.
    void expect_sound(const std::string& rows) const;

    // A plain run makes the raster; nothing but finished files stays in "smartinputs".
    void expect_recovered() const;
};

}  // namespace tervix::test_support::matte_faults
