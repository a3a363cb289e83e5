// What the full-resolution matte's end-to-end tests share: polish_matte_full's arguments and
// answers, the selection's mask as the preview shows it, the raster scaled by vips, and the
// fixture that starts the program on a copy of the mock store (full_matte_e2e_fixture.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/buffers.h"
#include "fullmatte/matte_world.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace tervix::test_support::full_matte_e2e {

using namespace matte_world;

// polish_matte_full's arguments: the selection "sel" of `graph` on the photograph `id`.
json on_sel(const json& graph, const std::string& id);

// An answer of polish_matte_full that did no work.
json without_work(const std::string& status, const std::string& message);

// The selection's mask as the preview shows it (raw encoding: the stored values).
engine::RgbaImage mask_view(ipc::PageClient& page, const std::string& id);

// The grey raster scaled to w x h by vips, as values 0..1, row-major.
std::vector<float> scaled_raster(const fs::path& raster, const fs::path& work, std::uint64_t w,
                                 std::uint64_t h);

class FullMatteEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // A program on a copy of the mock store without the named models; the photograph's id, and
    // the preview matte placed where tervix-dev says the selection's matte lies.
    RunningProgram start(const std::string& name, const std::vector<std::string>& removed);

    json args() const { return on_sel(selection_graph(), id_); }
    fs::path raster_path() const { return placed_.raster; }

    static inline TempDir* dir_ = nullptr;
    TempDir work_{"full-matte-e2e-run"};
    fs::path store_;
    std::string id_;
    PlacedMatte placed_;
    std::vector<json> progress_;
};

}  // namespace tervix::test_support::full_matte_e2e
