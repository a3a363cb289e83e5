// Merging another catalog file into the open catalog.

#include <sys/stat.h>

#include <set>
#include <string>

#include "catalog/catalog.h"
#include "catalog_fixture.h"

namespace tervix::catalog::testing {
namespace {

using Kind = CatalogError::Kind;

// Everything a user made in a catalog, as comparable text: a merge must keep all of it.
std::string user_data(Catalog& c) {
    std::string out;
    for (const CatalogImage& img : ok(c.list_images({.include_hidden = true}))) {
        out += img.id + " " + std::to_string(img.rating) + " " +
               std::string(image_flag_text(img.flag)) + " kw:";
        for (const std::string& k : ok(c.keywords_of(img.id))) out += k + ",";
        out += "\n";
    }
    for (const CollectionSummary& s : ok(c.list_collections()))
        out += "collection " + s.name + " " + std::to_string(s.image_count) + "\n";
    return out;
}

class MergeTest : public CatalogTest {
protected:
    void SetUp() override {
        CatalogTest::SetUp();
        cat.emplace(open_new());
        Catalog& a = *cat;
        int64_t trip = ok(a.upsert_folder("/shots/trip"));
        ok(a.insert_image("img_a1", "/shots/trip/a1.jpg", trip));
        ok(a.set_rating("img_a1", 5));
        ok(a.set_flag("img_a1", ImageFlag::Pick));
        ok(a.set_keywords("img_a1", {"beach"}));
        ok(a.put_thumbnail("img_a1", false, {1, 1}));
        int64_t c = ok(a.create_collection("Trip"));
        ok(a.add_to_collection(c, "img_a1"));
    }

    // A second catalog: overlapping folder, the shared photograph with other values, new ones.
    fs::path make_source() {
        fs::path path = dir / "other.sqlite";
        Catalog b = ok(Catalog::open(path));
        int64_t trip = ok(b.upsert_folder("/shots/trip"));
        int64_t home = ok(b.upsert_folder("/shots/home"));
        ok(b.hide_folder("/shots/home"));
        ok(b.insert_image("img_a1", "/shots/trip/a1.jpg", trip));
        ok(b.set_rating("img_a1", 1));
        ok(b.set_keywords("img_a1", {"BEACH", "sunset"}));
        ok(b.put_thumbnail("img_a1", true, {2, 2}));
        ok(b.set_link_group({"img_a1"}, "grp"));
        ok(b.insert_image("img_b1", "/shots/trip/b1.jpg", trip));
        ok(b.set_rating("img_b1", 3));
        ok(b.set_keywords("img_b1", {"dog"}));
        ok(b.put_thumbnail("img_b1", true, {3}));
        ok(b.insert_image("img_h1", "/shots/home/h1.jpg", home));
        ok(b.set_trashed("img_h1", true));
        ok(b.insert_image("img_dup", "/shots/trip/a1.jpg.dup", trip));
        ok(b.move_image("img_dup", "/shots/trip/b1.jpg.x", std::nullopt));
        ok(b.insert_image("img_samepath", "/shots/trip/a1-copy.jpg", trip));
        int64_t t = ok(b.create_collection("Trip"));
        ok(b.add_to_collection(t, "img_b1"));
        int64_t n = ok(b.create_collection("New"));
        ok(b.add_to_collection(n, "img_a1"));
        ok(b.add_to_collection(n, "img_h1"));
        ok(b.checkpoint());
        return path;
    }

    std::optional<Catalog> cat;
};

TEST_F(MergeTest, OverlappingCatalogsKeepEveryRatingKeywordAndCollection) {
    fs::path source = make_source();
    // The catalog already knows the path of one source photograph under another id.
    ok(cat->insert_image("img_mine", "/shots/trip/a1-copy.jpg", std::nullopt));
    std::string source_bytes = read_bytes(source);
    std::vector<std::array<int64_t, 3>> progress;
    MergeSummary s = ok(cat->merge_from(source, {}, [&](int64_t e, int64_t a, int64_t t) {
        progress.push_back({e, a, t});
    }));
    EXPECT_EQ(s.folders_added, 1);      // /shots/home
    EXPECT_EQ(s.images_added, 3);       // b1, h1, dup
    EXPECT_EQ(s.collections_added, 1);  // New
    EXPECT_EQ(s.images_skipped, 2);     // a1 (same id) and samepath (same path)
    EXPECT_EQ(read_bytes(source), source_bytes);

    CatalogImage a1 = ok(cat->image_by_id("img_a1"));
    EXPECT_EQ(a1.rating, 5);
    EXPECT_EQ(a1.flag, ImageFlag::Pick);
    EXPECT_EQ(a1.link_group, std::optional<std::string>("grp"));  // filled in, was empty
    EXPECT_EQ(ok(cat->keywords_of("img_a1")), (std::vector<std::string>{"beach", "sunset"}));
    EXPECT_EQ(ok(cat->thumbnail_of("img_a1"))->data, (std::vector<uint8_t>{1, 1}));
    CatalogImage b1 = ok(cat->image_by_id("img_b1"));
    EXPECT_EQ(b1.rating, 3);
    EXPECT_EQ(b1.folder_id, ok(cat->folder_id_by_path("/shots/trip")));
    EXPECT_EQ(ok(cat->keywords_of("img_b1")), std::vector<std::string>{"dog"});
    EXPECT_TRUE(ok(cat->thumbnail_of("img_b1"))->rendered);
    EXPECT_FALSE(ok(cat->image_exists("img_samepath")));
    EXPECT_EQ(ok(cat->list_trashed(std::nullopt)).size(), 1u);
    EXPECT_TRUE(ok(cat->hidden_folders()).empty());  // the source's hidden flag is not copied

    auto collections = ok(cat->list_collections());
    ASSERT_EQ(collections.size(), 2u);
    EXPECT_EQ(collections[0].name, "New");
    EXPECT_EQ(collections[0].image_count, 1);  // a1, plus the trashed h1 as a member
    EXPECT_EQ(collections[1].name, "Trip");
    EXPECT_EQ(collections[1].image_count, 2);  // a1 from before, b1 from the source

    ASSERT_EQ(progress.size(), 6u);  // folders, images, collections, members, keywords, thumbnails
    EXPECT_EQ(progress.back()[0], progress.back()[2]);
    EXPECT_EQ(progress[0], (std::array<int64_t, 3>{2, 1, progress[0][2]}));

    RawDb raw(dir / "catalog.sqlite");
    EXPECT_EQ(raw.column("SELECT name FROM pragma_database_list"), "main");
    EXPECT_EQ(raw.column("PRAGMA integrity_check"), "ok");

    // The same source again adds nothing.
    std::string before = user_data(*cat);
    MergeSummary again = ok(cat->merge_from(source));
    EXPECT_EQ(again.folders_added, 0);
    EXPECT_EQ(again.images_added, 0);
    EXPECT_EQ(again.collections_added, 0);
    EXPECT_EQ(again.images_skipped, 5);
    EXPECT_EQ(user_data(*cat), before);
}

TEST_F(MergeTest, OlderSourcesUseTheColumnsTheyHave) {
    struct Case {
        int version;
        bool keywords;
    } cases[] = {{7, false}, {10, false}, {12, true}, {16, true}};
    for (const Case& c : cases) {
        fs::path path = dir / ("v" + std::to_string(c.version) + ".sqlite");
        make_catalog_at_version(path, c.version);
        {
            RawDb raw(path);
            raw.exec("INSERT INTO folders (id, path) VALUES (1, '/old')");
            std::string id = "img_v" + std::to_string(c.version);
            raw.exec(
                "INSERT INTO images (id, path, file_name, extension, folder_id, rating, added_at) "
                "VALUES ('" +
                id + "', '/old/" + id + ".jpg', '" + id + ".jpg', 'jpg', 1, 2, 9)");
            if (c.version >= 11) raw.exec("INSERT INTO keywords VALUES ('" + id + "', 'old')");
            if (c.version >= 13) raw.exec("UPDATE images SET trashed = 1");
        }
        int steps = 0;
        MergeSummary s = ok(cat->merge_from(path, {}, [&](int64_t, int64_t, int64_t) { ++steps; }));
        EXPECT_EQ(s.images_added, 1) << c.version;
        EXPECT_EQ(steps, c.keywords ? 6 : 5) << c.version;
        std::string id = "img_v" + std::to_string(c.version);
        EXPECT_EQ(ok(cat->image_by_id(id)).rating, 2);
        EXPECT_EQ(ok(cat->keywords_of(id)).size(), c.keywords ? 1u : 0u) << c.version;
        EXPECT_EQ(RawDb(dir / "catalog.sqlite")
                      .number("SELECT trashed FROM images WHERE id = '" + id + "'"),
                  c.version >= 13 ? 1 : 0)
            << c.version;
    }
}

TEST_F(MergeTest, SourcesThatAreNotCatalogsChangeNothing) {
    std::string before = user_data(*cat);
    write_bytes(dir / "notes.txt", "just words, no database here at all, nothing to merge\n");
    make_catalog_at_version(dir / "future.sqlite", 18);
    { RawDb(dir / "future.sqlite").exec("PRAGMA user_version = 19"); }
    write_bytes(dir / "empty.sqlite", "");
    make_catalog_at_version(dir / "v1.sqlite", 1);
    make_catalog_at_version(dir / "v6.sqlite", 6);
    struct Case {
        fs::path path;
        std::string text;
    } cases[] = {
        {dir / "notes.txt", "'" + (dir / "notes.txt").string() + "' is not a Tervix catalog"},
        {dir / "absent.sqlite",
         "'" + (dir / "absent.sqlite").string() + "' is not a Tervix catalog"},
        {dir / "empty.sqlite", "'" + (dir / "empty.sqlite").string() + "' is not a Tervix catalog"},
        {dir / "future.sqlite", "catalog schema version 19 is newer than this build supports"},
        {dir / "v1.sqlite",
         "catalog schema version 1 is too old to import; open it once in Tervix to update it, "
         "then import it"},
        {dir / "v6.sqlite",
         "catalog schema version 6 is too old to import; open it once in Tervix to update it, "
         "then import it"},
    };
    for (const Case& c : cases) {
        auto r = cat->merge_from(c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().message(), c.text);
    }
    EXPECT_EQ(user_data(*cat), before);
}

TEST_F(MergeTest, CancelRollsEverythingBackAndDetaches) {
    fs::path source = dir / "big.sqlite";
    {
        Catalog b = ok(Catalog::open(source));
        int64_t f = ok(b.upsert_folder("/big"));
        ASSERT_EQ(sqlite3_exec(b.connection(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        for (int i = 0; i < 3000; ++i)
            ok(b.insert_image("img_big" + std::to_string(i), "/big/" + std::to_string(i) + ".jpg",
                              f));
        ASSERT_EQ(sqlite3_exec(b.connection(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        ok(b.create_collection("Big"));
    }
    std::string before = user_data(*cat);
    auto folder_count = [&] { return ok(cat->list_folders()).size(); };
    size_t folders_before = folder_count();

    // Stopped inside the photograph step: the folders step had already run and is undone too.
    bool images_step = false;
    auto inside = cat->merge_from(
        source, [&] { return images_step; },
        [&](int64_t, int64_t, int64_t) { images_step = true; });
    ASSERT_FALSE(inside);
    EXPECT_EQ(inside.error().message(),
              "canceled; the merge was rolled back, so nothing was added");

    // Stopped between steps.
    int asked = 0;
    auto between = cat->merge_from(source, [&] { return ++asked > 2; });
    EXPECT_EQ(between.error().message(),
              "canceled; the merge was rolled back, so nothing was added");

    EXPECT_EQ(user_data(*cat), before);
    EXPECT_EQ(folder_count(), folders_before);
    RawDb raw(dir / "catalog.sqlite");
    EXPECT_EQ(raw.column("SELECT name FROM pragma_database_list"), "main");
    EXPECT_TRUE(sqlite3_get_autocommit(cat->connection()));
    EXPECT_TRUE(cat->merge_from(source).has_value());  // the connection is usable afterwards
    EXPECT_EQ(ok(cat->counts()).images, 3001);
}

TEST_F(MergeTest, PathsAreBoundWhateverTheyHold) {
    fs::path odd = dir / "we'ird ?mode=rwc&x=%20#frag.sqlite";
    {
        Catalog b = ok(Catalog::open(odd));
        ok(b.insert_image("img_odd", "/x.jpg", std::nullopt));
    }
    std::string bytes = read_bytes(odd);
    EXPECT_EQ(ok(cat->merge_from(odd)).images_added, 1);
    EXPECT_EQ(read_bytes(odd), bytes);
}

// The files that lie beside a path, by name.
std::set<std::string> names_beside(const fs::path& file) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(file.filename().string())) out.insert(name);
    }
    return out;
}

TEST_F(MergeTest, AWriteAheadSourceKeepsItsBytesAndGainsNoCompanions) {
    const fs::path source = make_source();  // closed: its journal files went with the connection
    ASSERT_EQ(RawDb(source).column("PRAGMA journal_mode"), "wal");
    ASSERT_EQ(names_beside(source), std::set<std::string>{"other.sqlite"});
    const std::string bytes = read_bytes(source);
    struct stat before {};
    ASSERT_EQ(::stat(source.c_str(), &before), 0);

    EXPECT_GT(ok(cat->merge_from(source)).images_added, 0);
    EXPECT_EQ(ok(cat->merge_from(source)).images_added, 0);

    EXPECT_EQ(read_bytes(source), bytes);
    EXPECT_EQ(names_beside(source), std::set<std::string>{"other.sqlite"});
    struct stat after {};
    ASSERT_EQ(::stat(source.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(MergeTest, ASourceWrittenWhileItIsReadAddsNothing) {
    const fs::path source = make_source();
    const std::string before = user_data(*cat);
    // A writer that comes and goes during the merge: the file read without locks has changed
    // under the reader, so nothing read from it may be kept.
    bool written = false;
    auto r = cat->merge_from(source, {}, [&](int64_t, int64_t, int64_t) {
        if (written) return;
        written = true;
        Catalog writer = ok(Catalog::open(source));
        ok(writer.insert_image("img_late", "/shots/trip/late.jpg", std::nullopt));
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "database error: " + source.string() +
                  " changed while it was read; nothing was added, import it again");
    EXPECT_EQ(user_data(*cat), before);
    EXPECT_TRUE(sqlite3_get_autocommit(cat->connection()));
}

TEST_F(MergeTest, TheHookBeforeTheCommitSeesEveryStepDoneAndNothingCommitted) {
    const fs::path source = make_source();
    std::int64_t seen = -1;
    MergeSummary s = ok(cat->merge_from(source, {}, {}, [&] {
        EXPECT_FALSE(sqlite3_get_autocommit(cat->connection()));
        seen = RawDb(dir / "catalog.sqlite").number("SELECT count(*) FROM images");
    }));
    EXPECT_EQ(seen, 1);  // another connection still sees the catalog as it was
    EXPECT_EQ(ok(cat->counts()).images, 1 + s.images_added);
}

}  // namespace
}  // namespace tervix::catalog::testing
