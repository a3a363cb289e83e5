// `tervix serve`: arguments, list mode, the cache folder rules, and a whole run that renders a
// collection of real photographs and serves them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/serve/cli.h"
#include "app/serve/server.h"
#include "app/serve/share_client.h"
#include "catalog/catalog.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "support/text_match.h"

namespace tervix::app::serve {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::TempHome;

// Runs serve_cli inside the test process with hooks that record its output and its running and
// parking events, so one returned value shows the result, the text and their order. CatalogFixture
// puts a small catalog in a temporary folder, and the command opens it again by path. Error and
// list cases end when the call returns. The rendering test instead gets a share that outlives the
// call: it reads the address from share_status, fetches over HTTP and finishes with
// stop_share_server.
fs::path photo(std::string_view name) {
    return fs::path(TERVIX_TESTDATA_DIR) / "orientation" / name;
}

// On a refusal `result` holds the error text and `lines` whatever was printed before it, so a test
// can also check that a refusal printed nothing.
struct CliRun {
    std::expected<int, std::string> result;
    std::vector<std::string> lines;
};

// The lines printed, with "<running>" where the mode said the share runs and "<park>" where it
// parked.
CliRun run(const std::vector<std::string>& args) {
    CliRun r;
    ServeHooks hooks;
    hooks.print = [&](std::string_view line) { r.lines.emplace_back(line); };
    hooks.running = [&] { r.lines.emplace_back("<running>"); };
    // Returns at once, so serve_cli comes back while the share still answers and the test can
    // fetch from it.
    hooks.park = [&] { r.lines.emplace_back("<park>"); };
    r.result = serve_cli(args, hooks);
    return r;
}

// A catalog with the collections "One" (empty) and "Trip" (three photographs and a panorama).
struct CatalogFixture {
    TempHome home;
    TempDir dir{"tervix-serve-cli"};
    // Initialised from `dir`, so it has to stay declared after it.
    fs::path file = dir / "catalog.sqlite";
    // With `collections` false the catalog file exists but holds no collection. `cat` is local, so
    // the fixture keeps no handle on the catalog while the command works on the file.
    explicit CatalogFixture(bool collections = true) {
        auto cat = catalog::Catalog::open(file);
        EXPECT_TRUE(cat);
        if (!collections) return;
        auto one = cat->create_collection("One");
        auto trip = cat->create_collection("Trip");
        EXPECT_TRUE(one && trip);
        int n = 0;
        // The order fixes the ids: jpg_o1.jpg becomes img1 and jpg_o4.jpg becomes img3. The
        // progress lines and the manifest checked below depend on it.
        for (const char* name : {"jpg_o1.jpg", "jpg_o2.jpg", "jpg_o4.jpg"}) {
            const std::string id = fmt::format("img{}", ++n);
            EXPECT_TRUE(cat->insert_image(id, photo(name), std::nullopt));
            EXPECT_TRUE(cat->add_to_collection(*trip, id));
        }
        // No file is written at this path. The panorama counts as a member, but the render skips
        // it.
        EXPECT_TRUE(cat->insert_image("pano1", dir / "wide.pano", std::nullopt));
        EXPECT_TRUE(cat->add_to_collection(*trip, "pano1"));
    }
};

TEST(ServeCli, ArgumentsAndCatalogChecks) {
    CatalogFixture f;
    const std::string usage_start =
        "usage: tervix serve <catalog.sqlite or its folder> --collection NAME\n";
    // Only the start of the error is compared. The rows also fix precedence: a bad port is
    // reported before a bad edge, and a lone name after --collection is taken as the catalog path.
    // The row for "One" passes the argument checks and shows that an empty collection is an error,
    // not an empty share.
    struct Case {
        std::vector<std::string> args;
        std::string error_start;
    } cases[] = {
        {{}, usage_start},
        {{"--collection", "--port"}, usage_start},
        {{"--collection", "Trips"}, "no catalog at Trips"},
        {{f.dir.path().string() + "/none"}, "no catalog at " + f.dir.path().string() + "/none"},
        {{f.file.string(), "--collection", "Nope"},
         "no collection named \"Nope\". This catalog has: One, Trip"},
        {{f.file.string(), "--collection", "Trip", "--port", "70000"}, "--port must be a number"},
        {{f.file.string(), "--collection", "Trip", "--port", "-1"}, "--port must be a number"},
        {{f.file.string(), "--collection", "Trip", "--port", "abc"}, "--port must be a number"},
        {{f.file.string(), "--collection", "Trip", "--port", "1", "--max-edge", "x"},
         "--max-edge must be a number of pixels"},
        {{f.file.string(), "--collection", "Trip", "--port", "z", "--max-edge", "x"},
         "--port must be a number"},
        {{f.file.string(), "--collection", "One", "--cache", (f.dir / "c1").string()},
         "nothing to serve: every member was skipped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
        const CliRun r = run(c.args);
        // error() may only be read when there is no value, so this has to stop the test first.
        ASSERT_FALSE(r.result);
        EXPECT_TRUE(r.result.error().starts_with(c.error_start)) << r.result.error();
    }
    // An existing folder stands for the catalog.sqlite inside it, and the message names that full
    // path. The missing "/none" above is reported just as it was given.
    const CliRun empty_dir = run({f.home.path().string()});
    ASSERT_FALSE(empty_dir.result);
    EXPECT_EQ(empty_dir.result.error(),
              "no catalog at " + (f.home.path() / "catalog.sqlite").string());
}

TEST(ServeCli, AnOlderCatalogIsRefusedAndLeftAsItWas) {
    CatalogFixture f;
    // The checkpoint moves the changes from the write-ahead log into the main file. Without it the
    // bytes read next could miss the downgrade.
    ASSERT_EQ(test_support::sqlite_exec(f.file,
                                        "DROP TABLE decoded_dims; PRAGMA user_version=17; "
                                        "PRAGMA wal_checkpoint(TRUNCATE);"),
              "");
    const std::string before = test_support::fixture_text(f.file);
    const CliRun r = run({f.file.string(), "--collection", "Trip"});
    ASSERT_FALSE(r.result);
    EXPECT_TRUE(r.result.error().starts_with(
        f.file.string() +
        " was written by an older Tervix (catalog schema v17); this build reads v"))
        << r.result.error();
    // Start and end are checked apart, which leaves out the schema number this build reads; a
    // newer schema does not break the test.
    EXPECT_TRUE(r.result.error().ends_with(
        ". Open the catalog once in the Tervix app, which offers a backup and updates it, then try "
        "again."));
    EXPECT_EQ(test_support::sqlite_query_text(f.file, "PRAGMA user_version"), "17");
    // Comparing bytes is stricter than the version check: any other write to the main file shows
    // too.
    EXPECT_EQ(test_support::fixture_text(f.file), before);
    EXPECT_TRUE(r.lines.empty());
}

TEST(ServeCli, ListMode) {
    {
        // The inner scope removes this fixture and its temporary home before the next one is made.
        CatalogFixture bare(false);
        const CliRun r = run({bare.dir.path().string()});
        ASSERT_TRUE(r.result);
        EXPECT_EQ(*r.result, 0);
        EXPECT_EQ(r.lines, (std::vector<std::string>{
                               "This catalog has no collections. Build one in Tervix first;",
                               "the collection is the boundary of what gets served."}));
    }
    CatalogFixture f;
    // A --collection without a name lists as well, and does not fall back to the usage error.
    const CliRun r = run({f.file.string(), "--collection"});
    ASSERT_TRUE(r.result);
    // The count includes the panorama, 3 + 1 = 4, although a share of "Trip" announces 3 photos.
    // The suggested command names "One", the first in the list, even though it is empty.
    EXPECT_EQ(r.lines, (std::vector<std::string>{"Collections in " + f.file.string() + ":",
                                                 "  One  (0 photos)", "  Trip  (4 photos)", "",
                                                 "Serve one with: tervix serve \"" +
                                                     f.file.string() + "\" --collection \"One\""}));
}

TEST(ServeCli, RendersTheCollectionAndServesIt) {
    CatalogFixture f;
    const fs::path cache = f.dir / "cache";
    // A link planted where a render goes is replaced, not followed.
    fs::create_directories(cache);
    // The marker makes this folder acceptable although it already has files in it.
    test_support::write_fixture(cache / ".tervix-serve", "tervix serve renders live here\n");
    test_support::write_fixture(f.dir / "canary", "CANARY");
    ASSERT_EQ(::symlink((f.dir / "canary").c_str(), (cache / "img1.webp").c_str()), 0);

    // "trip" has to find "Trip", and "+0" has to pass as port 0, for which the system picks a free
    // port. The real port is therefore known only from the share's address.
    const CliRun r = run({f.file.string(), "--collection", "trip", "--port", "+0", "--max-edge",
                          "100", "--cache", cache.string()});
    ASSERT_TRUE(r.result) << r.result.error();
    ASSERT_GE(r.lines.size(), 6u);
    // This line repeats the name as typed; the "Serving" line and the manifest use the catalog's
    // spelling.
    EXPECT_EQ(r.lines[0], "Rendering \"trip\"...");
    EXPECT_EQ(r.lines[1], "  [1/4] jpg_o1.jpg");
    const std::string all = fmt::format("{}", fmt::join(r.lines, "\n"));
    EXPECT_NE(all.find("  skipped: wide.pano (stacks and panoramas need the app)"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("  note: 3 photo(s) have no saved edits here"), std::string::npos) << all;
    EXPECT_NE(all.find("Serving \"Trip\" (3 photos)"), std::string::npos) << all;
    EXPECT_EQ(test_support::fixture_text(f.dir / "canary"), "CANARY");
    // The share is said to run (Ctrl+C then stops it) before its link is printed, and the mode
    // parks after the announcement.
    const auto at = [&](std::string_view line) {
        // A line that was not printed gives lines.size(), so a missing "<running>" fails the
        // comparison below.
        return std::find(r.lines.begin(), r.lines.end(), line) - r.lines.begin();
    };
    EXPECT_LT(at("<running>"), at("Serving \"Trip\" (3 photos)")) << all;
    EXPECT_EQ(r.lines.back(), "<park>") << all;
    EXPECT_EQ(r.lines[r.lines.size() - 2],
              "Anyone on this network with the link can view. Ctrl+C stops the share.");

    const auto status = share_status();
    ASSERT_TRUE(status);
    EXPECT_NE(all.find("  " + status->url), std::string::npos);
    // The groups are host, port and the path prefix with its 64-digit token. The prefix ends in a
    // slash, so file names are appended directly.
    const auto m = test_support::full_match_groups(
        status->url, R"(http://([0-9.]+):([0-9]+)(/t/[0-9a-f]{64}/))");
    ASSERT_TRUE(m) << status->url;
    const std::string host = (*m)[1];
    const auto port = static_cast<std::uint16_t>(std::stoi((*m)[2]));
    const std::string prefix = (*m)[3];
    const auto manifest = testing::exchange(
        host, port, "GET " + prefix + "manifest.json HTTP/1.1\r\n\r\n", "0.0.0.0");
    // The whole body is compared, so an extra field or the skipped pano1 would fail here.
    EXPECT_EQ(
        testing::body_of(manifest.reply),
        R"({"items":[{"id":"img1","name":"jpg_o1.jpg","v":0},{"id":"img2","name":"jpg_o2.jpg","v":0},)"
        R"({"id":"img3","name":"jpg_o4.jpg","v":0}],"live":null,"name":"Trip"})");
    const auto picture = testing::exchange(
        host, port, "GET " + prefix + "img/img1.webp HTTP/1.1\r\n\r\n", "0.0.0.0");
    const std::string body = testing::body_of(picture.reply);
    // A WebP file starts with "RIFF", four bytes of size, then "WEBP", so both tags need 12 bytes.
    ASSERT_GE(body.size(), 12u);
    EXPECT_EQ(body.substr(0, 4), "RIFF");
    EXPECT_EQ(body.substr(8, 4), "WEBP");
    struct stat st {};
    // lstat looks at the entry itself. stat would follow a link left in place and report the
    // canary as a regular file.
    ASSERT_EQ(::lstat((cache / "img1.webp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The server runs in this process and would otherwise go on after the test.
    stop_share_server();
}

TEST(ServeCli, CacheFolderRules) {
    CatalogFixture f;
    // A stranger's folder is refused; the same folder with the marker is accepted.
    const fs::path stranger = f.dir / "stranger";
    test_support::write_fixture(stranger / "notes.txt", "mine");
    // "One" is empty, so no share starts in this test. The error alone tells whether the folder
    // was refused or the run got past it to the members.
    const CliRun refused =
        run({f.file.string(), "--collection", "One", "--cache", stranger.string()});
    ASSERT_FALSE(refused.result);
    EXPECT_EQ(refused.result.error(),
              "refusing to render into " + stranger.string() +
                  ": it already has files in it and tervix did not make it. Point --cache at a "
                  "new or empty directory.");
    // The marker counts by being there: "x" is enough to be accepted, and the run then writes the
    // standard text over it.
    test_support::write_fixture(stranger / ".tervix-serve", "x");
    const CliRun accepted =
        run({f.file.string(), "--collection", "One", "--cache", stranger.string()});
    ASSERT_FALSE(accepted.result);
    EXPECT_EQ(accepted.result.error(), "nothing to serve: every member was skipped");
    EXPECT_EQ(test_support::fixture_text(stranger / ".tervix-serve"),
              "tervix serve renders live here\n");

    // The default folder is private to the user, also when it stood open before.
    const fs::path fallback = f.home.path() / "cache" / "tervix" / "serve";
    // Checked before the chmod, so the mode is changed only on a folder under the temporary home.
    ASSERT_EQ(default_share_cache_dir(), fallback);
    fs::create_directories(fallback);
    ::chmod(fallback.c_str(), 0777);
    const CliRun defaulted = run({f.file.string(), "--collection", "One"});
    ASSERT_FALSE(defaulted.result);
    struct stat st {};
    ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
    // The mask drops the file type bits. The folder was opened to 0777 above and has to be
    // narrowed to 0700, even though this run ends with nothing to serve.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(fallback / ".tervix-serve"));
}

}  // namespace
}  // namespace tervix::app::serve
