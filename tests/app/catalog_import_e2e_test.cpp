// Catalog import and the storage commands through the real program (browser mode, fresh HOMEs,
// driven with the tervix-ipc client; the files inspected through connections of their own): an
// import that adds each record once and leaves the other file as it was, a cancelled import, the
// three caches measured and emptied, and proxies revealed where a file stands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backup_commands_e2e_fixture.h"
#include "catalog/catalog.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tervix-ipc/client.h"

namespace catalog_import_e2e_test {
namespace {

namespace fs = std::filesystem;
namespace ts = tervix::test_support;
using nlohmann::json;
using tervix::ipc::PageClient;
using ts::names_in;
using ts::quit_program;
using ts::RunningProgram;
using ts::sqlite_query_text;
using ts::TempDir;
using namespace std::chrono_literals;

using namespace tervix::backup_e2e_testing;

// The modification time is kept beside the bytes because a file rewritten with identical content
// would pass a comparison of bytes alone.
struct Fingerprint {
    std::string bytes;
    struct timespec modified {};
};

// Takes the state that expect_unchanged later compares with. A failed stat is a non-fatal failure
// here: the test is marked failed but goes on, with the zeroed time from st.
Fingerprint fingerprint(const fs::path& file) {
    Fingerprint f{read_all(file)};
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    f.modified = st.st_mtim;
    return f;
}

// Compares both parts of the time, so a rewrite within the same second still shows. The bytes are
// compared inside EXPECT_TRUE so that a mismatch prints the file's name and not the content of a
// whole database.
void expect_unchanged(const fs::path& file, const Fingerprint& before) {
    const Fingerprint now = fingerprint(file);
    EXPECT_TRUE(now.bytes == before.bytes) << file;
    EXPECT_EQ(now.modified.tv_sec, before.modified.tv_sec);
    EXPECT_EQ(now.modified.tv_nsec, before.modified.tv_nsec);
    // These are the names SQLite gives its side files. One of them next to the catalog would mean
    // that a connection wrote there, or is still open on it, even if the main file kept its bytes.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        EXPECT_FALSE(fs::exists(file.string() + suffix)) << file << suffix;
    }
}

// Gives folders/images/collections as one string, so a single comparison covers all three: "2/5/1"
// is two folders, five images and one collection.
std::string counts(const fs::path& catalog) {
    return sqlite_query_text(catalog,
                             "SELECT (SELECT count(*) FROM folders) || '/' || (SELECT "
                             "count(*) FROM images) || '/' || (SELECT count(*) FROM "
                             "collections)");
}

TEST(BackupCommandsEndToEnd, ImportAddsEachRecordOnceAndNeverWritesTheOtherFile) {
    const TempDir home("import-e2e-home");
    const TempDir other_home("import-e2e-other");
    const TempDir work("import-e2e");
    {
        // The other catalog, made by the program: folder G with two photographs in a collection.
        auto other = start_program(other_home.path());
        ASSERT_TRUE(other.page);
        fs::create_directories(work / "G");
        for (int k : {3, 4}) {
            fs::copy_file(
                fs::path(TERVIX_TEST_DATA) / "orientation" / fmt::format("jpg_o{}.jpg", k),
                work / "G" / fmt::format("g{}.jpg", k));
            // Appending after the copied JPEG data makes each file differ from the test picture it
            // came from, while the picture itself stays readable.
            std::ofstream(work / "G" / fmt::format("g{}.jpg", k), std::ios::app) << "other";
        }
        const json listing = parsed(call(*other.page, "open_folder", {{"path", work / "G"}}));
        // The answer is the new id as JSON text. It goes through std::stoll below so that
        // collectionId is sent as a number and not as a string.
        const std::string collection = call(*other.page, "create_collection", {{"name", "Trip"}});
        for (const json& image : listing["images"]) {
            (void)call(*other.page, "add_to_collection",
                       {{"collectionId", std::stoll(collection)}, {"imageId", image["id"]}});
        }
        // The program must have quit before the fingerprint is taken, since a running one could
        // still write to its catalog or keep side files beside it.
        quit_program(other);
    }
    const fs::path source = data_folder(other_home.path()) / "catalog.sqlite";
    const Fingerprint original = fingerprint(source);
    const fs::path nineteen = work / "nineteen.sqlite";
    // The table makes this a real SQLite database, so the refusal expected below has to come from
    // the version number and not from an unreadable file.
    ASSERT_EQ(ts::sqlite_exec(nineteen, "CREATE TABLE t (x); PRAGMA user_version = 19"), "");
    // SQLite opens a zero-length file as an empty database without complaint, so the refusal of
    // this one depends on a check for catalog content.
    std::ofstream(work / "empty.sqlite").close();

    auto running = start_program(home.path());
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    ASSERT_EQ(open_three_photographs(page, work / "F").size(), 3u);
    const fs::path mine = data_folder(home.path()) / "catalog.sqlite";

    EXPECT_EQ(call(page, "import_catalog", {{"path", source}}),
              R"({"folders_added":1,"images_added":2,"collections_added":1,"images_skipped":0})");
    // The program's own folder F with three photographs, plus G with two and the one collection:
    // 1+1 folders, 3+2 images, 0+1 collections.
    EXPECT_EQ(counts(mine), "2/5/1");
    EXPECT_EQ(sqlite_query_text(mine, "SELECT count(*) FROM collection_members"), "2");
    // A second import of the same file finds both images present: they move from images_added to
    // images_skipped, and the folder and collection are not added again.
    EXPECT_EQ(call(page, "import_catalog", {{"path", source}}),
              R"({"folders_added":0,"images_added":0,"collections_added":0,"images_skipped":2})");
    // Checked while the importing program still runs, so a connection it had left open on the
    // source could show through its side files.
    expect_unchanged(source, original);

    // A missing file gets the same text as an empty one, and the last case is the running
    // program's own active catalog.
    const std::vector<std::pair<fs::path, std::string>> refusals = {
        {nineteen, "catalog schema version 19 is newer than this build supports"},
        {work / "empty.sqlite",
         "'" + (work / "empty.sqlite").string() + "' is not a Tervix catalog"},
        {work / "absent.sqlite",
         "'" + (work / "absent.sqlite").string() + "' is not a Tervix catalog"},
        {mine, "That is the catalog itself; choose another catalog to import."},
    };
    for (const auto& [path, text] : refusals) {
        EXPECT_EQ(call(page, "import_catalog", {{"path", path}}), "ERR " + text);
    }
    // The same figures as before the four refusals, so none of them added a row.
    EXPECT_EQ(counts(mine), "2/5/1");
    quit_program(running);
}

TEST(BackupCommandsEndToEnd, ACancelledImportAddsNothing) {
    const TempDir home("import-e2e-cancel-home");
    const TempDir work("import-e2e-cancel");
    const fs::path big = work / "big.sqlite";
    // The catalog is large so that the import is likely to be still running when the cancel
    // arrives.
    make_catalog(big, 20000, 2000);
    const Fingerprint original = fingerprint(big);
    auto running = start_program(home.path());
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    ASSERT_EQ(open_three_photographs(page, work / "F").size(), 3u);
    const fs::path mine = data_folder(home.path()) / "catalog.sqlite";
    const std::string before = counts(mine);

    // Uses send and not call, because the import's answer has to stay pending while its progress
    // event is read and the cancel goes out.
    auto sent = page.send("import_catalog", json{{"path", big.string()}}.dump());
    ASSERT_TRUE(sent);
    auto progress = page.wait_event("tervix:progress", ts::kHangLimit);
    ASSERT_TRUE(progress) << progress.error();
    const json event = json::parse(progress->payload);
    EXPECT_EQ(event["op"], "import");
    // The id in the progress event is the handle for cancelling. The null answers the cancel
    // command itself; the import's own outcome is read separately below.
    EXPECT_EQ(call(page, "cancel_operation", {{"id", event["id"]}}), "null");
    auto answer = page.wait_answer(*sent, ts::kHangLimit);
    ASSERT_TRUE(answer);
    // The merge may have committed before the cancel arrived on a fast machine; then it added all.
    if (answer->ok) {
        GTEST_SKIP() << "the import ended before the cancel reached it";
    }
    EXPECT_EQ(answer->error, "canceled; the merge was rolled back, so nothing was added");
    EXPECT_EQ(counts(mine), before);
    quit_program(running);
    expect_unchanged(big, original);
}

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(BackupCommandsEndToEnd, StorageFiguresAndClearingTheThreeCaches) {
    const TempDir home("storage-e2e-home");
    const TempDir work("storage-e2e");
    // A recording opener first on the PATH.
    const fs::path stub = work / "bin" / "xdg-open";
    write_file(stub,
               fmt::format("#!/bin/sh\necho \"$1\" >> '{}'\n", (work / "opened.txt").string()));
    // A file written through a stream has no execute permission, and without it the stub could not
    // be run as xdg-open.
    fs::permissions(stub, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    auto running = start_program(
        home.path(), {{"PATH", stub.parent_path().string() + ":" + (path ? path : "/usr/bin")}});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const fs::path data = data_folder(home.path());

    const json fresh = parsed(call(page, "storage_info"));
    // The expected text is parsed and dumped again so that both sides get the same key order and
    // spacing. The paths go through json().dump() to be quoted and escaped, and the doubled braces
    // are fmt's escape for literal ones.
    EXPECT_EQ(
        fresh.dump(),
        json::parse(
            fmt::format(
                R"({{"thumbnails":0,"thumbnail_bytes":0,"catalog_path":{},"proxies":0,"proxy_bytes":0,"proxies_path":{},"rasters":0,"raster_bytes":0,"rasters_path":{}}})",
                json((data / "catalog.sqlite").string()).dump(),
                json((data / "proxies").string()).dump(),
                json((data / "vision" / "smartmasks").string()).dump()))
            .dump());
    // Measuring must not create the folders it measures.
    EXPECT_FALSE(fs::exists(data / "proxies"));
    EXPECT_FALSE(fs::exists(data / "vision"));

    ASSERT_EQ(open_three_photographs(page, work / "F").size(), 3u);
    // Only a.tprx counts as a proxy, which gives one file of 5 bytes ("proxy") below. The partial
    // file and the text file are neither counted nor cleared.
    for (const char* name : {"a.tprx", "b.tprx.partial", "c.txt"})
        write_file(data / "proxies" / name, "proxy");
    const fs::path masks = data / "vision" / "smartmasks";
    for (const char* name :
         {"0123456789abcdef.png", "0123456789ABCDEF.png", "exportdepth-next.f32",
          "exportdepth-3.f32", "exportdepth-12.f32", "mask.png", "00000000000000aa.png"}) {
        write_file(masks / name, "raster");  // just written: the sweep takes them all the same
    }
    // This graph refers to the matte "baked:aa", which corresponds to 00000000000000aa.png, the id
    // padded with zeros to 16 digits. That reference is what makes the clear below keep the
    // raster.
    write_file(
        data / "graphs" / "img_x.json",
        R"({"nodes":[{"id":"m","type":"tervix.selection_mask","params":{"matte_id":"baked:aa"}}],"wires":[]})");

    const json filled = parsed(call(page, "storage_info"));
    EXPECT_EQ(filled["thumbnails"], 3);
    EXPECT_GT(filled["thumbnail_bytes"].get<std::int64_t>(), 0);
    EXPECT_EQ(filled["proxies"], 1);
    EXPECT_EQ(filled["proxy_bytes"], 5);
    // Only the files a clear would sweep or keep count: the three names of 16 hexadecimal digits
    // (either case), the staging file and the one-digit slot; "exportdepth-12.f32" and
    // "mask.png" do not.
    EXPECT_EQ(filled["rasters"], 5);
    // Five counted files of 6 bytes each ("raster").
    EXPECT_EQ(filled["raster_bytes"], 30);

    EXPECT_EQ(call(page, "clear_proxies"), "1");
    EXPECT_EQ(names_in(data / "proxies"), (std::vector<std::string>{"b.tprx.partial", "c.txt"}));
    // Four and not five: the raster the graph uses is not counted as cleared but turns up in
    // smartinputs, while the two names that never counted stay where they are.
    EXPECT_EQ(call(page, "clear_smart_rasters"), "4");
    EXPECT_EQ(names_in(masks), (std::vector<std::string>{"exportdepth-12.f32", "mask.png"}));
    EXPECT_EQ(names_in(data / "vision" / "smartinputs"),
              std::vector<std::string>{"00000000000000aa.png"});
    EXPECT_EQ(call(page, "clear_thumbnails"), "3");
    // A repeated clear finds nothing left and answers 0, not an error.
    EXPECT_EQ(call(page, "clear_thumbnails"), "0");
    EXPECT_EQ(parsed(call(page, "storage_info"))["thumbnails"], 0);

    // Both folders are removed first so that the checks after the reveals prove that revealing
    // creates them again.
    fs::remove_all(data / "proxies");
    fs::remove_all(masks);
    EXPECT_EQ(call(page, "reveal_proxies"), "null");
    EXPECT_EQ(call(page, "reveal_smart_rasters"), "null");
    EXPECT_TRUE(fs::is_directory(data / "proxies"));
    EXPECT_TRUE(fs::is_directory(masks));
    quit_program(running);
    // The opener runs apart from the program, so the two folders may be shown in either order.
    std::vector<std::string> opened;
    std::istringstream opened_lines(read_all(work / "opened.txt"));
    for (std::string line; std::getline(opened_lines, line);) opened.push_back(line);
    // Sorting both lists ignores the order but still catches a missing, extra or repeated opening.
    std::sort(opened.begin(), opened.end());
    std::vector<std::string> asked{(data / "proxies").string(), masks.string()};
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(opened, asked);
}

TEST(BackupCommandsEndToEnd, RevealingProxiesWhereAFileStandsAnswersTheSystemsText) {
    const TempDir home("storage-e2e-file-home");
    // Written before the program starts, so a plain file already holds the name where the proxies
    // folder belongs and the folder cannot be created.
    write_file(data_folder(home.path()) / "proxies", "not a folder");
    auto running = start_program(home.path());
    ASSERT_TRUE(running.page);
    EXPECT_EQ(call(*running.page, "reveal_proxies"), "ERR Not a directory");
    quit_program(running);
}

}  // namespace
}  // namespace catalog_import_e2e_test
