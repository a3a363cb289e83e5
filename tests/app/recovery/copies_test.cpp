// The copies Catalogs and recovery offers when the catalog does not open: on real folders, the
// backups beside a catalog cut short, in the backup folder its saved settings still name and in
// the home folder, and the recovery bundles made from it, newest first; other files and other
// catalogs' bundles are passed over; each copy restores through the restore the dialog calls.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/lib/catalog/catalog_switch.h"
#include "app/recovery/copies.h"
#include "bundle_fixtures.h"
#include "catalog/catalog.h"
#include "support/nlohmann.h"

namespace {

namespace fs = std::filesystem;
namespace catalog = tervix::catalog;
namespace rec = tervix::app::recovery;
using tervix::test_support::BundleWorld;

// Gives the file the modification time of `minutes` ago.
void age(const fs::path& path, int minutes) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(minutes));
}

void backup(const fs::path& catalog_file, const fs::path& copy, int minutes) {
    ASSERT_TRUE(catalog::backup_catalog_file(catalog_file, copy, false));
    age(copy, minutes);
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(RecoveryCopies, TheBackupsAndBundlesOfACatalogCutShortAreFoundNewestFirst) {
    BundleWorld world;
    BundleWorld other("other-data");
    const fs::path backups = world.dir / "backups";
    const fs::path home = world.dir / "home";
    fs::create_directories(backups);
    fs::create_directories(home);
    {
        auto open = catalog::Catalog::open(world.catalog);
        ASSERT_TRUE(open);
        const nlohmann::json settings = {{"prefs", {{"backupFolder", backups.string()}}}};
        ASSERT_TRUE(open->set_meta("ui_settings", settings.dump()));
        ASSERT_TRUE(open->checkpoint());
    }
    // The copies: taken before an update, set aside by a restore, on the schedule, by hand into
    // the home folder, and a bundle there.
    backup(world.catalog, world.data / "catalog.sqlite.before-26.7.0.sqlite", 50);
    backup(world.catalog, world.data / "catalog.sqlite.replaced-1767225600", 40);
    backup(world.catalog, backups / "tervix-catalog-1767229200.sqlite", 30);
    backup(world.catalog, home / "tervix-backup.sqlite", 10);
    ASSERT_TRUE(world.create(home / "tervix-edits.tervix-recovery"));
    age(home / "tervix-edits.tervix-recovery" / "manifest.json", 20);
    // Not copies: the catalog's own companions, another program's database, an empty file, a
    // backup cut short, another catalog's bundle, an unfinished bundle, an unrelated file.
    write_file(world.data / "catalog.sqlite-journal", "");
    write_file(world.data / "notes.sqlite", "");
    backup(world.catalog, backups / "cut.sqlite", 5);
    fs::resize_file(backups / "cut.sqlite", fs::file_size(backups / "cut.sqlite") / 2);
    ASSERT_TRUE(other.create(home / "other.tervix-recovery"));
    ASSERT_TRUE(world.create(home / "late.tervix-recovery"));
    fs::rename(home / "late.tervix-recovery", home / "late.tervix-recovery.1-2-3.partial");
    write_file(home / "readme.txt", "hello");
    // The catalog itself is cut short by its last page; its saved settings still read.
    const std::uintmax_t whole = fs::file_size(world.catalog);
    fs::resize_file(world.catalog, whole - 4096);
    ASSERT_TRUE(catalog::catalog_start_refusal(world.catalog));

    const auto places = rec::recovery_places(world.catalog, home);
    EXPECT_EQ(places, (std::vector<fs::path>{world.data, backups, home}));
    const auto copies = rec::find_recovery_copies(world.catalog, places);
    struct Expected {
        std::string_view kind;
        std::string name;
        fs::path path;
        fs::path folder;
    };
    const Expected expected[] = {
        {rec::kBackupCopy, "tervix-backup.sqlite", home / "tervix-backup.sqlite", home},
        {rec::kBundleCopy, "tervix-edits.tervix-recovery",
         home / "tervix-edits.tervix-recovery" / "catalog.sqlite", home},
        {rec::kBackupCopy, "tervix-catalog-1767229200.sqlite",
         backups / "tervix-catalog-1767229200.sqlite", backups},
        {rec::kBackupCopy, "catalog.sqlite.replaced-1767225600",
         world.data / "catalog.sqlite.replaced-1767225600", world.data},
        {rec::kBackupCopy, "catalog.sqlite.before-26.7.0.sqlite",
         world.data / "catalog.sqlite.before-26.7.0.sqlite", world.data},
    };
    ASSERT_EQ(copies.size(), std::size(expected)) << rec::write_recovery_copies(copies);
    for (std::size_t i = 0; i < copies.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(copies[i].kind, expected[i].kind);
        EXPECT_EQ(copies[i].name, expected[i].name);
        EXPECT_EQ(copies[i].path, expected[i].path.string());
        EXPECT_EQ(copies[i].folder, expected[i].folder.string());
        if (i > 0) {
            EXPECT_GT(copies[i - 1].modified, copies[i].modified);
        }
    }
    const auto written = nlohmann::json::parse(rec::write_recovery_copies(copies));
    EXPECT_EQ(written[1]["kind"], "bundle");
    EXPECT_EQ(written[1]["path"], expected[1].path.string());
    EXPECT_EQ(written[1]["modified"], copies[1].modified);

    // Each restores in the catalog's place; the newest bundle's catalog is the next catalog.
    auto restored = tervix::app::restore_catalog_from_copy(nullptr, world.catalog,
                                                           copies[1].path, "");
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->images, 3);
    EXPECT_FALSE(catalog::catalog_start_refusal(world.catalog));

    // Cut further, into the pages that describe its tables, the catalog no longer tells its backup
    // folder: the copies beside it and in the home folder are still found.
    const fs::path cut = world.data / "catalog.sqlite";
    fs::copy_file(restored->replaced, cut, fs::copy_options::overwrite_existing);
    fs::resize_file(cut, whole / 2);
    EXPECT_EQ(rec::saved_backup_folder(cut), std::nullopt);
    const auto left = rec::find_recovery_copies(cut, rec::recovery_places(cut, home));
    EXPECT_EQ(left.size(), std::size(expected) - 1) << rec::write_recovery_copies(left);
    for (const rec::RecoveryCopy& copy : left) EXPECT_NE(copy.folder, backups.string());
}

TEST(RecoveryCopies, WithoutSavedSettingsOnlyTheCatalogsFolderAndHomeAreLookedIn) {
    BundleWorld world;
    const fs::path home = world.dir / "home";
    fs::create_directories(home);
    // The catalog's folder named twice (home is that folder) is looked in once.
    EXPECT_EQ(rec::recovery_places(world.catalog, world.data), std::vector<fs::path>{world.data});
    EXPECT_EQ(rec::recovery_places(world.catalog, home), (std::vector<fs::path>{world.data, home}));
    EXPECT_EQ(rec::saved_backup_folder(world.catalog), std::nullopt);
    const fs::path absent = world.dir / "absent.sqlite";
    EXPECT_EQ(rec::recovery_places(absent, std::nullopt),
              std::vector<fs::path>{absent.parent_path()});
    EXPECT_TRUE(rec::find_recovery_copies(world.catalog, rec::recovery_places(world.catalog, home))
                    .empty());
    EXPECT_EQ(rec::write_recovery_copies({}), "[]");
}

}  // namespace
