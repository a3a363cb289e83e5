// The filtered listing, the trash listing and the id lists of a folder.

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>

#include "catalog/catalog.h"
#include "catalog_fixture.h"

namespace tervix::catalog::testing {
namespace {

// One library: two folders (one hidden), photographs of every kind of mark.
class ListingTest : public CatalogTest {
protected:
    // The base SetUp runs first, since open_new() and dir belong to the fixture it prepares. The
    // rows are written through the catalog before any are trashed or hidden, so the excluded
    // photographs carry ratings, flags and keywords that would match the filters if the exclusion
    // failed.
    void SetUp() override {
        CatalogTest::SetUp();
        cat.emplace(open_new());
        Catalog& c = *cat;
        f1 = ok(c.upsert_folder("/shots/trip"));
        f2 = ok(c.upsert_folder("/shots/home"));
        f3 = ok(c.upsert_folder("D:\\Private"));
        // Each row is there for an edge of the ordering or the filters. Two photographs share the
        // name IMG_1.jpg in different folders, and img_i2 is inserted before img_i1, so insertion
        // order cannot pass for the tie-break on id.
        struct Row {
            const char* id;
            const char* path;
            int64_t folder;  // 0: none
            uint8_t rating;
            ImageFlag flag;
        } rows[] = {
            {"img_a1", "/shots/trip/a.jpg", f1, 5, ImageFlag::Pick},
            {"img_b1", "/shots/trip/B.jpg", f1, 3, ImageFlag::None},
            {"img_c1", "/shots/trip/c.CR3", f1, 0, ImageFlag::Reject},
            {"img_i2", "/shots/home/IMG_1.jpg", f2, 1, ImageFlag::None},
            {"img_i1", "/shots/trip/IMG_1.jpg", f1, 2, ImageFlag::Pick},
            {"img_h1", "/shots/trip/hidden.jpg", f1, 4, ImageFlag::None},
            {"img_t1", "/shots/trip/trashed.jpg", f1, 5, ImageFlag::Pick},
            {"img_p1", "D:\\Private\\p.jpg", f3, 5, ImageFlag::None},
            {"img_n1", "/loose/n.png", 0, 2, ImageFlag::None},
        };
        for (const Row& r : rows) {
            // A folder of 0 becomes an empty optional, so img_n1 is stored as belonging to no
            // folder rather than to a folder with id 0.
            ok(c.insert_image(r.id, r.path,
                              r.folder ? std::optional<int64_t>(r.folder) : std::nullopt));
            ok(c.set_rating(r.id, r.rating));
            ok(c.set_flag(r.id, r.flag));
        }
        // The hidden mark is set through a second connection to the same database file. The ids
        // here must match those in rows, or the update changes nothing without reporting it.
        RawDb raw(dir / "catalog.sqlite");
        raw.exec("UPDATE images SET hidden = 1 WHERE id = 'img_h1'");
        ok(c.set_trashed("img_t1", true));
        ok(c.hide_folder("D:\\Private"));
        coll = ok(c.create_collection("Best"));
        // Five members, of which a library listing may show two: img_t1 is trashed, img_h1 is
        // hidden and img_p1 lies in a hidden folder. That leaves img_i2 and img_a1.
        for (const char* id : {"img_a1", "img_t1", "img_i2", "img_p1", "img_h1"})
            ok(c.add_to_collection(coll, id));
        // The keyword is given in two spellings, "beach" here and "Beach" on img_i2, so a
        // case-blind search has to find both. img_t1 carries it too but is trashed, so it must
        // stay out.
        ok(c.set_keywords("img_a1", {"beach"}));
        ok(c.set_keywords("img_i2", {"Beach", "home"}));
        ok(c.set_keywords("img_t1", {"beach"}));
    }

    // Reduces a listing to its ids and keeps their order, so that comparing two results checks the
    // order as well as the membership.
    std::vector<std::string> ids(const ImageFilter& f) {
        std::vector<std::string> out;
        for (const CatalogImage& img : ok(cat->list_images(f))) out.push_back(img.id);
        return out;
    }

public:
    // These members are public because the case lambdas read them through a const ListingTest&,
    // which the class derived by TEST_F could not do with protected members. The optional lets the
    // catalog be opened in SetUp, after the base fixture is ready.
    std::optional<Catalog> cat;
    int64_t f1 = 0, f2 = 0, f3 = 0, coll = 0;
};

using Ids = std::vector<std::string>;

// The filter is made by a function of the fixture, so a case can use the folder and collection ids
// that SetUp was given at run time.
struct FilterCase {
    const char* name;
    std::function<ImageFilter(const ListingTest&)> filter;
    Ids expected;
};

// Names compare byte by byte, so capitals come before small letters: B.jpg, IMG_1.jpg twice,
// a.jpg, c.CR3, n.png. The two IMG_1.jpg rows are then settled by id, img_i1 before img_i2,
// although they sit in different folders.
TEST_F(ListingTest, EveryFilterReturnsTheRightRowsInFileNameThenIdOrder) {
    FilterCase cases[] = {
        {"empty: no trashed, hidden or hidden-folder photographs; upper case first",
         [](const ListingTest&) { return ImageFilter{}; },
         {"img_b1", "img_i1", "img_i2", "img_a1", "img_c1", "img_n1"}},
        {"include hidden",
         [](const ListingTest&) { return ImageFilter{.include_hidden = true}; },
         {"img_b1", "img_i1", "img_i2", "img_a1", "img_c1", "img_h1", "img_n1"}},
        {"folder of a hidden folder lists it",
         [](const ListingTest& t) { return ImageFilter{.folder_id = t.f3}; },
         {"img_p1"}},
        {"folder",
         [](const ListingTest& t) { return ImageFilter{.folder_id = t.f1}; },
         {"img_b1", "img_i1", "img_a1", "img_c1"}},
        {"collection leaves out trashed, hidden and hidden-folder members",
         [](const ListingTest& t) { return ImageFilter{.collection_id = t.coll}; },
         {"img_i2", "img_a1"}},
        {"collection that does not exist",
         [](const ListingTest&) { return ImageFilter{.collection_id = 999}; },
         {}},
        {"keyword trimmed and case-blind",
         [](const ListingTest&) { return ImageFilter{.keyword = "  Beach "}; },
         {"img_i2", "img_a1"}},
        {"keyword of one space",
         [](const ListingTest&) { return ImageFilter{.keyword = " "}; },
         {}},
        {"min rating",
         [](const ListingTest&) { return ImageFilter{.min_rating = 3}; },
         {"img_b1", "img_a1"}},
        {"min rating 0 lists every rating",
         [](const ListingTest&) { return ImageFilter{.min_rating = 0}; },
         {"img_b1", "img_i1", "img_i2", "img_a1", "img_c1", "img_n1"}},
        {"flag none means unflagged",
         [](const ListingTest&) { return ImageFilter{.flag = ImageFlag::None}; },
         {"img_b1", "img_i2", "img_n1"}},
        {"flag pick",
         [](const ListingTest&) { return ImageFilter{.flag = ImageFlag::Pick}; },
         {"img_i1", "img_a1"}},
        {"flag reject",
         [](const ListingTest&) { return ImageFilter{.flag = ImageFlag::Reject}; },
         {"img_c1"}},
        {"extension upper case",
         [](const ListingTest&) { return ImageFilter{.extension = "JPG"}; },
         {"img_b1", "img_i1", "img_i2", "img_a1"}},
        {"extension with a dot matches nothing",
         [](const ListingTest&) { return ImageFilter{.extension = ".jpg"}; },
         {}},
        {"extension cr3",
         [](const ListingTest&) { return ImageFilter{.extension = "cr3"}; },
         {"img_c1"}},
        {"folder and rating together",
         [](const ListingTest& t) { return ImageFilter{.min_rating = 3, .folder_id = t.f1}; },
         {"img_b1", "img_a1"}},
        {"keyword, rating and flag together",
         [](const ListingTest&) {
             // Only img_i2 meets all three conditions. img_a1 and img_t1 also have the keyword,
             // but both are picks, and img_t1 is trashed as well.
             return ImageFilter{.keyword = "beach", .min_rating = 1, .flag = ImageFlag::None};
         },
         {"img_i2"}},
        {"filter text is bound, never SQL",
         [](const ListingTest&) { return ImageFilter{.keyword = "x' OR 1=1 --"}; },
         {}},
    };
    for (const FilterCase& c : cases) {
        // The filter is built once and used for both the listing and the count, so the two checks
        // cannot be about different conditions.
        ImageFilter f = c.filter(*this);
        EXPECT_EQ(ids(f), c.expected) << c.name;
        // The count has to apply the same exclusions as the listing. With a minimum rating of 3,
        // five photographs are rated high enough, but the hidden, the trashed and the
        // hidden-folder one drop out and the count is 2.
        EXPECT_EQ(ok(cat->count_images(f)), static_cast<int64_t>(c.expected.size())) << c.name;
    }
}

TEST_F(ListingTest, PagesFollowTheFullListing) {
    Ids all = ids({});
    Ids paged;
    // The library listing has six rows, so offsets 0, 4 and 8 give pages of four, two and no rows.
    // The last read checks that a page past the end adds nothing.
    for (int64_t offset = 0; offset < 10; offset += 4)
        for (const CatalogImage& img : ok(cat->list_images_page({}, offset, 4)))
            paged.push_back(img.id);
    EXPECT_EQ(paged, all);
    // An offset far beyond the listing is a successful call with an empty result, not an error.
    EXPECT_TRUE(ok(cat->list_images_page({}, 100, 4)).empty());
}

TEST_F(ListingTest, PagesOfLargeCollectionsAndKeywordsMatchTheFullListing) {
    // Enough members for a page to be read in file-name order rather than from the members.
    Catalog& c = *cat;
    // One transaction spans the whole fill, so the thousands of writes do not each commit on their
    // own. It is opened on the catalog's own connection because a SQLite transaction belongs to
    // one connection.
    ASSERT_EQ(sqlite3_exec(c.connection(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    int64_t big = ok(c.create_collection("Big"));
    for (int i = 0; i < 2100; ++i) {
        std::string id = "img_big" + std::to_string(i);
        // The names are unique but sort differently from the order of insertion: 0_0.jpg,
        // 0_1400.jpg and 0_700.jpg come one after the other, from i = 0, 1400 and 700.
        ok(c.insert_image(id, "/big/" + std::to_string(i % 700) + "_" + std::to_string(i) + ".jpg",
                          std::nullopt));
        // Leaves out every third photograph, so 1,400 of the 2,100 are members. The steps of 3, 2
        // and 5 share no factor, so membership, keyword and trash overlap in every combination.
        if (i % 3 != 0) ok(c.add_to_collection(big, id));
        if (i % 2 == 0) ok(c.set_keywords(id, {"Wide"}));
        if (i % 5 == 0) ok(c.set_trashed(id, true));
    }
    ASSERT_EQ(sqlite3_exec(c.connection(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    // Gives every seventh photograph the lower-case spelling, some of them after they already had
    // "Wide". Both spellings must then be found as one keyword, without a photograph being listed
    // twice.
    for (int i = 0; i < 2100; i += 7) ok(c.set_keywords("img_big" + std::to_string(i), {"wide"}));
    // The keyword is asked for in spellings that differ from the stored ones in case and outer
    // spaces. The last filter joins collection and keyword, with a minimum rating of 0 that should
    // exclude nothing.
    ImageFilter filters[] = {{.collection_id = big},
                             {.keyword = "WIDE"},
                             {.collection_id = big, .keyword = " wide", .min_rating = 0}};
    for (const ImageFilter& f : filters) {
        Ids all = ids(f);
        // Keeps the test from passing on a short listing: every filter must fill more than two
        // pages of 100. The fill yields 1,120, 960 and 640 rows for the three filters once the
        // trashed ones are left out.
        ASSERT_GT(all.size(), 200u);
        Ids paged;
        // Runs 100 past the size so that the last read falls beyond the end. For 1,120 rows the
        // page at 1,100 has 20 rows and the page at 1,200 must be empty.
        for (int64_t offset = 0; offset < static_cast<int64_t>(all.size()) + 100; offset += 100)
            for (const CatalogImage& img : ok(c.list_images_page(f, offset, 100)))
                paged.push_back(img.id);
        EXPECT_EQ(paged, all);
        EXPECT_EQ(ok(c.count_images(f)), static_cast<int64_t>(all.size()));
    }
}

// Pages of filters that match few photographs are read from their smallest indexed candidate set,
// those of filters that match many in file-name order: either way they are slices of the full
// listing, in its order, with every condition applied.
TEST_F(ListingTest, PagesOfSelectiveAndBroadFiltersMatchTheFullListing) {
    Catalog& c = *cat;
    ASSERT_EQ(sqlite3_exec(c.connection(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    const int64_t folders[] = {ok(c.upsert_folder("/lib/a")), ok(c.upsert_folder("/lib/b")),
                               ok(c.upsert_folder("/lib/c"))};
    // Two collections of very different size: "Wide" takes two photographs in three, "Narrow" one
    // in 53, which is 57 of the 3,000 before any are trashed or hidden.
    const int64_t wide = ok(c.create_collection("Wide"));
    const int64_t narrow = ok(c.create_collection("Narrow"));
    const char* extensions[] = {"jpg", "cr3", "nef"};
    for (int i = 0; i < 3000; ++i) {
        const std::string id = "img_lib" + std::to_string(i);
        // The folder id and the letter in the path both come from i % 3, so they always agree. As
        // an example of a tie, i = 1 and i = 801 are both named 1_0.jpg, in folders b and a, and
        // are told apart by id.
        const int64_t folder = folders[i % 3];
        // Names repeat across folders so that ties fall back to the id.
        const std::string path = std::string("/lib/") + "abc"[i % 3] + "/" +
                                 std::to_string(i % 400) + "_" + std::to_string(i / 1000) + "." +
                                 extensions[(i / 3) % 3];
        ok(c.insert_image(id, path, folder));
        // Since 7 leaves remainder 1 when divided by 6, this is the same as i % 6 and spreads the
        // ratings evenly from 0 to 5.
        ok(c.set_rating(id, static_cast<uint8_t>((i * 7) % 6)));
        if (i % 11 == 0) ok(c.set_flag(id, ImageFlag::Pick));
        // Comes after the pick so that the rejection wins where both apply: i = 0, 1067 and 2134
        // are multiples of both 11 and 97 and end up rejected.
        if (i % 97 == 0) ok(c.set_flag(id, ImageFlag::Reject));
        std::vector<std::string> keywords;
        // The words are gathered first and handed over in one call, so a photograph can have both:
        // i = 122 is even and a multiple of 61. "Rare" reaches only 50 photographs, "common" half
        // of them.
        if (i % 2 == 0) keywords.push_back("common");
        if (i % 61 == 0) keywords.push_back("Rare");
        if (!keywords.empty()) ok(c.set_keywords(id, keywords));
        if (i % 3 != 0) ok(c.add_to_collection(wide, id));
        if (i % 53 == 0) ok(c.add_to_collection(narrow, id));
        if (i % 43 == 0) ok(c.set_trashed(id, true));
    }
    ASSERT_EQ(sqlite3_exec(c.connection(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    // This connection writes after the COMMIT, because SQLite allows one writer at a time and
    // would not show it the uncommitted rows. The condition on the id keeps the change to the
    // photographs of this test.
    RawDb raw(dir / "catalog.sqlite");
    raw.exec("UPDATE images SET hidden = 1 WHERE id LIKE 'img_lib%' AND rowid % 37 = 0");
    // Takes a third of the new photographs out of the library listing. They stay reachable through
    // the filter that names folders[2].
    ok(c.hide_folder("/lib/c"));

    // The list mixes conditions that match a handful of rows with ones that match hundreds. None
    // of the photographs has the extension "tif" or the keyword "nobody", so those filters must
    // give an empty listing and an empty page.
    const ImageFilter filters[] = {
        {.keyword = "rare"},
        {.keyword = " RARE ", .min_rating = 2},
        {.keyword = "common", .min_rating = 5, .flag = ImageFlag::Pick},
        {.keyword = "rare", .flag = ImageFlag::Pick},
        {.collection_id = narrow},
        {.collection_id = narrow, .keyword = "common"},
        {.collection_id = wide, .keyword = "rare", .include_hidden = true},
        {.min_rating = 5, .flag = ImageFlag::Pick},
        {.flag = ImageFlag::Reject},
        {.flag = ImageFlag::Reject, .folder_id = folders[2]},
        {.flag = ImageFlag::Pick, .extension = "CR3"},
        {.extension = "tif"},
        {.min_rating = 4, .extension = "nef"},
        {.keyword = "common"},
        {.collection_id = wide, .min_rating = 1},
        {.flag = ImageFlag::None},
        {.keyword = "nobody"},
        {.collection_id = wide,
         .keyword = "common",
         .min_rating = 3,
         .flag = ImageFlag::Pick,
         .extension = "jpg"},
    };
    for (const ImageFilter& f : filters) {
        const Ids all = ids(f);
        // A page of 9 cuts even a small listing into several slices. A page of 200 is larger than
        // the whole result of the narrowest filters, so one read has to return everything and
        // stop.
        for (const int64_t size : {int64_t{9}, int64_t{200}}) {
            Ids paged;
            // The bound includes the size itself, so an empty listing is still read once, and a
            // listing that divides evenly into pages gets one more read that must return nothing.
            for (int64_t offset = 0; offset <= static_cast<int64_t>(all.size()); offset += size)
                for (const CatalogImage& img : ok(c.list_images_page(f, offset, size)))
                    paged.push_back(img.id);
            EXPECT_EQ(paged, all) << "page size " << size << ", " << all.size() << " listed, "
                                  << f.keyword.value_or("") << " " << f.collection_id.value_or(0);
        }
    }
}

// The statements a connection runs while `run` runs, each with the sorts it made.
struct RunStatement {
    // A copy of the SQL text, so it stays valid after the statement is finalized.
    std::string text;
    int sorts;
};

// The profile event arrives when a statement finishes, so by then its sort counter covers the
// whole run. Only work done inside run on this connection is recorded; what the caller does before
// or after stays out.
std::vector<RunStatement> statements_run(sqlite3* db, const std::function<void()>& run) {
    std::vector<RunStatement> out;
    // The lambda captures nothing, as it has to convert to the plain function pointer SQLite
    // takes. The vector reaches it through the context argument instead.
    auto record = [](unsigned, void* context, void* stmt, void*) -> int {
        auto* st = static_cast<sqlite3_stmt*>(stmt);
        static_cast<std::vector<RunStatement>*>(context)->push_back(
            {sqlite3_sql(st), sqlite3_stmt_status(st, SQLITE_STMTSTATUS_SORT, 0)});
        return 0;
    };
    // A connection holds one trace callback, so this call replaces any other, and calls of
    // statements_run on the same connection must not be nested.
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, record, &out);
    run();
    // The callback has to be removed before returning, because it holds the address of a local
    // vector that later statements would otherwise write to.
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
    return out;
}

// Whether one of the statements is an ordered listing that sorted.
bool sorts_a_listing(const std::vector<RunStatement>& run) {
    // Looking for ORDER BY leaves out sorts made by other statements, such as one that groups
    // rows. The search is case-sensitive, so it relies on the catalog writing the words in
    // capitals.
    return std::any_of(run.begin(), run.end(), [](const RunStatement& s) {
        return s.sorts > 0 && s.text.find("ORDER BY") != std::string::npos;
    });
}

// A file type, a keyword, or a flag with the top rating (with or without a keyword) is walked in
// listing order on its index: pages of those filters, alone or with other conditions, are slices
// of the full listing in its order (names shared across folders fall back to the id, and ids run
// against the names). Without member conditions other than a keyword, or with a file type, no
// page sorts; a flag with a lower rating sorts its matches; a flag with the top rating and a
// collection, or a keyword with a flag and several ratings, walks in listing order when the
// matches fill the page and sorts the few it finds otherwise.
TEST_F(ListingTest, PagesWalkedInListingOrderMatchTheFullListingWithoutSorting) {
    Catalog& c = *cat;
    ASSERT_EQ(sqlite3_exec(c.connection(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    const int64_t folders[] = {ok(c.upsert_folder("/walk/a")), ok(c.upsert_folder("/walk/b")),
                               ok(c.upsert_folder("/walk/c"))};
    const int64_t some = ok(c.create_collection("Some"));
    const int64_t shore = ok(c.create_collection("Shore"));
    const int64_t inland = ok(c.create_collection("Inland"));
    for (int i = 0; i < 4000; ++i) {
        // Ids descend while names ascend, and every name is used in each of the three folders.
        const std::string id = "img_walk" + std::to_string(9999 - i);
        // Three photographs in a row share a name: i = 0, 1 and 2 are all n1000.tif, in folders a,
        // b and c, with ids ending in 9999, 9998 and 9997. The listing has to turn them round,
        // 9997 first.
        const int name = i / 3;
        // Every fortieth name is a "tif", about one photograph in forty, which makes it a rare
        // file type beside "jpg" and "nef".
        const std::string extension = name % 40 == 0 ? "tif" : name % 2 ? "jpg" : "nef";
        const std::string path = std::string("/walk/") + "abc"[i % 3] + "/n" +
                                 std::to_string(1000 + name) + "." + extension;
        ok(c.insert_image(id, path, folders[i % 3]));
        // The top rating is kept scarce: only multiples of 13 get 5, about 308 photographs, while
        // i % 5 gives the others 0 to 4.
        ok(c.set_rating(id, static_cast<uint8_t>(i % 13 == 0 ? 5 : i % 5)));
        if (i % 4 == 0) ok(c.set_flag(id, ImageFlag::Pick));
        // The second call overrides the first, so multiples of 36 are rejected and not picked.
        // That takes some of the top-rated photographs out of the picks: i = 52 is one of them, i
        // = 468 is not.
        if (i % 9 == 0) ok(c.set_flag(id, ImageFlag::Reject));
        if (i % 2 == 0) ok(c.set_keywords(id, {i % 6 == 0 ? "sea" : "land"}));
        // "Shore" holds exactly the photographs with the keyword "sea", and "Inland" those with
        // "land". The same set can thus be asked for by keyword or by collection, two conditions
        // with different expectations about sorting.
        if (i % 2 == 0) ok(c.add_to_collection(i % 6 == 0 ? shore : inland, id));
        if (i % 7 != 0) ok(c.add_to_collection(some, id));
        if (i % 31 == 0) ok(c.set_trashed(id, true));
    }
    ASSERT_EQ(sqlite3_exec(c.connection(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    RawDb raw(dir / "catalog.sqlite");
    raw.exec("UPDATE images SET hidden = 1 WHERE id LIKE 'img_walk%' AND rowid % 23 = 0");
    ok(c.hide_folder("/walk/c"));

    // A filter together with what its pages may do: false means that no page may sort, true that
    // at least one must.
    struct WalkCase {
        ImageFilter filter;
        std::optional<bool> sorts;  // none: either, by the page size
    };
    // The combined cases are chosen to have matches. For instance i = 156 is a multiple of 13, of
    // 4 but not 9, and of 6, so it is rated 5, picked and tagged "sea".
    const WalkCase cases[] = {
        {{.min_rating = 5, .flag = ImageFlag::Pick}, false},
        {{.min_rating = 5, .flag = ImageFlag::Reject}, false},
        {{.keyword = "sea", .min_rating = 5, .flag = ImageFlag::Pick}, false},
        {{.keyword = "LAND", .min_rating = 5, .flag = ImageFlag::Pick}, false},
        {{.keyword = "sea"}, false},
        {{.keyword = "land", .min_rating = 2, .flag = ImageFlag::Pick}, std::nullopt},
        {{.keyword = "sea", .flag = ImageFlag::Reject}, std::nullopt},
        {{.keyword = "land", .include_hidden = true, .folder_id = folders[1]}, false},
        {{.collection_id = shore, .min_rating = 5, .flag = ImageFlag::Pick}, std::nullopt},
        {{.collection_id = some, .keyword = "sea", .min_rating = 5, .flag = ImageFlag::Pick},
         std::nullopt},
        {{.collection_id = some, .min_rating = 5, .flag = ImageFlag::Pick}, std::nullopt},
        {{.include_hidden = true, .min_rating = 5, .flag = ImageFlag::Pick}, false},
        {{.extension = "TIF"}, false},
        {{.include_hidden = true, .extension = "tif"}, false},
        {{.keyword = "sea", .extension = "tif"}, false},
        {{.collection_id = some, .keyword = "sea", .extension = "tif"}, false},
        {{.min_rating = 5, .flag = ImageFlag::Pick, .extension = "tif"}, false},
        {{.min_rating = 3, .flag = ImageFlag::Reject}, true},
    };
    for (const WalkCase& w : cases) {
        const ImageFilter& f = w.filter;
        const Ids all = ids(f);
        // With no matches the pages would equal the listing trivially and no sort would be seen,
        // so each filter must list something before the checks mean anything.
        ASSERT_FALSE(all.empty()) << f.extension.value_or("") << " " << f.keyword.value_or("");
        // A page of one row puts a page boundary between every pair of photographs that share a
        // name, where a wrong tie-break would repeat or skip one.
        for (const int64_t size : {int64_t{1}, int64_t{7}, int64_t{200}}) {
            Ids paged;
            std::vector<RunStatement> run;
            for (int64_t offset = 0; offset <= static_cast<int64_t>(all.size()); offset += size) {
                // Only the page read is traced. The full listing was read before, outside the
                // trace, so a sort of its own does not count against the pages.
                auto page = statements_run(c.connection(), [&] {
                    for (const CatalogImage& img : ok(c.list_images_page(f, offset, size)))
                        paged.push_back(img.id);
                });
                // The statements of all the pages are pooled, so a single page that sorts, even
                // one deep in the listing, is enough to make the result true.
                run.insert(run.end(), page.begin(), page.end());
            }
            EXPECT_EQ(paged, all) << "page size " << size << ", " << all.size() << " listed, "
                                  << f.keyword.value_or("") << " " << f.extension.value_or("");
            const bool sorted = sorts_a_listing(run);
            // Tests whether an expectation is present, not its value: a stored false still enters
            // the block and is compared.
            if (w.sorts) {
                EXPECT_EQ(sorted, *w.sorts)
                    << "page size " << size << ", " << f.keyword.value_or("") << " "
                    << f.extension.value_or("");
            }
        }
    }
    // About 45 of the 68 top-rated picks are in "Inland" and 23 in "Shore".
    auto first_page_sorts = [&](const ImageFilter& f, int64_t size) {
        // The rows of the page are dropped here, as only the way they were read matters; the
        // contents were compared in the loop above.
        const auto run =
            statements_run(c.connection(), [&] { ok(c.list_images_page(f, 0, size)); });
        return sorts_a_listing(run);
    };
    EXPECT_FALSE(
        first_page_sorts({.collection_id = inland, .min_rating = 5, .flag = ImageFlag::Pick}, 7));
    EXPECT_TRUE(
        first_page_sorts({.collection_id = shore, .min_rating = 5, .flag = ImageFlag::Pick}, 200));
    // A keyword with a flag and several ratings walks the keyword's rows in listing order when
    // its matches fill the page (420 "land" picks rated 2 or more), and sorts the few otherwise
    // (141 "sea" ones).
    EXPECT_FALSE(
        first_page_sorts({.keyword = "land", .min_rating = 2, .flag = ImageFlag::Pick}, 200));
    EXPECT_TRUE(
        first_page_sorts({.keyword = "sea", .min_rating = 2, .flag = ImageFlag::Pick}, 200));
}

// Whether the first pages of the keyword filters of every keyword in the catalog are slices of
// the full listings (which join the keywords themselves).
void expect_keyword_pages_match(Catalog& c, const std::string& step) {
    // The keywords are read from the catalog on every call, so words that a step has just renamed
    // or merged in are checked without being named here.
    for (const std::string& keyword : ok(c.all_keywords())) {
        const ImageFilter filters[] = {
            {.keyword = keyword},
            {.keyword = keyword, .min_rating = 3},
            {.keyword = keyword, .min_rating = 5, .flag = ImageFlag::Pick},
            {.keyword = keyword, .include_hidden = true, .flag = ImageFlag::None},
        };
        for (const ImageFilter& f : filters) {
            Ids all, paged;
            for (const CatalogImage& img : ok(c.list_images(f))) all.push_back(img.id);
            // Pages of two rows put several boundaries into even the short listings of this small
            // library.
            for (int64_t offset = 0; offset <= static_cast<int64_t>(all.size()); offset += 2)
                for (const CatalogImage& img : ok(c.list_images_page(f, offset, 2)))
                    paged.push_back(img.id);
            EXPECT_EQ(paged, all) << step << ": " << keyword;
        }
    }
}

// Whatever changes the keywords or the flag, rating, name or id of a photograph, through the
// catalog or through another connection that knows nothing of the keyword rows, leaves them equal
// to the keywords joined with the photographs.
TEST_F(ListingTest, KeywordRowsFollowEveryChangeOfKeywordsAndPhotographs) {
    Catalog& c = *cat;
    // The second catalog is filled and then closed at the end of the block, before the merge step
    // is given its path.
    const fs::path other = dir / "other.sqlite";
    {
        Catalog o = ok(Catalog::open(other));
        ok(o.insert_image("img_m1", "/else/m.jpg", std::nullopt));
        ok(o.set_rating("img_m1", 5));
        ok(o.set_flag("img_m1", ImageFlag::Pick));
        ok(o.set_keywords("img_m1", {"beach", "merged"}));
        // This id is also used by a photograph from SetUp, with another path and other keywords,
        // so the two catalogs hold a shared id as well as the new img_m1.
        ok(o.insert_image("img_a1", "/else/a.jpg", std::nullopt));
        ok(o.set_keywords("img_a1", {"from other"}));
    }
    // Each step gets both the catalog and a raw connection, so one table can hold changes made
    // through the catalog and changes made behind its back.
    struct Step {
        const char* name;
        std::function<void(Catalog&, RawDb&)> run;
    };
    // The order matters, as each step works on what the earlier ones left. "merged" exists only
    // after the merge, and img_x1 only after the re-keying that precedes its removal. The first
    // step does nothing, which checks the state left by SetUp.
    const Step steps[] = {
        {"opened", [](Catalog&, RawDb&) {}},
        {"keywords added",
         [](Catalog& c, RawDb&) {
             // The last two words differ only in case and outer spaces, so this also covers a set
             // that names one keyword twice.
             ok(c.set_keywords("img_b1", {"beach", "Sand", " sand "}));
         }},
        {"keyword set replaced",
         [](Catalog& c, RawDb&) { ok(c.set_keywords("img_i2", {"home"})); }},
        {"rating", [](Catalog& c, RawDb&) { ok(c.set_rating("img_a1", 2)); }},
        {"flag", [](Catalog& c, RawDb&) { ok(c.set_flag("img_b1", ImageFlag::Pick)); }},
        {"renamed by a move",
         [](Catalog& c, RawDb&) { ok(c.move_image("img_a1", "/shots/trip/z.jpg", std::nullopt)); }},
        {"one photograph replaced by another",
         [](Catalog& c, RawDb&) { ok(c.replace_image("img_b1", "img_a1")); }},
        {"photograph removed", [](Catalog& c, RawDb&) { ok(c.delete_image({"img_t1"})); }},
        {"keywords cleared", [](Catalog& c, RawDb&) { ok(c.set_keywords("img_i2", {})); }},
        {"another catalog merged in", [&other](Catalog& c, RawDb&) { ok(c.merge_from(other)); }},
        {"keyword renamed elsewhere",
         [](Catalog&, RawDb& raw) {
             raw.exec("UPDATE keywords SET keyword = 'Shore' WHERE keyword = 'beach'");
         }},
        {"keyword moved to another photograph elsewhere",
         [](Catalog&, RawDb& raw) {
             raw.exec("UPDATE keywords SET image_id = 'img_n1' WHERE keyword = 'merged'");
         }},
        {"photograph re-keyed elsewhere",
         [](Catalog&, RawDb& raw) {
             // The photograph changes its id first and its keywords follow in a second statement.
             // In between, the keywords refer to an id that no photograph has, and the rows must
             // still come out right at the end.
             raw.exec(
                 "UPDATE images SET id = 'img_x1' WHERE id = 'img_b1';"
                 "UPDATE keywords SET image_id = 'img_x1' WHERE image_id = 'img_b1'");
         }},
        {"photograph row removed elsewhere, its keywords left",
         [](Catalog&, RawDb& raw) { raw.exec("DELETE FROM images WHERE id = 'img_x1'"); }},
        {"every rating, flag and name at once elsewhere",
         [](Catalog&, RawDb& raw) {
             // One statement changes every sort and filter value of every row. The new names are
             // built from the ids, so the listing order changes with them.
             raw.exec("UPDATE images SET rating = 5, flag = 'pick', file_name = 'n_' || id");
         }},
    };
    RawDb raw(dir / "catalog.sqlite");
    for (const Step& step : steps) {
        step.run(c, raw);
        // No catalog call comes between a raw change and this comparison, so the rows have to be
        // kept up within the database itself, not by the catalog's own code.
        EXPECT_EQ(keyword_rows(raw), joined_keywords(raw)) << step.name;
        expect_keyword_pages_match(c, step.name);
    }
    // The comparisons above would also hold if both sides were empty, so at least one keyword row
    // must be left at the end.
    EXPECT_NE(raw.column("SELECT count(*) FROM keyword_listing"), "0");
}

TEST_F(ListingTest, HidingAFolderHidesItsPhotographsFromTheLibraryOnly) {
    ok(cat->hide_folder("/shots/home"));
    EXPECT_EQ(ids({}), (Ids{"img_b1", "img_i1", "img_a1", "img_c1", "img_n1"}));
    // Naming the folder by id lifts the exclusion for that folder, so its photograph is still
    // listed.
    EXPECT_EQ(ids({.folder_id = f2}), Ids{"img_i2"});
}

// Every listing (the records, the briefs whole and in pages, the count) holds the rows of a plain
// query of its conditions, in its order, whether no folder is hidden, one is, or another one is
// hidden after the first was shown again: the statements kept prepared from one state are right
// in the next.
TEST_F(ListingTest, ListingsMatchAPlainQueryWithAndWithoutHiddenFolders) {
    Catalog& c = *cat;
    RawDb raw(dir / "catalog.sqlite");
    // Gives the edited column both values among the rows compared. img_p1 is in the folder hidden
    // at first, so its mark shows up only once that folder is shown again.
    raw.exec("UPDATE images SET edited = 1 WHERE id IN ('img_b1', 'img_n1', 'img_p1')");
    struct Case {
        const char* name;
        ImageFilter filter;
        // Added as it stands after the shared conditions, so each non-empty text has to begin with
        // " AND".
        std::string where;  // the plain query's own conditions
    };
    const std::string in_collection =
        " AND id IN (SELECT image_id FROM collection_members WHERE "
        "collection_id = " +
        std::to_string(coll) + ")";
    const Case cases[] = {
        {"library", {}, " AND hidden = 0"},
        {"with hidden photographs", {.include_hidden = true}, ""},
        {"rating", {.min_rating = 2}, " AND hidden = 0 AND rating >= 2"},
        {"flag", {.flag = ImageFlag::Pick}, " AND hidden = 0 AND flag = 'pick'"},
        {"flag and rating",
         {.min_rating = 1, .flag = ImageFlag::None},
         " AND hidden = 0 AND flag = 'none' AND rating >= 1"},
        {"extension", {.extension = "JPG"}, " AND hidden = 0 AND extension = 'jpg'"},
        {"collection", {.collection_id = coll}, " AND hidden = 0" + in_collection},
    };
    // Each row becomes one line of text with "-" for no folder. The test for NULL is needed
    // because NULL NOT IN a non-empty list is not true in SQL, so without it img_n1 would drop out
    // whenever some folder is hidden.
    const auto plain = [&](const Case& k) {
        return raw.column(
            "SELECT id || ',' || file_name || ',' || ifnull(folder_id, '-') || ',' || edited "
            "FROM images WHERE trashed = 0 AND (folder_id IS NULL OR folder_id NOT IN (SELECT id "
            "FROM folders WHERE hidden = 1))" +
            k.where + " ORDER BY file_name, id");
    };
    // Must produce the same text as the plain query, down to the separators. The unfiled edited
    // photograph reads "img_n1,n.png,-,1" in both.
    const auto joined = [](const std::vector<ImageBrief>& briefs) {
        std::string out;
        for (const ImageBrief& b : briefs) {
            if (!out.empty()) out += '|';
            out += b.id + ',' + b.file_name + ',' +
                   (b.folder_id ? std::to_string(*b.folder_id) : "-") + ',' +
                   (b.edited ? '1' : '0');
        }
        return out;
    };
    // The states follow one another on the same catalog. The second is set through the raw
    // connection, so the catalog gets no call telling it that the folders have changed.
    const std::function<void()> states[] = {
        [&] {},  // D:\Private hidden
        [&] { raw.exec("UPDATE folders SET hidden = 0"); },
        [&] { ok(c.hide_folder("/shots/home")); },
    };
    for (std::size_t state = 0; state < std::size(states); ++state) {
        states[state]();
        // Confirms that the state was really reached, since a change that did nothing would leave
        // the same comparison to be run again.
        EXPECT_EQ(raw.column("SELECT count(*) FROM folders WHERE hidden = 1"),
                  state == 1 ? "0" : "1");
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + ", state " + std::to_string(state));
            // Worked out afresh in every state, because the set of hidden folders is part of the
            // plain query.
            const std::string expected = plain(k);
            const std::vector<ImageBrief> whole =
                ok(c.list_image_briefs(k.filter, std::nullopt, std::nullopt));
            EXPECT_EQ(joined(whole), expected);
            std::vector<ImageBrief> paged;
            // A listing of six rows is read at offsets 0, 2, 4 and 6, and the last page must be
            // empty.
            for (int64_t offset = 0; offset <= static_cast<int64_t>(whole.size()); offset += 2)
                for (ImageBrief& b : ok(c.list_image_briefs(k.filter, offset, 2)))
                    paged.push_back(std::move(b));
            EXPECT_EQ(joined(paged), expected);
            // The full records are cut down to the four fields of a brief, so that one comparison
            // serves both kinds of listing.
            std::vector<ImageBrief> records;
            for (const CatalogImage& i : ok(c.list_images(k.filter)))
                records.push_back({i.id, i.file_name, i.folder_id, i.edited});
            EXPECT_EQ(joined(records), expected);
            EXPECT_EQ(ok(c.count_images(k.filter)), static_cast<int64_t>(whole.size()));
        }
    }
}

TEST_F(ListingTest, ListedRecordsCarryEveryColumn) {
    auto list = ok(cat->list_images({.flag = ImageFlag::Pick, .folder_id = f1}));
    // An assertion that stops the test, since the next line indexes the second element. The two
    // picks are img_i1 and img_a1; img_t1 is a pick in the same folder but trashed.
    ASSERT_EQ(list.size(), 2u);
    const CatalogImage& a = list[1];
    EXPECT_EQ(a.id, "img_a1");
    EXPECT_EQ(a.path, "/shots/trip/a.jpg");
    EXPECT_EQ(a.file_name, "a.jpg");
    EXPECT_EQ(a.extension, "jpg");
    EXPECT_EQ(a.folder_id, std::optional<int64_t>(f1));
    EXPECT_EQ(a.rating, 5);
}

TEST_F(ListingTest, TrashListing) {
    ok(cat->set_trashed("img_n1", true));
    ok(cat->set_trashed("img_p1", true));
    // With img_t1 from SetUp, the trash now holds an unfiled photograph, a hidden one and one from
    // a hidden folder. All must be listed, as neither kind of hiding applies to the trash.
    ok(cat->set_trashed("img_h1", true));
    auto ids_of = [](const std::vector<CatalogImage>& v) {
        Ids out;
        for (const auto& i : v) out.push_back(i.id);
        return out;
    };
    // No folder first, then by folder id (f1 < f3), file name, id.
    EXPECT_EQ(ids_of(ok(cat->list_trashed(std::nullopt))),
              (Ids{"img_n1", "img_h1", "img_t1", "img_p1"}));
    // Limited to one folder, the order is by file name: hidden.jpg before trashed.jpg.
    EXPECT_EQ(ids_of(ok(cat->list_trashed(f1))), (Ids{"img_h1", "img_t1"}));
}

TEST_F(ListingTest, FolderIdLists) {
    ok(cat->upsert_folder("/shots/trip/sub"));
    ok(cat->insert_image("img_s1", "/shots/trip/sub/s.jpg",
                         ok(cat->folder_id_by_path("/shots/trip/sub"))));
    // With true, the list stops at the folder itself; with false, it also takes in the folders
    // below it.
    auto only = ok(cat->folder_image_paths("/shots/trip", true));
    EXPECT_EQ(only.size(), 6u);  // trashed and hidden photographs count
    auto tree = ok(cat->folder_image_paths("/shots/trip", false));
    // The six photographs of the folder and the one in its subfolder.
    EXPECT_EQ(tree.size(), 7u);
    EXPECT_TRUE(std::find(tree.begin(), tree.end(),
                          std::pair<std::string, std::string>("img_s1", "/shots/trip/sub/s.jpg")) !=
                tree.end());
    // A path that is not a known folder gives an empty list, not an error.
    EXPECT_TRUE(ok(cat->folder_image_paths("/nowhere", false)).empty());
    EXPECT_EQ(ok(cat->hidden_images_in_folder(f1)), Ids{"img_h1"});
}

// The brief listing of a library of 3,000 photographs (names repeating across three folders, one
// of them hidden, trashed and hidden photographs among them): whole, it holds every photograph the
// full listing holds, once each, in the order of file name then id, with the folder and edited
// mark of its row; its pages of any size, read one after the other, give the whole listing back,
// an offset alone its tail. The whole library, filtered by rating or flag or not, is read in
// listing order without a sort.
TEST_F(ListingTest, BriefListingsAndTheirPagesAreCompleteAndOrdered) {
    Catalog& c = *cat;
    ASSERT_EQ(sqlite3_exec(c.connection(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    const int64_t folders[] = {ok(c.upsert_folder("/brief/a")), ok(c.upsert_folder("/brief/b")),
                               ok(c.upsert_folder("/brief/c"))};
    const int64_t some = ok(c.create_collection("Some"));
    for (int i = 0; i < 3000; ++i) {
        // Ids run against the names, and every name is used in each folder.
        const std::string id = "img_brief" + std::to_string(9999 - i);
        // 7 and 1000 share no factor, so the thousand values of i / 3 give a thousand different
        // names, out of order: i = 3 gives IMG_1007.jpg and i = 429 gives IMG_1001.jpg. Starting
        // at 1000 keeps four digits, so text order is also number order.
        const std::string path = std::string("/brief/") + "abc"[i % 3] + "/IMG_" +
                                 std::to_string(1000 + (i / 3 * 7) % 1000) + ".jpg";
        ok(c.insert_image(id, path, folders[i % 3]));
        ok(c.set_rating(id, static_cast<uint8_t>(i % 6)));
        if (i % 4 == 0) ok(c.set_flag(id, ImageFlag::Pick));
        // Multiples of 36 meet both conditions and end up rejected, as this call comes last.
        if (i % 9 == 0) ok(c.set_flag(id, ImageFlag::Reject));
        if (i % 5 == 0) ok(c.add_to_collection(some, id));
        if (i % 29 == 0) ok(c.set_trashed(id, true));
    }
    ASSERT_EQ(sqlite3_exec(c.connection(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    RawDb raw(dir / "catalog.sqlite");
    raw.exec("UPDATE images SET hidden = 1 WHERE id LIKE 'img_brief%' AND rowid % 23 = 0");
    raw.exec("UPDATE images SET edited = 1 WHERE id LIKE 'img_brief%' AND rowid % 3 = 0");
    ok(c.hide_folder("/brief/c"));

    struct Case {
        ImageFilter filter;
        bool walks;  // read in listing order without a sort
    };
    // No rating here exceeds 5, so the last filter matches nothing and covers the empty listing,
    // which must also be read without a sort.
    const Case cases[] = {
        {{}, true},
        {{.min_rating = 4}, true},
        {{.flag = ImageFlag::Pick}, true},
        {{.min_rating = 2, .flag = ImageFlag::Reject}, true},
        {{.folder_id = folders[2]}, false},
        {{.collection_id = some}, false},
        {{.min_rating = 6}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::PrintToString(k.filter.min_rating) + " " +
                     std::string(image_flag_text(k.filter.flag.value_or(ImageFlag::None))));
        const std::vector<CatalogImage> full = ok(c.list_images(k.filter));
        std::vector<ImageBrief> whole;
        // The trace covers the brief listing alone; the full listing has already been read and its
        // statements are not counted.
        const auto run = statements_run(c.connection(), [&] {
            whole = ok(c.list_image_briefs(k.filter, std::nullopt, std::nullopt));
        });
        // A false value sets no expectation: the folder and collection listings may sort, but need
        // not.
        if (k.walks) {
            EXPECT_FALSE(sorts_a_listing(run));
        }
        // Stops the test on a difference in size, because the loop below uses the same index for
        // both lists.
        ASSERT_EQ(whole.size(), full.size());
        EXPECT_EQ(static_cast<int64_t>(whole.size()), ok(c.count_images(k.filter)));
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(whole[i], (ImageBrief{full[i].id, full[i].file_name, full[i].folder_id,
                                            full[i].edited}))
                << i;
            if (i > 0) {
                const auto before = std::tie(whole[i - 1].file_name, whole[i - 1].id);
                // A strict comparison of name and then id, so it fails on a repeated photograph as
                // well as on a wrong order.
                EXPECT_LT(before, std::tie(whole[i].file_name, whole[i].id)) << i;
            }
        }
        for (const int64_t size : {int64_t{7}, int64_t{250}}) {
            std::vector<ImageBrief> paged;
            for (int64_t offset = 0; offset <= static_cast<int64_t>(whole.size()); offset += size)
                for (ImageBrief& b : ok(c.list_image_briefs(k.filter, offset, size)))
                    paged.push_back(std::move(b));
            EXPECT_EQ(paged, whole) << "page size " << size;
        }
        // An offset without a limit has to return everything from that row to the end.
        const std::vector<ImageBrief> tail = ok(c.list_image_briefs(k.filter, 100, std::nullopt));
        // The start is held to the size of the listing, because the empty one has no element 100
        // and an iterator beyond its end would be undefined behaviour.
        EXPECT_EQ(tail,
                  std::vector<ImageBrief>(
                      whole.begin() + std::min<std::ptrdiff_t>(100, whole.size()), whole.end()));
    }
    // The hidden folder is listed only when asked for by its id; none of its photographs, nor a
    // trashed or hidden one, is in the whole library's listing.
    const std::vector<ImageBrief> library = ok(c.list_image_briefs({}, std::nullopt, std::nullopt));
    // An unfiled photograph has an empty folder id, which is unequal to any number, so it passes
    // as it should.
    for (const ImageBrief& b : library) EXPECT_NE(b.folder_id, folders[2]) << b.id;
    EXPECT_FALSE(
        ok(c.list_image_briefs({.folder_id = folders[2]}, std::nullopt, std::nullopt)).empty());
}

}  // namespace
}  // namespace tervix::catalog::testing
