// Thumbnails, photograph metadata and the UI session through the real program (browser mode, a
// fresh HOME, driven with the tervix-ipc client), with exiftool as the reference reader and writer
// of camera data and sidecars.
#include "app/library_edits_e2e_fixture.h"

namespace library_thumbnails_e2e_test {
namespace {

using namespace tervix::library_edits_e2e;

// Follows two photographs through the thumbnail cache: land_6.jpg, whose log line names an
// embedded preview as the source, and a generated 6000 x 4000 picture large enough to show how the
// asked edge is limited. A second run of the program then checks clearing on its own.
TEST(LibraryEditsEndToEnd, ThumbnailsAreBuiltOnceAtTheAskedEdgeThenServedFromTheCatalog) {
    if (!have_tool("vips")) GTEST_SKIP() << "vips is not installed";
    Library lib;
    fs::create_directories(lib.folder);
    fs::copy_file(kTestData / "ui" / "land_6.jpg", lib.folder / "land_6.jpg");
    // The intermediate .v files go to lib.dir, and the last command deletes them. The commands are
    // joined with &&, so a failing step stops the chain and big.jpg is not written.
    const std::string made = run(fmt::format(
        "vips gaussnoise {0}/big.v 6000 4000 && vips colourspace {0}/big.v {0}/big2.v srgb && "
        "vips bandjoin '{0}/big2.v {0}/big2.v {0}/big2.v' {1}/big.jpg[Q=85] && rm {0}/big.v "
        "{0}/big2.v",
        lib.dir.path().string(), lib.folder.string()));
    // Whether the file exists decides, not whether vips printed something; its output is shown
    // only when the file is absent.
    ASSERT_TRUE(fs::exists(lib.folder / "big.jpg")) << made;
    auto running = start_program(lib.home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string listing = call(page, "open_folder", {{"path", lib.folder}});
    const std::string land = lib.id_of(listing, "land_6.jpg");
    const std::string big = lib.id_of(listing, "big.jpg");

    // With no edge given the long side becomes 480, so this 4:3 picture comes back as 480 x 360.
    const std::string first = call(page, "load_thumbnail", {{"imageId", land}});
    EXPECT_EQ(jpeg_size(thumbnail_bytes(first)), std::make_pair(480, 360)) << first.substr(0, 80);
    // The log line tells which path produced the bytes; the picture's size alone could not tell a
    // fresh build from a stored one.
    EXPECT_EQ(next_log_line(page, "thumbnail " + land + ": no cache"),
              "thumbnail " + land + ": no cache, decoding embedded preview at edge 480");
    // A stored thumbnail is served whatever edge is asked: 1200 gets the very same answer as the
    // 480 build. To get another size, a caller has to clear the stored one first.
    EXPECT_EQ(call(page, "load_thumbnail", {{"imageId", land}, {"edge", 1200}}), first);
    EXPECT_EQ(next_log_line(page, "thumbnail " + land + ": catalog"),
              "thumbnail " + land + ": catalog cache hit (asked at edge 1200)");
    EXPECT_EQ(sql_text(lib.catalog, "SELECT kind FROM thumbnails WHERE image_id = '" + land + "'"),
              "embedded");

    // Held as json and not as a number, so that one case can send an explicit null.
    struct Case {
        json edge;
        std::pair<int, int> size;
    };
    // Edges 0 and 100 are both raised to 240, 5000 is lowered to 1200, and null means the default
    // 480. The short side follows the 3:2 shape: 4000 * 240 / 6000 = 160.
    const Case cases[] = {
        {0, {240, 160}}, {100, {240, 160}}, {5000, {1200, 800}}, {nullptr, {480, 320}}};
    for (const Case& c : cases) {
        // Without this clear, the second and later cases would be answered from the catalog at the
        // size built before them. In the first round no thumbnail of this picture has been asked
        // for yet, and the answer is null all the same.
        EXPECT_EQ(call(page, "clear_thumbnail", {{"imageId", big}}), "null");
        const std::string answer =
            call(page, "load_thumbnail", {{"imageId", big}, {"edge", c.edge}});
        EXPECT_EQ(jpeg_size(thumbnail_bytes(answer)), c.size) << c.edge;
    }
    // A graph is not used for an ordinary photograph: still built from the file and "embedded".
    EXPECT_EQ(call(page, "clear_thumbnail", {{"imageId", land}}), "null");
    const json graph = {
        {"graph_id", "g"}, {"nodes", json::array()}, {"connections", json::array()}};
    EXPECT_TRUE(call(page, "load_thumbnail", {{"imageId", land}, {"graph", graph}})
                    .starts_with("\"data:image/jpeg;base64,"));
    EXPECT_EQ(sql_text(lib.catalog, "SELECT kind FROM thumbnails WHERE image_id = '" + land + "'"),
              "embedded");
    // A negative edge is refused as an invalid argument, while 0 above is accepted and raised to
    // the minimum. Only the first 18 characters are compared, which leaves the rest of the message
    // free to change.
    EXPECT_EQ(call(page, "load_thumbnail", {{"imageId", land}, {"edge", -1}}).substr(0, 18),
              "ERR invalid args `");
    EXPECT_EQ(
        call(page, "load_thumbnail", {{"imageId", "img_unknown"}}),
        "ERR no file is known for photograph img_unknown; open its folder once and try again");
    // The load with the graph stored a thumbnail again after the last clear, and the refused calls
    // since then did not touch it. The next run therefore starts with a row in the catalog,
    // without which the final count of 0 would prove nothing.
    quit_program(running);

    // The first command of a run, before anything opened the catalog, clears the cached one too.
    running = start_program(lib.home);
    ASSERT_TRUE(running.page);
    EXPECT_EQ(call(*running.page, "clear_thumbnail", {{"imageId", land}}), "null");
    quit_program(running);
    EXPECT_EQ(
        sql_text(lib.catalog, "SELECT count(*) FROM thumbnails WHERE image_id = '" + land + "'"),
        "0");
}

// Gives a.jpg known camera tags and lets the program write its sidecar, while b.jpg starts with a
// sidecar made by exiftool that has to survive untouched.
TEST(LibraryEditsEndToEnd, MetadataReadsCameraDataAndSidecarsCarryTheTakes) {
    if (!have_tool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    Library lib;
    fs::create_directories(lib.folder);
    fs::copy_file(kTestData / "ui" / "land_1.jpg", lib.folder / "a.jpg");
    fs::copy_file(kTestData / "ui" / "land_1.jpg", lib.folder / "b.jpg");
    // The odd values are there to show rounding: 49.6 is shown as 50 mm and 0.667 as +0.7 EV. The
    // -overwrite_original option keeps exiftool from leaving a backup copy in the library folder.
    const std::string tagged =
        run(fmt::format("exiftool -q -overwrite_original -FNumber=5.6 -FocalLength=49.6 "
                        "-ExposureCompensation=0.667 "
                        "-Make=SONY -Model=ILCE-7M3 -ISO=200 {}",
                        (lib.folder / "a.jpg").string()));
    // With -q a successful exiftool run prints nothing, so any text here is a failure.
    ASSERT_TRUE(tagged.empty()) << tagged;
    // Made before the program starts, so the sidecar is already there when the folder is opened.
    const std::string foreign = run(fmt::format(
        "exiftool -q -o {} {}", (lib.folder / "b.xmp").string(), (lib.folder / "b.jpg").string()));
    ASSERT_TRUE(fs::exists(lib.folder / "b.xmp")) << foreign;
    auto running = start_program(lib.home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string listing = call(page, "open_folder", {{"path", lib.folder}});
    const std::string a = lib.id_of(listing, "a.jpg");
    const std::string b = lib.id_of(listing, "b.jpg");

    const json meta = json::parse(call(page, "image_metadata", {{"imageId", a}}));
    EXPECT_EQ(meta["aperture"], "f/5.6");
    EXPECT_EQ(meta["focal"], "50 mm");
    EXPECT_EQ(meta["exposure_bias"], "+0.7 EV");
    EXPECT_EQ(meta["camera"], "SONY ILCE-7M3");
    EXPECT_EQ(meta["iso"], 200);
    // An unflagged photograph reports an empty text, not null, and sidecar stays false because
    // a.xmp has not been written yet.
    EXPECT_EQ(meta["flag"], "");
    EXPECT_EQ(meta["sidecar"], false);
    EXPECT_EQ(meta["size"], fs::file_size(lib.folder / "a.jpg"));
    EXPECT_EQ(sql_text(lib.catalog, "SELECT reader FROM exif WHERE image_id = '" + a + "'"), "1");
    // Three ids go in and two records come out: the unknown one is dropped without an error, and
    // the others keep the asked order, b before a.
    const json many = json::parse(call(page, "folder_metadata", {{"imageIds", {"img_no", b, a}}}));
    ASSERT_EQ(many.size(), 2u);
    EXPECT_EQ(many[0]["id"], b);
    EXPECT_EQ(many[1], meta);
    const json rows = json::parse(call(page, "image_metadata_all", {{"imageId", a}}));
    // Stops the test here if there are fewer rows, since rows[0] and rows[1] are read next.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], (json{{"group", "File"}, {"name", "File Type"}, {"value", "Jpeg"}}));
    EXPECT_EQ(rows[1]["name"], "File Modified");

    call(page, "set_image_rating", {{"imageId", a}, {"stars", 4}});
    call(page, "set_image_flag", {{"imageId", a}, {"flag", "reject"}});
    call(page, "set_image_keywords", {{"imageId", a}, {"keywords", {"Dune"}}});
    // Each take is sent as an array read by position, beginning with its id and name; an object in
    // its place is refused further down.
    const json takes = json::array(
        {json::array({"t1", "First", "a note", 0}), json::array({"t2", "Second", "", 3})});
    const fs::path sidecar = lib.folder / "a.xmp";
    // The answer is the sidecar's path as a JSON string, so the expected text goes through dump()
    // to get the same quotes and escapes.
    EXPECT_EQ(call(page, "write_image_metadata",
                   {{"imageId", a}, {"activeTake", "t2"}, {"takes", takes}}),
              json(sidecar.string()).dump());
    // Three -s options make exiftool print bare values, one line per tag in the asked order. The
    // photograph is flagged as a reject, yet Rating still carries its 4 stars.
    const std::string read_back = run("exiftool -s -s -s -Rating -Subject " + sidecar.string());
    EXPECT_EQ(read_back, "4\nDune\n");
    // The takes are looked for in the raw text of the file, as the exiftool call above asks only
    // for the rating and the keywords.
    EXPECT_NE(read_all(sidecar).find("Second"), std::string::npos);
    // Keywords follow into a sidecar this program wrote.
    call(page, "set_image_keywords", {{"imageId", a}, {"keywords", {"Sea", "Dune"}}});
    // No write_image_metadata call comes between: setting the keywords alone updated the file.
    // They went in as Sea, Dune and are read back in sorted order.
    EXPECT_EQ(run("exiftool -s -s -s -Subject " + sidecar.string()), "Dune, Sea\n");

    EXPECT_TRUE(call(page, "write_image_metadata",
                     {{"imageId", a}, {"activeTake", ""}, {"takes", json::array({{{"id", "x"}}})}})
                    .starts_with("ERR invalid args `takes`"));
    // Both the checksum and the modification time are taken before the refused write. Writing
    // identical bytes again would keep the checksum but move the time.
    const std::string foreign_sum = run("sha256sum " + (lib.folder / "b.xmp").string());
    struct stat before {};
    ::stat((lib.folder / "b.xmp").c_str(), &before);
    EXPECT_EQ(call(page, "write_image_metadata",
                   {{"imageId", b}, {"activeTake", ""}, {"takes", json::array()}}),
              "ERR " + (lib.folder / "b.xmp").string() +
                  " was written by another application; Tervix will not overwrite it");
    struct stat after {};
    ::stat((lib.folder / "b.xmp").c_str(), &after);
    EXPECT_EQ(run("sha256sum " + (lib.folder / "b.xmp").string()), foreign_sum);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(call(page, "write_image_metadata",
                   {{"imageId", "img_no"}, {"activeTake", ""}, {"takes", json::array()}}),
              "ERR that photograph is not in the open folder");
    quit_program(running);
}

// Checks two things kept side by side: the session used last, which load_ui_session answers, and
// one record per tree root, which folder_session answers.
TEST(LibraryEditsEndToEnd, TheUiSessionIsStoredPerTreeRoot) {
    Library lib;
    fs::create_directories(lib.folder / "x");
    auto running = start_program(lib.home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    // Before the first save there is no session, and the answer is null and not an error.
    EXPECT_EQ(call(page, "load_ui_session", json::object()), "null");
    EXPECT_EQ(call(page, "save_ui_session",
                   {{"treeRoot", "/r1"}, {"activeFolder", "/r1/a"}, {"activeImage", "img_1"}}),
              "null");
    // A null image does not clear anything: the load below still reports img_1, which was saved
    // together with /r1.
    EXPECT_EQ(call(page, "save_ui_session",
                   {{"treeRoot", "/r2"}, {"activeFolder", "/r2/b"}, {"activeImage", nullptr}}),
              "null");
    EXPECT_EQ(call(page, "load_ui_session", json::object()),
              R"({"tree_root":"/r2","active_folder":"/r2/b","active_image":"img_1"})");
    EXPECT_EQ(call(page, "folder_session", {{"root", "/r1"}}),
              R"({"tree_root":"/r1","active_folder":"/r1/a","active_image":"img_1"})");
    // A root's record is kept and found in one form, whichever end the root is written with.
    EXPECT_EQ(call(page, "folder_session", {{"root", "/r1/"}}),
              R"({"tree_root":"/r1/","active_folder":"/r1/a","active_image":"img_1"})");
    EXPECT_EQ(call(page, "save_ui_session",
                   {{"treeRoot", "/r3/"}, {"activeFolder", "/r3/d"}, {"activeImage", "img_3"}}),
              "null");
    // Makes /r2 the latest session again, so the lookups of /r3 below have to be answered from
    // that root's own record.
    EXPECT_EQ(call(page, "save_ui_session", {{"treeRoot", "/r2"}, {"activeFolder", "/r2/b"}}),
              "null");
    // Both spellings find the one record, and tree_root in the answer repeats the spelling that
    // was asked for. The doubled braces in the format text are literal ones.
    for (const char* root : {"/r3/", "/r3"}) {
        EXPECT_EQ(
            call(page, "folder_session", {{"root", root}}),
            fmt::format(R"({{"tree_root":"{}","active_folder":"/r3/d","active_image":"img_3"}})",
                        root));
    }
    // The key has lost the trailing slash it was saved with, and the value leaves the root out,
    // since the key already holds it.
    EXPECT_EQ(sql_text(lib.catalog, "SELECT value FROM meta WHERE key = 'session:/r3'"),
              R"({"active_folder":"/r3/d","active_image":"img_3"})");
    // An empty root or folder is refused and stores nothing.
    EXPECT_EQ(call(page, "save_ui_session", {{"treeRoot", ""}, {"activeFolder", "/r2/b"}}),
              "ERR a session needs a tree root and an open folder");
    EXPECT_EQ(call(page, "save_ui_session", {{"treeRoot", "/r2"}, {"activeFolder", ""}}),
              "ERR a session needs a tree root and an open folder");
    // The two refused saves changed nothing. The image is img_3 because it was the last one given,
    // with /r3/, and the later save of /r2 named none.
    EXPECT_EQ(call(page, "load_ui_session", json::object()),
              R"({"tree_root":"/r2","active_folder":"/r2/b","active_image":"img_3"})");
    // Saving without an image keeps the one in the root's own record: /r1 stays at img_1 although
    // img_3 was given more recently.
    EXPECT_EQ(call(page, "save_ui_session", {{"treeRoot", "/r1"}, {"activeFolder", "/r1/c"}}),
              "null");
    EXPECT_EQ(sql_text(lib.catalog, "SELECT value FROM meta WHERE key = 'session:/r1'"),
              R"({"active_folder":"/r1/c","active_image":"img_1"})");
    quit_program(running);
}

}  // namespace
}  // namespace library_thumbnails_e2e_test
