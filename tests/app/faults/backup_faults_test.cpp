// Backups, import and the raster sweep under faults, through the real program and the fault
// harness: killed just before a verified copy takes its name (the next start removes the copy and
// the backup goes through again) and just after (before the schedule notes it), before an import
// commits and once the referenced rasters are kept aside; the backup folder on a full disk or
// read-only; and a sqlite3 process writing the other catalog while it is imported. After each, the
// catalog passes its integrity check and holds what it held before (or the whole import), and no
// file is half there under a final name.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "catalog/catalog.h"
#include "support/fault_run.h"
#include "support/nlohmann.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tervix-ipc/client.h"

namespace backup_faults_test {
namespace {

namespace fs = std::filesystem;
namespace ts = tervix::test_support;
using nlohmann::json;
using namespace std::chrono_literals;

std::string call(tervix::ipc::PageClient& page, std::string_view command,
                 const json& args = json::object()) {
    return ts::call(page, command, args.dump(), ts::kHangLimit);
}

// A file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A catalog of 2,000 photographs with 200 thumbnails as the active catalog of `home`, and the
// backup folder D.
struct World {
    // Members are initialised in the order they are declared, and each path below is built from
    // one above it, so the order must stay. The temporary folder comes first and is therefore
    // destroyed last.
    ts::TempDir dir{"backup-faults"};
    fs::path home = dir / "home";
    fs::path data = home / "data" / "com.zorvane.tervix";
    fs::path catalog = data / "catalog.sqlite";
    fs::path d = dir / "D";

    World() {
        fs::create_directories(data);
        fs::create_directories(d);
        // Opening creates the catalog file that the SQL then fills. The result is not kept, so the
        // program's own handle is closed before sqlite_exec writes. EXPECT is used because the
        // ASSERT macros cannot return from a constructor.
        EXPECT_TRUE(tervix::catalog::Catalog::open(catalog));
        EXPECT_EQ(ts::sqlite_exec(catalog, ts::catalog_fill_sql(2000, 200, 8 * 1024)), "");
    }
    std::string rows() const { return ts::catalog_rows(catalog); }
    // Gives "<no row>" when no backup has been noted, which the tests compare against.
    std::string last_backup_at() const {
        return ts::sqlite_query_text(catalog,
                                     "SELECT value FROM meta WHERE key = 'last_backup_at'");
    }
    // `rows_before` must be taken before the faulty run; a dump taken later would compare the
    // damage with itself.
    void expect_sound(const std::string& rows_before) const {
        EXPECT_EQ(ts::catalog_integrity(catalog), "ok");
        EXPECT_EQ(rows(), rows_before);
    }
    std::vector<std::string> backups() const { return ts::names_in(d); }
};

// ---- killed at a named step of a backup ----

struct BackupKill {
    // Handed to FaultPlan::kill_at as it is, and also used to choose what the test expects to find
    // afterwards.
    std::string step;
    bool scheduled;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BackupKill. Without it a failing case would be printed as raw bytes.
void PrintTo(const BackupKill& c, std::ostream* out) {
    *out << c.step << (c.scheduled ? " (scheduled)" : " (manual)");
}

class BackupKillPoint : public testing::TestWithParam<BackupKill> {};

// One body serves both kill points. At "backup-verified" the copy still has its .partial name; at
// "backup-named" it has its final one, and the expectations turn on that difference.
TEST_P(BackupKillPoint, LeavesThePartialCopyOrACompleteBackupAndTheCatalogAsItWas) {
    const BackupKill& c = GetParam();
    World world;
    const std::string rows = world.rows();
    ts::FaultPlan plan;
    plan.kill_at = c.step;
    auto running = ts::start_under(plan, TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    const std::string answer =
        c.scheduled
            ? call(*running.page, "run_scheduled_backup", {{"folder", world.d}, {"everyDays", 1}})
            : call(*running.page, "backup_catalog",
                   {{"dest", world.d / "b.sqlite"}, {"includeThumbnails", false}});
    // The program dies while the call is open, so the answer is not a result to check by itself.
    // expect_killed judges it together with the process and returns an empty string when the kill
    // went as planned.
    EXPECT_EQ(ts::expect_killed(running, answer), "");
    world.expect_sound(rows);

    const std::vector<std::string> left = world.backups();
    // Exactly one file in both cases: the partial copy or the named backup, not the two side by
    // side.
    ASSERT_EQ(left.size(), 1u);
    const bool named = c.step == "backup-named";
    EXPECT_EQ(left[0].ends_with(".partial"), !named) << left[0];
    // Whatever took a final name is a whole catalog; the schedule never names a copy that is not.
    if (named) {
        // The file is queried directly with SQLite, without the program, so nothing can repair it
        // first. The 2000 is the number of photographs World put in.
        EXPECT_EQ(ts::sqlite_query_text(world.d / left[0], "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(ts::sqlite_query_text(world.d / left[0], "SELECT count(*) FROM images"), "2000");
    }
    // This holds for the scheduled run killed after naming too: the backup is complete on disk,
    // but the process died before the time was written to the catalog.
    EXPECT_EQ(world.last_backup_at(), "<no row>");

    // The next start removes the unfinished copy, so the same backup goes through again (a
    // scheduled one in the second its named copy took is refused by name, as it always was).
    running = ts::start_program(TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    // Looked at before another backup is asked for, so the removal can only come from the start
    // itself.
    for (const std::string& name : world.backups())
        EXPECT_FALSE(name.ends_with(".partial")) << name;
    if (!(named && c.scheduled)) {
        // After a manual kill at "backup-named", b.sqlite already exists as a whole backup, so the
        // repeat goes to b2.sqlite. After "backup-verified" the name b.sqlite is still free and is
        // used again.
        const std::string again =
            c.scheduled ? call(*running.page, "run_scheduled_backup",
                               {{"folder", world.d}, {"everyDays", 1}})
                        : call(*running.page, "backup_catalog",
                               {{"dest", world.d / (named ? "b2.sqlite" : "b.sqlite")},
                                {"includeThumbnails", false}});
        EXPECT_FALSE(again.starts_with("ERR")) << again;
    }
    ts::quit_program(running);
    for (const std::string& name : world.backups())
        EXPECT_FALSE(name.ends_with(".partial")) << name;
    // The program has quit by now, so the dump is taken from a catalog it no longer has open.
    world.expect_sound(rows);
}

// Both kill points, each for a manual and a scheduled backup, which makes four tests.
INSTANTIATE_TEST_SUITE_P(BackupFaults, BackupKillPoint,
                         testing::Values(BackupKill{"backup-verified", false},
                                         BackupKill{"backup-named", false},
                                         BackupKill{"backup-verified", true},
                                         BackupKill{"backup-named", true}),
                         [](const testing::TestParamInfo<BackupKill>& info) {
                             std::string name = info.param.step;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "backup-named" with a schedule becomes
                             // "backup_named_scheduled". The suffix keeps the two cases of one
                             // step apart, as names must be unique.
                             std::ranges::replace(name, '-', '_');
                             return name + (info.param.scheduled ? "_scheduled" : "_manual");
                         });

// ---- import ----

// A closed catalog of `images` photographs (ids img_000000...) in "/photos".
void make_source(const fs::path& file, int images, int thumbs) {
    // The opened catalog is dropped at once, so the file has the catalog's tables but no open
    // handle when it is filled and later imported.
    ASSERT_TRUE(tervix::catalog::Catalog::open(file));
    ASSERT_EQ(ts::sqlite_exec(file, ts::catalog_fill_sql(images, thumbs, 4 * 1024)), "");
}

TEST(BackupFaults, AKillBeforeTheImportCommitsAddsNothingAndLeavesTheSource) {
    ts::TempDir dir("import-faults");
    const fs::path home = dir / "home";
    const fs::path catalog = home / "data" / "com.zorvane.tervix" / "catalog.sqlite";
    fs::create_directories(catalog.parent_path());
    ASSERT_TRUE(tervix::catalog::Catalog::open(catalog));
    const fs::path source = dir / "other.sqlite";
    make_source(source, 500, 50);
    // Read after the fill and before the program starts, so any byte the import changes in the
    // source shows up below.
    const std::string bytes = read_all(source);
    const std::string rows = ts::catalog_rows(catalog);

    ts::FaultPlan plan;
    plan.kill_at = "import-before-commit";
    auto running = ts::start_under(plan, TERVIX_EXE, home);
    ASSERT_TRUE(running.page);
    EXPECT_EQ(ts::expect_killed(running, call(*running.page, "import_catalog", {{"path", source}})),
              "");
    EXPECT_EQ(ts::catalog_integrity(catalog), "ok");
    EXPECT_EQ(ts::catalog_rows(catalog), rows);
    // Compared inside EXPECT_TRUE so that a failure does not print two whole database files.
    EXPECT_TRUE(read_all(source) == bytes);
    // These are the names SQLite gives its side files. A killed process cannot tidy up, so their
    // absence shows that the import had left none beside the source at the moment of the kill.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        EXPECT_FALSE(fs::exists(source.string() + suffix)) << suffix;
    }
}

// The number of writer rows that the import sees depends on timing, so the test does not fix it.
// It checks that whatever was seen is an unbroken run from the first row, which is what one
// snapshot gives and a read spread over several would not.
TEST(BackupFaults, ASqlite3WriterDuringAnImportGivesOneSnapshot) {
    ts::TempDir dir("import-writer");
    const fs::path home = dir / "home";
    const fs::path source = dir / "other.sqlite";
    make_source(source, 3000, 0);
    // The writer adds photographs img_w0001... one transaction each, while the import reads.
    const fs::path script = dir / "writer.sql";
    {
        std::ofstream out(script);
        // Makes the writer wait up to ten seconds for a lock instead of failing at once when the
        // import holds one.
        out << "PRAGMA busy_timeout = 10000;\n";
        // With no BEGIN in the script, each INSERT commits by itself, so the rows become visible
        // one by one in the order of k. The four-digit padding makes text order equal number order
        // up to 4000, which the max(id) check below relies on.
        for (int k = 1; k <= 4000; ++k) {
            out << fmt::format(
                "INSERT INTO images (id, path, file_name, extension, folder_id, rating, added_at) "
                "VALUES ('img_w{:04}', '/photos/w{:04}.jpg', 'w{:04}.jpg', 'jpg', 1, 0, 0);\n",
                k, k, k);
        }
    }
    auto running = ts::start_program(TERVIX_EXE, home);
    ASSERT_TRUE(running.page);
    // A first call is answered before the writer starts, so the program is up when the race
    // begins. A failure answer begins with ERR, which is not JSON, and stops the test here.
    ASSERT_TRUE(json::accept(call(*running.page, "storage_info")));
    // popen returns while sqlite3 is still running, which lets the import overlap with it. Error
    // output is merged into the pipe so that it can be shown if the writer fails.
    std::FILE* writer = ::popen(
        fmt::format("sqlite3 '{}' < '{}' 2>&1", source.string(), script.string()).c_str(), "r");
    ASSERT_NE(writer, nullptr);
    // Started once the writer's first rows are in.
    (void)ts::wait_until(
        [&] {
            return ts::sqlite_query_text(
                       source, "SELECT count(*) FROM images WHERE id LIKE 'img_w%'") != "0";
        },
        ts::kHangLimit, 10ms);
    // Parsing without exceptions turns an ERR answer into a discarded value, which the is_object
    // check reports after the writer has been collected.
    const json summary =
        json::parse(call(*running.page, "import_catalog", {{"path", source}}), nullptr, false);
    std::string writer_output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, writer) != nullptr) writer_output += buffer;
    // The loop above reads to the end of the pipe, which keeps the writer from blocking on a full
    // one. pclose then waits for it to exit, so all its inserts are over before the source is
    // counted.
    EXPECT_EQ(::pclose(writer), 0) << writer_output;
    const fs::path catalog = home / "data" / "com.zorvane.tervix" / "catalog.sqlite";
    ts::quit_program(running);

    ASSERT_TRUE(summary.is_object()) << summary.dump();
    const int added = summary["images_added"];
    // The source was imported into a new catalog, so no photograph can already be there.
    EXPECT_EQ(summary["images_skipped"], 0);
    // One snapshot: the fill and the writer's first rows, in the order they were written.
    const int written = added - 3000;
    EXPECT_GE(written, 0);
    EXPECT_LE(written, 4000);
    EXPECT_EQ(ts::sqlite_query_text(catalog, "SELECT count(*) FROM images WHERE id LIKE 'img_w%'"),
              std::to_string(written));
    if (written > 0) {
        EXPECT_EQ(
            ts::sqlite_query_text(catalog, "SELECT max(id) FROM images WHERE id LIKE 'img_w%'"),
            fmt::format("img_w{:04}", written));
    }
    EXPECT_EQ(ts::catalog_integrity(catalog), "ok");
    EXPECT_EQ(ts::sqlite_query_text(source, "PRAGMA integrity_check"), "ok");
    // 3000 from the fill and 4000 from the writer: the import cost the writer none of its rows.
    EXPECT_EQ(ts::sqlite_query_text(source, "SELECT count(*) FROM images"), "7000");
}

// ---- the raster sweep ----

TEST(BackupFaults, AKillOnceRastersAreKeptLosesNoReferencedRaster) {
    ts::TempDir dir("raster-faults");
    const fs::path home = dir / "home";
    const fs::path data = home / "data" / "com.zorvane.tervix";
    const fs::path masks = data / "vision" / "smartmasks";
    const fs::path inputs = data / "vision" / "smartinputs";
    // The graph below refers to these three; the files b1 and b2 are written without any reference
    // and are what a sweep should remove.
    const std::vector<std::uint64_t> referenced = {0xa1, 0xa2, 0xa3};
    std::string nodes;
    for (std::uint64_t id : referenced) {
        if (!nodes.empty()) nodes += ",";
        // Doubled braces are literal ones for fmt, and {0:x} uses the same id twice: 0xa1 gives
        // the node "ma1" with the matte "baked:a1". The file names pad the same number to sixteen
        // digits, 00000000000000a1.png.
        nodes += fmt::format(
            R"({{"id":"m{0:x}","type":"tervix.selection_mask","params":{{"matte_id":"baked:{0:x}"}}}})",
            id);
    }
    ts::write_fixture(data / "graphs" / "img_1.json",
                      fmt::format(R"({{"nodes":[{}],"wires":[]}})", nodes));
    for (std::uint64_t id : {0xa1ull, 0xa2ull, 0xa3ull, 0xb1ull, 0xb2ull}) {
        const fs::path file = masks / fmt::format("{:016x}.png", id);
        ts::write_fixture(file, "raster");
        struct timeval times[2];
        ::gettimeofday(&times[0], nullptr);
        // Access and modification time both go back a minute, so no raster looks freshly written
        // when the sweep runs.
        times[0].tv_sec -= 60;
        times[1] = times[0];
        ASSERT_EQ(::utimes(file.c_str(), times), 0);
    }
    ts::FaultPlan plan;
    plan.kill_at = "rasters-kept";
    auto running = ts::start_under(plan, TERVIX_EXE, home);
    ASSERT_TRUE(running.page);
    EXPECT_EQ(ts::expect_killed(running, call(*running.page, "clear_smart_rasters")), "");
    // The kill falls in the middle of the sweep, so either folder is accepted. What must not
    // happen is that a referenced raster is in neither.
    for (std::uint64_t id : referenced) {
        const std::string name = fmt::format("{:016x}.png", id);
        EXPECT_TRUE(fs::exists(inputs / name) || fs::exists(masks / name)) << name;
    }
    // The next sweep finishes: referenced rasters kept, the rest gone.
    auto again = ts::start_program(TERVIX_EXE, home);
    ASSERT_TRUE(again.page);
    // The answer counts the rasters removed: five files less the three referenced ones.
    EXPECT_EQ(call(*again.page, "clear_smart_rasters"), "2");
    ts::quit_program(again);
    // The three end up under inputs even though an earlier sweep was cut off, so a repeated run
    // has to cope with rasters already set aside.
    EXPECT_EQ(ts::names_in(inputs),
              (std::vector<std::string>{"00000000000000a1.png", "00000000000000a2.png",
                                        "00000000000000a3.png"}));
    EXPECT_TRUE(ts::names_in(masks).empty());
}

// ---- rooms of a private mount namespace ----

TEST(BackupFaults, ABackupFolderOnAFullDiskFailsAndKeepsTheSchedule) {
    // The faulty disk is mounted in a private namespace, which not every machine permits; there
    // the test is skipped with the reason.
    if (auto why = ts::mount_namespace_unavailable()) GTEST_SKIP() << *why;
    World world;
    const std::string rows = world.rows();
    ts::FaultPlan plan;
    plan.room = ts::FaultRoom::FullCatalogDisk;
    plan.folder = world.d;
    plan.tmpfs_bytes = 1024 * 1024;
    // 16 KiB of free room lets a copy begin but cannot hold a catalog of 2,000 photographs, so the
    // write fails partway.
    plan.free_bytes = 16 * 1024;
    auto running = ts::start_under(plan, TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    const std::string scheduled =
        call(*running.page, "run_scheduled_backup", {{"folder", world.d}, {"everyDays", 1}});
    const std::string manual = call(*running.page, "backup_catalog",
                                    {{"dest", world.d / "b.sqlite"}, {"includeThumbnails", true}});
    ts::quit_program(running);
    // Only the fixed start of the file name is compared, as the scheduled backup chooses the rest
    // itself. The cause and the advice are checked separately for the same reason.
    EXPECT_TRUE(scheduled.starts_with("ERR Could not write the catalog backup at " +
                                      (world.d / "tervix-catalog-").string()))
        << scheduled;
    EXPECT_NE(scheduled.find("full"), std::string::npos) << scheduled;
    EXPECT_TRUE(
        scheduled.ends_with(". Check that the folder allows writing and has room, or "
                            "choose another in Preferences > Backup."))
        << scheduled;
    EXPECT_TRUE(manual.starts_with("ERR ")) << manual;
    EXPECT_NE(manual.find("full"), std::string::npos) << manual;
    // A failed backup must not be noted as done, or the schedule would count the day as covered.
    EXPECT_EQ(world.last_backup_at(), "<no row>");
    world.expect_sound(rows);
    // Nothing took a final name.
    for (const std::string& name : world.backups()) {
        // A failed copy may stay behind under its .partial name, and an empty folder passes as
        // well.
        EXPECT_TRUE(name.ends_with(".partial")) << name;
    }
    // With room again, the next start removes what the failed copies left, and the same backup
    // goes through.
    running = ts::start_program(TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    const std::string again = call(*running.page, "backup_catalog",
                                   {{"dest", world.d / "b.sqlite"}, {"includeThumbnails", true}});
    EXPECT_FALSE(again.starts_with("ERR")) << again;
    ts::quit_program(running);
    // The exact list shows two things: the leftovers of both failed copies are gone, and the
    // scheduled one did not take a name later.
    EXPECT_EQ(world.backups(), std::vector<std::string>{"b.sqlite"});
}

// The application-data folder full (the catalog itself elsewhere), the backup written into it:
// the failed copy cannot even be noted for later, so it goes at once, and the next backup of
// that name goes through.
TEST(BackupFaults, ABackupThatFailedOnAFullDiskDoesNotBlockTheNextOne) {
    if (auto why = ts::mount_namespace_unavailable()) GTEST_SKIP() << *why;
    World world;
    const fs::path catalog = world.dir / "C" / "catalog.sqlite";
    fs::create_directories(catalog.parent_path());
    // Moving the catalog out of the data folder keeps it off the full disk, so only the backup and
    // the program's own notes meet the fault. active-catalog.txt then tells the program where the
    // catalog is.
    fs::rename(world.catalog, catalog);
    { std::ofstream(world.data / "active-catalog.txt") << catalog.string(); }
    // Read through the new path; World's own helpers still point at the old one, so this test does
    // not use expect_sound.
    const std::string rows = ts::catalog_rows(catalog);
    const fs::path bk = world.data / "bk.sqlite";
    ts::FaultPlan plan;
    plan.room = ts::FaultRoom::FullCatalogDisk;
    plan.folder = world.data;
    plan.tmpfs_bytes = 1024 * 1024;
    // No room at all, unlike the test above, so that even a small note about the leftover copy
    // cannot be written.
    plan.free_bytes = 0;
    auto running = ts::start_under(plan, TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    const std::string failed =
        call(*running.page, "backup_catalog", {{"dest", bk}, {"includeThumbnails", true}});
    ts::quit_program(running);
    EXPECT_EQ(failed, "ERR " + bk.string() +
                          " could not be written: its disk is full, so nothing was saved there. "
                          "Free some space on that disk, then try again.");
    for (const std::string& name : ts::names_in(world.data)) {
        // The prefix also catches names that extend bk.sqlite, such as a partial copy or a SQLite
        // side file.
        EXPECT_FALSE(name.starts_with("bk.sqlite") || name.starts_with("work-")) << name;
    }

    running = ts::start_program(TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    const std::string again =
        call(*running.page, "backup_catalog", {{"dest", bk}, {"includeThumbnails", true}});
    ts::quit_program(running);
    EXPECT_FALSE(again.starts_with("ERR")) << again << " (the first backup answered " << failed
                                             << ")";
    // Counted in the backup itself, so a success answer over an incomplete copy would still fail.
    EXPECT_EQ(ts::sqlite_query_text(bk, "SELECT count(*) FROM images"), "2000");
    EXPECT_EQ(ts::catalog_integrity(catalog), "ok");
    EXPECT_EQ(ts::catalog_rows(catalog), rows);
}

// Here no file can be created at all, so the folder must stay empty, where the full disk may leave
// partial copies.
TEST(BackupFaults, AReadOnlyBackupFolderFailsAndLeavesNothingBehind) {
    if (auto why = ts::mount_namespace_unavailable()) GTEST_SKIP() << *why;
    World world;
    const std::string rows = world.rows();
    ts::FaultPlan plan;
    plan.room = ts::FaultRoom::ReadOnlyFolder;
    plan.folder = world.d;
    auto running = ts::start_under(plan, TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    const std::string scheduled =
        call(*running.page, "run_scheduled_backup", {{"folder", world.d}, {"everyDays", 1}});
    const std::string manual = call(*running.page, "backup_catalog",
                                    {{"dest", world.d / "b.sqlite"}, {"includeThumbnails", false}});
    ts::quit_program(running);
    EXPECT_TRUE(scheduled.starts_with("ERR Could not write the catalog backup at " +
                                      (world.d / "tervix-catalog-").string()))
        << scheduled;
    EXPECT_NE(scheduled.find("Read-only file system"), std::string::npos) << scheduled;
    // The manual backup passes on the bare system error, while the scheduled one wraps it in a
    // sentence with the path. The two texts are therefore checked differently.
    EXPECT_EQ(manual, "ERR io error: Read-only file system");
    EXPECT_EQ(world.last_backup_at(), "<no row>");
    EXPECT_TRUE(world.backups().empty());
    world.expect_sound(rows);
}

}  // namespace
}  // namespace backup_faults_test
