// The small rules under every bundle road, on real files: safe relative paths, hashing that
// proves a file did not change, copies that never overwrite, the clutter-free sorted listing,
// the smart-mask references of edit documents, and the texts of the report notes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "app/lib/catalog/bundle_files.h"
#include "app/lib/readers/smart_rasters.h"
#include "app/lib/vision/bundle_scans.h"
#include "app/recovery/create.h"
#include "app/recovery/notes.h"
#include "app/recovery/verify.h"
#include "base/fnv.h"
#include "base/json.h"
#include "bundle_fixtures.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace rec = tervix::app::recovery;
namespace ts = tervix::test_support;

// Calls the helpers beneath bundle creation and checking directly, on small files in temporary
// folders, without making a whole bundle. Most of them return either a value or an error text, and
// the texts are compared closely because they name the path a user has to look at. Where a helper
// has many input forms, the cases stand in a table and the loop prints the failing one. Links,
// pipes, a sparse file and a closed folder are made with system calls, since these are the inputs
// that a plain read or walk would follow, wait for or trip over.
TEST(BundlePaths, OnlyPlainNamesBelowTheBaseWithoutLinksResolve) {
    ts::TempDir dir("bundle-paths");
    ts::write_fixture(dir / "graphs" / "a.json", "{}");
    ASSERT_EQ(::symlink("a.json", (dir / "graphs" / "l.json").c_str()), 0);
    // A linked folder is refused even though its target lies inside the base. The error names the
    // link itself, "g", and not the file asked for below it.
    ASSERT_EQ(::symlink("graphs", (dir / "g").c_str()), 0);
    struct Case {
        std::string relative;
        std::string answer;  // the resolved path below the base, or the error's beginning
    };
    const std::string base = dir.path().string();
    // A doubled slash and a "." in the middle drop out, but a leading "./" is refused, and so is
    // ".." even where the path comes back inside. Backslashes and drive letters are refused
    // although Linux allows them in file names.
    const std::vector<Case> cases = {
        {"graphs/a.json", base + "/graphs/a.json"},
        {"graphs//./a.json", base + "/graphs/a.json"},
        {"", "Unsafe bundle path: "},
        {"../x", "Unsafe bundle path: ../x"},
        {"graphs/../graphs/a.json", "Unsafe bundle path: graphs/../graphs/a.json"},
        {"./graphs/a.json", "Unsafe bundle path: ./graphs/a.json"},
        {"C:\\x", "Unsafe bundle path: C:\\x"},
        {"graphs\\a.json", "Unsafe bundle path: graphs\\a.json"},
        {"c:x", "Unsafe bundle path: c:x"},
        {"/etc/passwd", "Unsafe bundle path: /etc/passwd"},
        {"//", "Unsafe bundle path: //"},
        {"graphs/l.json", "symbolic links are not bundle files: " + base + "/graphs/l.json"},
        {"g/a.json", "symbolic links are not bundle files: " + base + "/g"},
        {"graphs/b.json", "No such file or directory: " + base + "/graphs/b.json"},
    };
    for (const Case& c : cases) {
        auto resolved = rec::check_bundle_path(dir.path(), c.relative);
        // The path or the error becomes one string, so a single table serves both outcomes.
        const std::string said = resolved ? resolved->string() : resolved.error();
        EXPECT_TRUE(said.starts_with(c.answer)) << c.relative << " -> " << said;
        // Errors are compared by their beginning, but a resolved path has to match to its end:
        // "/graphs/a.json.x" would otherwise pass for "/graphs/a.json".
        if (c.answer.starts_with("/")) {
            EXPECT_EQ(said, c.answer);
        }
    }
}

TEST(BundleChecksums, StreamsRegularFilesAndRefusesEverythingElse) {
    ts::TempDir dir("bundle-sums");
    ts::write_fixture(dir / "empty", "");
    ts::write_fixture(dir / "abc", "abc");
    // Opening a pipe for reading waits until someone writes to it, so this refusal has to come
    // without such an open, or the test would hang.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("abc", (dir / "link").c_str()), 0);
    // Followed, this link would give a read without an end.
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
    auto empty = rec::checksum_bundle_file(dir / "empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->bytes, 0u);
    // The SHA-256 of no bytes at all: an empty file is a valid file and no error.
    EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    auto abc = rec::checksum_bundle_file(dir / "abc");
    ASSERT_TRUE(abc);
    EXPECT_EQ(abc->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // "link" points at the ordinary file hashed just above and is refused all the same, so the
    // link itself is judged and not its target.
    for (const char* name : {"fifo", "link", "zero"}) {
        EXPECT_EQ(rec::checksum_bundle_file(dir / name).error(),
                  "not a regular file: " + (dir / name).string());
    }
    EXPECT_EQ(rec::checksum_bundle_file("/dev/zero").error(), "not a regular file: /dev/zero");
    EXPECT_EQ(rec::checksum_bundle_file(dir.path()).error(),
              "not a regular file: " + dir.path().string());
}

TEST(BundleChecksums, AFileWrittenWhileItIsHashedIsNeverGivenAChecksum) {
    ts::TempDir dir("bundle-growing");
    const fs::path file = dir / "growing.jpg";
    // Starts out as a success with an empty checksum, so the check below passes only if the call
    // has put an error in its place.
    std::expected<rec::FileChecksum, std::string> sum;
    {
        // The writer lives for this block alone, so the file is growing during the whole call.
        ts::GrowingFile appended(file);
        sum = rec::checksum_bundle_file(file);
    }
    ASSERT_FALSE(sum) << sum->sha256;
    EXPECT_EQ(sum.error(),
              "changed while checksumming; try again once it finishes writing: " + file.string());
}

TEST(BundleCopies, ACopyNeverReplacesAFileAndCreatesItsFolders) {
    ts::TempDir dir("bundle-copies");
    ts::write_fixture(dir / "src", "new bytes");
    ts::write_fixture(dir / "taken", "old bytes");
    // Neither "a" nor "b" exists yet; the copy makes both.
    ASSERT_TRUE(rec::copy_into_bundle(dir / "src", dir / "a" / "b" / "copy"));
    EXPECT_EQ(ts::fixture_text(dir / "a" / "b" / "copy"), "new bytes");
    auto over = rec::copy_into_bundle(dir / "src", dir / "taken");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "File exists: " + (dir / "taken").string());
    EXPECT_EQ(ts::fixture_text(dir / "taken"), "old bytes");
    // Here the destination is a link to an existing file. Writing through it would replace the old
    // bytes without "taken" ever being named, so the copy has to fail.
    ASSERT_EQ(::symlink("taken", (dir / "link").c_str()), 0);
    EXPECT_FALSE(rec::copy_into_bundle(dir / "src", dir / "link"));
    EXPECT_EQ(ts::fixture_text(dir / "taken"), "old bytes");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    EXPECT_EQ(rec::copy_into_bundle(dir / "fifo", dir / "x").error(),
              "not a regular file: " + (dir / "fifo").string());
    // The refused source leaves no empty file behind at the destination.
    EXPECT_FALSE(fs::exists(dir / "x"));
}

// The edits of app data: "graphs" then "presets", each file copied and listed with no checksum
// yet; a folder that is not there adds nothing, and a linked one ends the copy after what was
// already listed.
TEST(BundleCopies, AppDataEditsGraphsThenPresetsAndNoLinkedFolder) {
    ts::TempDir dir("bundle-edits");
    const fs::path data = dir / "data";
    fs::create_directories(data);
    fs::create_directories(dir / "staging");
    // The list comes in with an entry already in it; the copied files are added after it.
    std::vector<rec::Entry> files{{"catalog.sqlite", 0, "", "/c"}};
    // Neither "graphs" nor "presets" exists at this point, which counts as success and adds
    // nothing.
    ASSERT_TRUE(rec::copy_app_data_edits(data, dir / "staging", files));
    ASSERT_EQ(files.size(), 1u);

    // Written b before a, but listed a before b: the order comes from sorting, not from when the
    // files were made.
    ts::write_fixture(data / "graphs" / "b.json", "{}");
    ts::write_fixture(data / "graphs" / "a.json", "{\"a\":1}");
    ts::write_fixture(dir / "elsewhere" / "p.tervixpreset", "{}");
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (data / "presets").c_str()), 0);
    auto linked = rec::copy_app_data_edits(data, dir / "staging", files);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(),
              "recovery refuses linked app-data folders: " + (data / "presets").string());
    // The one earlier entry plus two graphs. They stay in the list although the call failed, so a
    // caller must not take an error to mean an unchanged list.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[1].path, "graphs/a.json");
    EXPECT_EQ(files[2].path, "graphs/b.json");
    // The file holds seven bytes, yet the size stays 0 like the checksum: the copy fills in just
    // the path and the source.
    EXPECT_EQ(files[1].bytes, 0u);
    EXPECT_EQ(files[1].sha256, "");
    EXPECT_EQ(files[1].source, (data / "graphs" / "a.json").string());
    EXPECT_EQ(ts::fixture_text(dir / "staging" / "graphs" / "a.json"), "{\"a\":1}");
    EXPECT_FALSE(fs::exists(dir / "staging" / "presets"));
}

TEST(BundleListing, ClutterIsLeftOutLinksFailAndTheOrderIsByBytes) {
    ts::TempDir dir("bundle-list");
    // Clutter names match in any letter case, as "Thumbs.DB" and "desktop.INI" show, and a clutter
    // folder is left out with its contents. Names beginning with "._" go, but ".x" and "_u" stay,
    // so a leading dot or underscore alone is not enough.
    for (const char* name :
         {".DS_Store", "Thumbs.DB", "._manifest.json", "._", "desktop.INI", "Icon\r",
          ".Spotlight-V100/a", "B.json", "a.json", "sub/c.json", ".x", "_u"}) {
        ts::write_fixture(dir / "graphs" / name, "{}");
    }
    std::vector<std::string> files;
    ASSERT_TRUE(rec::list_bundle_files(dir.path(), dir / "graphs", files));
    // By byte value "." (0x2e) comes before "B" (0x42), "_" (0x5f) and "a" (0x61). The paths are
    // relative to the first argument, which is why they begin with "graphs/".
    EXPECT_EQ(files, (std::vector<std::string>{"graphs/.x", "graphs/B.json", "graphs/_u",
                                               "graphs/a.json", "graphs/sub/c.json"}));
    std::vector<std::string> none;
    fs::create_directories(dir / "empty");
    ASSERT_TRUE(rec::list_bundle_files(dir.path(), dir / "empty", none));
    EXPECT_TRUE(none.empty());

    // The byte 0xff cannot occur in UTF-8, so this name cannot be listed as text; the error leaves
    // the path out.
    ts::write_fixture(dir / "odd" / "\xff.json", "{}");
    std::vector<std::string> odd;
    EXPECT_EQ(rec::list_bundle_files(dir.path(), dir / "odd", odd).error(),
              "non UTF-8 bundle path");

    // The link leads to a listed, ordinary file and sits one folder down: it still ends the
    // listing with an error.
    ASSERT_EQ(::symlink("../a.json", (dir / "graphs" / "sub" / "l").c_str()), 0);
    std::vector<std::string> linked;
    EXPECT_EQ(rec::list_bundle_files(dir.path(), dir / "graphs", linked).error(),
              "recovery refuses links and special files: " + (dir / "graphs/sub/l").string());
}

TEST(SmartMaskIds, EveryObjectOfTheDocumentIsSearched) {
    struct Case {
        std::string what;
        std::string document;
        std::set<std::uint64_t> ids;  // empty with `error` set: the walk fails
        std::string error;
    };
    // The digits are read as a hex number, so "+FF" is 255 and leading zeros do not count towards
    // a limit. A 1 with sixteen zeros is 2 to the power 64, one more than 64 bits hold, and fails.
    // A matte_id of the wrong kind in textParams still hides the one in params, giving no id and
    // no error. A fill_id that is plain text gets its id by hashing the text.
    const std::vector<Case> cases = {
        {"nested in arrays and objects",
         R"({"a":[{"b":{"type":"tervix.selection_mask","params":{"matte_id":"baked:ff"}}}]})",
         {0xff},
         ""},
        {"a plus sign and upper case",
         R"({"type":"tervix.brush_mask","params":{"matte_id":"baked:+FF"}})",
         {0xff},
         ""},
        {"seventeen zeros and a one",
         R"({"type":"tervix.brush_mask","params":{"matte_id":"baked:000000000000000001"}})",
         {1},
         ""},
        {"textParams of the wrong kind hides params",
         R"({"type":"tervix.selection_mask","textParams":{"matte_id":5},"params":{"matte_id":"baked:2"}})",
         {},
         ""},
        {"an empty frozen selection",
         R"({"type":"tervix.brush_mask","params":{"base_selection":"{}"}})",
         {},
         ""},
        {"a one-letter fill",
         R"({"type":"tervix.inpaint","params":{"fill_id":"a"}})",
         {tervix::base::fnv1a64("a")},
         ""},
        {"a minus sign",
         R"({"type":"tervix.brush_mask","params":{"matte_id":"baked:-1"}})",
         {},
         "invalid baked selection pointer: baked:-1"},
        {"only a sign",
         R"({"type":"tervix.brush_mask","params":{"matte_id":"baked:+"}})",
         {},
         "invalid baked selection pointer: baked:+"},
        {"seventeen digits",
         R"({"type":"tervix.brush_mask","params":{"matte_id":"baked:10000000000000000"}})",
         {},
         "invalid baked selection pointer: baked:10000000000000000"},
    };
    for (const Case& c : cases) {
        auto value = tervix::json::parse_json_value(c.document);
        ASSERT_TRUE(value) << c.what;
        // A new set for each case, because the walk adds to the set it is given.
        std::set<std::uint64_t> ids;
        auto read = tervix::app::collect_smart_ids(*value, ids);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << c.what << ": " << read.error();
            EXPECT_EQ(ids, c.ids) << c.what;
        } else {
            ASSERT_FALSE(read) << c.what;
            EXPECT_EQ(read.error(), c.error) << c.what;
        }
    }
    // The id is padded to sixteen lower-case hex digits, so 255 ends in "ff" and even 0 gives a
    // full name.
    EXPECT_EQ(rec::bundle_mask_path(0), "vision/smartmasks/0000000000000000.png");
    EXPECT_EQ(rec::bundle_mask_path(255), "vision/smartmasks/00000000000000ff.png");
}

TEST(EditDocuments, PresetTextIsReadOnlyFromPresetFiles) {
    // This text is not JSON. The extension decides how it is read, so the same text passes as a
    // preset and fails under ".json".
    const std::string text = "schema: 1\nname: Warm\n";
    EXPECT_TRUE(rec::read_edit_document("presets/a.tervixpreset", text));
    EXPECT_FALSE(rec::read_edit_document("presets/a.json", text));
    EXPECT_TRUE(rec::read_edit_document("graphs/a.json", R"({"nodes":[]})"));
    EXPECT_FALSE(rec::read_edit_document("presets/a.tervixpreset", "\xff\xfe"));
}

TEST(RecoveryNotes, LayerCopyPicturesAreAbsoluteHexNamedTifsInLayercopies) {
    const std::string hex16 = "0123456789abcdef";
    // Names of 16 and of 64 hex digits pass, in either letter case. The others each miss by one
    // thing: 15 digits, ".tiff" for ".tif", a path that is not absolute, another folder.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/v/layercopies/" + hex16 + ".tif", true},
        {"/v/layercopies/" + std::string(64, 'A') + ".tif", true},
        {"/v/layercopies/" + hex16.substr(1) + ".tif", false},
        {"/v/layercopies/" + hex16 + ".tiff", false},
        {"v/layercopies/" + hex16 + ".tif", false},
        {"/v/copies/" + hex16 + ".tif", false},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(rec::is_layer_copy_picture(path), expected) << path;
    }
    EXPECT_EQ(rec::layer_copies_not_kept_note(1),
              "1 Layer via Copy or Bake Warp picture is not in this bundle (Keep baked pictures in "
              "backups is off): read where Tervix keeps it; a layer whose picture is lost comes "
              "back without it");
    // The beginning is enough here, as it covers the words that change with the count: "pictures
    // are" for "picture is".
    EXPECT_EQ(rec::layer_copies_not_kept_note(2).substr(0, 48),
              "2 Layer via Copy or Bake Warp pictures are not i");
}

TEST(RecoveryLists, ParentFoldersSmartMaskEntriesAndAssetStates) {
    const std::vector<std::string> paths = {"/photos/a.jpg",      "a.jpg", "/", "",
                                            "/photos/x/\xff.jpg", "/top"};
    // Folders come in the order they first appear. A bare file name gives the empty folder, while
    // "/" adds nothing: the "/" at the end of the list comes from "/top". A broken byte in a file
    // name does no harm, since that part is cut off.
    EXPECT_EQ(rec::collect_parent_folders(paths),
              (std::vector<std::string>{"/photos", "", "/photos/x", "/"}));
    EXPECT_TRUE(rec::collect_parent_folders({}).empty());
    const std::vector<std::string> odd = {"/x/\xff/b.jpg"};
    // A broken byte in the folder's own name becomes U+FFFD, the three bytes ef bf bd, so the
    // result is valid UTF-8.
    EXPECT_EQ(rec::collect_parent_folders(odd), std::vector<std::string>{"/x/\xef\xbf\xbd"});

    std::vector<rec::Entry> entries(4);
    entries[0].path = "vision/smartmasks/a.png";
    entries[1].path = "vision/smartmask/x.png";   // one letter short
    entries[2].path = "Vision/smartmasks/x.png";  // another case
    entries[3].path = "vision/smartmasks/b.png";
    EXPECT_EQ(rec::collect_bundle_smartmask_paths(entries),
              (std::vector<std::string>{"vision/smartmasks/a.png", "vision/smartmasks/b.png"}));
    EXPECT_TRUE(rec::collect_bundle_smartmask_paths({}).empty());

    std::vector<rec::Asset> assets(2);
    assets[0].path = "/photos/gone.jpg";
    assets[0].error = "No such file or directory";
    assets[1].path = "/photos/here.jpg";
    // An asset counts as present when its error text is empty; the disk is not asked, as neither
    // path has to exist for this test.
    EXPECT_EQ(rec::collect_asset_path_states(assets),
              (std::vector<std::pair<std::string, bool>>{{"/photos/gone.jpg", false},
                                                         {"/photos/here.jpg", true}}));
    EXPECT_TRUE(rec::collect_asset_path_states({}).empty());
}

TEST(RecoveryLists, TextsOtherThanOne) {
    const std::vector<std::string> texts = {"a", "b", "A", "a", "a "};
    // The comparison is exact: both "a" entries go, while "A" and "a " with its space stay, in
    // their old order.
    EXPECT_EQ(rec::texts_other_than(texts, "a"), (std::vector<std::string>{"b", "A", "a "}));
    EXPECT_EQ(rec::texts_other_than(texts, "z"), texts);
    EXPECT_TRUE(rec::texts_other_than({}, "a").empty());
}

TEST(RecoveryNotes, MissingOriginalsAreSummarisedFirstAndHintsAreCapped) {
    ts::TempDir dir("recovery-notes");
    // This file exists although it is reported with an error below. Whether an original is missing
    // is decided by looking at the disk, not by the reason given.
    ts::write_fixture(dir / "present.jpg", "x");
    const std::string gone = (dir / "gone.jpg").string();
    auto one = rec::missing_originals_report(std::vector<std::pair<std::string, std::string>>{
        {(dir / "present.jpg").string(), "permission denied"}, {gone, "No such file"}});
    EXPECT_EQ(one.missing, std::vector<std::string>{gone});
    // The missing file was reported second, but its summary comes first; the present file keeps
    // its own reason as a separate problem.
    EXPECT_EQ(one.problems,
              (std::vector<std::string>{
                  "1 original file is missing: " + gone +
                      ". The edits are in the bundle; it restores once that file is back at its "
                      "recorded path",
                  "permission denied"}));

    std::vector<std::pair<std::string, std::string>> five;
    for (int i = 0; i < 5; ++i) five.emplace_back(fmt::format("/gone/p{}.jpg", i), "x");
    auto many = rec::missing_originals_report(five);
    // Three names are written out and the rest counted: 5 - 3 gives "2 more".
    EXPECT_EQ(many.problems[0],
              "5 original files are missing: /gone/p0.jpg, /gone/p1.jpg, /gone/p2.jpg, and 2 "
              "more. The edits are in the bundle; it restores once they are back at their "
              "recorded paths");

    std::vector<std::string> missing;
    std::vector<std::pair<std::string, bool>> assets;
    for (int i = 0; i < 12; ++i) {
        missing.push_back(fmt::format("/old/p{}.jpg", i));
        assets.emplace_back(fmt::format("/new/p{}.jpg", i), true);
    }
    // Has the same name as the first missing file but lies in a ".trash" folder; the first hint
    // below still names /new/p0.jpg.
    assets.emplace_back("/x/.trash/p0.jpg", true);
    auto hints = rec::same_name_hints(missing, assets);
    // Twelve missing files have a namesake. Ten get a hint each and one closing line counts the
    // other two, which makes 11.
    ASSERT_EQ(hints.size(), 11u);
    EXPECT_EQ(hints[0],
              "/old/p0.jpg is missing, and a file with the same name is at /new/p0.jpg: if that is "
              "this photograph moved outside Tervix, moving it back to /old/p0.jpg brings its "
              "edits back to it");
    EXPECT_EQ(hints[10],
              "2 more missing originals have a file with the same name elsewhere in the catalog");
}

}  // namespace

namespace {

TEST(BundleReads, AManifestOverItsCapIsRefusedBeforeItIsRead) {
    ts::TempDir dir("bundle-cap");
    const fs::path manifest = dir / "manifest.json";
    {
        // Sparse: 512 MiB and one byte, without using the disk.
        const int fd = ::open(manifest.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // 512 << 20 is 536870912, the cap in the message below, so this is the smallest size that
        // goes over it.
        ASSERT_EQ(::ftruncate(fd, (512ll << 20) + 1), 0);
        ::close(fd);
    }
    auto read = rec::read_bundle_manifest(dir.path());
    ASSERT_FALSE(read);
    // The error names the bundle folder, not the manifest inside it, and so do the two below.
    EXPECT_EQ(read.error(), "file is larger than 536870912 bytes: " + dir.path().string());
    fs::remove(manifest);
    // A pipe in the manifest's place has to be refused without waiting for a writer.
    ASSERT_EQ(::mkfifo(manifest.c_str(), 0644), 0);
    EXPECT_EQ(rec::read_bundle_manifest(dir.path()).error(),
              "not a regular file: " + dir.path().string());
    fs::remove(manifest);
    ts::write_fixture(manifest, R"({"schema":1})");
    // Column 12 is the closing brace of this twelve-character text, the point where the object
    // ends and the field is known to be missing.
    EXPECT_EQ(rec::read_bundle_manifest(dir.path()).error(),
              "missing field `catalog_schema` at line 1 column 12: " + dir.path().string());
}

TEST(StagingWalk, EveryFolderIsListedAndLinksAreNotEntered) {
    ts::TempDir dir("bundle-walk");
    ts::write_fixture(dir / "a" / "b" / "f", "x");
    // Entering this link would lead the walk out of the folder and into the system's process tree.
    ASSERT_EQ(::symlink("/proc", (dir / "a" / "proc").c_str()), 0);
    EXPECT_TRUE(rec::walk_staging_folders(dir.path()));
    fs::create_directories(dir / "a" / "closed");
    fs::permissions(dir / "a" / "closed", fs::perms::none);
    auto walked = rec::walk_staging_folders(dir.path());
    // Put back before the lines that can end the test early, so that the temporary folder can be
    // cleared away whichever way the test ends.
    fs::permissions(dir / "a" / "closed", fs::perms::owner_all);
    // Permission bits do not stop root from listing a folder, so the failure expected below would
    // not come.
    if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error(), "Permission denied: " + (dir / "a" / "closed").string());
}

}  // namespace
