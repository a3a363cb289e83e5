// The deletion record of a collection: written with its keys in order, read back through the
// strict record rules in both its forms, refused in every other shape; and a delete answered by
// the catalog restored from its own record on a real catalog file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/lib/frame/args.h"
#include "app/lib/library/collections.h"
#include "upkeep_fixtures.h"

namespace {

namespace app = tervix::app;
namespace catalog = tervix::catalog;
using tervix::upkeep_test::CatalogRoom;

app::ArgResult<catalog::DeletedCollectionPayload> read_record(const std::string& payload) {
    app::CallMessage message;
    message.command = "restore_collection";
    message.payload.data = payload;
    return app::command_arg_deleted_collection(app::argument(message, "collection"));
}

struct RecordCase {
    std::string payload;
    std::string expected;  // the record written back, or the start of the refusal
};

TEST(DeletedCollectionRecord, ReadsBothFormsAndRefusesEveryOtherShape) {
    const std::string bad = "invalid args `collection` for command `restore_collection`: ";
    const std::vector<RecordCase> cases = {
        {R"({"collection":{"id":3,"name":"Trip","graph_id":null,"members":["b","a"]}})",
         R"({"id":3,"name":"Trip","graph_id":null,"members":["b","a"]})"},
        {R"({"collection":{"members":[],"name":"","id":-1,"extra":{"deep":[1,2]}}})",
         R"({"id":-1,"name":"","graph_id":null,"members":[]})"},
        {R"({"collection":{"id":1,"name":"L","graph_id":"g1","members":["x"]}})",
         R"({"id":1,"name":"L","graph_id":"g1","members":["x"]})"},
        {R"({"collection":[4,"Trip","g",["a"]]})",
         R"({"id":4,"name":"Trip","graph_id":"g","members":["a"]})"},
        {R"({"collection":[4,"Trip",null,[]]})",
         R"({"id":4,"name":"Trip","graph_id":null,"members":[]})"},
        // A key given twice has kept its last value by the time the record is read.
        {R"({"collection":{"id":1,"id":2,"name":"a","members":[]}})",
         R"({"id":2,"name":"a","graph_id":null,"members":[]})"},
        {R"({"collection":{"id":-3,"name":"a","memberNames":["x"],"members":[]}})",
         R"({"id":-3,"name":"a","graph_id":null,"members":[]})"},
        {R"({"collection":{"id":1,"members":[]}})", bad + "missing field `name`"},
        {R"({"collection":{"members":[]}})", bad + "missing field `id`"},
        {R"({"collection":{"id":1,"name":"a","graph_id":null}})", bad + "missing field `members`"},
        {R"({"collection":{"id":1.5,"name":"a","members":[]}})", bad + "invalid type"},
        {R"({"collection":{"id":7.0,"name":"a","members":[]}})", bad + "invalid type"},
        {R"({"collection":{"id":7e0,"name":"a","members":[]}})", bad + "invalid type"},
        {R"({"collection":{"id":9223372036854775808,"name":"a","members":[]}})",
         bad + "invalid value"},
        // Members are taken in the byte order of their keys: "id" is refused before "name".
        {R"({"collection":{"name":5,"id":"x","members":[]}})",
         bad + "invalid type: string \"x\", expected i64"},
        {R"({"collection":{"id":"1","name":"a","members":[]}})", bad + "invalid type"},
        {R"({"collection":{"id":1,"name":"a","members":[1]}})", bad + "invalid type"},
        {R"({"collection":{"id":1,"name":"a","graph_id":7,"members":[]}})", bad + "invalid type"},
        {R"({"collection":["4","Trip"]})", bad + "invalid type: string \"4\", expected i64"},
        {R"({"collection":[4,"Trip"]})",
         bad + "invalid length 2, expected struct DeletedCollectionPayload with 4 elements"},
        {R"({"collection":[4,"Trip",null,[],5]})",
         bad + "invalid length 5, expected fewer elements in array"},
        {R"({"collection":"Trip"})", bad + "invalid type"},
        {R"({"collection":null})", bad + "invalid type"},
        {R"({})", bad + "command restore_collection missing required key collection"},
        // The name is refused as create_collection refuses it, in both forms.
        {R"({"collection":{"id":1,"name":"Trip\u0000 hidden","members":[]}})",
         bad + std::string(app::kNulInNameText)},
        {R"({"collection":[4,"\u0000",null,[]]})", bad + std::string(app::kNulInNameText)},
    };
    for (const RecordCase& c : cases) {
        auto record = read_record(c.payload);
        if (record) {
            EXPECT_EQ(app::write_deleted_collection(*record), c.expected) << c.payload;
        } else {
            EXPECT_TRUE(record.error().starts_with(c.expected)) << c.payload << "\n"
                                                                << record.error();
        }
    }
}

TEST(DeletedCollectionRecord, DeepNestingIsRefusedWithoutRecursingOnIt) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto record =
        read_record(R"({"collection":{"id":1,"name":"a","members":[],"x":)" + deep + "}}");
    ASSERT_FALSE(record.has_value());
}

TEST(CollectionRestore, TheDeletionRecordBringsBackIdNameLookAndTheMembersStillThere) {
    CatalogRoom room;
    const std::string a = room.add_photo(room.dir / "F" / "a.jpg");
    const std::string d = room.add_photo(room.dir / "G" / "d.jpg");
    const std::string gone = room.add_photo(room.dir / "G" / "gone.jpg");
    auto& cat = room.catalog;
    for (const char* name : {"One", "Two", "Trip"}) ASSERT_TRUE(cat.create_collection(name));
    for (const std::string& id : {d, a, gone, a}) ASSERT_TRUE(cat.add_to_collection(3, id));

    auto deleted = cat.delete_collection(3);
    ASSERT_TRUE(deleted.has_value());
    std::vector<std::string> sorted = {a, d, gone};
    std::ranges::sort(sorted);
    EXPECT_EQ(deleted->members, sorted);
    auto record = read_record(R"({"collection":)" + app::write_deleted_collection(*deleted) + "}");
    ASSERT_TRUE(record.has_value());

    // The id was handed out again meanwhile, and one member has left the catalog.
    EXPECT_EQ(cat.create_collection("Other").value_or(0), 3);
    ASSERT_TRUE(cat.delete_image({gone}).has_value());
    EXPECT_EQ(app::restore_deleted_collection(cat, *record).value_or(0), 4);
    auto rows = app::collection_rows(cat);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 4u);  // One, Other, Trip, Two
    EXPECT_EQ((*rows)[2].name, "Trip");
    EXPECT_EQ((*rows)[2].id, 4);
    EXPECT_EQ((*rows)[2].count, 2);
    // A second restore of the same record meets its own name.
    auto again = app::restore_deleted_collection(cat, *record);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "a collection named 'Trip' already exists");
}

}  // namespace
