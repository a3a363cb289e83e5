// Saved edits, ratings and flags, thumbnails and photograph metadata through the real program
// (browser mode, a fresh HOME, driven with the tervix-ipc client), with sqlite3 on the catalog
// file and exiftool as the reference reader and writer of camera data and sidecars.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/program_page.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tervix::ipc::PageClient;
using tervix::test_support::quit_program;
using tervix::test_support::RunningProgram;
using tervix::test_support::TempDir;
using namespace std::chrono_literals;

const fs::path kTestData = fs::path(TERVIX_TESTDATA_DIR);

RunningProgram start_program(const fs::path& home) {
    return tervix::test_support::start_program(TERVIX_EXE, home, {{"TERVIX_DEBUG", "1"}});
}

std::string call(PageClient& page, std::string_view command, const json& args) {
    return tervix::test_support::call(page, command, args.dump(), 60s);
}

// The next debug line that begins with `prefix` (earlier lines are passed over).
std::string next_log_line(PageClient& page, std::string_view prefix) {
    for (;;) {
        auto event = page.wait_event("tervix:log", 20s);
        if (!event) return "NO LINE " + event.error();
        const std::string message = json::parse(event->payload).value("message", "");
        if (message.starts_with(prefix)) return message;
    }
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Output of a shell command (standard error folded in).
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

bool have_tool(const char* name) {
    return !run(fmt::format("command -v {}", name)).empty();
}

// The first column of the first row of a query on the catalog file, or "<none>".
std::string sql_text(const fs::path& file, const std::string& query) {
    sqlite3* db = nullptr;
    std::string out = "<none>";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr) {
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'             ? 62
                : c == '/'             ? 63
                                       : -1;
        if (v < 0) continue;
        group = (group << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(group >> bits));
        }
    }
    return out;
}

// The JPEG of a data URL answer (a JSON string), or nothing.
std::vector<std::uint8_t> thumbnail_bytes(const std::string& answer) {
    constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
    const json parsed = json::parse(answer, nullptr, false);
    if (!parsed.is_string()) return {};
    const std::string url = parsed.get<std::string>();
    if (!url.starts_with(kPrefix)) return {};
    return base64_decode(std::string_view(url).substr(kPrefix.size()));
}

// Width and height from a JPEG's first start-of-frame marker.
std::pair<int, int> jpeg_size(const std::vector<std::uint8_t>& jpeg) {
    for (std::size_t at = 2; at + 9 < jpeg.size();) {
        if (jpeg[at] != 0xff) return {0, 0};
        const std::uint8_t marker = jpeg[at + 1];
        const std::size_t length = (jpeg[at + 2] << 8) | jpeg[at + 3];
        if (marker >= 0xc0 && marker <= 0xc2)
            return {(jpeg[at + 7] << 8) | jpeg[at + 8], (jpeg[at + 5] << 8) | jpeg[at + 6]};
        at += 2 + length;
    }
    return {0, 0};
}

struct Library {
    TempDir dir{"library-edits-e2e"};
    fs::path home = dir / "home";
    fs::path folder = dir / "F";
    fs::path catalog = home / "data" / "com.zorvane.tervix" / "catalog.sqlite";
    fs::path graphs = home / "data" / "com.zorvane.tervix" / "graphs";

    // The id of a listed photograph.
    std::string id_of(const std::string& listing, const std::string& name) const {
        const json parsed = json::parse(listing, nullptr, false);
        if (!parsed.is_object()) return "";
        for (const auto& image : parsed["images"])
            if (image["name"] == name) return image["id"];
        return "";
    }
};

std::string graph_with(const std::string& node_id) {
    return json{
        {"nodes",
         json::array(
             {{{"id", node_id}, {"type", "tervix.exposure"}, {"params", {{"exposure", 0.5}}}}})},
        {"wires", json::array()},
        {"render", {{"kept", true}}}}
        .dump();
}

TEST(LibraryEditsEndToEnd, SavedEditsFollowTheRevisionsSurviveDamageAndReset) {
    Library lib;
    fs::create_directories(lib.folder);
    fs::copy_file(kTestData / "ui" / "land_6.jpg", lib.folder / "a.jpg");
    auto running = start_program(lib.home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string id = lib.id_of(call(page, "open_folder", {{"path", lib.folder}}), "a.jpg");
    ASSERT_FALSE(id.empty());
    const fs::path doc = lib.graphs / (id + ".json");

    EXPECT_EQ(call(page, "load_ui_graph", {{"imageId", id}}),
              R"({"status":"absent","revision":0})");
    EXPECT_EQ(
        call(page, "save_ui_graph",
             {{"imageId", id}, {"data", graph_with("A")}, {"edited", true}, {"revision", 100}}),
        "null");
    EXPECT_EQ(read_all(doc), R"({"nodes":[{"id":"A","params":{"exposure":0.5},)"
                             R"("type":"tervix.exposure"}],"render":{"kept":true},)"
                             R"("revision":100,"wires":[]})");
    EXPECT_EQ(sql_text(lib.catalog, "SELECT edited FROM images WHERE id = '" + id + "'"), "1");
    EXPECT_EQ(call(page, "edited_folders", json::object()), json::array({lib.folder}).dump());
    const std::string older = doc.string() + ": revision 50 is older than 100";
    EXPECT_EQ(
        call(page, "save_ui_graph", {{"imageId", id}, {"data", graph_with("A")}, {"revision", 50}}),
        "ERR " + older);
    EXPECT_EQ(call(page, "load_last_good_graph", {{"imageId", id}}),
              "ERR " + doc.string() + ".good: No such file or directory");
    quit_program(running);

    running = start_program(lib.home);
    ASSERT_TRUE(running.page);
    PageClient& again = *running.page;
    EXPECT_EQ(call(again, "save_ui_graph",
                   {{"imageId", id}, {"data", graph_with("A")}, {"revision", 50}}),
              "ERR " + older);
    const std::string a_text = read_all(doc);
    EXPECT_EQ(call(again, "save_ui_graph",
                   {{"imageId", id}, {"data", graph_with("B")}, {"revision", 101}}),
              "null");
    EXPECT_EQ(call(again, "load_last_good_graph", {{"imageId", id}}), json(a_text).dump());
    EXPECT_EQ(call(again, "load_ui_graph", {{"imageId", id}}),
              R"({"status":"ready","data":)" + json(read_all(doc)).dump() + "}");

    // Damage: blocked with one broken copy, however often it is loaded; a resolving save mends it.
    std::ofstream(doc, std::ios::binary | std::ios::trunc) << "not json";
    const json blocked = json::parse(call(again, "load_ui_graph", {{"imageId", id}}));
    EXPECT_EQ(blocked["status"], "blocked");
    EXPECT_EQ(blocked["path"], doc.string());
    EXPECT_EQ(blocked["error"], "The saved edits are not a valid graph.");
    EXPECT_TRUE(blocked["broken"].get<std::string>().ends_with(".broken"));
    EXPECT_EQ(blocked["last_good"], true);
    EXPECT_EQ(json::parse(call(again, "load_ui_graph", {{"imageId", id}})), blocked);
    EXPECT_EQ(
        call(again, "save_ui_graph",
             {{"imageId", id}, {"data", graph_with("C")}, {"revision", 102}}),
        "ERR " + doc.string() + ": recovery required. The saved edits are not a valid graph.");
    EXPECT_EQ(
        call(again, "save_ui_graph",
             {{"imageId", id}, {"data", graph_with("C")}, {"revision", 103}, {"resolve", true}}),
        "null");
    int broken = 0;
    for (const auto& entry : fs::directory_iterator(lib.graphs))
        broken += entry.path().filename().string().ends_with(".broken");
    EXPECT_EQ(broken, 1);

    // Reset: the old text back, a marker in place, the old text kept aside, the marks cleared.
    const std::string c_text = read_all(doc);
    ASSERT_TRUE(call(again, "load_thumbnail", {{"imageId", id}}).starts_with("\"data:image/jpeg"));
    EXPECT_EQ(sql_text(lib.catalog, "SELECT count(*) FROM thumbnails"), "1");
    EXPECT_EQ(call(again, "reset_image_edits", {{"imageId", id}, {"revision", 200}}),
              json(c_text).dump());
    EXPECT_EQ(read_all(doc), R"({"nodes":[],"revision":200,"tervixReset":true,"wires":[]})");
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(lib.graphs)) {
        if (entry.path().filename().string().ends_with(".reset")) {
            ++aside;
            EXPECT_EQ(read_all(entry.path()), c_text);
        }
    }
    EXPECT_EQ(aside, 1);
    EXPECT_EQ(sql_text(lib.catalog, "SELECT edited FROM images WHERE id = '" + id + "'"), "0");
    EXPECT_EQ(sql_text(lib.catalog, "SELECT count(*) FROM thumbnails"), "0");
    EXPECT_EQ(call(again, "load_ui_graph", {{"imageId", id}}),
              R"({"status":"absent","revision":200})");
    EXPECT_EQ(call(again, "load_ui_graph", {{"imageId", ""}}),
              "ERR No photograph is open, so there are no edits to read or save.");
    quit_program(running);
}

TEST(LibraryEditsEndToEnd, RatingsFlagsAndKeywordsPersistAcrossARestart) {
    Library lib;
    fs::create_directories(lib.folder);
    fs::copy_file(kTestData / "ui" / "land_1.jpg", lib.folder / "a.jpg");
    auto running = start_program(lib.home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    // No catalog open yet: the open-only updates answer null and open nothing.
    EXPECT_EQ(call(page, "set_image_rating", {{"imageId", "img_x"}, {"stars", 9}}), "null");
    EXPECT_FALSE(fs::exists(lib.catalog));
    const std::string id = lib.id_of(call(page, "open_folder", {{"path", lib.folder}}), "a.jpg");
    const std::string row = "FROM images WHERE id = '" + id + "'";

    struct Case {
        const char* command;
        json args;
        std::string answer;
    };
    const Case cases[] = {
        {"set_image_rating", {{"imageId", id}, {"stars", 5}}, "null"},
        {"set_image_rating",
         {{"imageId", id}, {"stars", 6}},
         "ERR rating 6 is out of range (0 to 5)"},
        {"set_image_rating",
         {{"imageId", "img_none"}, {"stars", 1}},
         "ERR image 'img_none' not found in catalog"},
        {"set_image_flag", {{"imageId", id}, {"flag", "pick"}}, "null"},
        {"set_image_flag",
         {{"imageId", "img_none"}, {"flag", "pick"}},
         "ERR image 'img_none' not found in catalog"},
        {"set_image_link_group", {{"imageIds", {id, "img_none"}}, {"group", ""}}, "null"},
        {"set_image_keywords",
         {{"imageId", id}, {"keywords", {" Sea ", "sea", "", "  ", "Dune"}}},
         "null"},
        {"set_image_keywords",
         {{"imageId", id}, {"keywords", {" Sea ", "sea", "", "  ", "Dune"}}},
         "null"},
        {"image_keywords", {{"imageId", id}}, R"(["Dune","Sea"])"},
        {"all_keywords", json::object(), R"(["Dune","Sea"])"},
        {"keyword_images", {{"keyword", " SEA "}}, json::array({id}).dump()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(page, c.command, c.args), c.answer) << c.command << " " << c.args.dump();
    quit_program(running);

    EXPECT_EQ(sql_text(lib.catalog, "SELECT rating " + row), "5");
    EXPECT_EQ(sql_text(lib.catalog, "SELECT flag " + row), "pick");
    EXPECT_EQ(sql_text(lib.catalog, "SELECT link_group " + row), "");
    EXPECT_EQ(sql_text(lib.catalog, "SELECT count(*) FROM keywords WHERE image_id = '" + id + "'"),
              "2");
    running = start_program(lib.home);
    ASSERT_TRUE(running.page);
    const json meta = json::parse(call(*running.page, "image_metadata", {{"imageId", id}}));
    EXPECT_TRUE(meta.is_null());  // not in an open folder in this run
    call(*running.page, "open_folder", {{"path", lib.folder}});
    const json listed = json::parse(call(*running.page, "image_metadata", {{"imageId", id}}));
    EXPECT_EQ(listed["stars"], 5);
    EXPECT_EQ(listed["flag"], "pick");
    EXPECT_EQ(call(*running.page, "set_image_flag", {{"imageId", id}, {"flag", "Pick"}}), "null");
    EXPECT_EQ(sql_text(lib.catalog, "SELECT flag " + row), "none");
    quit_program(running);
}

TEST(LibraryEditsEndToEnd, ThumbnailsAreBuiltOnceAtTheAskedEdgeThenServedFromTheCatalog) {
    if (!have_tool("vips")) GTEST_SKIP() << "vips is not installed";
    Library lib;
    fs::create_directories(lib.folder);
    fs::copy_file(kTestData / "ui" / "land_6.jpg", lib.folder / "land_6.jpg");
    const std::string made = run(fmt::format(
        "vips gaussnoise {0}/big.v 6000 4000 && vips colourspace {0}/big.v {0}/big2.v srgb && "
        "vips bandjoin '{0}/big2.v {0}/big2.v {0}/big2.v' {1}/big.jpg[Q=85] && rm {0}/big.v "
        "{0}/big2.v",
        lib.dir.path().string(), lib.folder.string()));
    ASSERT_TRUE(fs::exists(lib.folder / "big.jpg")) << made;
    auto running = start_program(lib.home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string listing = call(page, "open_folder", {{"path", lib.folder}});
    const std::string land = lib.id_of(listing, "land_6.jpg");
    const std::string big = lib.id_of(listing, "big.jpg");

    const std::string first = call(page, "load_thumbnail", {{"imageId", land}});
    EXPECT_EQ(jpeg_size(thumbnail_bytes(first)), std::make_pair(480, 360)) << first.substr(0, 80);
    EXPECT_EQ(next_log_line(page, "thumbnail " + land + ": no cache"),
              "thumbnail " + land + ": no cache, decoding embedded preview at edge 480");
    EXPECT_EQ(call(page, "load_thumbnail", {{"imageId", land}, {"edge", 1200}}), first);
    EXPECT_EQ(next_log_line(page, "thumbnail " + land + ": catalog"),
              "thumbnail " + land + ": catalog cache hit (asked at edge 1200)");
    EXPECT_EQ(sql_text(lib.catalog, "SELECT kind FROM thumbnails WHERE image_id = '" + land + "'"),
              "embedded");

    struct Case {
        json edge;
        std::pair<int, int> size;
    };
    const Case cases[] = {
        {0, {240, 160}}, {100, {240, 160}}, {5000, {1200, 800}}, {nullptr, {480, 320}}};
    for (const Case& c : cases) {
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
    EXPECT_EQ(call(page, "load_thumbnail", {{"imageId", land}, {"edge", -1}}).substr(0, 18),
              "ERR invalid args `");
    EXPECT_EQ(
        call(page, "load_thumbnail", {{"imageId", "img_unknown"}}),
        "ERR no file is known for photograph img_unknown; open its folder once and try again");
    quit_program(running);
}

TEST(LibraryEditsEndToEnd, MetadataReadsCameraDataAndSidecarsCarryTheTakes) {
    if (!have_tool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    Library lib;
    fs::create_directories(lib.folder);
    fs::copy_file(kTestData / "ui" / "land_1.jpg", lib.folder / "a.jpg");
    fs::copy_file(kTestData / "ui" / "land_1.jpg", lib.folder / "b.jpg");
    const std::string tagged =
        run(fmt::format("exiftool -q -overwrite_original -FNumber=5.6 -FocalLength=49.6 "
                        "-ExposureCompensation=0.667 "
                        "-Make=SONY -Model=ILCE-7M3 -ISO=200 {}",
                        (lib.folder / "a.jpg").string()));
    ASSERT_TRUE(tagged.empty()) << tagged;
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
    EXPECT_EQ(meta["flag"], "");
    EXPECT_EQ(meta["sidecar"], false);
    EXPECT_EQ(meta["size"], fs::file_size(lib.folder / "a.jpg"));
    EXPECT_EQ(sql_text(lib.catalog, "SELECT reader FROM exif WHERE image_id = '" + a + "'"), "1");
    const json many = json::parse(call(page, "folder_metadata", {{"imageIds", {"img_no", b, a}}}));
    ASSERT_EQ(many.size(), 2u);
    EXPECT_EQ(many[0]["id"], b);
    EXPECT_EQ(many[1], meta);
    const json rows = json::parse(call(page, "image_metadata_all", {{"imageId", a}}));
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], (json{{"group", "File"}, {"name", "File Type"}, {"value", "Jpeg"}}));
    EXPECT_EQ(rows[1]["name"], "File Modified");

    call(page, "set_image_rating", {{"imageId", a}, {"stars", 4}});
    call(page, "set_image_flag", {{"imageId", a}, {"flag", "reject"}});
    call(page, "set_image_keywords", {{"imageId", a}, {"keywords", {"Dune"}}});
    const json takes = json::array(
        {json::array({"t1", "First", "a note", 0}), json::array({"t2", "Second", "", 3})});
    const fs::path sidecar = lib.folder / "a.xmp";
    EXPECT_EQ(call(page, "write_image_metadata",
                   {{"imageId", a}, {"activeTake", "t2"}, {"takes", takes}}),
              json(sidecar.string()).dump());
    const std::string read_back = run("exiftool -s -s -s -Rating -Subject " + sidecar.string());
    EXPECT_EQ(read_back, "4\nDune\n");
    EXPECT_NE(read_all(sidecar).find("Second"), std::string::npos);
    // Keywords follow into a sidecar this program wrote.
    call(page, "set_image_keywords", {{"imageId", a}, {"keywords", {"Sea", "Dune"}}});
    EXPECT_EQ(run("exiftool -s -s -s -Subject " + sidecar.string()), "Dune, Sea\n");

    EXPECT_TRUE(call(page, "write_image_metadata",
                     {{"imageId", a}, {"activeTake", ""}, {"takes", json::array({{{"id", "x"}}})}})
                    .starts_with("ERR invalid args `takes`"));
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

TEST(LibraryEditsEndToEnd, TheUiSessionIsStoredPerTreeRoot) {
    Library lib;
    fs::create_directories(lib.folder / "x");
    auto running = start_program(lib.home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    EXPECT_EQ(call(page, "load_ui_session", json::object()), "null");
    EXPECT_EQ(call(page, "save_ui_session",
                   {{"treeRoot", "/r1"}, {"activeFolder", "/r1/a"}, {"activeImage", "img_1"}}),
              "null");
    EXPECT_EQ(call(page, "save_ui_session",
                   {{"treeRoot", "/r2"}, {"activeFolder", "/r2/b"}, {"activeImage", nullptr}}),
              "null");
    EXPECT_EQ(call(page, "load_ui_session", json::object()),
              R"({"tree_root":"/r2","active_folder":"/r2/b","active_image":"img_1"})");
    EXPECT_EQ(call(page, "folder_session", {{"root", "/r1"}}),
              R"({"tree_root":"/r1","active_folder":"/r1/a","active_image":"img_1"})");
    EXPECT_EQ(call(page, "save_ui_session", {{"treeRoot", "/r1"}, {"activeFolder", "/r1/c"}}),
              "null");
    EXPECT_EQ(sql_text(lib.catalog, "SELECT value FROM meta WHERE key = 'session:/r1'"),
              R"({"active_folder":"/r1/c","active_image":"img_1"})");
    quit_program(running);
}

}  // namespace
