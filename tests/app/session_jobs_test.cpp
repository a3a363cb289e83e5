// The small session-side jobs: the subject matte model by key and installed models, the node
// parameters read without the region keys, and the readiness of a full-resolution noise
// reduction on a real vision folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "app/lib/graph/ui_graph_read.h"
#include "app/lib/session_jobs.h"
#include "app/lib/vision/denoise_map.h"
#include "base/json_write.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_fixture;

TEST(SubjectMatteModel, ByKeyAndInstalledModels) {
    const std::set<std::string> both = {"birefnet_lite", "birefnet_dynamic"};
    const std::set<std::string> dynamic = {"birefnet_dynamic"};
    const std::set<std::string> lite = {"birefnet_lite"};
    const std::set<std::string> none;
    const struct {
        const char* key;
        const std::set<std::string>* installed;
        const char* model;  // nullptr: none
    } cases[] = {
        {"birefnet_lite+vitmatte", &both, "birefnet_lite"},
        {"birefnet_lite", &dynamic, "birefnet_dynamic"},
        {"birefnet_lite", &lite, "birefnet_lite"},
        {"birefnet_dynamic", &both, "birefnet_dynamic"},
        {"birefnet_dynamic+vitmatte", &lite, "birefnet_lite"},
        {"sam2_1_hiera_tiny", &both, nullptr},
        {"mobile_sam+vitmatte", &both, nullptr},
        {"", &both, "birefnet_dynamic"},
        {"+vitmatte", &lite, "birefnet_lite"},
        {"vitmatte", &both, "birefnet_dynamic"},
        {"Birefnet_lite", &lite, "birefnet_lite"},
        {"birefnet_lite", &none, nullptr},
    };
    for (const auto& c : cases) {
        const auto installed = [&](std::string_view id) {
            return c.installed->contains(std::string(id));
        };
        const vision::ModelSource* model = subject_matte_model(c.key, installed);
        if (c.model == nullptr) {
            EXPECT_EQ(model, nullptr) << c.key;
        } else {
            ASSERT_NE(model, nullptr) << c.key;
            EXPECT_EQ(model->id, c.model) << c.key;
        }
    }
    const vision::ModelSource* lite_entry =
        subject_matte_model("birefnet_lite", [](std::string_view) { return true; });
    ASSERT_NE(lite_entry, nullptr);
    EXPECT_EQ(lite_entry->label, "BiRefNet Lite (subject matte)");
    TempDir empty("tervix-models");
    EXPECT_EQ(subject_matte_model("birefnet_lite", empty.path()), nullptr);
}

TEST(NodeParams, TheRegionKeysAreLeftOut) {
    const struct {
        const char* params;
        const char* read;
    } cases[] = {
        {R"({"amount":40,"roi_x":0.2,"px_scale":2})", R"({"amount":40})"},
        {R"({"px_scale":1,"roi_x":1,"roi_y":1,"roi_w":1,"roi_h":1,"depth_roi_x":1,)"
         R"("depth_roi_y":1,"depth_roi_w":1,"depth_roi_h":1,"roi_z":1})",
         R"({"roi_z":1})"},
        {"{}", "{}"},
        {"[]", "ERR invalid type: sequence, expected a map"},
        {"5", "ERR invalid type: integer `5`, expected a map"},
    };
    for (const auto& c : cases) {
        auto value = json::parse_json_value(c.params);
        ASSERT_TRUE(value.has_value()) << c.params;
        // Both readers: one borrows the value, the other takes it.
        auto borrowed = read_ui_node_params(*value);
        auto taken = read_ui_node_params(json::JsonValue(*value));
        for (const auto* read : {&borrowed, &taken}) {
            const std::string text =
                *read ? json::to_json_text(**read) : "ERR " + read->error().text();
            EXPECT_EQ(text, c.read) << c.params;
        }
    }
}

constexpr std::uint64_t kFingerprint = 77;
constexpr std::string_view kSource = "src|a.nef|99";

struct Vision {
    TempDir dir{"tervix-denoise-status"};
    fs::path vision = dir / "vision";
    fs::path record = denoise_record_path(vision, kFingerprint, kSource);
    fs::path raster(std::uint64_t w, std::uint64_t h, std::string_view folder = "smartmasks") {
        return vision / folder / (hex16(denoise_cache_key(kFingerprint, kSource, w, h)) + ".png");
    }
    DenoiseFullStatus check(std::optional<std::pair<std::uint64_t, std::uint64_t>> source = {}) {
        int asked = 0;
        auto status = denoise_full_status_check(vision, kFingerprint, kSource, [&] {
            ++asked;
            return source;
        });
        source_asked = asked;
        return status;
    }
    int source_asked = 0;
};

TEST(DenoiseFullStatus, ReadyOnlyForAWholeRegularRaster) {
    {
        Vision v;
        write_fixture(v.record, R"({"width":6000,"height":4000,"bytes":48})");
        write_fixture(v.raster(6000, 4000), std::string(48, 'p'));
        const DenoiseFullStatus status = v.check({{1, 1}});
        EXPECT_TRUE(status.full);
        EXPECT_EQ(status.version, hex16(denoise_cache_key(kFingerprint, kSource, 6000, 4000)));
        EXPECT_EQ(status.version->size(), 16u);
        EXPECT_EQ(status.width, 6000u);
        EXPECT_EQ(status.height, 4000u);
        EXPECT_EQ(v.source_asked, 0);  // the record gave the size
    }
    const struct {
        const char* what;
        std::string record;  // empty: none
        void (*place)(const fs::path& raster);
        bool ready;
    } cases[] = {
        {"32 bytes, no record", "",
         [](const fs::path& r) { write_fixture(r, std::string(32, 'p')); }, false},
        {"33 bytes, no record", "",
         [](const fs::path& r) { write_fixture(r, std::string(33, 'p')); }, true},
        {"size differs from the record", R"({"width":300,"height":200,"bytes":40})",
         [](const fs::path& r) { write_fixture(r, std::string(41, 'p')); }, false},
        {"a link", "",
         [](const fs::path& r) {
             write_fixture(r.parent_path() / "real.png", std::string(64, 'p'));
             fs::create_symlink(r.parent_path() / "real.png", r);
         },
         false},
        {"a folder", "", [](const fs::path& r) { fs::create_directories(r); }, false},
        {"missing", "", [](const fs::path&) {}, false},
    };
    for (const auto& c : cases) {
        Vision v;
        if (!c.record.empty()) write_fixture(v.record, c.record);
        c.place(v.raster(300, 200));
        const DenoiseFullStatus status = v.check({{300, 200}});
        EXPECT_EQ(status.full, c.ready) << c.what;
        EXPECT_EQ(status.version.has_value(), c.ready) << c.what;
        EXPECT_EQ(status.width, 300u) << c.what;
        EXPECT_EQ(status.height, 200u) << c.what;
    }
}

TEST(DenoiseFullStatus, SizesFromTheSourceAndRastersKeptForGood) {
    Vision v;
    write_fixture(v.record, "not json");  // unreadable records count as none
    write_fixture(v.raster(300, 200, "smartinputs"), std::string(64, 'p'));
    const DenoiseFullStatus kept = v.check({{300, 200}});
    EXPECT_EQ(v.source_asked, 1);
    EXPECT_TRUE(kept.full);
    const DenoiseFullStatus unknown = v.check(std::nullopt);
    EXPECT_FALSE(unknown.full);
    EXPECT_EQ(unknown.width, 0u);
    const DenoiseFullStatus zero = v.check({{0, 200}});
    EXPECT_FALSE(zero.full);
    EXPECT_EQ(zero.height, 0u);
}

}  // namespace
}  // namespace tervix::app
