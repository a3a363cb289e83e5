// Model updates installed from the models list over https (a site on 127.0.0.1 with its own
// certificate authority): the new version in place of the old, and every failure leaving the
// old install loading as before, with no staging or old folder behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/lib/services/models_manifest.h"
#include "model_site.h"
#include "vision/catalog.h"
#include "vision/store.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_models::kExtraFile;
using testing_models::kModelFile;
using testing_models::kModelId;
using testing_models::ModelSite;

// Runs updates of one small model against a temporary store and a local release site, then judges
// them by what is on disk. The constructor installs the site's entry labelled 2026.6. After that,
// update() edits a fresh 2026.7 entry, has check_manifest_entry turn it into a plan and gives that
// plan to install_model_update. Both versions serve the same bytes, so the version text, not the
// file content, tells the old install from the new one. gtest builds a new fixture, and so a new
// site and store, for each test.
class ModelInstall : public ::testing::Test {
protected:
    ModelInstall() : store_("model-store") {
        base_ = store_ / "vision";
        // The installed version the updates replace.
        auto plan = check_manifest_entry(ModelSite::list_of(models_.entry("2026.6")), kModelId);
        EXPECT_TRUE(plan) << plan.error();
        model_ = vision::find_model_source(kModelId);
        auto first = install_model_update(base_, *plan);
        EXPECT_TRUE(first) << first.error().text();
    }
    std::optional<std::string> version() const {
        return vision::installed_model_version(base_, *model_);
    }
    // Installs the list's entry after `change`.
    vision::VisionResult<> update(const std::function<void(json&)>& change) {
        json entry = models_.entry();
        change(entry);
        auto plan = check_manifest_entry(ModelSite::list_of(entry), kModelId);
        EXPECT_TRUE(plan) << plan.error();
        // The changes passed in are meant to get through the entry checks and fail later, in the
        // install. A refused entry therefore already fails the test above, and is returned as an
        // io_error to keep one result type.
        if (!plan) return std::unexpected(vision::io_error(plan.error()));
        return install_model_update(base_, *plan);
    }
    bool nothing_left_over() const {
        return !fs::exists(vision::model_staging_dir(base_, kModelId)) &&
               !fs::exists(vision::model_old_dir(base_, kModelId));
    }

    ModelSite models_;
    test_support::TempDir store_;
    fs::path base_;
    const vision::ModelSource* model_ = nullptr;
};

TEST_F(ModelInstall, NewVersionReplacesTheOld) {
    ASSERT_EQ(version(), "2026.6");
    // Two folders above the store is the machine's temporary folder, where another program may
    // already have made an "x": only one made by the install counts.
    const fs::path beside = base_.parent_path().parent_path() / "x";
    const bool beside_before = fs::exists(beside);
    auto installed = update([](json&) {});
    ASSERT_TRUE(installed) << installed.error().text();
    EXPECT_EQ(version(), "2026.7");
    const fs::path folder = vision::model_dir(base_, kModelId);
    // An exact list: the install record, the model from the archive and the weights from the extra
    // download. A leftover archive would show up here as well.
    EXPECT_EQ(test_support::names_in(folder),
              (std::vector<std::string>{"installed.json", kModelFile, kExtraFile}));
    EXPECT_EQ(test_support::fixture_text(folder / kModelFile), models_.model);
    EXPECT_TRUE(nothing_left_over());
    // The archive's "../../x" entry is never written, neither inside the store nor beside it.
    for (auto it = fs::recursive_directory_iterator(store_.path());
         it != fs::recursive_directory_iterator(); ++it) {
        EXPECT_NE(it->path().filename(), "x") << it->path();
    }
    if (!beside_before) {
        EXPECT_FALSE(fs::exists(beside));
    }
}

TEST_F(ModelInstall, FirstAddressFailingSecondAnswering) {
    // A 500 from the first address must not end the install, since the address behind it can still
    // deliver the archive.
    auto installed = update([&](json& e) {
        e["urls"] = json::array({models_.site.url("status/500"), models_.site.url("model.zip")});
    });
    ASSERT_TRUE(installed) << installed.error().text();
    EXPECT_EQ(version(), "2026.7");
}

TEST_F(ModelInstall, FailuresKeepTheOldInstallLoading) {
    // 64 hex digits have the form of a SHA-256, so the entry checks accept it and only hashing the
    // real bytes exposes it.
    const std::string wrong(64, 'a');
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        std::string error;
    };
    // The archive holds 150,008 bytes of model that barely compress, so an announced size of 100
    // is passed early in the body.
    const Case cases[] = {
        {"archive pin", [&](json& e) { e["archive_sha256"] = wrong; },
         "checksum mismatch for archive: the download is not the file we pinned"},
        {"unpacked file pin", [&](json& e) { e["files"][0][1] = wrong; },
         std::string("checksum mismatch for ") + kModelFile +
             ": the download is not the file we pinned"},
        {"extra file pin",
         [&](json& e) {
             // The weights are pinned in two places. Both get the same wrong hash, so the entry
             // still agrees with itself.
             e["extra"][0]["sha256"] = wrong;
             e["files"][1][1] = wrong;
         },
         std::string("checksum mismatch for ") + kExtraFile +
             ": the download is not the file we pinned"},
        {"body past its announced size", [&](json& e) { e["archive_bytes"] = 100; },
         "model download failed: " + models_.site.url("model.zip") +
             ": the download is larger than the 100 bytes announced"},
        {"every address failing",
         [&](json& e) { e["urls"] = json::array({models_.site.url("status/503")}); },
         "model download failed: " + models_.site.url("status/503") +
             ": The requested URL returned error: 503"},
    };
    // The cases share one store: each failure must leave 2026.6 in place, or the next case starts
    // from a different state.
    for (const Case& c : cases) {
        auto failed = update(c.change);
        ASSERT_FALSE(failed) << c.what;
        EXPECT_EQ(failed.error().text(), c.error) << c.what;
        EXPECT_EQ(version(), "2026.6") << c.what;
        EXPECT_EQ(test_support::fixture_text(vision::model_dir(base_, kModelId) / kModelFile),
                  models_.model)
            << c.what;
        EXPECT_FALSE(fs::exists(vision::model_old_dir(base_, kModelId))) << c.what;
        // Staging has to be gone after a checksum mismatch; for failed downloads this loop checks
        // only the old folder.
        if (c.error.starts_with("checksum")) {
            EXPECT_FALSE(fs::exists(vision::model_staging_dir(base_, kModelId))) << c.what;
        }
    }
}

}  // namespace
}  // namespace tervix::app
