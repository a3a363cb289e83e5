// The model installer against a local HTTP server (python3's http.server on 127.0.0.1): a File
// model with an extra download and a ZIP model install; progress reports; refusals and failed
// pins keep the previous installation; a process killed at each step of the swap settles on the
// next status; the ZIP listing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/file_server.h"
#include "support/temp_dir.h"
#include "test_files.h"
#include "vision/installer.h"
#include "vision/store.h"

namespace tervix::vision {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

using testing_files::write;

using testing_files::read;

// A ZIP file holding the given entries (deflated).
void write_zip(const fs::path& path, const std::map<std::string, std::string>& entries) {
    // The ASSERT macros in here return from this helper only, so after a failure the caller runs
    // on with a test already marked as failed.
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, bytes] : entries) {
        // The last argument 0 leaves the buffer with the caller: libzip neither copies nor frees
        // it and reads it only while zip_close writes the archive. The entries must therefore
        // outlive that call, which the map reference does.
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    // Nothing reaches the disk before this call. It deflates the entries and writes the file, so
    // errors in a source or in the target path show up here.
    ASSERT_EQ(zip_close(archive), 0);
}

// Every test gets a fresh site folder, store folder and server, so no installation carries over
// from one test to another. The members' order matters: the strings exist before the constructor
// body writes them, and site_ precedes server_, which is built from its path and is destroyed
// before the folder goes.
class InstallerTest : public ::testing::Test {
protected:
    InstallerTest() : site_("vision-site"), store_("vision-store"), server_(site_.path()) {
        write(site_ / "model.onnx", model_);
        write(site_ / "model.onnx_data", weights_);
        // Two entries are wanted and two are bait. Unpacked by its own name into models/pair, the
        // third would land one level up, in models; the fourth is harmless but appears in no plan.
        write_zip(site_ / "pair.zip", {{"encoder.onnx", encoder_},
                                       {"decoder.onnx", decoder_},
                                       {"../escape.onnx", "x"},
                                       {"README.txt", "not listed"}});
    }

    // A File model: model.onnx is the main download, model.onnx_data an extra one.
    ModelDownloadPlan file_plan() const {
        // The main file's checksum stands in both archive_sha256 and files[0], and the extra
        // file's in both files[1] and extra[0]. The installer refuses a plan whose pins disagree
        // before it downloads anything, so a test that wants a checksum failure has to change both
        // copies.
        ModelDownloadPlan plan;
        plan.id = "demo";
        plan.version = "2025.03";
        plan.urls = {server_.url("model.onnx")};
        plan.archive_sha256 = sha256_of(model_);
        plan.files = {{"model.onnx", sha256_of(model_)}, {"model.onnx_data", sha256_of(weights_)}};
        plan.extra = {{"model.onnx_data",
                       {server_.url("model.onnx_data")},
                       sha256_of(weights_),
                       weights_.size()}};
        // Counts the main download alone, 300,005 bytes. The extra file brings its own 700,000,
        // and progress runs over the sum, 1,000,005.
        plan.archive_bytes = model_.size();
        plan.kind = ModelKind::File;
        return plan;
    }
    ModelDownloadPlan zip_plan() const {
        ModelDownloadPlan plan;
        plan.id = "pair";
        plan.version = "2023.06";
        plan.urls = {server_.url("pair.zip")};
        // The archive's pin and size are taken from the finished file on disk, while the pins in
        // files cover the unpacked contents. The two can thus fail separately.
        plan.archive_sha256 = sha256_of(read(site_ / "pair.zip"));
        plan.files = {{"encoder.onnx", sha256_of(encoder_)}, {"decoder.onnx", sha256_of(decoder_)}};
        plan.archive_bytes = fs::file_size(site_ / "pair.zip");
        plan.kind = ModelKind::Zip;
        return plan;
    }
    // Reduces a plan to the record the status functions take, so a test can ask about exactly the
    // files and pins it has just installed.
    static ModelSource source_of(const ModelDownloadPlan& plan) {
        ModelSource source;
        source.id = plan.id;
        source.version = plan.version;
        source.files = plan.files;
        return source;
    }
    fs::path folder(std::string_view id) const { return model_dir(store_.path(), id); }

    // The main file and weights are far larger than the 1000 bytes some tests announce for them,
    // so those downloads overrun their limit.
    const std::string model_ = std::string(300'000, 'm') + "graph";
    const std::string weights_ = std::string(700'000, 'w');
    const std::string encoder_ = std::string(50'000, 'e');
    const std::string decoder_ = "decoder bytes";
    TempDir site_;
    TempDir store_;
    test_support::FileServer server_;
};

TEST_F(InstallerTest, FileModelWithAnExtraDownloadAndProgress) {
    const ModelDownloadPlan plan = file_plan();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    ProgressThrottle throttle;
    InstallHooks hooks;
    // The installer may report far more often than the percentage changes. The throttle decides
    // which reports are kept, as a caller with a progress bar would do it.
    hooks.progress = [&](std::uint64_t done, std::uint64_t total) {
        if (throttle.should_report(done, total)) reports.emplace_back(done, total);
    };
    auto installed = install_model_plan(store_.path(), plan, hooks);
    ASSERT_TRUE(installed) << installed.error().text();
    EXPECT_EQ(installed_model_version(store_.path(), source_of(plan)), "2025.03");
    EXPECT_EQ(test_support::names_in(folder("demo")),
              (std::vector<std::string>{"installed.json", "model.onnx", "model.onnx_data"}));
    // Nothing may remain beside the model's folder under models once the install has finished.
    EXPECT_EQ(test_support::names_in(store_ / "models"), std::vector<std::string>{"demo"});
    auto record = parse_install_record(read(folder("demo") / "installed.json"));
    ASSERT_TRUE(record);
    // The record keeps the plan's order, so index 1 is the extra file.
    EXPECT_EQ(record->files[1].sha256, sha256_of(weights_));

    ASSERT_FALSE(reports.empty());
    // Whole percentages from 0 to 100 make 101 values, the most a throttle that passes each once
    // can let through.
    EXPECT_LE(reports.size(), 101u);
    // 101 is no possible percentage, so the first comparison in the loop cannot fail by chance.
    std::uint64_t last_percent = 101;
    for (const auto& [done, total] : reports) {
        EXPECT_EQ(total, model_.size() + weights_.size());
        EXPECT_NE(download_percent(done, total), last_percent);
        last_percent = download_percent(done, total);
    }
    EXPECT_EQ(reports.back().first, reports.back().second);
}

TEST_F(InstallerTest, ZipModelUnpacksOnlyTheNamedEntries) {
    const ModelDownloadPlan plan = zip_plan();
    auto installed = install_model_plan(store_.path(), plan);
    ASSERT_TRUE(installed) << installed.error().text();
    EXPECT_EQ(test_support::names_in(folder("pair")),
              (std::vector<std::string>{"decoder.onnx", "encoder.onnx", "installed.json"}));
    EXPECT_EQ(read(folder("pair") / "encoder.onnx"), encoder_);
    // These are the places where the entry with the parent path would appear if its name were
    // followed out of the model's folder or out of models.
    EXPECT_FALSE(fs::exists(store_ / "models" / "escape.onnx"));
    EXPECT_FALSE(fs::exists(store_ / "escape.onnx"));
    EXPECT_TRUE(is_model_installed(store_.path(), source_of(plan)));
}

TEST_F(InstallerTest, AddressesAreTriedInOrder) {
    ModelDownloadPlan plan = file_plan();
    // The first address names a file the site does not have, so the install succeeds only by going
    // on to the second.
    plan.urls = {server_.url("missing.onnx"), server_.url("model.onnx")};
    ASSERT_TRUE(install_model_plan(store_.path(), plan));

    // The first address gets an error answer from the server, the second no connection at all.
    // When all fail, the error names the last address tried and leaves out the earlier ones.
    plan.urls = {server_.url("gone-1"), "http://127.0.0.1:1/refused"};
    auto failed = install_model_plan(store_.path(), plan);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, VisionErrorKind::Download);
    // rfind with position 0 tests for a prefix. The reason after the colon comes from the
    // transport and is not compared.
    EXPECT_EQ(failed.error().payload.rfind("http://127.0.0.1:1/refused: ", 0), 0u)
        << failed.error().text();
    EXPECT_EQ(failed.error().payload.find("gone-1"), std::string::npos);
    // The previous installation is untouched.
    EXPECT_EQ(installed_model_version(store_.path(), source_of(plan)), "2025.03");
}

TEST_F(InstallerTest, FailuresKeepThePreviousInstallation) {
    ASSERT_TRUE(install_model_plan(store_.path(), file_plan()));
    const std::string before = read(folder("demo") / "model.onnx");
    // Each row spoils a good plan in one way. The change is a plain function pointer, so its
    // lambda cannot capture anything; a null text means that the refusal matters and its wording
    // is left open.
    struct Case {
        const char* what;
        void (*change)(ModelDownloadPlan&, const InstallerTest&);
        const char* text;
    };
    const Case cases[] = {
        {"unpinned plan refused before any download",
         [](ModelDownloadPlan& p, const InstallerTest&) { p.files[0].sha256.clear(); },
         "model download failed: the model source has inconsistent files, pins, or sizes"},
        {"wrong pin of the main download",
         [](ModelDownloadPlan& p, const InstallerTest&) {
             // Both copies of the pin change together. With only one changed, the plan would be
             // refused as inconsistent and the checksum would never be reached.
             p.archive_sha256 = p.files[0].sha256 = std::string(64, 'a');
         },
         "checksum mismatch for archive: the download is not the file we pinned"},
        {"wrong pin of the extra download",
         [](ModelDownloadPlan& p, const InstallerTest&) {
             p.extra[0].sha256 = p.files[1].sha256 = std::string(64, 'b');
         },
         "checksum mismatch for model.onnx_data: the download is not the file we pinned"},
        {"body far beyond its announced size",
         [](ModelDownloadPlan& p, const InstallerTest&) { p.archive_bytes = 1000; }, nullptr},
    };
    for (const Case& c : cases) {
        ModelDownloadPlan plan = file_plan();
        // The version differs from the installed 2025.03, so an install that wrongly went through
        // would show in the version check below.
        plan.version = "2026.01";
        c.change(plan, *this);
        auto failed = install_model_plan(store_.path(), plan);
        ASSERT_FALSE(failed) << c.what;
        if (c.text != nullptr) {
            EXPECT_EQ(failed.error().text(), c.text) << c.what;
        }
        // Three things must hold after each refusal: the old file's bytes are the same, the status
        // still answers the old version, and no folder set aside by a swap is left.
        EXPECT_EQ(read(folder("demo") / "model.onnx"), before) << c.what;
        EXPECT_EQ(installed_model_version(store_.path(), source_of(file_plan())), "2025.03")
            << c.what;
        EXPECT_FALSE(fs::exists(model_old_dir(store_.path(), "demo"))) << c.what;
    }
}

TEST_F(InstallerTest, ZipFailures) {
    ModelDownloadPlan plan = zip_plan();
    // The pin has the length of a real SHA-256, so the plan itself is accepted and the failure
    // comes from looking for the entry in the archive.
    plan.files.push_back({"absent.onnx", std::string(64, 'c')});
    auto missing = install_model_plan(store_.path(), plan);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "model download failed: archive is missing absent.onnx");

    plan = zip_plan();
    // The archive's own pin stays right. The download passes, and the mismatch is found only when
    // the unpacked decoder.onnx is checked.
    plan.files[1].sha256 = std::string(64, 'd');
    auto mismatch = install_model_plan(store_.path(), plan);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().text(),
              "checksum mismatch for decoder.onnx: the download is not the file we pinned");
    EXPECT_FALSE(fs::exists(model_staging_dir(store_.path(), "pair")));
}

TEST_F(InstallerTest, AFailedExtraDownloadClearsTheStagingOnlyWhenNoAddressAnswered) {
    // No address of the extra file answers: nothing of it arrived, the staging folder goes.
    ModelDownloadPlan plan = file_plan();
    plan.extra[0].urls = {server_.url("absent.onnx_data")};
    auto unanswered = install_model_plan(store_.path(), plan);
    ASSERT_FALSE(unanswered);
    EXPECT_TRUE(unanswered.error().text().starts_with("model download failed: " +
                                                      server_.url("absent.onnx_data") + ": "))
        << unanswered.error().text();
    EXPECT_FALSE(fs::exists(model_staging_dir(store_.path(), "demo")));

    // The address answered and the body failed (past its announced size): the staging folder
    // stays, as after a failed main download, and the next install starts from a fresh one.
    plan = file_plan();
    // The server sends 700,000 bytes against 1000 announced, so the transfer breaks off after the
    // address has answered.
    plan.extra[0].bytes = 1000;
    auto broken = install_model_plan(store_.path(), plan);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(
        broken.error().text().ends_with("the download is larger than the 1000 bytes announced"))
        << broken.error().text();
    EXPECT_TRUE(fs::exists(model_staging_dir(store_.path(), "demo")));
    EXPECT_FALSE(fs::exists(folder("demo")));
    // The staging folder left by the broken run must not block or leak into this install, which
    // also has to remove it at the end.
    ASSERT_TRUE(install_model_plan(store_.path(), file_plan()));
    EXPECT_FALSE(fs::exists(model_staging_dir(store_.path(), "demo")));
    EXPECT_EQ(read(folder("demo") / "model.onnx_data"), weights_);
}

TEST_F(InstallerTest, ReinstallSwapsFolders) {
    ModelDownloadPlan plan = file_plan();
    ASSERT_TRUE(install_model_plan(store_.path(), plan));
    // A file no plan knows is planted in the installed folder. It survives if the new files are
    // merely copied over the old ones and vanishes if the whole folder is replaced.
    write(folder("demo") / "stale.txt", "left from before");
    plan.version = "2025.04";
    ASSERT_TRUE(install_model_plan(store_.path(), plan));
    EXPECT_FALSE(fs::exists(folder("demo") / "stale.txt"));
    EXPECT_EQ(test_support::names_in(store_ / "models"), std::vector<std::string>{"demo"});
    EXPECT_EQ(installed_model_version(store_.path(), source_of(plan)), "2025.04");
}

TEST_F(InstallerTest, KilledAtEachStepOfTheSwapSettlesOnTheNextStatus) {
    for (std::string_view step : {kStepModelStaged, kStepModelOldRenamed}) {
        // Each step works in a store of its own, so what the first kill leaves behind cannot
        // affect the second.
        TempDir store("vision-killed");
        ModelDownloadPlan plan = file_plan();
        ASSERT_TRUE(install_model_plan(store.path(), plan));
        plan.version = "2025.04";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child downloads from the parent's server. If the hook never fires, it leaves with
        // code 3 through _exit, which skips the destructors of the folders and server it
        // inherited; the parent then sees a normal exit and fails the test.
        if (child == 0) {
            InstallHooks hooks;
            // SIGKILL cannot be caught, so no destructor or cleanup runs and the disk stays as it
            // was at that step, much as after a crash.
            hooks.step = [step](std::string_view at) {
                if (at == step) ::raise(SIGKILL);
            };
            (void)install_model_plan(store.path(), plan, hooks);
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << step;
        // Killed once the new files are staged, the current folder still stands. Killed after the
        // rename, it exists only under its old-folder name and the model's own place is empty.
        // Both folders must be looked at before the status is asked for, because that call puts
        // the old one back.
        const bool renamed = step == kStepModelOldRenamed;
        EXPECT_EQ(fs::exists(model_old_dir(store.path(), "demo")), renamed) << step;
        EXPECT_EQ(fs::exists(model_dir(store.path(), "demo")), !renamed) << step;
        // The previous installation answers, and the store is left tidy but for the staging
        // folder, which the next install clears.
        EXPECT_EQ(installed_model_version(store.path(), source_of(plan)), "2025.03") << step;
        EXPECT_FALSE(fs::exists(model_old_dir(store.path(), "demo"))) << step;
        // A plain install over the leftovers of the killed one has to succeed without any manual
        // clearing.
        ASSERT_TRUE(install_model_plan(store.path(), plan)) << step;
        EXPECT_EQ(installed_model_version(store.path(), source_of(plan)), "2025.04") << step;
        EXPECT_EQ(test_support::names_in(store.path() / "models"),
                  std::vector<std::string>{"demo"});
    }
}

TEST(DownloadProgress, PercentagesAndThrottle) {
    // An unknown total of 0 gives 0 rather than a division by zero, and more bytes than the total
    // stop at 100.
    EXPECT_EQ(download_percent(0, 0), 0u);
    EXPECT_EQ(download_percent(5, 10), 50u);
    EXPECT_EQ(download_percent(20, 10), 100u);
    EXPECT_EQ(download_percent(~std::uint64_t{0}, ~std::uint64_t{0}), 1u);  // the product saturates
    ProgressThrottle zero;
    EXPECT_TRUE(zero.should_report(0, 0));
    // With a total of 0 the percentage stays 0 however much arrives, so only the first call is
    // reported.
    EXPECT_FALSE(zero.should_report(10, 0));
    ProgressThrottle throttle;
    EXPECT_TRUE(throttle.should_report(0, 1000));  // the first block, at 0 %
    // 9 of 1000 is still 0 % and repeats the last report; 10 of 1000 is the first to reach 1 %.
    EXPECT_FALSE(throttle.should_report(9, 1000));
    EXPECT_TRUE(throttle.should_report(10, 1000));
    EXPECT_TRUE(throttle.should_report(2000, 1000));
    EXPECT_FALSE(throttle.should_report(3000, 1000));  // past 100 %: nothing more
}

TEST(ZipListing, NamesAndRefusals) {
    TempDir dir("vision-zip");
    write_zip(dir / "a.zip", {{"b/c.onnx", "1"}, {"a.onnx", "22"}});
    // The listing works on the archive's bytes in memory, not on a path.
    auto names = zip_entry_names(read(dir / "a.zip"));
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ(names->size(), 2u);
    const std::string whole = read(dir / "a.zip");
    // A ZIP reader starts from the directory record at the end of the file. Cutting 5 bytes
    // damages that record, so the listing is refused although the entries themselves are whole.
    EXPECT_FALSE(zip_entry_names(whole.substr(0, whole.size() - 5)));
    // A correct signature at the start is not enough either.
    EXPECT_FALSE(zip_entry_names("PK\x03\x04 not really an archive"));
}

}  // namespace
}  // namespace tervix::vision
