// Image records, keywords, metadata summaries, thumbnails and decoded sizes.

#include <fmt/format.h>

#include "catalog/catalog.h"
#include "catalog_fixture.h"

namespace tervix::catalog::testing {
namespace {

using Kind = CatalogError::Kind;

// Pairs a path with the file name and extension that inserting it must store. The file name keeps
// its case, while the extension is expected in lower case and without the dot.
struct NameCase {
    const char* path;
    const char* file_name;
    const char* extension;
};

class DerivedNames : public CatalogTest, public ::testing::WithParamInterface<NameCase> {};

// Each parameter runs as its own test on its own fixture object, so every case can use the same
// id.
TEST_P(DerivedNames, InsertStoresFileNameAndLowerCaseExtension) {
    const NameCase& c = GetParam();
    Catalog cat = open_new();
    ok(cat.insert_image("img_1", c.path, std::nullopt));
    CatalogImage img = ok(cat.image_by_id("img_1"));
    EXPECT_EQ(img.path, c.path);
    EXPECT_EQ(img.file_name, c.file_name);
    EXPECT_EQ(img.extension, c.extension);
    // A new row starts with neutral user data. Values not known yet read back as nullopt, not as 0
    // or an empty string.
    EXPECT_EQ(img.rating, 0);
    EXPECT_EQ(img.flag, ImageFlag::None);
    EXPECT_FALSE(img.edited);
    EXPECT_EQ(img.width, std::nullopt);
    EXPECT_EQ(img.link_group, std::nullopt);
    // The insert sets this time itself and the test cannot know the exact value, so it checks a
    // lower bound that a zero or unset field would fail.
    EXPECT_GT(img.added_at, 1'600'000'000);
}

// Paths with a drive prefix split at both separators, so "C:/Mixed\\sep/x.Jpeg" gives "x.Jpeg". In
// a path that starts with "/", a backslash is part of the name. Only the last dot starts an
// extension: "archive.tar.GZ" gives "gz". A lone leading dot or a trailing dot gives none, and a
// root or a final ".." has no file name at all.
INSTANTIATE_TEST_SUITE_P(
    Paths, DerivedNames,
    ::testing::Values(NameCase{"D:\\Shots\\IMG_0001.CR3", "IMG_0001.CR3", "cr3"},
                      NameCase{"D:\\Shots\\README", "README", ""},
                      NameCase{"D:\\Shots\\.hidden", ".hidden", ""},
                      NameCase{"D:\\Shots\\archive.tar.GZ", "archive.tar.GZ", "gz"},
                      NameCase{"C:/Mixed\\sep/x.Jpeg", "x.Jpeg", "jpeg"}, NameCase{"C:\\", "", ""},
                      NameCase{"/home/ana/Shots/IMG_0001.CR3", "IMG_0001.CR3", "cr3"},
                      NameCase{"/home/ana/Shots/README", "README", ""},
                      NameCase{"/home/ana/.hidden", ".hidden", ""},
                      NameCase{"/home/ana/name.", "name.", ""},
                      NameCase{"/home/ana/back\\slash.PNG", "back\\slash.PNG", "png"},
                      NameCase{"/home/ana/Shots/..", "", ""}, NameCase{"/", "", ""}));

// The rating set before the second insert shows that the first row is neither replaced nor reset
// when the path clashes.
TEST_F(CatalogTest, DuplicatePathFailsAndKeepsTheFirstRow) {
    Catalog c = open_new();
    ok(c.insert_image("img_1", "/a/x.jpg", std::nullopt));
    ok(c.set_rating("img_1", 3));
    auto r = c.insert_image("img_2", "/a/x.jpg", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "database error: UNIQUE constraint failed: images.path");
    EXPECT_EQ(ok(c.image_by_id("img_1")).rating, 3);
    EXPECT_FALSE(ok(c.image_exists("img_2")));
    EXPECT_EQ(ok(c.image_id_by_path("/a/x.jpg")), std::optional<std::string>("img_1"));
    // Lookup by path is case sensitive, so "X.jpg" does not find the row stored as "x.jpg".
    EXPECT_EQ(ok(c.image_id_by_path("/a/X.jpg")), std::nullopt);
}

TEST_F(CatalogTest, SingleRowSettersAndMissingIds) {
    Catalog c = open_new();
    ok(c.insert_image("img_1", "/a/x.jpg", std::nullopt));
    ok(c.set_rating("img_1", 5));
    // Writing the value that is already there must succeed. It must not be mistaken for an update
    // that found no row.
    ok(c.set_rating("img_1", 5));
    // The refused rating leaves the stored 5 untouched, as the next line checks.
    EXPECT_EQ(c.set_rating("img_1", 6).error().kind, Kind::RatingOutOfRange);
    EXPECT_EQ(ok(c.image_by_id("img_1")).rating, 5);
    // None comes last, so the loop also shows that a flag can be taken off again.
    for (ImageFlag f : {ImageFlag::Pick, ImageFlag::Reject, ImageFlag::None}) {
        ok(c.set_flag("img_1", f));
        EXPECT_EQ(ok(c.image_by_id("img_1")).flag, f);
    }
    // 4294967295 is the largest uint32_t. It has to come back unchanged, which a trip through a
    // signed 32-bit integer would break.
    ok(c.set_dimensions("img_1", 4294967295u, 1));
    EXPECT_EQ(ok(c.image_by_id("img_1")).width, std::optional<uint32_t>(4294967295u));
    ok(c.mark_edited("img_1"));
    EXPECT_TRUE(ok(c.image_by_id("img_1")).edited);
    ok(c.clear_edited("img_1"));
    EXPECT_FALSE(ok(c.image_by_id("img_1")).edited);

    const std::string missing = "img_missing";
    // Every setter has to report an unknown id instead of quietly updating nothing. replace_image
    // appears twice because either of its two ids may be the missing one, and the message must
    // name that one. This test adds no folder, yet move_image complains about the image and not
    // about folder 1.
    std::vector<CatalogResult<>> results = {
        c.set_rating(missing, 1),         c.set_flag(missing, ImageFlag::Pick),
        c.mark_edited(missing),           c.clear_edited(missing),
        c.set_trashed(missing, true),     c.set_dimensions(missing, 1, 1),
        c.move_image(missing, "/b", 1),   c.replace_image(missing, "img_1"),
        c.replace_image("img_1", missing)};
    for (const auto& r : results) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "image 'img_missing' not found in catalog");
    }
    EXPECT_EQ(c.image_by_id(missing).error().kind, Kind::ImageNotFound);
    EXPECT_EQ(c.user_data_weight(missing).error().kind, Kind::ImageNotFound);
}

TEST_F(CatalogTest, StoredFlagTextsAndUnknownTextReadsAsNone) {
    Catalog c = open_new();
    ok(c.insert_image("img_1", "/a.jpg", std::nullopt));
    // Opened before set_flag runs, so the query below finds "reject" only if the setter has
    // committed its write to the file.
    RawDb raw(dir / "catalog.sqlite");
    ok(c.set_flag("img_1", ImageFlag::Reject));
    EXPECT_EQ(raw.column("SELECT flag FROM images"), "reject");
    // Parsing is case sensitive and has no error result: text that matches no flag, such as
    // "Pick", becomes None.
    EXPECT_EQ(parse_image_flag("Pick"), ImageFlag::None);
    EXPECT_EQ(parse_image_flag("pick"), ImageFlag::Pick);
}

TEST_F(CatalogTest, MoveAndFolderAssignment) {
    Catalog c = open_new();
    int64_t f1 = ok(c.upsert_folder("/a")), f2 = ok(c.upsert_folder("/b"));
    ok(c.insert_image("img_1", "/a/x.jpg", f1));
    // With nullopt as the folder, a move rewrites the path, file name and extension but keeps the
    // folder the row already has, here f1.
    ok(c.move_image("img_1", "/a/Y.PNG", std::nullopt));
    CatalogImage img = ok(c.image_by_id("img_1"));
    EXPECT_EQ(img.path, "/a/Y.PNG");
    EXPECT_EQ(img.file_name, "Y.PNG");
    EXPECT_EQ(img.extension, "png");
    EXPECT_EQ(img.folder_id, std::optional<int64_t>(f1));
    ok(c.move_image("img_1", "/b/Y.PNG", f2));
    EXPECT_EQ(ok(c.image_by_id("img_1")).folder_id, std::optional<int64_t>(f2));
    // The result says whether a row changed. It is false both for a folder that is already set and
    // for an unknown id, so unlike move_image this call does not report a missing image as an
    // error.
    EXPECT_TRUE(ok(c.set_image_folder("img_1", f1)));
    EXPECT_FALSE(ok(c.set_image_folder("img_1", f1)));
    EXPECT_FALSE(ok(c.set_image_folder("img_none", f1)));
    ok(c.insert_image("img_2", "/c.jpg", std::nullopt));
    EXPECT_TRUE(ok(c.set_image_folder("img_2", f2)));
    // img_1 holds this path by now. The plain move surfaces the clash as a database error, where
    // move_image_unless_taken answers false.
    EXPECT_EQ(c.move_image("img_2", "/b/Y.PNG", std::nullopt).error().kind, Kind::Sqlite);
}

// Sets one kind of user data per image and checks that it alone gives the image weight. A new kind
// of user data needs a case here as well as support in user_data_weight.
TEST_F(CatalogTest, UserDataWeightSeesEveryKindOfUserData) {
    Catalog c = open_new();
    int64_t coll = ok(c.create_collection("C"));
    using Setter = std::function<void(Catalog&, const std::string&)>;
    struct Case {
        const char* what;
        Setter set;
    } cases[] = {
        {"nothing", [](Catalog&, const std::string&) {}},
        {"keyword", [](Catalog& k, const std::string& id) { ok(k.set_keywords(id, {"a"})); }},
        {"collection",
         [&](Catalog& k, const std::string& id) { ok(k.add_to_collection(coll, id)); }},
        {"rating", [](Catalog& k, const std::string& id) { ok(k.set_rating(id, 1)); }},
        {"pick", [](Catalog& k, const std::string& id) { ok(k.set_flag(id, ImageFlag::Pick)); }},
        {"link", [](Catalog& k, const std::string& id) { ok(k.set_link_group({id}, "g")); }},
        {"trashed", [](Catalog& k, const std::string& id) { ok(k.set_trashed(id, true)); }},
        {"edited", [](Catalog& k, const std::string& id) { ok(k.mark_edited(id)); }},
        {"hidden",
         [](Catalog& k, const std::string& id) {
             // The hidden column is written with plain SQL on the catalog's own connection, the
             // same one user_data_weight then reads through.
             sqlite3_exec(k.connection(),
                          ("UPDATE images SET hidden = 1 WHERE id = '" + id + "'").c_str(), nullptr,
                          nullptr, nullptr);
         }},
    };
    int n = 0;
    for (const Case& cs : cases) {
        // Each case gets a fresh image, so data left by one case cannot add to the weight of the
        // next.
        std::string id = "img_" + std::to_string(++n);
        ok(c.insert_image(id, "/p/" + id, std::nullopt));
        cs.set(c, id);
        // The comparison yields a bool that counts as 1 or 0, so each single item must weigh
        // exactly 1 and the "nothing" case exactly 0.
        EXPECT_EQ(ok(c.user_data_weight(id)), std::string(cs.what) != "nothing") << cs.what;
    }
}

TEST_F(CatalogTest, DeleteAndPurgeTakeDependentRowsWithThem) {
    Catalog c = open_new();
    int64_t coll = ok(c.create_collection("C"));
    // Gives all three images the same dependent rows. A table added to kImageDependentTables must
    // be filled in this loop too, or the check below finds no img_c row in it and fails.
    for (const char* id : {"img_a", "img_b", "img_c"}) {
        ok(c.insert_image(id, std::string("/p/") + id, std::nullopt));
        ok(c.set_keywords(id, {"k1", "k2"}));
        ok(c.put_exif(id, ExifSummary{.camera = "Cam"}, 1));
        ok(c.put_thumbnail(id, true, {1, 2, 3}));
        ok(c.add_to_collection(coll, id));
        ok(c.put_decoded_dims(id, "full", 10, 20));
    }
    // The count covers rows really deleted: three ids go in, one is unknown, so the result is 2.
    // The unknown id does not stop the ids after it.
    EXPECT_EQ(ok(c.delete_image({"img_a", "img_missing", "img_b"})), 2);
    RawDb raw(dir / "catalog.sqlite");
    for (std::string_view table : kImageDependentTables)
        EXPECT_EQ(raw.column("SELECT DISTINCT image_id FROM " + std::string(table)), "img_c")
            << table;
    EXPECT_EQ(ok(c.delete_image({})), 0);

    ok(c.insert_image("img_t", "/p/t", std::nullopt));
    ok(c.set_keywords("img_t", {"x"}));
    ok(c.set_trashed("img_t", true));
    // Only img_t counts. img_c exists but is not trashed, so purging has to leave it and its
    // keywords alone, and img_none has no row.
    EXPECT_EQ(ok(c.purge_trashed_image({"img_t", "img_c", "img_none"})), 1);
    EXPECT_FALSE(ok(c.image_exists("img_t")));
    EXPECT_TRUE(ok(c.image_exists("img_c")));
    EXPECT_EQ(ok(c.keywords_of("img_c")), (std::vector<std::string>{"k1", "k2"}));
}

// The kept row takes path, file name, extension and folder from the replaced one, and holds on to
// its own id, rating and keywords. Paths are unique in images, so img_r must give up its path
// before img_k can take it.
TEST_F(CatalogTest, ReplaceImageLetsTheKeptRowTakeOverThePath) {
    Catalog c = open_new();
    int64_t fk = ok(c.upsert_folder("/old")), fr = ok(c.upsert_folder("/new"));
    ok(c.insert_image("img_k", "/old/k.jpg", fk));
    ok(c.insert_image("img_r", "/new/R.TIF", fr));
    ok(c.set_rating("img_k", 4));
    ok(c.set_keywords("img_k", {"kept"}));
    // Trashed on purpose, so that the last check can show that replacing brings the kept row back
    // out of the trash.
    ok(c.set_trashed("img_k", true));
    int64_t c1 = ok(c.create_collection("one")), c2 = ok(c.create_collection("two"));
    ok(c.add_to_collection(c1, "img_r"));
    ok(c.add_to_collection(c2, "img_r"));
    ok(c.put_thumbnail("img_r", false, {9}));
    ok(c.replace_image("img_k", "img_r"));
    EXPECT_FALSE(ok(c.image_exists("img_r")));
    CatalogImage k = ok(c.image_by_id("img_k"));
    EXPECT_EQ(k.path, "/new/R.TIF");
    EXPECT_EQ(k.file_name, "R.TIF");
    EXPECT_EQ(k.extension, "tif");
    EXPECT_EQ(k.folder_id, std::optional<int64_t>(fr));
    EXPECT_EQ(k.rating, 4);
    EXPECT_EQ(ok(c.keywords_of("img_k")), std::vector<std::string>{"kept"});
    RawDb raw(dir / "catalog.sqlite");
    // The memberships and the thumbnail of img_r disappear with it and are not handed over to
    // img_k, which had none of its own.
    EXPECT_EQ(raw.number("SELECT count(*) FROM collection_members"), 0);
    EXPECT_EQ(raw.number("SELECT count(*) FROM thumbnails"), 0);
    // Only one image row is left. SQL's || joins its two columns as text, so "00" means neither
    // trashed nor hidden.
    EXPECT_EQ(raw.column("SELECT trashed || hidden FROM images"), "00");
}

TEST_F(CatalogTest, LinkGroupsPassOverMissingIds) {
    Catalog c = open_new();
    ok(c.insert_image("img_1", "/1", std::nullopt));
    ok(c.insert_image("img_2", "/2", std::nullopt));
    // An empty id list is accepted and does nothing.
    ok(c.set_link_group({}, "g"));
    // The unknown id sits in the middle, so img_2 joins the group only if the call carries on past
    // it.
    ok(c.set_link_group({"img_1", "img_none", "img_2"}, "g"));
    EXPECT_EQ(ok(c.image_by_id("img_2")).link_group, std::optional<std::string>("g"));
    // Passing nullopt takes the image out of its group.
    ok(c.set_link_group({"img_1"}, std::nullopt));
    EXPECT_EQ(ok(c.image_by_id("img_1")).link_group, std::nullopt);
}

// A move onto a place another row holds is refused without a write, inside a transaction too:
// what the transaction wrote before stands and it stays open.
TEST_F(CatalogTest, AMoveUnlessTakenRefusesAHeldPathAndLeavesTheTransactionOpen) {
    Catalog c = open_new();
    int64_t f1 = ok(c.upsert_folder("/a")), f2 = ok(c.upsert_folder("/b"));
    ok(c.insert_image("img_1", "/a/x.jpg", f1));
    ok(c.insert_image("img_2", "/b/x.jpg", f2));
    ok(c.insert_image("img_3", "/a/z.jpg", f1));
    ASSERT_EQ(sqlite3_exec(c.connection(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    // This move comes first so that "/b/z.jpg" is held by a row written in the still open
    // transaction. The second refusal below therefore depends on uncommitted data, the first on a
    // row stored earlier.
    EXPECT_TRUE(ok(c.move_image_unless_taken("img_3", "/b/z.jpg", f2)));
    EXPECT_FALSE(ok(c.move_image_unless_taken("img_1", "/b/x.jpg", f2)));
    EXPECT_FALSE(ok(c.move_image_unless_taken("img_1", "/b/z.jpg", f2)));
    // SQLite reports autocommit as 0 while a transaction is open, so a refusal that had rolled
    // back would show here as 1.
    EXPECT_EQ(sqlite3_get_autocommit(c.connection()), 0);
    // Another name, another extension: the full move, same answer.
    EXPECT_TRUE(ok(c.move_image_unless_taken("img_1", "/b/y.PNG", std::nullopt)));
    ASSERT_EQ(sqlite3_exec(c.connection(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    const CatalogImage one = ok(c.image_by_id("img_1"));
    EXPECT_EQ(one.path, "/b/y.PNG");
    EXPECT_EQ(one.extension, "png");
    // The folder stays f1 although the path now lies under "/b": nullopt keeps the old folder and
    // none is worked out from the path.
    EXPECT_EQ(one.folder_id, std::optional<int64_t>(f1));
    EXPECT_EQ(ok(c.image_by_id("img_2")).path, "/b/x.jpg");
    EXPECT_EQ(ok(c.image_by_id("img_3")).folder_id, std::optional<int64_t>(f2));
    // An unknown id is not a refusal.
    EXPECT_EQ(c.move_image_unless_taken("img_none", "/c.jpg", f1).error().kind,
              Kind::ImageNotFound);
    using PathName = std::optional<std::pair<std::string, std::string>>;
    EXPECT_EQ(ok(c.image_path_and_name("img_1")), PathName(std::pair("/b/y.PNG", "y.PNG")));
    // An unknown id gives an empty optional here, not the ImageNotFound error that image_by_id
    // returns.
    EXPECT_EQ(ok(c.image_path_and_name("img_none")), PathName());
}

// A move from a path read earlier writes only while the row is still there under that name.
TEST_F(CatalogTest, AMoveFromAnEarlierPathWritesOnlyWhileTheRowIsThere) {
    Catalog c = open_new();
    int64_t f1 = ok(c.upsert_folder("/a")), f2 = ok(c.upsert_folder("/b"));
    ok(c.insert_image("img_1", "/a/x.jpg", f1));
    ok(c.insert_image("img_2", "/b/x.jpg", f2));
    ok(c.insert_image("img_3", "/a/y.jpg", f1));
    using Move = Catalog::MoveFrom;
    // One attempted move and its outcome. path_after is the path the row must have afterwards, or
    // null where there is no row to read back.
    struct Case {
        const char* id;
        const char* from;
        const char* to;
        Move expected;
        const char* path_after;
    };
    const std::vector<Case> cases = {
        {"img_1", "/old/x.jpg", "/c/x.jpg", Move::Changed, "/a/x.jpg"},      // the row moved on
        {"img_1", "/a/x.jpg", "/b/x.jpg", Move::Taken, "/a/x.jpg"},          // img_2 is there
        {"img_3", "/a/y.jpg", "/b/renamed.jpg", Move::Changed, "/a/y.jpg"},  // another name
        {"img_none", "/a/x.jpg", "/c/x.jpg", Move::Changed, nullptr},
        {"img_3", "/a/y.jpg", "/b/y.jpg", Move::Moved, "/b/y.jpg"},
    };
    // All cases share one transaction and run in order. img_3 is refused first and moved last, so
    // its earlier refusal must have left it at "/a/y.jpg" for the final case to match.
    ASSERT_EQ(sqlite3_exec(c.connection(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.id) + " " + k.to);
        EXPECT_EQ(ok(c.move_image_from(k.id, k.from, k.to, f2)), k.expected);
        if (k.path_after) {
            EXPECT_EQ(ok(c.image_by_id(k.id)).path, k.path_after);
        }
    }
    // A refusal leaves the caller's transaction open with what it wrote.
    EXPECT_EQ(sqlite3_get_autocommit(c.connection()), 0);
    ASSERT_EQ(sqlite3_exec(c.connection(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(ok(c.image_by_id("img_3")).folder_id, std::optional<int64_t>(f2));
    // A refused move must not write the folder either: f2 was passed each time, yet img_1 is still
    // in f1.
    EXPECT_EQ(ok(c.image_by_id("img_1")).folder_id, std::optional<int64_t>(f1));

    // A folder that does not exist is no place to move to, foreign keys enforced or not.
    for (const int enforce : {1, 0}) {
        SCOPED_TRACE(enforce);
        // SQLite writes the resulting setting here. Starting at -1, which is neither on nor off,
        // shows that the value was really filled in.
        int now = -1;
        ASSERT_EQ(sqlite3_db_config(c.connection(), SQLITE_DBCONFIG_ENABLE_FKEY, enforce, &now),
                  SQLITE_OK);
        ASSERT_EQ(now, enforce);
        // The earlier path and the file name both match, so the unknown folder is the only ground
        // for refusal. With foreign keys off SQLite would accept that folder id, so the move has
        // to check for the folder itself.
        EXPECT_EQ(ok(c.move_image_from("img_3", "/b/y.jpg", "/d/y.jpg", f2 + 100)), Move::Changed);
        EXPECT_EQ(ok(c.image_by_id("img_3")).path, "/b/y.jpg");
        EXPECT_EQ(ok(c.image_by_id("img_3")).folder_id, std::optional<int64_t>(f2));
    }
}

// SQLite does not allow BEGIN inside an open transaction, so these writes have to work within the
// caller's one and must not commit it. The rollback then undoes both: the image is back, and
// without the keywords set after BEGIN.
TEST_F(CatalogTest, MultiStatementWritesJoinACallersTransaction) {
    Catalog c = open_new();
    ok(c.insert_image("img_1", "/1", std::nullopt));
    ASSERT_EQ(sqlite3_exec(c.connection(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    ok(c.set_keywords("img_1", {"a", "b"}));
    ok(c.delete_image({"img_1"}));
    ASSERT_EQ(sqlite3_exec(c.connection(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(ok(c.image_exists("img_1")));
    EXPECT_TRUE(ok(c.keywords_of("img_1")).empty());
}

TEST_F(CatalogTest, KeywordsAreTrimmedDeduplicatedAndCaseBlind) {
    Catalog c = open_new();
    ok(c.insert_image("img_1", "/1", std::nullopt));
    ok(c.insert_image("img_2", "/2", std::nullopt));
    // Six inputs leave three keywords. "beach" repeats "Beach" apart from case, and the first
    // spelling wins. The empty string and the one made only of Unicode spaces trim to nothing. The
    // result is sorted without regard to case, which puts "apple" before "Beach".
    ok(c.set_keywords("img_1",
                      {"  Beach", "beach", "", "Sunset ", "\u3000\u00a0", "\tapple\u2003"}));
    EXPECT_EQ(ok(c.keywords_of("img_1")), (std::vector<std::string>{"apple", "Beach", "Sunset"}));
    ok(c.set_keywords("img_2", {"BEACH", "cherry"}));
    EXPECT_EQ(ok(c.all_keywords()).size(), 4u);  // apple, beach (once), cherry, Sunset
    // An empty list removes every keyword from the image.
    ok(c.set_keywords("img_1", {}));
    EXPECT_TRUE(ok(c.keywords_of("img_1")).empty());
    // A photograph the catalog does not hold: rejected whole, old keywords kept.
    auto r = c.set_keywords("img_none", {"a"});
    EXPECT_EQ(r.error().message(), "database error: FOREIGN KEY constraint failed");
    // With no keywords there is no row to insert, so no foreign key can fail and even an unknown
    // id succeeds.
    ok(c.set_keywords("img_none", {}));
}

TEST_F(CatalogTest, ExifSummaryIsReplacedWholeOnEveryWrite) {
    Catalog c = open_new();
    ok(c.insert_image("img_1", "/1", std::nullopt));
    EXPECT_EQ(ok(c.exif_of("img_1")), std::nullopt);
    ExifSummary full{"Cam", "Lens",   "2024-05-01 10:00:00", 4294967295u, 2.8, "1/250", 35.0, -0.7,
                     "Ana", "(c) Ana"};
    ok(c.put_exif("img_1", full, 3));
    auto read = ok(c.exif_of("img_1"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->first, full);
    EXPECT_EQ(read->second, 3);
    ExifSummary second = full;
    // Writing a summary without a lens must clear the stored one. An update that skipped absent
    // fields would leave "Lens" behind.
    second.lens.reset();
    ok(c.put_exif("img_1", second, 4));
    read = ok(c.exif_of("img_1"));
    EXPECT_EQ(read->first.lens, std::nullopt);
    EXPECT_EQ(read->second, 4);
    // An integer stored in a REAL column reads as a float; text there fails the row.
    RawDb raw(dir / "catalog.sqlite");
    raw.exec("UPDATE exif SET aperture = 4");
    EXPECT_EQ(ok(c.exif_of("img_1"))->first.aperture, std::optional<double>(4.0));
    // SQLite keeps text that is not a number as text even in a REAL column. One such value fails
    // the whole summary; it is not read as an absent field.
    raw.exec("UPDATE exif SET focal = 'wide'");
    EXPECT_EQ(c.exif_of("img_1").error().kind, Kind::Sqlite);
}

TEST_F(CatalogTest, ThumbnailsAndDecodedSizes) {
    Catalog c = open_new();
    for (int i = 1; i <= 5; ++i)
        ok(c.insert_image(fmt::format("img_{}", i), fmt::format("/{}", i), std::nullopt));
    ok(c.put_thumbnail("img_1", true, {1, 2}));
    // An image has one thumbnail, so this write replaces both the bytes and the rendered mark of
    // the one before.
    ok(c.put_thumbnail("img_1", false, {3, 4, 5}));
    auto t = ok(c.thumbnail_of("img_1"));
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->rendered);
    EXPECT_EQ(t->data, (std::vector<uint8_t>{3, 4, 5}));
    // Empty data still counts as a thumbnail: the lookup finds an entry with zero bytes, not
    // nullopt.
    ok(c.put_thumbnail("img_2", true, {}));
    EXPECT_TRUE(ok(c.thumbnail_of("img_2"))->data.empty());
    ok(c.put_thumbnail("img_3", true, {1}));
    ok(c.put_thumbnail("img_4", true, {1}));
    ok(c.put_thumbnail("img_5", false, {1}));
    // At this point img_2, img_3 and img_4 hold rendered thumbnails, and these are the three
    // removed. img_1 and img_5 are not rendered and stay.
    EXPECT_EQ(ok(c.delete_thumbnails_of_kind()), 3);
    EXPECT_TRUE(ok(c.thumbnail_of("img_5")));
    ok(c.delete_thumbnail("img_5"));
    // Deleting a thumbnail that is already gone is not an error.
    ok(c.delete_thumbnail("img_5"));
    EXPECT_EQ(ok(c.thumbnail_of("img_5")), std::nullopt);
    // Only the thumbnail of img_1 is left to count, and a second call finds none.
    EXPECT_EQ(ok(c.clear_thumbnails()), 1);
    EXPECT_EQ(ok(c.clear_thumbnails()), 0);
    // SQLite refuses VACUUM inside a transaction, so clear_thumbnails, unlike set_keywords or
    // delete_image, cannot be part of a caller's transaction.
    ASSERT_EQ(sqlite3_exec(c.connection(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(c.clear_thumbnails().error().message(),
              "database error: cannot VACUUM from within a transaction");
    // Ends the transaction opened above, so the writes that follow commit on their own again.
    sqlite3_exec(c.connection(), "ROLLBACK", nullptr, nullptr, nullptr);

    // Sizes are kept per image and kind. The second "full" replaces the first, 10 by 20 becoming
    // 30 by 40, while "half" is stored beside it.
    ok(c.put_decoded_dims("img_1", "full", 10, 20));
    ok(c.put_decoded_dims("img_1", "full", 30, 40));
    ok(c.put_decoded_dims("img_1", "half", 15, 20));
    EXPECT_EQ(ok(c.decoded_dims("img_1", "full")),
              (std::optional<std::pair<uint32_t, uint32_t>>({30, 40})));
    EXPECT_EQ(ok(c.decoded_dims("img_1", "other")), std::nullopt);
    // An unknown image comes back as a database error here, not as ImageNotFound.
    EXPECT_EQ(c.put_decoded_dims("img_none", "full", 1, 1).error().kind, Kind::Sqlite);
}

TEST_F(CatalogTest, RowsWithValuesOfTheWrongKindFailTheQuery) {
    Catalog c = open_new();
    ok(c.insert_image("img_1", "/1", std::nullopt));
    RawDb raw(dir / "catalog.sqlite");
    // SQLite stores -1 without complaint, but it does not fit the unsigned width, so the read must
    // fail rather than wrap to a huge number.
    raw.exec("UPDATE images SET width = -1");
    auto r = c.image_by_id("img_1");
    ASSERT_FALSE(r);
    // The index is the position of width in the query's column list, so reordering that list
    // changes this text and the one below.
    EXPECT_EQ(r.error().message(), "database error: Integer -1 out of range at index 7");
    raw.exec("UPDATE images SET width = 'wide'");
    EXPECT_EQ(c.image_by_id("img_1").error().message(),
              "database error: Invalid column type Text at index: 7, name: width");
    // One unreadable row fails the whole listing; it is not skipped.
    EXPECT_EQ(c.list_images({}).error().kind, Kind::Sqlite);
}

}  // namespace
}  // namespace tervix::catalog::testing
