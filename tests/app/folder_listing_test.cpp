// The photographs of a collection as the library lists them, from a real catalog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/lib/library/folder_listing.h"
#include "upkeep_fixtures.h"

namespace {

namespace app = tervix::app;
using tervix::upkeep_test::CatalogRoom;
using tervix::upkeep_test::text;
using tervix::upkeep_test::write_file;

// One collection is filled so that each reason for leaving a photograph out occurs once: c is
// trashed, d lies in a hidden folder and e was never added. Members go in as b, then a, so the
// expected order a, b comes from the names. A photograph whose file is gone is still listed,
// marked missing. The paths of the listed rows are appended to pairs, which keeps its earlier
// entry, and an id that no collection has gives an empty list instead of an error.
TEST(CollectionRows, ListByNameLeaveOutTrashedAndHiddenAndRecordEveryPath) {
    CatalogRoom room;
    const auto shoot = room.dir / "shoot";
    const auto hidden_folder = room.dir / "hidden";
    write_file(shoot / "b.jpg");
    const std::string b = room.add_photo(shoot / "b.jpg");
    const std::string a = room.add_photo(shoot / "a.jpg");  // its file is gone
    const std::string trashed = room.add_photo(shoot / "c.jpg");
    const std::string in_hidden = room.add_photo(hidden_folder / "d.jpg");
    const std::string outside = room.add_photo(shoot / "e.jpg");
    auto id = room.catalog.create_collection("best");
    ASSERT_TRUE(id);
    for (const std::string& member : {b, a, trashed, in_hidden}) {
        ASSERT_TRUE(room.catalog.add_to_collection(*id, member));
    }
    ASSERT_TRUE(room.catalog.set_trashed(trashed, true));
    ASSERT_TRUE(room.catalog.hide_folder(hidden_folder));

    app::ImagePathPairs pairs{{"img_earlier", "/earlier.jpg"}};
    auto rows = app::collection_image_rows(room.catalog, *id, pairs);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].id, a);
    EXPECT_TRUE((*rows)[0].missing);
    EXPECT_EQ((*rows)[1].id, b);
    EXPECT_FALSE((*rows)[1].missing);
    EXPECT_EQ(pairs, (app::ImagePathPairs{{"img_earlier", "/earlier.jpg"},
                                          {a, text(shoot / "a.jpg")},
                                          {b, text(shoot / "b.jpg")}}));
    EXPECT_TRUE(app::collection_image_rows(room.catalog, *id + 100, pairs).value().empty());
    (void)outside;
}

}  // namespace
