// The share and gallery commands through the dispatcher: the render folder, a share started on
// three rendered items and read back over the network, its status and stop, the stored token,
// argument errors, and the gallery folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app/fake_shell.h"
#include "app/lib/services/share_commands.h"
#include "app/node_picture_fixtures.h"
#include "app/serve/server.h"
#include "app/serve/share_client.h"
#include "catalog/catalog.h"
#include "io/encode/jpeg_encode.h"
#include "support/temp_dir.h"
#include "support/text_match.h"

namespace tervix::app::serve {
namespace {

namespace fs = std::filesystem;
using app::testing::answer_text;
using app::testing::FakeShell;
using test_support::TempDir;
using test_support::TempHome;

std::string call(FakeShell& shell, const std::string& command, const std::string& args = "{}") {
    return answer_text(FakeShell::wait(shell.invoke(command, args)));
}

// host, port and token of a link.
struct Link {
    std::string host;
    std::uint16_t port = 0;
    std::string token;
};

Link parse_link(const std::string& info) {
    Link link;
    if (const auto m = test_support::search_groups(
            info, R"("url":"http://([0-9.]+):([0-9]+)/t/([0-9a-f]+)/")")) {
        link.host = (*m)[1];
        link.port = static_cast<std::uint16_t>(std::stoi((*m)[2]));
        link.token = (*m)[3];
    }
    return link;
}

std::string fetch(const Link& link, const std::string& path) {
    const auto reply = serve::testing::exchange(
        link.host, link.port, "GET /t/" + link.token + path + " HTTP/1.1\r\n\r\n", "0.0.0.0");
    return serve::testing::body_of(reply.reply);
}

TEST(ShareServer, CommandsStartReportAndStopAShare) {
    TempHome home;
    FakeShell shell;
    const std::string dir_json = call(shell, "serve_cache_dir");
    const fs::path dir = home.path() / "cache" / "com.zorvane.tervix" / "serve";
    EXPECT_EQ(dir_json, "\"" + dir.string() + "\"");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    test_support::write_fixture(dir / "old.webp", "old");
    EXPECT_EQ(call(shell, "serve_cache_dir"), dir_json);
    EXPECT_TRUE(test_support::names_in(dir).empty());

    for (const char* key : {"k1", "k2", "k3"}) {
        test_support::write_fixture(dir / (std::string(key) + ".webp"), std::string("RIFF-") + key);
    }
    const std::string items =
        R"([{"id":"k1","name":"a.jpg"},{"id":"k2","name":"b.jpg"},{"id":"k3","name":"c.jpg"}])";
    const std::string args = R"({"name":"Trip","items":)" + items + R"(,"dir":)" + dir_json + "}";
    const std::string info = call(shell, "serve_start", args);
    const Link link = parse_link(info);
    ASSERT_EQ(link.token.size(), 64u) << info;
    EXPECT_TRUE(info.starts_with(R"({"name":"Trip","url":"http://)")) << info;
    EXPECT_TRUE(info.ends_with(R"(,"count":3})")) << info;
    EXPECT_EQ(call(shell, "serve_status"), info);

    EXPECT_EQ(fetch(link, "/manifest.json"),
              R"({"items":[{"id":"k1","name":"a.jpg","v":0},{"id":"k2","name":"b.jpg","v":0},)"
              R"({"id":"k3","name":"c.jpg","v":0}],"live":null,"name":"Trip"})");
    EXPECT_EQ(fetch(link, "/img/k2.webp"), "RIFF-k2");
    ASSERT_TRUE(touch_share_item("k2", false));
    EXPECT_NE(fetch(link, "/manifest.json").find(R"({"id":"k2","name":"b.jpg","v":1})"),
              std::string::npos);

    // The stored token makes the next link the same; a new link replaces it.
    const std::string again = call(shell, "serve_start", args);
    EXPECT_EQ(parse_link(again).token, link.token);
    const std::string renewed =
        call(shell, "serve_start", args.substr(0, args.size() - 1) + R"(,"newLink":true})");
    EXPECT_NE(parse_link(renewed).token, link.token);
    EXPECT_EQ(parse_link(renewed).token.size(), 64u);

    EXPECT_EQ(call(shell, "serve_stop"), "null");
    EXPECT_EQ(call(shell, "serve_status"), "null");
    EXPECT_EQ(call(shell, "serve_stop"), "null");
}

TEST(ShareServer, CommandsRefuseBadItemsAndStartNothing) {
    TempHome home;
    FakeShell shell;
    const std::string missing_name =
        call(shell, "serve_start", R"({"name":"T","items":[{"id":"k1"}],"dir":"/tmp"})");
    EXPECT_TRUE(missing_name.starts_with("ERR ")) << missing_name;
    EXPECT_NE(missing_name.find("missing field `name`"), std::string::npos) << missing_name;
    const std::string twice =
        call(shell, "serve_start",
             R"({"name":"T","items":[{"id":"a","id":"b","name":"n"}],"dir":"/tmp"})");
    EXPECT_NE(twice.find("duplicate field"), std::string::npos) << twice;
    EXPECT_EQ(call(shell, "serve_status"), "null");

    // An empty share, the short link of an open one.
    const std::string open =
        call(shell, "serve_start", R"({"name":"T","items":[],"dir":"/tmp","simple":true})");
    EXPECT_TRUE(test_support::search_groups(open, R"("url":"http://[0-9.]+:[0-9]+/")")) << open;
    EXPECT_TRUE(open.ends_with(R"("count":0})")) << open;
    EXPECT_EQ(call(shell, "serve_stop"), "null");
}

TEST(ShareServer, WriteGalleryCommand) {
    TempDir dir("tervix-gallery-command");
    FakeShell shell;
    const std::string folder = dir.path().string();
    EXPECT_EQ(call(shell, "write_gallery",
                   R"({"dir":")" + folder + R"(","name":"Trip","items":[{"id":"k1","name":"a"}]})"),
              "null");
    EXPECT_EQ(test_support::fixture_text(dir / "manifest.json"),
              R"({"items":[{"id":"k1","name":"a","v":0}],"name":"Trip"})");
    EXPECT_TRUE(fs::exists(dir / "index.html"));
    const std::string missing =
        call(shell, "write_gallery", R"({"dir":")" + folder + R"(/nope","name":"T","items":[]})");
    EXPECT_TRUE(missing.starts_with("ERR ")) << missing;
    EXPECT_FALSE(fs::exists(dir / "nope"));
}

}  // namespace
}  // namespace tervix::app::serve

namespace tervix::app::serve {
namespace {

// serve_update on a catalog photograph: rendered over its preview source, written over the shared
// picture, its version raised and made live.
struct UpdateFixture {
    TempDir dir{"tervix-serve-update", test_support::TempStorage::Memory};
    app::testing::NodeTestApp app{dir / "data"};
    fs::path cache = dir / "cache";
    UiGraphWire graph;
    UpdateFixture() {
        fs::create_directories(cache);
        const auto jpeg =
            io::encode_jpeg(engine::RgbaImage::filled(96, 64, {0.2f, 0.2f, 0.2f, 1}), 95);
        EXPECT_TRUE(jpeg);
        const std::string_view bytes(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
        auto opened = catalog::Catalog::open(dir / "catalog.sqlite");
        EXPECT_TRUE(opened);
        int n = 0;
        for (const char* id : {"a", "a/b", "c"}) {
            const fs::path file = dir / fmt::format("p{}.jpg", ++n);
            test_support::write_fixture(file, bytes);
            EXPECT_TRUE(opened->insert_image(id, file, std::nullopt));
        }
        auto guard = app.hooks.catalog->catalog.lock();
        EXPECT_TRUE(guard);
        (*guard)->catalog.emplace(std::move(*opened));
        graph.nodes = {app::testing::ui_node("src", "tervix.image_source"),
                       app::testing::ui_node("out", "tervix.output")};
        graph.connections = {app::testing::ui_wire("src", "out", "out", "in")};
    }
};

TEST(ShareServer, ServeUpdateReplacesTheSharedPictureAndRaisesItsVersion) {
    UpdateFixture f;
    stop_share_server();
    EXPECT_EQ(serve_update_blocking(f.app.hooks, f.graph, "a", true), false);  // no share
    test_support::write_fixture(f.cache / "a.webp", "old");
    ASSERT_TRUE(start_share_server("T", {{"a", "a.jpg"}, {"a/b", "b.jpg"}}, f.cache, "127.0.0.1:0",
                                   std::nullopt, false));
    EXPECT_EQ(serve_update_blocking(f.app.hooks, f.graph, "c", true), false);  // not shared
    EXPECT_FALSE(fs::exists(f.cache / "c.webp"));

    const auto updated = serve_update_blocking(f.app.hooks, f.graph, "a", false);
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_TRUE(*updated);
    const std::string picture = test_support::fixture_text(f.cache / "a.webp");
    EXPECT_EQ(picture.substr(0, 4), "RIFF");
    EXPECT_EQ(picture.substr(8, 4), "WEBP");
    ASSERT_TRUE(serve_update_blocking(f.app.hooks, f.graph, "a/b", true).value_or(false));
    EXPECT_TRUE(fs::exists(f.cache / "a_b.webp"));
    EXPECT_EQ(test_support::names_in(f.cache),
              (std::vector<std::string>{"a.webp", "a_b.webp"}));  // no temporary left
    EXPECT_EQ(running_share_manifest(),
              R"({"items":[{"id":"a","name":"a.jpg","v":1},{"id":"a/b","name":"b.jpg","v":1}],)"
              R"("live":"a/b","name":"T"})");
    stop_share_server();
}

}  // namespace
}  // namespace tervix::app::serve
