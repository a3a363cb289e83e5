// What a crashed or killed run leaves of the program's own files and the next start's cleaning:
// temporaries of gone processes in the application-data and graphs folders and the folders exports
// wrote to, copies' noted work paths (backups' ".partial" files, bundles' staging folders),
// stopped runs' work folders, a move's unfinished copy, a restore's verified copy put in place, a
// restore's stray copy removed. Files that are not the program's, and those of processes that
// still run, stay.
#include "app/lib/catalog/leftovers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/lib/catalog/catalog_switch.h"
#include "app/py/interpreter.h"
#include "base/fs.h"
#include "catalog/catalog.h"
#include "support/process_ids.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
namespace base = tervix::base;
using tervix::test_support::ended_process_id;
using tervix::test_support::TempDir;

// An ofstream does not create folders, so the parents are made first and a test can name a file
// several levels deep. An existing file is replaced. The stream is a temporary, closed at the end
// of its statement, so the text is in the file when the caller goes on.
void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to compare with a
    // written-out list. Folders and links are listed as well as files, and the folder itself must
    // exist, or the iterator throws.
    std::ranges::sort(names);
    return names;
}

// A closed catalog with `images` photographs.
void make_catalog(const fs::path& file, int images) {
    fs::create_directories(file.parent_path());
    // The handle lives only inside this function, so the file is closed before a test renames or
    // copies it. The function returns void because the ASSERT macros need that.
    auto opened = tervix::catalog::Catalog::open(file);
    ASSERT_TRUE(opened);
    auto folder = opened->upsert_folder("/photos");
    ASSERT_TRUE(folder);
    // Ids and paths differ by k, so the catalog ends up with exactly `images` rows. The tests use
    // that number to tell one catalog file from another.
    for (int k = 0; k < images; ++k) {
        ASSERT_TRUE(
            opened->insert_image(fmt::format("i{}", k), fmt::format("/photos/{}.jpg", k), *folder));
    }
}

TEST(SiblingTempNames, OnlyTheProgramsOwnFormRead) {
    struct Case {
        const char* name;
        const char* file;  // nullptr: not a temporary name
        std::int64_t pid;
    };
    // The form is the file's name, a dot, three numbers joined by dashes, a dot and the tag, with
    // the process id as the first number. Only the last dotted part before the tag is taken for
    // the numbers, so "manifest.json.good.9-1-2.tmp" keeps the dots of its name and gives process
    // 9.
    const Case cases[] = {
        {"a.jpg.123-1700000000000000000-0.tmp", "a.jpg", 123},
        {"manifest.json.good.9-1-2.tmp", "manifest.json.good", 9},
        {"x.1-2-3.tmp", "x", 1},
        {".1-2-3.tmp", nullptr, 0},                 // no file name
        {"a.jpg.0-1-2.tmp", nullptr, 0},            // process 0
        {"a.jpg.12345678901-1-2.tmp", nullptr, 0},  // too many digits
        {"a.jpg.1-2.tmp", nullptr, 0},              // two numbers
        {"a.jpg.1-2-3-4.tmp", nullptr, 0},          // four
        {"a.jpg.1-x-3.tmp", nullptr, 0},            // not digits
        {"a.jpg.1--3.tmp", nullptr, 0},             // empty number
        {"a.jpg.1-2-3.broken", nullptr, 0},         // another tag
        {"a.jpg.1-2-3tmp", nullptr, 0},             // no dot before the tag
        {"a.jpg.tmp", nullptr, 0},                  // the plain name
        {"tmp", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const Case& c : cases) {
        const auto parsed = base::parse_sibling_temp_name(c.name, "tmp");
        if (c.file == nullptr) {
            EXPECT_FALSE(parsed) << c.name;
            // A refused name has no parts to compare, so the row ends here before the optional is
            // dereferenced.
            continue;
        }
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->file, c.file) << c.name;
        EXPECT_EQ(parsed->pid, c.pid) << c.name;
    }
    // The names the writers make read back as this process's.
    const fs::path made = base::sibling_temp_path("/x/photo.jpg", "tmp");
    const std::string made_name = made.filename().string();
    const auto own = base::parse_sibling_temp_name(made_name, "tmp");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->file, "photo.jpg");
    EXPECT_EQ(own->pid, ::getpid());
}

TEST(Leftovers, JournalsAndTheFolderListReadOnlyWhatTheProgramWrites) {
    struct Case {
        const char* text;
        bool read;
    };
    // A journal is a process id on one line and an absolute path on the next, with or without a
    // final newline. Whatever departs from that is refused whole: a relative path, a third line,
    // process 0, or an id of eleven digits.
    const Case journals[] = {
        {"12\n/a/b.sqlite\n", true},
        {"12\n/a/b.sqlite", true},
        {"12\nrelative", false},
        {"\n/a", false},
        {"x\n/a", false},
        {"12", false},
        {"0\n/a", false},
        {"12\n/a\n/b", false},
        {"12345678901\n/a", false},
        {"", false},
    };
    for (const Case& c : journals) EXPECT_EQ(app::parse_work_journal(c.text).has_value(), c.read);
    EXPECT_EQ(app::parse_work_journal("12\n/a/b.sqlite\n")->path, fs::path("/a/b.sqlite"));

    // Relative and empty lines are skipped, and a repeated folder keeps its first place, so six
    // lines come down to three folders.
    const auto folders = app::parse_export_folders("/a\nrelative\n/b\n/a\n\n/c");
    EXPECT_EQ(folders, (std::vector<fs::path>{"/a", "/b", "/c"}));

    const TempDir dir("leftovers-list");
    const fs::path data = dir / "data";
    // Forty folders overflow the list, which runs from newest to oldest, so f39 leads after the
    // loop. Naming f39 again changes nothing, and naming f20 puts it in front: f20, f39, and so
    // on.
    for (int k = 0; k < 40; ++k) app::remember_export_folder(data, dir / fmt::format("f{}", k));
    app::remember_export_folder(data, dir / "f39");
    app::remember_export_folder(data, dir / "f20");
    const auto kept = app::remembered_export_folders(data);
    ASSERT_EQ(kept.size(), app::kMaxRememberedExportFolders);
    EXPECT_EQ(kept[0], dir / "f20");
    EXPECT_EQ(kept[1], dir / "f39");
    // Remembering a folder again must not leave a second entry, which would use up one of the
    // limited places.
    EXPECT_EQ(std::ranges::count(kept, dir / "f20"), 1);
    EXPECT_EQ(std::ranges::find(kept, dir / "f0"), kept.end()) << "the oldest dropped out";
}

TEST(Leftovers, TemporariesOfGoneProcessesGoOthersStay) {
    const TempDir dir("leftovers-temps");
    const fs::path data = dir / "data";
    const fs::path graphs = data / "graphs";
    const fs::path exports = dir / "exports";
    const fs::path forgotten = dir / "not-an-export-folder";
    // Outside the application-data and graphs folders, only remembered export folders are
    // searched. The folder `forgotten` is not remembered, so even a temporary of an ended process
    // stays there.
    app::remember_export_folder(data, exports);
    const pid_t gone = ended_process_id();
    const std::string stamp = fmt::format("{}-1700000000000000000-3", gone);
    // The two stamps have the same form and differ in the process id: one of an ended process, one
    // of this running test. That id decides whether a ".tmp" file goes.
    const std::string live = fmt::format("{}-1700000000000000000-4", ::getpid());
    const std::vector<fs::path> stale = {
        data / fmt::format("recent-catalogs.json.{}.tmp", stamp),
        data / fmt::format("active-catalog.txt.{}.tmp", stamp),
        graphs / fmt::format("img_1.json.{}.tmp", stamp),
        graphs / fmt::format("img_1.json.good.{}.tmp", stamp),
        exports / fmt::format("same.jpg.{}.tmp", stamp),
    };
    // Each of these misses a condition for removal: a finished file has no stamp, "same.jpg.tmp"
    // has the tag without the numbers, ".reset" and ".broken" are other tags, `live` names a
    // running process, and the last file lies in a folder nobody remembered.
    const std::vector<fs::path> kept = {
        data / "recent-catalogs.json",
        data / fmt::format("recent-catalogs.json.{}.tmp", live),
        graphs / "img_1.json",
        graphs / fmt::format("img_1.json.{}.reset", stamp),
        graphs / fmt::format("img_1.json.{}.broken", stamp),
        graphs / fmt::format("img_2.json.{}.tmp", live),
        exports / "same.jpg",
        exports / "same.jpg.tmp",
        exports / fmt::format("same.jpg.{}.tmp", live),
        forgotten / fmt::format("same.jpg.{}.tmp", stamp),
    };
    for (const auto& file : stale) write_text(file, "x");
    for (const auto& file : kept) write_text(file, "x");
    // A folder (and a link) under a temporary's name are not files the program wrote.
    fs::create_directories(exports / fmt::format("dir.jpg.{}.tmp", stamp));
    // The link points to an existing regular file, so a check that followed links would take it
    // for a file to remove. The entry itself has to be looked at.
    fs::create_symlink(exports / "same.jpg", exports / fmt::format("link.jpg.{}.tmp", stamp));

    // The count covers the removed files alone; the folder and the link, whose names also match,
    // are not in it.
    EXPECT_EQ(app::remove_stale_program_temporaries(data), stale.size());
    for (const auto& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
    for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::is_directory(exports / fmt::format("dir.jpg.{}.tmp", stamp)));
    EXPECT_TRUE(fs::is_symlink(exports / fmt::format("link.jpg.{}.tmp", stamp)));
    EXPECT_EQ(app::remove_stale_program_temporaries(data), 0u);
}

// Copies' work paths noted while they exist: what a gone process left is removed at the next
// start, with SQLite's journal beside a ".partial"; a live process's, an unnoted file, a staging
// folder of another process and a note that does not read are left (the last one removed alone).
TEST(Leftovers, WorkPathsOfCopiesThatDidNotFinishAreRemovedOnlyWhenNoted) {
    const TempDir dir("leftovers-work");
    const fs::path data = dir / "data";
    const fs::path d = dir / "D";
    const pid_t gone = ended_process_id();
    // Writes a note as a copy under way would, but with a process id of the test's choosing, so
    // that it can stand for an ended process.
    auto note = [&](pid_t pid, const fs::path& work) {
        write_text(data / app::work_note_name(work), fmt::format("{}\n{}\n", pid, work.string()));
    };
    // This name carries no process id, so the note alone tells whose copy it is. A staging
    // folder's name, as in the next line, carries the id as well.
    const fs::path backup = d / "b.sqlite.partial";
    const fs::path staging = d / fmt::format("B.{}-1700000000000000000-0.partial", gone);
    const fs::path running = d / "r.sqlite.partial";
    const fs::path other = d / "o.sqlite.partial";
    // The folder's name holds this process's id while its note below gives the ended one. The two
    // must agree before a whole folder is removed, so this one stays.
    const fs::path foreign = d / fmt::format("C.{}-1700000000000000000-0.partial", ::getpid());
    const fs::path named = d / "n.sqlite";
    write_text(backup, "half a copy");
    write_text(backup.string() + "-journal", "its journal");
    write_text(staging / "manifest.json", "{}");
    write_text(staging / "graphs" / "img_1.json", "{}");
    write_text(running, "being written");
    write_text(other, "nobody noted this one");
    write_text(foreign / "manifest.json", "{}");
    write_text(named, "a finished file");
    note(gone, backup);
    note(gone, staging);
    note(::getpid(), running);
    note(gone, foreign);  // a staging name of another process
    note(gone, named);    // not a work path's name
    // The name has the form of a note, but the text does not read as one, so there is no path to
    // act on and just the note itself goes.
    write_text(data / "work-00000000000000aa.txt", "garbage");

    std::vector<fs::path> removed = app::remove_left_work_paths(data);
    // The order of removal is not part of the promise, so the list is sorted. Upper case sorts
    // before lower case, which puts the "B." folder ahead of "b.sqlite.partial".
    std::ranges::sort(removed);
    EXPECT_EQ(removed,
              (std::vector<fs::path>{staging, backup, fs::path(backup.string() + "-journal")}));
    std::vector<std::string> left = names_in(d);
    EXPECT_EQ(left, (std::vector<std::string>{foreign.filename().string(), "n.sqlite",
                                              "o.sqlite.partial", "r.sqlite.partial"}));
    // Only the live process's note stays.
    EXPECT_EQ(names_in(data), std::vector<std::string>{app::work_note_name(running)});

    // The caller that knows none of its own copies is under way takes its own leftover too.
    EXPECT_TRUE(app::remove_left_work_path(data, running, false).empty());
    // The path and the note are the same as in the call before; the last argument alone turns a
    // refusal into a removal.
    EXPECT_EQ(app::remove_left_work_path(data, running, true), std::vector<fs::path>{running});
    EXPECT_TRUE(names_in(data).empty());
}

TEST(Leftovers, AWorkPathIsNotedOnlyWhileItIsThereAndNeverOverAnotherFile) {
    const TempDir dir("leftovers-note");
    const fs::path data = dir / "data";
    const fs::path work = dir / "D" / "b.sqlite.partial";
    fs::create_directories(work.parent_path());
    {
        // The constructor writes the note and the destructor decides its fate, so the braces set
        // the moment of decision. At this closing brace the failed copy is still at its path, and
        // the note therefore stays.
        const app::WorkPathNote note(data, work);
        EXPECT_EQ(app::read_work_journal(data, app::work_note_name(work))->path, work);
        write_text(work, "a copy that failed");
    }
    // Left behind: noted still, for the next start.
    EXPECT_TRUE(fs::exists(data / app::work_note_name(work)));
    // This also clears the path for the next block, because a path that is already taken when the
    // note is made is not noted.
    EXPECT_EQ(app::remove_left_work_path(data, work, true), std::vector<fs::path>{work});
    {
        const app::WorkPathNote note(data, work);
        write_text(work, "a copy that took its name");
        // The rename empties the work path before the note's destructor runs. Nothing is left to
        // clean up, so the destructor drops the note.
        fs::rename(work, dir / "D" / "b.sqlite");
    }
    EXPECT_FALSE(fs::exists(data / app::work_note_name(work)));
    // Something already there is not the program's to note: it stays whatever happens.
    write_text(work, "the user's own file");
    { const app::WorkPathNote note(data, work); }
    EXPECT_FALSE(fs::exists(data / app::work_note_name(work)));
    // Without a note nothing is removed, even when the caller says that none of its own copies is
    // under way.
    EXPECT_TRUE(app::remove_left_work_path(data, work, true).empty());
    EXPECT_TRUE(fs::exists(work));
}

TEST(Leftovers, AWorkPathWhoseNoteCouldNotBeWrittenGoesWithTheNoteUnlessHandedOver) {
    const TempDir dir("leftovers-unnoted");
    // The application-data folder cannot hold the note (as on a full disk): nobody would find the
    // copy later, so the one who made it removes it with its SQLite companions.
    const fs::path data = dir / "data";
    // A regular file at the folder's path makes every attempt to write a note inside it fail.
    write_text(data, "a file where the folder should be");
    const fs::path work = dir / "D" / "b.sqlite.partial";
    fs::create_directories(work.parent_path());
    {
        const app::WorkPathNote note(data, work);
        write_text(work, "a copy that failed");
        write_text(work.string() + "-journal", "its journal");
    }
    // The copy and its "-journal" are both gone by the closing brace: with no note on disk, the
    // destructor was the last that could know of them.
    EXPECT_TRUE(names_in(dir / "D").empty());
    // A copy handed to the user (a failure's text names it) stays, noted or not.
    const fs::path staging = dir / "D" / "c.sqlite.restoring";
    {
        app::WorkPathNote note(data, staging);
        write_text(staging, "named in a failure's text");
        // After release() the destructor leaves the file alone. Without this call it would be
        // deleted here, as in the block above, because this note could not be written either.
        note.release();
    }
    EXPECT_TRUE(fs::exists(staging));
    const fs::path good = dir / "good";
    {
        // Here the folder can hold notes, so this is the noted case. Releasing must also take the
        // note away, or the next start would remove a file the user was told about.
        app::WorkPathNote note(good, staging.string() + "2");
        write_text(staging.string() + "2", "named in a failure's text");
        note.release();
    }
    EXPECT_TRUE(fs::exists(staging.string() + "2"));
    EXPECT_TRUE(names_in(good).empty());
}

TEST(Leftovers, StagingFoldersOfGoneProcessesGoFromTheBundlesFolder) {
    const TempDir dir("leftovers-staging");
    const pid_t gone = ended_process_id();
    // This is the one entry that meets every condition: a real folder, a name in the stamped form,
    // and the id of an ended process. The others fail one each, by a running process, by being a
    // file, or by having no stamp.
    const fs::path old = dir / fmt::format("B.{}-1700000000000000000-0.partial", gone);
    const fs::path live = dir / fmt::format("B.{}-1700000000000000000-1.partial", ::getpid());
    const fs::path file = dir / fmt::format("F.{}-1700000000000000000-0.partial", gone);
    const fs::path plain = dir / "B.partial";
    write_text(old / "manifest.json", "{}");
    write_text(live / "manifest.json", "{}");
    write_text(file, "a file, not a staging folder");
    write_text(plain / "manifest.json", "{}");
    // The link's name has an ended process's id and its target is a folder, so following it would
    // make it look like a staging folder. Both the link and its target must stay.
    fs::create_directory_symlink(plain, dir / fmt::format("L.{}-1-0.partial", gone));
    EXPECT_EQ(app::remove_stale_staging_folders(dir.path()), 1u);
    EXPECT_FALSE(fs::exists(old));
    for (const fs::path& kept : {live, file, plain}) EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(dir / fmt::format("L.{}-1-0.partial", gone)));
}

TEST(Leftovers, WorkFoldersOfStoppedRunsGoWhenTheirOwnerIsGone) {
    const TempDir dir("leftovers-py");
    const pid_t gone = ended_process_id();
    // Makes a work folder with something in it, so that its removal has to be recursive. Passing
    // no owner leaves the owner file out.
    auto folder = [&](const std::string& name, std::optional<pid_t> owner) {
        write_text(dir / name / "driver.py", "#");
        if (owner) write_text(dir / name / ".tervix-owner", fmt::format("{}\n", *owner));
        return dir / name;
    };
    const fs::path batch = folder("tervix-batch-a1B2c3", gone);
    const fs::path console = folder("tervix-py-Zz0099", gone);
    // Each folder fails one condition: the owner still runs, no owner is recorded, the part after
    // the prefix is not six letters or digits as in "a1B2c3", or the prefix is not one of the
    // program's.
    const std::vector<fs::path> kept = {
        folder("tervix-batch-q1w2e3", ::getpid()),    // running
        folder("tervix-batch-r4t5y6", std::nullopt),  // no owner: not known for the program's
        folder("tervix-batch-long-name", gone),       // not a name the program makes
        folder("other-a1B2c3", gone),
    };
    EXPECT_EQ(tervix::app::py::remove_stale_work_folders(dir.path()), 2u);
    EXPECT_FALSE(fs::exists(batch));
    EXPECT_FALSE(fs::exists(console));
    for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(path)) << path;

    // A folder the program makes carries its owner.
    tervix::test_support::TempHome home("leftovers-py-home");
    auto made = tervix::app::py::WorkFolder::make(tervix::app::py::kBatchFolderPrefix);
    ASSERT_TRUE(made) << made.error();
    // The owner file holds the process id and a newline, the same text the helper above writes. If
    // the two differed, the cases above would say nothing about real work folders.
    EXPECT_EQ(base::read_file(made->path() / ".tervix-owner").value_or(""),
              fmt::format("{}\n", ::getpid()));
}

// A journal as a process of that id left it.
void write_journal(const fs::path& data, std::string_view name, pid_t pid, const fs::path& path) {
    // The same two lines that parse_work_journal reads. The process id is a parameter because the
    // cleaning leaves the journal of a running process alone.
    write_text(data / std::string(name), fmt::format("{}\n{}\n", pid, path.string()));
}

TEST(InterruptedCatalogWork, AKilledMovesUnfinishedCopyIsRemovedTheCatalogStays) {
    const TempDir dir("leftovers-move");
    const fs::path data = dir / "data";
    const fs::path catalog = dir / "c.sqlite";
    make_catalog(catalog, 3);
    // The move's journal names only the destination. The catalog being moved is known from this
    // file.
    write_text(data / "active-catalog.txt", catalog.string());
    const fs::path dest = dir / "E" / "m.sqlite";
    // A move has two work names beside its destination, ".partial" and later ".moving", and SQLite
    // may keep a "-journal" beside either. The test leaves all four files at once.
    write_text(dest.string() + ".partial", "half a copy");
    write_text(dest.string() + ".partial-journal", "its journal");
    // Killed while the copy was verified: a whole file under its work name, a hot journal beside.
    make_catalog(fs::path(dest.string() + ".moving"), 3);
    write_text(dest.string() + ".moving-journal", "its journal");
    // This name does not derive from m.sqlite, so it must survive although it lies in the same
    // folder and ends in ".partial".
    write_text(dir / "E" / "other.sqlite.partial", "not the move's");

    // While the mover runs, nothing is touched.
    write_journal(data, app::kMovingCatalogJournal, ::getpid(), dest);
    EXPECT_TRUE(app::finish_interrupted_catalog_work(data).empty());
    EXPECT_TRUE(fs::exists(dest.string() + ".partial"));

    // Overwrites the journal with an ended process's id. The files are the same as in the call
    // before, so the id alone makes the difference.
    write_journal(data, app::kMovingCatalogJournal, ended_process_id(), dest);
    const auto notes = app::finish_interrupted_catalog_work(data);
    // Four files go but two notes come back: a journal is removed along with its copy and gets no
    // note of its own.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[0].find(dest.string() + ".partial"), std::string::npos) << notes[0];
    EXPECT_NE(notes[1].find(dest.string() + ".moving"), std::string::npos) << notes[1];
    EXPECT_EQ(names_in(dir / "E"), (std::vector<std::string>{"other.sqlite.partial"}));
    EXPECT_FALSE(fs::exists(data / std::string(app::kMovingCatalogJournal)));
    EXPECT_TRUE(fs::exists(catalog));
    // No file had taken the name m.sqlite, so the move counts as not done and the program keeps
    // opening the old catalog.
    EXPECT_EQ(base::read_file(data / "active-catalog.txt").value_or(""), catalog.string());
}

TEST(InterruptedCatalogWork, AMoveKilledAfterItsCopyTookTheNameFinishesAtTheNextStart) {
    const TempDir dir("leftovers-move-named");
    const fs::path data = dir / "data";
    const fs::path catalog = dir / "c.sqlite";
    make_catalog(catalog, 3);
    write_text(data / "active-catalog.txt", catalog.string());
    const fs::path dest = dir / "E" / "m.sqlite";
    fs::create_directories(dest.parent_path());
    // A whole copy under the final name with no work file beside it: the process ended after the
    // rename and before the active catalog was switched.
    fs::copy_file(catalog, dest);
    write_journal(data, app::kMovingCatalogJournal, ended_process_id(), dest);

    const auto notes = app::finish_interrupted_catalog_work(data);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("finished the move"), std::string::npos) << notes[0];
    // Finishing means two changes: the active catalog becomes the destination, and the old file is
    // set aside under a "moved-" name instead of being deleted.
    EXPECT_EQ(base::read_file(data / "active-catalog.txt").value_or(""), dest.string());
    EXPECT_FALSE(fs::exists(catalog));
    const auto moved = names_in(dir.path());
    // The rest of the name after "moved-" is not known to the test, so the match is by prefix, and
    // exactly one such file is expected.
    EXPECT_EQ(std::ranges::count_if(moved,
                                    [](const std::string& name) {
                                        return name.starts_with("c.sqlite.moved-");
                                    }),
              1);
    EXPECT_FALSE(fs::exists(data / std::string(app::kMovingCatalogJournal)));

    // A file at the destination that does not hold the catalog's rows is not taken for the copy.
    write_text(data / "active-catalog.txt", dest.string());
    const fs::path other = dir / "F" / "o.sqlite";
    // One photograph here against three in the active catalog. A matching name and an ended
    // process are not enough; the contents have to agree before the program switches over.
    make_catalog(other, 1);
    write_journal(data, app::kMovingCatalogJournal, ended_process_id(), other);
    EXPECT_TRUE(app::finish_interrupted_catalog_work(data).empty());
    EXPECT_EQ(base::read_file(data / "active-catalog.txt").value_or(""), dest.string());
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(dest));
}

TEST(InterruptedCatalogWork, AVerifiedRestoreCopyTakesTheFreeNameOnce) {
    const TempDir dir("leftovers-restore");
    const fs::path data = dir / "data";
    const fs::path catalog = dir / "D" / "c.sqlite";
    make_catalog(catalog, 2);
    write_text(data / "active-catalog.txt", catalog.string());
    // Killed after the set-aside: the old file under its replaced name, the copy beside it.
    fs::rename(catalog, dir / "D" / "c.sqlite.replaced-100");
    // Five photographs in the copy against two in the old catalog, so the count read at the end
    // tells which file took the name.
    make_catalog(dir / "D" / "c.sqlite.restoring", 5);
    write_journal(data, app::kRestoringCatalogJournal, ended_process_id(), catalog);

    const auto notes = app::finish_interrupted_catalog_work(data);
    // The text is built whenever the size is wrong, including when there are no notes, so notes[0]
    // is read only after the check for empty.
    ASSERT_EQ(notes.size(), 1u) << (notes.empty() ? "" : notes[0]);
    // The copy was renamed and not duplicated, since no ".restoring" file is left, and the old
    // catalog keeps its set-aside name.
    EXPECT_EQ(names_in(dir / "D"), (std::vector<std::string>{"c.sqlite", "c.sqlite.replaced-100"}));
    auto counts = tervix::catalog::catalog_file_counts(catalog);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->images, 5);
    EXPECT_FALSE(fs::exists(data / std::string(app::kRestoringCatalogJournal)));
    // The journal is gone and the name is taken, so a second start finds nothing to do.
    EXPECT_TRUE(app::finish_interrupted_catalog_work(data).empty());
}

TEST(InterruptedCatalogWork, ACopyThatCannotBeTrustedStaysForTheUser) {
    struct Case {
        const char* why;
        bool journal;
        bool readable_copy;
        bool old_wal;
    };
    // Putting a copy in place needs a journal saying that it was verified, a file that reads as a
    // catalog, and no "-wal" file left at the name. Each row takes one of these away and keeps the
    // other two.
    const Case cases[] = {
        {"no journal: the copy was never verified", false, true, false},
        {"the copy does not read as a catalog", true, false, false},
        {"the old catalog's -wal file is still at the name", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const TempDir dir("leftovers-stranded");
        const fs::path data = dir / "data";
        const fs::path catalog = dir / "D" / "c.sqlite";
        write_text(data / "active-catalog.txt", catalog.string());
        // The old catalog is already set aside, so the name is free in all three cases and cannot
        // be the reason for leaving the copy.
        make_catalog(dir / "D" / "c.sqlite.replaced-100", 2);
        if (c.readable_copy) {
            make_catalog(dir / "D" / "c.sqlite.restoring", 5);
        } else {
            write_text(dir / "D" / "c.sqlite.restoring", "half a copy");
        }
        // SQLite pairs a "-wal" file with a database by name alone, so a copy put at c.sqlite
        // would be opened together with the old catalog's log.
        if (c.old_wal) write_text(dir / "D" / "c.sqlite-wal", "");
        if (c.journal)
            write_journal(data, app::kRestoringCatalogJournal, ended_process_id(), catalog);
        const auto before = names_in(dir / "D");
        // No note and an unchanged listing together: the copy is neither put in place nor removed,
        // and the user can still reach it.
        EXPECT_TRUE(app::finish_interrupted_catalog_work(data).empty());
        EXPECT_EQ(names_in(dir / "D"), before);
    }
}

TEST(InterruptedCatalogWork, ARestoreCopyGoesWhenItsRestoreWasKilledAndStaysWhenTheUserWasTold) {
    struct Case {
        const char* why;
        bool work_note;        // killed while it was written: noted work
        bool restore_journal;  // killed once it was verified, before the set-aside
        bool removed;
    };
    // Unlike the stranded copies above, the catalog is still at its name here, so the copy is not
    // needed. What decides is whether an ended process left a work note or a restore journal; with
    // neither, the copy was left on purpose and stays.
    const Case cases[] = {
        {"killed while the copy was written", true, false, true},
        {"killed after the copy was verified", false, true, true},
        {"a failed restore named it in its text", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const TempDir dir("leftovers-restore-copy");
        const fs::path data = dir / "data";
        const fs::path catalog = dir / "c.sqlite";
        make_catalog(catalog, 2);
        write_text(data / "active-catalog.txt", catalog.string());
        const fs::path staging = dir / "c.sqlite.restoring";
        make_catalog(staging, 5);
        // What SQLite keeps beside a copy it was writing when the process died.
        write_text(staging.string() + "-journal", "a hot journal");
        write_text(staging.string() + "-wal", "");
        // A copy belonging to another catalog's name. It must stay in all three cases, whatever
        // happens to the one beside it.
        make_catalog(dir / "other.sqlite.restoring", 5);
        if (c.work_note) {
            write_text(data / app::work_note_name(staging),
                       fmt::format("{}\n{}\n", ended_process_id(), staging.string()));
        }
        if (c.restore_journal)
            write_journal(data, app::kRestoringCatalogJournal, ended_process_id(), catalog);

        const auto notes = app::finish_interrupted_catalog_work(data);
        // The user gets a note exactly when something was removed; a copy that stays is passed
        // over in silence.
        EXPECT_EQ(notes.empty(), !c.removed);
        const std::vector<std::string> kept =
            c.removed ? std::vector<std::string>{"c.sqlite", "data", "other.sqlite.restoring"}
                      : std::vector<std::string>{"c.sqlite",
                                                 "c.sqlite.restoring",
                                                 "c.sqlite.restoring-journal",
                                                 "c.sqlite.restoring-wal",
                                                 "data",
                                                 "other.sqlite.restoring"};
        // The "-journal" and "-wal" files share the copy's fate, gone with it or kept with it.
        // "data" is in the list because the application-data folder lies in the same place.
        EXPECT_EQ(names_in(dir.path()), kept);
        // The work note or the journal is used up by the cleaning, so the next start does not act
        // on it again.
        EXPECT_EQ(names_in(data), std::vector<std::string>{"active-catalog.txt"});
        auto counts = tervix::catalog::catalog_file_counts(catalog);
        ASSERT_TRUE(counts);
        // Two photographs and not five: the copy never took the place of a catalog that was still
        // there.
        EXPECT_EQ(counts->images, 2);
    }
}

}  // namespace
