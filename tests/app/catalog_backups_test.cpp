// Scheduled and requested catalog backups on real catalogs in temporary folders: a due backup
// writes a copy that passes SQLite's integrity check with the same row counts and only then
// records its time; nothing is written when not due; refusals name the folder or the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_backups.h"
#include "support/temp_dir.h"
#include "upkeep_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
namespace catalog = tervix::catalog;
using tervix::test_support::names_in;
using tervix::test_support::sqlite_query_text;
using tervix::upkeep_test::CatalogRoom;
using tervix::upkeep_test::write_file;

// Both values are in seconds. Fixed times passed in as "now" keep the tests independent of the
// real clock.
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kLast = 1'700'000'000;

TEST(BackupSchedule, StoredTimesReadAsSignedDecimalOrZero) {
    // One sign may lead, and everything after it must be digits; a leading blank or a trailing
    // letter makes the whole text count as 0. Both ends of the 64-bit range are accepted, and one
    // past the maximum gives 0 instead of being clamped. A stored 0 reads as never run, so an
    // unreadable time makes a backup due.
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases = {
        {std::nullopt, 0},
        {"", 0},
        {"abc", 0},
        {"+", 0},
        {"-", 0},
        {"12a", 0},
        {" 12", 0},
        {"1700000000", kLast},
        {"+42", 42},
        {"-42", -42},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", 0},
        {"99999999999999999999", 0},
    };
    for (const auto& [stored, expected] : cases) {
        EXPECT_EQ(app::parse_backup_time(stored ? std::optional<std::string_view>(*stored)
                                                : std::nullopt),
                  expected)
            << stored.value_or("<absent>");
    }
}

TEST(BackupSchedule, IsDueWhenNeverRunTheClockWentBackOrTheIntervalRanOut) {
    struct Case {
        std::int64_t last, now, every_days;
        bool due;
    };
    // The limit is inclusive: with 7 days, 604799 seconds after the last run is too early and
    // 604800 is due. In the last row the interval is 106751991167301 days, one more than fits in a
    // signed 64-bit count of seconds, so multiplying without a check would overflow.
    const std::vector<Case> cases = {
        {0, kLast, 1, true},
        {-5, kLast, 1, true},
        {kLast + 10, kLast, 1, true},  // stored in the future: the clock moved back
        {kLast, kLast + 7 * kDay - 1, 7, false},
        {kLast, kLast + 7 * kDay, 7, true},
        {kLast, kLast, 1, false},
        {kLast, std::numeric_limits<std::int64_t>::max(),
         std::numeric_limits<std::int64_t>::max() / kDay + 1,
         false},  // an interval too large to compute is never due
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::scheduled_backup_due(c.last, c.now, c.every_days), c.due)
            << c.last << " " << c.now << " " << c.every_days;
    }
}

// The folder is initialized from room.dir, and members are built in the order they are declared,
// so room has to stay above folder.
struct BackupRoom {
    CatalogRoom room;
    fs::path folder = room.dir / "backups";
    BackupRoom() {
        fs::create_directories(folder);
        // These 25 photographs and t.jpg below make the 26 images that the report must count.
        for (int k = 0; k < 25; ++k) room.add_photo(room.dir / "photos" / fmt::format("{}.jpg", k));
        // The single thumbnail lets a test tell a copy that keeps thumbnails from one that drops
        // them. EXPECT is used because the fatal ASSERT macros cannot be used in a constructor.
        EXPECT_TRUE(room.catalog.put_thumbnail(room.add_photo(room.dir / "photos" / "t.jpg"), false,
                                               std::vector<std::uint8_t>(4000, 7)));
    }
};

TEST(ScheduledBackup, ADueRunWritesAVerifiedCopyThenRecordsItsTime) {
    BackupRoom b;
    ASSERT_TRUE(b.room.catalog.set_meta(app::kLastBackupAtKey, std::to_string(kLast)));
    // Exactly one interval after the stored time, the earliest second at which the run is due.
    const std::int64_t now = kLast + kDay;
    auto report = app::scheduled_catalog_backup(b.room.catalog, b.folder.native(), 1, now);
    // The result has two layers: the outer one tells whether the run failed, the inner one whether
    // a backup was made. A run that is not due succeeds with an empty inner value.
    ASSERT_TRUE(report) << report.error();
    ASSERT_TRUE(*report);
    const fs::path copy = b.folder / fmt::format("tervix-catalog-{}.sqlite", now);
    EXPECT_EQ((*report)->path, catalog::path_text(copy));
    // The copy must be the only name in the folder, so no ".partial" or other working file may
    // remain beside it.
    EXPECT_EQ(names_in(b.folder), std::vector<std::string>{copy.filename().string()});
    EXPECT_EQ(sqlite_query_text(copy, "PRAGMA integrity_check"), "ok");
    for (const char* table : {"images", "folders", "collections"}) {
        const std::string count = fmt::format("SELECT COUNT(*) FROM {}", table);
        EXPECT_EQ(sqlite_query_text(copy, count), b.room.query(count)) << table;
    }
    // A scheduled copy leaves thumbnails out, although the catalog it was made from holds one.
    EXPECT_EQ(sqlite_query_text(copy, "SELECT COUNT(*) FROM thumbnails"), "0");
    EXPECT_EQ((*report)->images, 26);
    // The recorded time is the "now" that was passed in, the same number that forms the file name.
    EXPECT_EQ(b.room.catalog.get_meta(app::kLastBackupAtKey).value(), std::to_string(now));

    // The next run the same day is not due: nothing more is written.
    auto again = app::scheduled_catalog_backup(b.room.catalog, b.folder.native(), 1, now + 3600);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(*again);
    EXPECT_EQ(names_in(b.folder).size(), 1u);
}

TEST(ScheduledBackup, NothingHappensWithoutAnIntervalOrAFolder) {
    BackupRoom b;
    // A zero or negative interval, or a folder that is empty or only blanks, turns the schedule
    // off. That is a success without a report, not an error, and it must not record a time: a
    // stored time would delay the first real backup once a schedule is set.
    for (auto [folder, days] : std::vector<std::pair<std::string, std::int64_t>>{
             {b.folder.native(), 0}, {b.folder.native(), -3}, {"   ", 1}, {"", 1}}) {
        auto report = app::scheduled_catalog_backup(b.room.catalog, folder, days, kLast);
        ASSERT_TRUE(report) << report.error();
        EXPECT_FALSE(*report);
    }
    EXPECT_TRUE(names_in(b.folder).empty());
    EXPECT_FALSE(b.room.catalog.get_meta(app::kLastBackupAtKey).value());
}

TEST(ScheduledBackup, RefusalsNameTheFolderOrTheFileInTheWay) {
    BackupRoom b;
    // This folder is never made. The run has to refuse it, since a drive that is not connected
    // looks just the same.
    const std::string away = (b.room.dir / "unplugged").native();
    auto unavailable = app::scheduled_catalog_backup(b.room.catalog, away, 1, kLast);
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error(),
              fmt::format("Backup folder is unavailable: {} (No such file or directory). Reconnect "
                          "the drive or choose an existing folder in Preferences > Backup.",
                          away));
    write_file(b.room.dir / "a-file");
    auto not_folder =
        app::scheduled_catalog_backup(b.room.catalog, (b.room.dir / "a-file").native(), 1, kLast);
    ASSERT_FALSE(not_folder);
    EXPECT_EQ(not_folder.error(),
              fmt::format("Backup location is not a folder: {}. Choose an existing folder in "
                          "Preferences > Backup.",
                          (b.room.dir / "a-file").native()));

    ASSERT_TRUE(app::scheduled_catalog_backup(b.room.catalog, b.folder.native(), 1, kLast));
    // Without this delete the second run would find the time just stored, count as not due and
    // return before it reaches the name clash. Removing the time makes it due again in the same
    // second, and so under the same file name.
    ASSERT_TRUE(b.room.catalog.delete_meta(app::kLastBackupAtKey));
    auto same_second = app::scheduled_catalog_backup(b.room.catalog, b.folder.native(), 1, kLast);
    ASSERT_FALSE(same_second);
    EXPECT_EQ(
        same_second.error(),
        fmt::format("A file is already at {}. A backup from an earlier launch in the same "
                    "second, or a leftover .partial copy; move it aside, or it is retried "
                    "under a new name at the next launch.",
                    catalog::path_text(b.folder / fmt::format("tervix-catalog-{}.sqlite", kLast))));
    // The refused run must not store a time, so the backup stays due.
    EXPECT_FALSE(b.room.catalog.get_meta(app::kLastBackupAtKey).value());
}

TEST(ScheduledBackup, ACopyWhoseTimeCannotBeRecordedStaysAndSaysSo) {
    BackupRoom b;
    // A real refusal of the meta write, from the database itself.
    ASSERT_EQ(tervix::test_support::sqlite_exec(
                  b.room.file,
                  "CREATE TRIGGER no_schedule BEFORE INSERT ON meta WHEN NEW.key = "
                  "'last_backup_at' BEGIN SELECT RAISE(ABORT, 'meta is read-only'); END"),
              "");
    auto report = app::scheduled_catalog_backup(b.room.catalog, b.folder.native(), 1, kLast);
    ASSERT_FALSE(report);
    const fs::path copy = b.folder / fmt::format("tervix-catalog-{}.sqlite", kLast);
    // Only the beginning is compared in full, because the database adds its own text after it; the
    // trigger's message is then looked for separately.
    EXPECT_TRUE(report.error().starts_with(fmt::format(
        "Backup saved at {}, but its schedule could not be recorded: ", catalog::path_text(copy))))
        << report.error();
    EXPECT_NE(report.error().find("meta is read-only"), std::string::npos) << report.error();
    // The copy is complete before its time is written, so a failure in that last step must neither
    // remove nor damage it.
    EXPECT_EQ(sqlite_query_text(copy, "PRAGMA integrity_check"), "ok");
    EXPECT_FALSE(b.room.catalog.get_meta(app::kLastBackupAtKey).value());
}

TEST(BackupOnRequest, KeepsOrDropsThumbnailsAndStopsWhenAsked) {
    BackupRoom b;
    // The folder "deep" does not exist yet, so the backup has to create it. The last argument says
    // whether thumbnails are kept.
    auto with = app::backup_catalog_to(b.room.catalog, b.folder / "deep" / "with.sqlite", true);
    ASSERT_TRUE(with) << with.error();
    EXPECT_EQ(
        sqlite_query_text(b.folder / "deep" / "with.sqlite", "SELECT COUNT(*) FROM thumbnails"),
        "1");
    auto without = app::backup_catalog_to(b.room.catalog, b.folder / "without.sqlite", false);
    ASSERT_TRUE(without) << without.error();
    EXPECT_EQ(sqlite_query_text(b.folder / "without.sqlite", "SELECT COUNT(*) FROM thumbnails"),
              "0");
    EXPECT_EQ(without->thumbnails_removed, 1);

    // The name is taken by the copy made just above, and a backup does not write over it.
    auto over = app::backup_catalog_to(b.room.catalog, b.folder / "without.sqlite", false);
    ASSERT_FALSE(over);
    // A callback that returns false ends the backup. The final name must not appear, so a file
    // found under it is not a half-made copy.
    auto stopped = app::backup_catalog_to(b.room.catalog, b.folder / "stopped.sqlite", false,
                                          [](const fs::path&) { return false; });
    ASSERT_FALSE(stopped);
    EXPECT_FALSE(fs::exists(b.folder / "stopped.sqlite"));
}

// A backup that failed leaves its ".partial"; the next one to that name, knowing the application-
// data folder, removes it and goes through. A ".partial" the program did not leave stays, and the
// backup to its name is refused as before.
TEST(BackupOnRequest, TheNextBackupToANameRemovesWhatAFailedOneLeft) {
    BackupRoom b;
    const fs::path data = b.room.dir / "app-data";
    const fs::path dest = b.folder / "again.sqlite";
    // The application-data folder is the last argument, and the same one has to be passed to the
    // next backup for the leftover to be recognized.
    auto stopped = app::backup_catalog_to(
        b.room.catalog, dest, false, [](const fs::path&) { return false; }, data);
    ASSERT_FALSE(stopped);
    // This confirms that the stopped run did leave its working file; otherwise the next backup
    // would have nothing to remove and would prove nothing.
    ASSERT_TRUE(fs::exists(dest.string() + ".partial"));
    auto again = app::backup_catalog_to(b.room.catalog, dest, false, {}, data);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(fs::exists(dest.string() + ".partial"));
    // Nothing may remain in the application-data folder once the leftover has been dealt with.
    // is_empty throws for a missing path, so the folder must also exist by now.
    EXPECT_TRUE(fs::is_empty(data));

    const fs::path theirs = b.folder / "theirs.sqlite";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the backup looks at the name.
    std::ofstream(theirs.string() + ".partial") << "not the program's";
    auto refused = app::backup_catalog_to(b.room.catalog, theirs, false, {}, data);
    ASSERT_FALSE(refused);
    // The name has the right form, but the file did not come from an earlier backup, so the ending
    // alone must not be enough to delete it.
    EXPECT_NE(refused.error().find("already exists"), std::string::npos) << refused.error();
    EXPECT_TRUE(fs::exists(theirs.string() + ".partial"));
    EXPECT_TRUE(fs::is_empty(data));
}

}  // namespace
