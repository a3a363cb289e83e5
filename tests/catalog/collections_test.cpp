// Collections: create, rename, members, list, delete and restore.

#include "catalog/catalog.h"
#include "catalog_fixture.h"

namespace tervix::catalog::testing {
namespace {

using Kind = CatalogError::Kind;

class CollectionsTest : public CatalogTest {
protected:
    void SetUp() override {
        CatalogTest::SetUp();
        cat.emplace(open_new());
        for (const char* id : {"img_c", "img_a", "img_b"})
            ok(cat->insert_image(id, std::string("/") + id, std::nullopt));
    }
    std::optional<Catalog> cat;
};

TEST_F(CollectionsTest, NamesAreUniqueAndCaseSensitive) {
    int64_t trip = ok(cat->create_collection("Trip"));
    auto again = cat->create_collection("Trip");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "a collection named 'Trip' already exists");
    int64_t lower = ok(cat->create_collection("trip"));
    EXPECT_NE(trip, lower);
    EXPECT_EQ(cat->rename_collection(lower, "Trip").error().kind, Kind::CollectionExists);
    ok(cat->rename_collection(lower, "trip"));
    EXPECT_EQ(cat->rename_collection(42, "x").error().message(), "collection '42' not found");
    auto list = ok(cat->list_collections());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Trip");  // byte order: upper case first
    EXPECT_EQ(list[1].name, "trip");
}

TEST_F(CollectionsTest, MembersAndCounts) {
    int64_t id = ok(cat->create_collection("C"));
    EXPECT_EQ(ok(cat->add_to_collection(id, "img_a")), 1);
    EXPECT_EQ(ok(cat->add_to_collection(id, "img_a")), 0);
    EXPECT_EQ(ok(cat->add_to_collection(id, "img_b")), 1);
    EXPECT_EQ(cat->add_to_collection(id, "img_none").error().message(),
              "database error: FOREIGN KEY constraint failed");
    EXPECT_EQ(cat->add_to_collection(999, "img_a").error().kind, Kind::Sqlite);
    ok(cat->set_trashed("img_b", true));
    int64_t empty = ok(cat->create_collection("Empty"));
    auto list = ok(cat->list_collections());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, id);
    EXPECT_EQ(list[0].image_count, 1);  // the trashed member stays a member but is not counted
    EXPECT_EQ(list[1].id, empty);
    EXPECT_EQ(list[1].image_count, 0);
    EXPECT_EQ(ok(cat->remove_from_collection(id, "img_b")), 1);
    EXPECT_EQ(ok(cat->remove_from_collection(id, "img_b")), 0);
}

TEST_F(CollectionsTest, DeleteHandsBackWhatRestoreNeeds) {
    int64_t id = ok(cat->create_collection("Trip"));
    for (const char* m : {"img_c", "img_a", "img_b"}) ok(cat->add_to_collection(id, m));
    DeletedCollectionPayload p = ok(cat->delete_collection(id));
    EXPECT_EQ(p.id, id);
    EXPECT_EQ(p.name, "Trip");
    EXPECT_EQ(p.members, (std::vector<std::string>{"img_a", "img_b", "img_c"}));
    RawDb raw(dir / "catalog.sqlite");
    EXPECT_EQ(raw.number("SELECT count(*) FROM collection_members"), 0);
    EXPECT_EQ(cat->delete_collection(id).error().message(),
              "collection '" + std::to_string(id) + "' not found");

    // Restored under its old id; a member removed from the catalog meanwhile is passed over.
    ok(cat->delete_image({"img_b"}));
    EXPECT_EQ(ok(cat->restore_collection(p)), id);
    EXPECT_EQ(ok(cat->list_collections())[0].image_count, 2);
    EXPECT_EQ(cat->restore_collection(p).error().kind, Kind::CollectionExists);
}

TEST_F(CollectionsTest, RestoreTakesANewIdWhenTheOldOneIsTaken) {
    int64_t id = ok(cat->create_collection("Old"));
    ok(cat->add_to_collection(id, "img_a"));
    DeletedCollectionPayload p = ok(cat->delete_collection(id));
    p.graph_id = "graph-7";
    p.members.push_back("img_a");  // listed twice: added once
    int64_t taker = ok(cat->create_collection("Taker"));
    ASSERT_EQ(taker, id);
    int64_t restored = ok(cat->restore_collection(p));
    EXPECT_NE(restored, id);
    auto list = ok(cat->list_collections());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Old");
    EXPECT_EQ(list[0].id, restored);
    EXPECT_EQ(list[0].graph_id, std::optional<std::string>("graph-7"));
    EXPECT_EQ(list[0].image_count, 1);
}

}  // namespace
}  // namespace tervix::catalog::testing
