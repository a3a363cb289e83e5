// Recovery bundles on real folders: a bundle written from a catalog of real photographs, saved
// graphs, a preset and a baked raster is verified complete and restored into an empty folder; a
// flipped byte, a stray file, a link, an unfinished staging folder and hostile manifests are each
// reported or refused without reading or writing outside the bundle.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/lib/catalog/bundle_files.h"
#include "app/lib/frame/names.h"
#include "app/lib/presets/preset_files.h"
#include "app/lib/preview/full_matte_files.h"
#include "app/lib/readers/stack_manifest.h"
#include "app/lib/vision/bundle_scans.h"
#include "app/recovery/create.h"
#include "app/recovery/inventory.h"
#include "app/recovery/notes.h"
#include "app/recovery/restore.h"
#include "app/recovery/verify.h"
#include "base/json.h"
#include "base/json_write.h"
#include "bundle_fixtures.h"
#include "catalog/catalog.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "vision/store.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
namespace rec = tervix::app::recovery;
namespace ts = tervix::test_support;
using ts::BundleWorld;

// Binary mode keeps the bytes unchanged for checksum comparisons. A file that cannot be opened
// reads as an empty string.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Works on the indented text, not on parsed JSON, so that the order of the keys can be checked
// too. A newline, exactly two spaces and a quote mark a top-level key; deeper keys have more
// spaces and do not match. In a text starting "{", newline, two spaces, "schema", the match is at
// 1, the key starts at 5 and its closing quote is at 11, which gives the six letters.
std::vector<std::string> top_level_keys(const std::string& manifest) {
    std::vector<std::string> keys;
    std::size_t at = 0;
    while ((at = manifest.find("\n  \"", at)) != std::string::npos) {
        at += 4;
        keys.push_back(manifest.substr(at, manifest.find('"', at) - at));
    }
    return keys;
}

// A finished bundle of the world at out/B.
struct MadeBundle {
    // `world` must stay declared before `bundle`, whose initialiser uses `world.out`. The world's
    // temporary folder also has to outlive every use of the bundle.
    BundleWorld world;
    fs::path bundle = world.out / "B";
    app::RecoverySummary summary;
    // Failures are thrown because googletest's ASSERT macros cannot be used in a constructor;
    // googletest reports the exception as a failure of the test.
    MadeBundle() {
        auto made = world.create(bundle);
        if (!made) throw std::runtime_error(made.error());
        summary = std::move(*made);
    }
    // Reads the manifest from disk on every call, so a caller that wants the original entries must
    // take them before it replaces the file.
    rec::Manifest manifest() const {
        auto read = rec::read_bundle_manifest(bundle);
        if (!read) throw std::runtime_error(read.error());
        return *read;
    }
};

// The expected counts follow from the world: three catalog images, which are also the three
// assets, two graphs, one preset, and the baked raster as the one required input. Both graphs have
// an empty "versions" array and still count as one take each.
TEST(RecoveryBundle, ACompleteBundleListsEveryFileWithItsChecksum) {
    MadeBundle made;
    const app::RecoverySummary& s = made.summary;
    EXPECT_TRUE(s.complete) << fmt::format("{}", fmt::join(s.problems, "; "));
    EXPECT_EQ(s.images, 3u);
    EXPECT_EQ(s.graphs, 2u);
    EXPECT_EQ(s.takes, 2u);
    EXPECT_EQ(s.presets, 1u);
    EXPECT_EQ(s.assets, 3u);
    EXPECT_EQ(s.required_inputs, 1u);
    EXPECT_EQ(s.app_version, "26.7.0");

    const std::string text = read_all(made.bundle / "manifest.json");
    EXPECT_FALSE(text.ends_with("\n"));
    // The comparison is of ordered lists, so moving a key in the manifest fails here just as
    // adding or dropping one does.
    EXPECT_EQ(
        top_level_keys(text),
        (std::vector<std::string>{"schema", "catalog_schema", "app_version", "source_catalog",
                                  "source_app_data", "files", "assets", "optional_caches_omitted",
                                  "images", "graphs", "takes", "presets", "finish_pictures_kept"}));
    const rec::Manifest m = made.manifest();
    std::vector<std::string> paths;
    // Checksums are compared with those of an outside tool, so a mistake in the program's own
    // hashing cannot confirm itself. `cut` leaves the 64 hex digits and the line end, hence the
    // "\n" added to the recorded value.
    for (const rec::Entry& e : m.files) {
        paths.push_back(e.path);
        // The recorded checksum is the file's, as sha256sum reads it.
        const auto shell = ts::run_shell(
            fmt::format("sha256sum '{}' | cut -c1-64", (made.bundle / e.path).string()));
        EXPECT_EQ(e.sha256 + "\n", shell.output) << e.path;
        EXPECT_EQ(e.bytes, fs::file_size(made.bundle / e.path)) << e.path;
    }
    // The order matters to other tests here, which take the catalog from `files[0]` and the first
    // graph from `files[1]`. The raster was saved in vision/smartinputs but is listed under
    // vision/smartmasks.
    EXPECT_EQ(paths,
              (std::vector<std::string>{"catalog.sqlite", "graphs/img_0.json", "graphs/img_1.json",
                                        "presets/Personal/Warm.tervixpreset",
                                        "vision/smartmasks/00000000000000ff.png"}));
    EXPECT_EQ(m.optional_caches_omitted,
              (std::vector<std::string>{"previews", "proxies", "thumbnails", "depth rasters",
                                        "matte rasters"}));
    ASSERT_EQ(m.assets.size(), 3u);
    // Neither saved graph names a photograph, so the single reference of each asset is its catalog
    // row.
    for (const rec::Asset& a : m.assets) {
        EXPECT_FALSE(a.error) << a.path;
        EXPECT_EQ(a.references.size(), 1u);
    }
    EXPECT_EQ(m.assets[0].sha256, tervix::vision::sha256_of(read_all(made.world.originals[0])));
    // No staging folder is left beside the bundle.
    EXPECT_EQ(ts::names_in(made.world.out), std::vector<std::string>{"B"});
}

TEST(RecoveryBundle, DestinationsThatExistOrLieInsideAppDataAreRefusedBeforeAnythingIsWritten) {
    BundleWorld world;
    fs::create_directories(world.out / "empty");
    // The link's target does not exist, so a check that follows links would take the name as free.
    // The link itself must count as existing.
    ASSERT_EQ(::symlink("/nowhere", (world.out / "dangling").c_str()), 0);
    fs::create_directories(world.data / "inner");
    // The path out/into-data/B looks as if it lay outside app data and is inside it only once the
    // link is resolved, so comparing path texts would not catch it.
    ASSERT_EQ(::symlink(world.data.c_str(), (world.out / "into-data").c_str()), 0);
    struct Case {
        fs::path dest;
        std::string expected;
    };
    // The last case asks for a bundle below folders that do not exist: missing parents are an
    // error and are not created.
    const std::vector<Case> cases = {
        {world.out / "empty", "already exists; choose a new bundle name: "},
        {world.out / "dangling", "already exists; choose a new bundle name: "},
        {world.data / "B", "Choose a recovery destination outside app data"},
        {world.data / "inner" / "B", "Choose a recovery destination outside app data"},
        {world.out / "into-data" / "B", "Choose a recovery destination outside app data"},
        {world.out / "no" / "such" / "B", "No such file or directory: "},
    };
    for (const Case& c : cases) {
        auto made = world.create(c.dest);
        ASSERT_FALSE(made) << c.dest;
        EXPECT_TRUE(made.error().starts_with(c.expected)) << made.error();
    }
    // Looked at after all the cases, so a staging folder left by any one of them would show up
    // here or in the app-data listing below.
    EXPECT_EQ(ts::names_in(world.out),
              (std::vector<std::string>{"dangling", "empty", "into-data"}));
    EXPECT_EQ(ts::names_in(world.data),
              (std::vector<std::string>{"catalog.sqlite", "graphs", "inner", "presets", "vision"}));
}

// A baked raster that a graph needs but that is not there makes the whole creation fail, unlike an
// unusable original, which gives a finished bundle marked incomplete.
TEST(RecoveryBundle, AMissingRasterFailsAndLeavesTheStagingFolderNamed) {
    BundleWorld world;
    // The world writes a raster for 0xff only, so id 0x1234, saved as "baked:0000000000001234",
    // has no file behind it.
    world.graph("img_2.json", ts::graph_text(ts::baked_mask_node(0x1234)));
    auto made = world.create(world.out / "B");
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().find("The unfinished staging folder is left at "), std::string::npos)
        << made.error();
    const std::vector<std::string> left = ts::names_in(world.out);
    ASSERT_EQ(left.size(), 1u);
    // The staging folder takes the bundle's name, a part that is not fixed, and ".partial". The
    // error ends with the same name, so the user can find what was left.
    EXPECT_TRUE(left[0].starts_with("B.") && left[0].ends_with(".partial")) << left[0];
    EXPECT_TRUE(made.error().ends_with(left[0])) << made.error();
}

TEST(RecoveryBundle, AFullResolutionCompanionIsCopiedAfterItsRaster) {
    BundleWorld world;
    const fs::path companion = app::full_matte_raster_path(world.data / "vision", ts::kBakedId);
    ts::write_fixture(companion, "full raster");
    MadeBundle made;  // a fresh world without the companion is the control
    auto with = world.create(world.out / "B");
    ASSERT_TRUE(with) << with.error();
    // The companion counts as an input of its own: two with it, one in the control world.
    EXPECT_EQ(with->required_inputs, 2u);
    auto m = rec::read_bundle_manifest(world.out / "B");
    ASSERT_TRUE(m);
    // Five files make up the plain bundle, so the companion is the sixth, at index 5, behind the
    // raster at index 4.
    ASSERT_EQ(m->files.size(), 6u);
    EXPECT_EQ(m->files[5].path, rec::bundle_full_res_mask_path(ts::kBakedId));
    EXPECT_EQ(made.summary.required_inputs, 1u);
    auto verified = rec::verify_recovery_bundle_impl(world.out / "B");
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_TRUE(verified->problems.empty());
}

// The clean run comes first on the same bundle, so that the problem reported later can be due to
// nothing but the changed byte.
TEST(RecoveryVerify, AnUntouchedBundleIsCompleteAndDamageIsReported) {
    MadeBundle made;
    auto clean = rec::verify_recovery_bundle_impl(made.bundle);
    ASSERT_TRUE(clean) << clean.error();
    EXPECT_TRUE(clean->problems.empty()) << fmt::format("{}", fmt::join(clean->problems, "; "));
    EXPECT_TRUE(clean->notes.empty());

    // One flipped byte in a graph.
    {
        const fs::path g = made.bundle / "graphs" / "img_1.json";
        std::string bytes = read_all(g);
        // Byte 1 is the quote after the opening brace; 0x22 becomes 0x23, a "#". The length stays
        // the same, so the checksum alone has to give the damage away. The text is no longer JSON
        // either, yet exactly one problem is expected.
        bytes[1] ^= 0x01;
        // An ofstream that cannot open its file drops the bytes without a word, and the next
        // verification would then see an undamaged bundle. Adding the owner's write permission
        // first prevents that.
        fs::permissions(g, fs::perms::owner_write, fs::perm_options::add);
        // The stream is a temporary, so the bytes are flushed and the file closed by the end of
        // this statement, before the bundle is verified again.
        std::ofstream(g, std::ios::binary | std::ios::trunc) << bytes;
    }
    auto flipped = rec::verify_recovery_bundle_impl(made.bundle);
    ASSERT_TRUE(flipped) << flipped.error();
    EXPECT_EQ(flipped->problems,
              std::vector<std::string>{"graphs/img_1.json: checksum or size differs"});
}

TEST(RecoveryVerify, StrayFilesAreCountedAndClutterIsNot) {
    struct Case {
        int strays;
        std::string expected;
    };
    // At most three names are spelled out and the rest are counted: four strays give three names
    // "and 1 more", five give "and 2 more". The case of one also checks the singular "file".
    const std::vector<Case> cases = {
        {1,
         "The bundle holds 1 file its manifest does not list: graphs/s0. Something wrote into "
         "the bundle after it was made; move those out of it and verify again"},
        {4,
         "The bundle holds 4 files its manifest does not list: graphs/s0, graphs/s1, "
         "graphs/s2, and 1 more. Something wrote into the bundle after it was made; move those "
         "out of it and verify again"},
        {5,
         "The bundle holds 5 files its manifest does not list: graphs/s0, graphs/s1, "
         "graphs/s2, and 2 more. Something wrote into the bundle after it was made; move those "
         "out of it and verify again"},
    };
    for (const Case& c : cases) {
        // A new bundle for each case keeps the strays of one case out of the next one's count.
        MadeBundle made;
        // Three kinds of system clutter are covered: a file at the top, a file in a subfolder
        // whose extension is in capitals, and a file inside a clutter folder. Counting any of them
        // would change the number in the expected text.
        ts::write_fixture(made.bundle / ".DS_Store", "x");
        ts::write_fixture(made.bundle / "graphs" / "Thumbs.DB", "x");
        ts::write_fixture(made.bundle / ".Spotlight-V100" / "a", "x");
        for (int i = 0; i < c.strays; ++i) {
            ts::write_fixture(made.bundle / "graphs" / fmt::format("s{}", i), "x");
        }
        auto report = rec::verify_recovery_bundle_impl(made.bundle);
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(report->problems, std::vector<std::string>{c.expected});
    }
}

TEST(RecoveryVerify, BundlesThatCannotBeExaminedAreRefused) {
    MadeBundle made;
    const fs::path staging = made.world.out / "B2.partial";
    // The copy has the contents of a finished bundle, so the ".partial" ending of its name is all
    // that can get it refused.
    fs::copy(made.bundle, staging, fs::copy_options::recursive);
    EXPECT_EQ(rec::verify_recovery_bundle_impl(staging).error(),
              "Unfinished recovery staging directory");

    const fs::path link = made.world.out / "L";
    ASSERT_EQ(::symlink(made.bundle.c_str(), link.c_str()), 0);
    EXPECT_EQ(rec::verify_recovery_bundle_impl(link).error(),
              "Choose the bundle itself, not a symbolic link");

    // This link stays in the bundle and would spoil every later verification of it, so this step
    // comes last. It is refused outright and not listed among the problems.
    ASSERT_EQ(::symlink("/etc", (made.bundle / "graphs" / "etc").c_str()), 0);
    auto linked = rec::verify_recovery_bundle_impl(made.bundle);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), "recovery refuses links and special files: " +
                                  (made.bundle / "graphs" / "etc").string());
}

// ---- hostile bundles ----

// Replaces the bundle's manifest by `text` (the bundle's own files stay).
void put_manifest(const fs::path& bundle, const std::string& text) {
    const fs::path file = bundle / "manifest.json";
    // Removing the old manifest first makes the replacement a new file, so the permissions of the
    // old one do not matter.
    fs::remove(file);
    ts::write_fixture(file, text);
}

// Every field but the file list keeps its value from `base`, and the program's own writer makes
// the text, so a refusal is due to the listed paths and not to a malformed manifest. The counts
// and assets of `base` are not adjusted to the new list.
std::string with_files(const rec::Manifest& base, std::vector<rec::Entry> files) {
    rec::Manifest m = base;
    m.files = std::move(files);
    return app::write_recovery_manifest(m);
}

// All cases share one bundle and run in order. Each `arrange` replaces the whole manifest, so the
// earlier ones leave nothing behind. The pipe is different: it stays in the graphs folder, so its
// case has to remain the last.
TEST(RecoveryHostileBundles, RefusedOrReportedQuicklyWithNothingWrittenOutside) {
    MadeBundle made;
    const rec::Manifest m = made.manifest();
    const rec::Entry catalog = m.files[0];
    const fs::path outside = made.world.dir / "outside-secret";
    ts::write_fixture(outside, "secret");
    const fs::path fifo = made.bundle / "graphs" / "pipe.json";
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string expected;  // the error's or first problem's beginning
    };
    // The size, checksum and source are fillers that match no file. The cases have to be stopped
    // by the path or the kind of file before those values count.
    auto entry = [&](std::string path) { return rec::Entry{std::move(path), 6, "00", "/x"}; };
    // Under a key the reader does not know, so that only the depth limit can stop it.
    const std::string deep =
        "{\"extra\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    const std::vector<Case> cases = {
        {"dot-dot path",
         [&] {
             put_manifest(made.bundle,
                          with_files(m, {catalog, entry("graphs/../../outside-secret")}));
         },
         "Unsafe bundle path: graphs/../../outside-secret"},
        {"drive path",
         [&] {
             put_manifest(made.bundle, with_files(m, {catalog, entry("graphs/C:\\x")}));
         },
         "Unsafe bundle path: graphs/C:\\x"},
        {"absolute path",
         [&] {
             put_manifest(made.bundle, with_files(m, {catalog, entry("/etc/passwd")}));
         },
         "Unexpected or duplicate bundle file: /etc/passwd"},
        {"duplicate entry",
         [&] {
             put_manifest(made.bundle, with_files(m, {catalog, m.files[1], m.files[1]}));
         },
         "Unexpected or duplicate bundle file: graphs/img_0.json"},
        {"nested 100,000 deep", [&] { put_manifest(made.bundle, deep); },
         "recursion limit exceeded"},
        {"FIFO as a graph",
         [&] {
             // Inside a lambda, a failed ASSERT returns from the lambda only; the test goes on and
             // then fails at the comparison of messages.
             ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
             put_manifest(made.bundle, with_files(m, {catalog, entry("graphs/pipe.json")}));
         },
         "recovery refuses links and special files: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // (A read that waited on the FIFO would hang here.)
        auto report = rec::verify_recovery_bundle_impl(made.bundle);
        // Both outcomes are accepted, a refusal or a report whose first problem says the same. A
        // report without problems gives an empty string, which contains none of the expected texts
        // and so fails.
        const std::string said =
            report ? (report->problems.empty() ? "" : report->problems[0]) : report.error();
        EXPECT_NE(said.find(c.expected), std::string::npos) << said;
    }
    EXPECT_EQ(read_all(outside), "secret");
}

TEST(RecoveryHostileBundles, DevicesAndPipesNamedByEditsAreNotRegularFiles) {
    BundleWorld world;
    const fs::path pipe = world.dir / "pipe.tif";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    // The second node is written out by hand because `file_node` gives every node the id "f", and
    // two nodes of one graph need different ids.
    world.graph("img_2.json",
                ts::graph_text(ts::file_node("/dev/zero") + "," +
                               R"({"id":"g","type":"tervix.file","params":{"path":")" +
                               pipe.string() + "\"}}"));
    // (A read of the device or the pipe would never end.)
    auto made = world.create(world.out / "B");
    // Creation succeeds and the bundle is marked incomplete: an original that cannot be read as a
    // file is a problem to report, not a reason to stop.
    ASSERT_TRUE(made) << made.error();
    EXPECT_FALSE(made->complete);
    // Joining the problems lets both be looked for without relying on their order.
    const std::string problems = fmt::format("{}", fmt::join(made->problems, "\n"));
    EXPECT_NE(problems.find("not a regular file: /dev/zero"), std::string::npos) << problems;
    EXPECT_NE(problems.find("not a regular file: " + pipe.string()), std::string::npos) << problems;
}

// ---- restore ----

TEST(RecoveryRestore, AnEmptyFolderBecomesAWorkingAppDataFolder) {
    MadeBundle made;
    const fs::path target = made.world.dir / "E";
    fs::create_directories(target);
    auto restored = rec::restore_recovery_bundle_impl(made.bundle, target);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_TRUE(restored->complete);
    // The reported path is the resolved one, so the comparison also holds when the temporary
    // folder is reached through a link.
    EXPECT_EQ(restored->path, fs::canonical(target).string());
    EXPECT_EQ(read_all(target / "graphs" / "img_0.json"),
              read_all(made.world.data / "graphs" / "img_0.json"));
    // The bundle holds this raster under vision/smartmasks; restoring puts it back under
    // vision/smartinputs and leaves nothing in the other folder.
    EXPECT_EQ(read_all(target / "vision" / "smartinputs" / "00000000000000ff.png"), "raster ff");
    EXPECT_TRUE(ts::names_in(target / "vision" / "smartmasks").empty());
    auto open = tervix::catalog::Catalog::open(target / "catalog.sqlite");
    ASSERT_TRUE(open);
    // img_2 has no graph, so it can have come back through the catalog alone. A failed lookup
    // counts as false and fails the check.
    EXPECT_TRUE(open->image_exists("img_2").value_or(false));

    // A second restore into the filled folder is refused.
    auto again = rec::restore_recovery_bundle_impl(made.bundle, target);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Restore requires an empty app-data directory");
    // One empty subfolder is enough for the folder to count as not empty.
    const fs::path holding = made.world.dir / "F";
    fs::create_directories(holding / "sub");
    EXPECT_EQ(rec::restore_recovery_bundle_impl(made.bundle, holding).error(),
              "Restore requires an empty app-data directory");
    // The target has to exist already; restoring does not create it.
    EXPECT_TRUE(rec::restore_recovery_bundle_impl(made.bundle, made.world.dir / "none")
                    .error()
                    .starts_with("No such file or directory: "));
}

TEST(RecoveryRestore, AnIncompleteBundleIsRefusedBeforeAnythingIsCopied) {
    MadeBundle made;
    // The manifest still lists the removed graph, so completeness has to be checked in full before
    // the first copy. The empty target at the end shows that order.
    fs::remove(made.bundle / "graphs" / "img_1.json");
    const fs::path target = made.world.dir / "E";
    fs::create_directories(target);
    auto restored = rec::restore_recovery_bundle_impl(made.bundle, target);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(),
              "Recovery is incomplete: graphs/img_1.json: listed in the manifest but not in the "
              "bundle");
    EXPECT_TRUE(ts::names_in(target).empty());
}

}  // namespace

namespace {

// A Layer via Copy picture kept by the program under the vision folder's "layercopies".
fs::path layer_picture(const BundleWorld& world) {
    const fs::path picture = world.data / "vision" / "layercopies" / "0123456789abcdef.tif";
    ts::write_fixture(picture, "layer picture bytes");
    return picture;
}

// One picture is named in three places: a graph, a preset and a catalog row. All three must point
// at the restored copy afterwards, while files that do not name it stay as they were.
TEST(RecoveryLayerCopies, KeptPicturesTravelAndComeBackPointingAtTheirNewPlace) {
    BundleWorld world;
    const fs::path picture = layer_picture(world);
    world.graph("img_2.json", ts::graph_text(ts::file_node(picture.string())));
    auto preset = tervix::json::parse_json_value(R"({"schema":1,"name":"Layered","nodes":[)" +
                                                 ts::file_node(picture.string()) + "]}");
    ASSERT_TRUE(preset);
    ts::write_fixture(world.data / "presets" / "Layered.tervixpreset",
                      app::preset_file_text(*preset));
    {
        // A picture the catalog lists as a photograph of its own.
        auto open = tervix::catalog::Catalog::open(world.catalog);
        ASSERT_TRUE(open);
        ASSERT_TRUE(open->insert_image("img_layer", picture, std::nullopt));
    }
    auto made = world.create(world.out / "B");
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(made->complete) << fmt::format("{}", fmt::join(made->problems, "; "));
    // The baked raster and the picture make two; being named in several places does not count the
    // picture more than once.
    EXPECT_EQ(made->required_inputs, 2u);
    EXPECT_EQ(made->presets, 2u);
    auto m = rec::read_bundle_manifest(world.out / "B");
    ASSERT_TRUE(m);
    // The kept name is the SHA-256 of the picture's path text, not of its bytes, so it can be
    // worked out here without reading the file.
    const std::string kept =
        "vision/layercopies/" + tervix::vision::sha256_of(picture.string()) + ".tif";
    EXPECT_EQ(m->files.back().path, kept);
    // The manifest records where the picture came from, which ties the old path in graphs, presets
    // and catalog to the kept copy.
    EXPECT_EQ(m->files.back().source, picture.string());
    EXPECT_TRUE(m->finish_pictures_kept);

    const fs::path target = world.dir / "E";
    fs::create_directories(target);
    auto restored = rec::restore_recovery_bundle_impl(world.out / "B", target);
    ASSERT_TRUE(restored) << restored.error();
    // The new path is built from the resolved target, since that is the form written into the
    // restored files.
    const std::string moved = (fs::canonical(target) / kept).string();
    // Rewritten as compact JSON, naming the restored copy.
    auto expected = tervix::json::parse_json_value(ts::graph_text(ts::file_node(moved)));
    ASSERT_TRUE(expected);
    // The expected text goes through the same parser and writer as the program's, so the
    // comparison does not depend on the spacing used by `graph_text`.
    EXPECT_EQ(read_all(target / "graphs" / "img_2.json"), tervix::json::to_json_text(*expected));
    // A preset file stays a preset file: its header over the line-oriented text.
    const std::string preset_text = read_all(target / "presets" / "Layered.tervixpreset");
    EXPECT_TRUE(preset_text.starts_with(app::kPresetFileHeader)) << preset_text;
    EXPECT_NE(preset_text.find(moved), std::string::npos) << preset_text;
    EXPECT_EQ(preset_text.find(picture.string()), std::string::npos) << preset_text;
    // Graphs that name no layer picture keep their bytes.
    EXPECT_EQ(read_all(target / "graphs" / "img_1.json"),
              read_all(world.data / "graphs" / "img_1.json"));
    EXPECT_EQ(read_all(moved), "layer picture bytes");
    auto open = tervix::catalog::Catalog::open(target / "catalog.sqlite");
    ASSERT_TRUE(open);
    auto image = open->image_by_id("img_layer");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->path, moved);
    // The image was inserted without a folder. After restoring it must belong to the folder of its
    // new path, and this call gives that folder's id for the comparison.
    auto folder = open->upsert_folder(fs::path(moved).parent_path());
    ASSERT_TRUE(folder);
    EXPECT_EQ(image->folder_id, *folder);
}

// With keeping switched off, pictures left out do not make the bundle incomplete. They appear as
// notes, and verification must then find no problem either.
TEST(RecoveryLayerCopies, WithKeepingOffPicturesStayOutAndAreNoted) {
    BundleWorld world;
    {
        auto open = tervix::catalog::Catalog::open(world.catalog);
        ASSERT_TRUE(open);
        ASSERT_TRUE(open->set_meta("ui_settings", R"({"prefs":{"keepBakedInBackups":false}})"));
    }
    const fs::path picture = layer_picture(world);
    // Nothing is written at this path. Its name, 64 characters and ".tif", has the length of the
    // names that kept pictures get in a bundle.
    const fs::path gone = picture.parent_path() / (std::string(64, 'a') + ".tif");
    world.graph("img_2.json", ts::graph_text(ts::file_node(picture.string()) + "," +
                                             ts::file_node(gone.string())));
    auto made = world.create(world.out / "B");
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(made->complete) << fmt::format("{}", fmt::join(made->problems, "; "));
    // The baked raster is the one input left; neither picture is counted.
    EXPECT_EQ(made->required_inputs, 1u);
    // The missing picture gets a note of its own, and the general note still counts both pictures,
    // the present one and the missing one, hence the 2.
    EXPECT_EQ(made->notes,
              (std::vector<std::string>{
                  gone.string() + ": this Layer via Copy or Bake Warp picture is missing and not "
                                  "in the bundle; its layer comes back pointing at it and shows "
                                  "it as missing",
                  rec::layer_copies_not_kept_note(2)}));
    auto verified = rec::verify_recovery_bundle_impl(world.out / "B");
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_TRUE(verified->problems.empty())
        << fmt::format("{}", fmt::join(verified->problems, "; "));
}

}  // namespace

namespace {

// Moving the raster out of app data leaves the folder named in the settings as the one place to
// find it. The restored copy has to end up in the new app data and not depend on the old store.
TEST(RecoveryRestore, RastersFromAnotherModelStoreComeBackUnderTheNewAppData) {
    BundleWorld world;
    const fs::path models = world.dir / "models";
    fs::create_directories(models / "smartmasks");
    // Kept in "smartmasks" of the chosen model store only.
    fs::rename(world.data / "vision" / "smartinputs" / "00000000000000ff.png",
               models / "smartmasks" / "00000000000000ff.png");
    {
        auto open = tervix::catalog::Catalog::open(world.catalog);
        ASSERT_TRUE(open);
        // The folder name is stored with a space on each side, so the raster is found only if the
        // value is trimmed before use.
        ASSERT_TRUE(open->set_meta(
            "ui_settings",
            fmt::format(R"({{"prefs":{{"modelStoreDir":" {} ","zoom":2}}}})", models.string())));
    }
    auto made = world.create(world.out / "B");
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(made->complete);
    const fs::path target = world.dir / "E";
    fs::create_directories(target);
    ASSERT_TRUE(rec::restore_recovery_bundle_impl(world.out / "B", target));
    EXPECT_EQ(read_all(target / "vision" / "smartinputs" / "00000000000000ff.png"), "raster ff");
    auto open = tervix::catalog::Catalog::open(target / "catalog.sqlite");
    ASSERT_TRUE(open);
    auto settings = open->get_meta("ui_settings");
    // The first test is for a failed read, the second for a setting that is not there; the value
    // is read after both.
    ASSERT_TRUE(settings && *settings);
    // Restoring empties the folder setting, so it no longer names the old store, and keeps its
    // neighbour "zoom". Comparing the whole text would also show a key lost or moved.
    EXPECT_EQ(**settings, R"({"prefs":{"modelStoreDir":"","zoom":2}})");
}

TEST(RecoveryRestore, SettingsThatAreNotJsonAreRestoredAsTheyWere) {
    BundleWorld world;
    {
        auto open = tervix::catalog::Catalog::open(world.catalog);
        ASSERT_TRUE(open);
        // This text cannot be parsed, so no setting in it can be looked up or rewritten. Neither
        // making nor restoring the bundle may fail on it, and it must come back byte for byte.
        ASSERT_TRUE(open->set_meta("ui_settings", "not json {"));
    }
    auto made = world.create(world.out / "B");
    ASSERT_TRUE(made) << made.error();
    const fs::path target = world.dir / "E";
    fs::create_directories(target);
    auto restored = rec::restore_recovery_bundle_impl(world.out / "B", target);
    ASSERT_TRUE(restored) << restored.error();
    auto open = tervix::catalog::Catalog::open(target / "catalog.sqlite");
    ASSERT_TRUE(open);
    auto settings = open->get_meta("ui_settings");
    ASSERT_TRUE(settings && *settings);
    EXPECT_EQ(**settings, "not json {");
}

}  // namespace

namespace {

TEST(RecoveryBundle, ATrashedPhotographRemovedFromItsTrashIsANoteNotAProblem) {
    BundleWorld world;
    {
        auto open = tervix::catalog::Catalog::open(world.catalog);
        ASSERT_TRUE(open);
        // No file is ever made at this path. Marked as trashed, the photograph becomes a note; an
        // untrashed one with a missing file is a problem.
        ASSERT_TRUE(open->insert_image("img_t", world.photos / "gone.jpg", std::nullopt));
        ASSERT_TRUE(open->set_trashed("img_t", true));
    }
    auto made = world.create(world.out / "B");
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(made->complete) << fmt::format("{}", fmt::join(made->problems, "; "));
    // The trashed photograph still counts as an image, beside the three of the world.
    EXPECT_EQ(made->images, 4u);
    // The trash folder named in the note is the one beside the photograph, ".trash" in its own
    // folder.
    const std::string trash = (world.photos / ".trash").string();
    EXPECT_EQ(made->notes, std::vector<std::string>{
                               "1 trashed photograph is no longer in its .trash folder (removed "
                               "outside Tervix): " +
                               trash + ". Its edits are in the bundle"});
    auto verified = rec::verify_recovery_bundle_impl(world.out / "B");
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_TRUE(verified->problems.empty());
    // Verification has to give the same notes as creation, word for word, and must not turn them
    // into problems.
    EXPECT_EQ(verified->notes, made->notes);
}

TEST(RecoveryVerify, AnOriginalMovedAwayIsAMissingOriginalSummarisedFirst) {
    MadeBundle made;
    const fs::path original = made.world.originals[0];
    const fs::path elsewhere = made.world.photos / "moved";
    fs::create_directories(elsewhere);
    // The file still exists, one folder further down. Verification looks at the recorded path and
    // does not search for it, so the original counts as missing.
    fs::rename(original, elsewhere / original.filename());
    auto report = rec::verify_recovery_bundle_impl(made.bundle);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->missing_originals, std::vector<std::string>{original.string()});
    ASSERT_FALSE(report->problems.empty());
    // Just the first entry is compared, because the summary must lead the list and others may
    // follow it.
    EXPECT_EQ(report->problems[0],
              "1 original file is missing: " + original.string() +
                  ". The edits are in the bundle; it restores once that file is back at its "
                  "recorded path");
}

}  // namespace

namespace {

// The inventory of a bundle folder holding the world's catalog and the given graph files.
struct InventoryRoom {
    // Sets up the inventory's input by hand, without running the bundle writer, so a test can hold
    // files that the writer would not produce. As in `MadeBundle`, `bundle` depends on `world`
    // being declared first.
    BundleWorld world;
    fs::path bundle = world.out / "I";
    // The size, checksum and source stay blank because the inventory goes by the paths and the
    // files' contents; checking checksums is the business of verification.
    std::vector<rec::Entry> files{{"catalog.sqlite", 0, "", ""}};
    InventoryRoom() {
        fs::create_directories(bundle);
        fs::copy_file(world.catalog, bundle / "catalog.sqlite");
    }
    // A file has to be both on disk and in the list to be part of the inventory, so the two steps
    // belong together.
    void add(const std::string& path, const std::string& text) {
        ts::write_fixture(bundle / path, text);
        files.push_back({path, 0, "", ""});
    }
};

// References are followed through nested documents: the graph names a.pano, which names p0.jpg and
// b.stack, which in turn names p1.jpg. Every document on the way is an asset itself, and the names
// inside are taken relative to the document's own folder.
TEST(RecoveryInventory, GraphsTakesAndReferencesAreCountedAsSaved) {
    InventoryRoom room;
    const fs::path pano = room.world.photos / "a.pano";
    const fs::path inner = room.world.photos / "b.stack";
    ts::write_fixture(pano, R"({"members":["p0.jpg","b.stack"]})");
    // A stack document as the program writes it: its header over the line form.
    app::StackManifest stack;
    stack.mode = "mean";
    // The same member twice must give one reference, not two, in the list expected for p1.jpg.
    stack.members = {"p1.jpg", "p1.jpg"};
    ts::write_fixture(inner, app::stack_manifest_file_text(stack));
    // The four nodes cover a known image, an unknown one, a path of blanks, which adds no asset,
    // and a path held in "textParams" instead of "params".
    room.add("graphs/img_0.json",
             R"({"nodes":[{"type":"tervix.catalog","params":{"image":"img_0"}},)"
             R"({"type":"tervix.catalog","params":{"image":"img_nope"}},)"
             R"({"type":"tervix.file","params":{"path":"   "}},)"
             R"({"type":"tervix.file","textParams":{"path":")" +
                 pano.string() +
                 R"("}}],)"
                 R"("wires":[],"versions":[{},{},{}]})");
    room.add("graphs/img_1.json", R"({"nodes":[],"wires":[],"versions":[]})");
    // A graph that is only a reset mark is accepted but counts neither as a graph nor as a take.
    room.add("graphs/img_2.json", R"({"tervixReset":true})");
    // The content would fail as a graph, so a successful inventory shows that files with this
    // ending are not read as one. The preset in the trash folder below is likewise left out of the
    // count.
    room.add("graphs/img_1.json.good", "not json");
    room.add("presets/.trash/old.tervixpreset", R"({"nodes":[]})");
    auto inventory = rec::inventory_bundle_edits(room.bundle, room.files);
    ASSERT_TRUE(inventory) << inventory.error();
    EXPECT_EQ(inventory->images, 3u);
    EXPECT_EQ(inventory->graphs, 2u);
    // The three versions of img_0 count as three takes, and the empty list of img_1 as one, which
    // makes four.
    EXPECT_EQ(inventory->takes, 4u);
    EXPECT_EQ(inventory->presets, 0u);
    std::vector<std::string> described;
    for (const rec::Asset& a : inventory->assets) {
        described.push_back(fmt::format("{} <- {}{}", a.path, fmt::join(a.references, " "),
                                        a.error ? " (error)" : ""));
    }
    const std::string photos = room.world.photos.string();
    // Assets come sorted by path, each listed once with all its references. p0.jpg has three: its
    // catalog row, the graph node and the panorama. The unknown image gets an entry marked as an
    // error and does not make the inventory fail.
    EXPECT_EQ(
        described,
        (std::vector<std::string>{
            photos + "/a.pano <- graphs/img_0.json",
            photos + "/b.stack <- recipe:" + photos + "/a.pano",
            photos + "/p0.jpg <- catalog:img_0 graphs/img_0.json recipe:" + photos + "/a.pano",
            photos + "/p1.jpg <- catalog:img_1 recipe:" + photos + "/b.stack",
            photos + "/p2.jpg <- catalog:img_2",
            "unresolved-catalog:img_nope <- graphs/img_0.json (error)",
        }));
}

TEST(RecoveryInventory, UnreadableCountedFilesFailIt) {
    // Entry i here belongs to entry i of `expected`, so both lists have to be changed together.
    // The "recipe:" prefix is a mark of this test and not part of any file.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"graphs/img_0.json", R"({"nodes":[]})"},
        {"presets/a.tervixpreset", "{not json"},
        {"graphs/img_1.json", "recipe:{\"members\":[1]}"},
        {"graphs/img_1.json", "recipe:{\"frames\":[]}"},
        {"graphs/img_1.json", "recipe:mode: mean\n"},
    };
    const std::vector<std::string> expected = {
        "graphs/img_0.json: invalid graph",
        "presets/a.tervixpreset: not a preset file: ",
        "invalid member path: ",
        "recipe has no members: ",
        "bad stack manifest: ",
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each case gets its own room, because one bad file makes the whole inventory fail and
        // would hide the next case.
        InventoryRoom room;
        if (cases[i].second.starts_with("recipe:")) {
            // A graph naming a stack document whose text is given.
            const fs::path stack = room.world.photos / "s.stack";
            // The 7 characters dropped are the "recipe:" mark. The rest becomes a stack document
            // among the photographs, reached through a valid graph, so the error has to come from
            // the document.
            ts::write_fixture(stack, cases[i].second.substr(7));
            room.add(cases[i].first, ts::graph_text(ts::file_node(stack.string())));
        } else {
            room.add(cases[i].first, cases[i].second);
        }
        auto inventory = rec::inventory_bundle_edits(room.bundle, room.files);
        ASSERT_FALSE(inventory) << cases[i].first;
        EXPECT_TRUE(inventory.error().starts_with(expected[i])) << inventory.error();
    }
}

}  // namespace

namespace {

// Keeping is the default, and every doubtful setting falls back to it: text that is not JSON, a
// missing key, the string "false", the number 0, and the key outside "prefs". A wrong reading
// therefore cannot silently leave pictures out of a backup.
TEST(RecoveryBundle, OnlyAStoredFalseTurnsKeepingBakedPicturesOff) {
    ts::TempDir dir("recovery-keep", ts::TempStorage::Memory);
    auto open = tervix::catalog::Catalog::open(dir / "c.sqlite");
    ASSERT_TRUE(open);
    EXPECT_TRUE(rec::keep_baked_in_backups(*open));  // never stored
    const std::vector<std::pair<std::string, bool>> cases = {
        {"not json", true},
        {R"({"prefs":{}})", true},
        {R"({"prefs":{"keepBakedInBackups":"false"}})", true},
        {R"({"prefs":{"keepBakedInBackups":0}})", true},
        {R"({"keepBakedInBackups":false})", true},
        {R"({"prefs":{"keepBakedInBackups":true}})", true},
        {R"({"prefs":{"keepBakedInBackups":false}})", false},
    };
    for (const auto& [settings, keep] : cases) {
        // Each call replaces the value stored before, so one catalog serves all the cases.
        ASSERT_TRUE(open->set_meta("ui_settings", settings));
        EXPECT_EQ(rec::keep_baked_in_backups(*open), keep) << settings;
    }
}

}  // namespace
