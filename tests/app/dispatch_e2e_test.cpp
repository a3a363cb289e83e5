// End to end through the real program in browser mode: a page calls commands over the page road
// and a script talks to the local API, as in use.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/loopback_http.h"
#include "support/page_socket.h"
#include "support/temp_dir.h"
#include "support/tervix_process.h"

namespace {

using tervix::test_support::PageSocket;
using tervix::test_support::TempDir;
using tervix::test_support::TervixProcess;
using namespace std::chrono_literals;

// One POST /rpc on 127.0.0.1; answers the status and the body.
std::pair<int, std::string> post_rpc(std::uint16_t port, const std::string& token_header,
                                     const std::string& body) {
    const auto reply = tervix::test_support::http_exchange(
        port, fmt::format("POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\n{}Content-Length: {}\r\n\r\n{}",
                          token_header, body.size(), body));
    return {reply.status, reply.body};
}

TEST(ProgramEndToEnd, PageCommandsLocalApiAndQuit) {
    const TempDir home_dir("tervix-e2e");
    const auto home = home_dir.path();
    TervixProcess program;
    ASSERT_TRUE(program.start(TERVIX_EXE, home));
    PageSocket page(program.port());
    ASSERT_EQ(page.hello(program.token(), "main").value("t", ""), "ready") << page.error();

    // build_info answers its text.
    auto info = page.invoke("build_info");
    ASSERT_EQ(info.value("ok", false), true) << info.dump();
    EXPECT_EQ(info["json"].get<std::string>().rfind("\"2026.7 build 468 (", 0), 0u) << info.dump();

    // Argument errors and unknown names travel back as the page's rejection.
    auto tiles = page.invoke("denoise_tiles", {{"width", 6000}, {"height", 4000}});
    EXPECT_EQ(tiles.value("json", ""), "651") << tiles.dump();
    auto wrong = page.invoke("denoise_tiles", {{"width", 5.0}, {"height", 1}});
    EXPECT_EQ(wrong.value("error", ""),
              "invalid args `width` for command `denoise_tiles`: invalid type: floating point "
              "`5.0`, expected usize");
    EXPECT_EQ(page.invoke("Build_info").value("error", ""), "Command Build_info not found");

    // The window commands answer through the same table, with the running program's windows.
    auto closed = page.invoke("close_popout", {{"label", "no-such-window"}});
    EXPECT_EQ(closed.value("json", ""), "null") << closed.dump();
    EXPECT_EQ(page.invoke("close_popout").value("error", ""),
              "invalid args `label` for command `close_popout`: command close_popout missing "
              "required key label");

    // brush_tip_preview answers one byte per pixel of its tip as a binary frame: side 8 for
    // size 4, side 9 for size 9.
    auto tip = page.invoke("brush_tip_preview", {{"tip", "round"},
                                                 {"size", 4},
                                                 {"hardness", 0.5},
                                                 {"textureScale", 1},
                                                 {"textureDepth", 0},
                                                 {"textureAngle", 0}});
    EXPECT_EQ(tip.value("binary", 0u), 64u) << tip.dump();
    auto textured = page.invoke("brush_tip_preview", {{"tip", "splatter"},
                                                      {"size", 9},
                                                      {"hardness", 0.8},
                                                      {"textureScale", 0.5},
                                                      {"textureDepth", 1},
                                                      {"textureAngle", 30}});
    EXPECT_EQ(textured.value("binary", 0u), 81u) << textured.dump();
    auto untyped = page.invoke("brush_tip_preview", {{"tip", "round"}, {"size", 4.5}});
    EXPECT_EQ(untyped.value("error", ""),
              "invalid args `size` for command `brush_tip_preview`: invalid type: floating point "
              "`4.5`, expected usize");

    // The local API: started from the page, answering POST /rpc with the token only.
    auto started = page.invoke("api_start");
    ASSERT_EQ(started.value("ok", false), true) << started.dump();
    const auto api = nlohmann::json::parse(started["json"].get<std::string>());
    const auto port = api["port"].get<std::uint16_t>();
    const auto token = api["token"].get<std::string>();
    EXPECT_TRUE(std::filesystem::exists(home / ".tervix" / "api.json"));
    auto ping = post_rpc(port, "X-Tervix-Token: " + token + "\r\n", R"({"method":"app.ping"})");
    EXPECT_EQ(ping.first, 200);
    EXPECT_EQ(ping.second, R"({"data":{"app":"tervix","tervix":1},"ok":true})");
    auto refused = post_rpc(port, "", R"({"method":"app.ping"})");
    EXPECT_EQ(refused.first, 403);
    EXPECT_EQ(refused.second, R"({"error":"bad token","ok":false})");

    // quit_app twice: one shutdown, exit code 0.
    page.send(
        {{"t", "invoke"}, {"id", 900}, {"cmd", "quit_app"}, {"args", nlohmann::json::object()}});
    page.send(
        {{"t", "invoke"}, {"id", 901}, {"cmd", "quit_app"}, {"args", nlohmann::json::object()}});
    auto code = program.wait_exit(10s);
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 0);
}

}  // namespace
