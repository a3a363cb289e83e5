// End to end through the real program in browser mode: a page calls commands over the page road
// and a script talks to the local API, as in use.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "support/loopback_http.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tervix-ipc/client.h"

namespace dispatch_e2e_test {
namespace {

using tervix::ipc::PageClient;
using tervix::ipc::Program;
using tervix::test_support::TempDir;
using namespace std::chrono_literals;

using tervix::test_support::call;
using tervix::test_support::RunningProgram;

RunningProgram start_program(const std::filesystem::path& home) {
    return tervix::test_support::start_program(TERVIX_EXE, home);
}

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
    auto running = start_program(home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;

    // build_info answers its text.
    EXPECT_EQ(call(page, "build_info").rfind("\"2026.7 build 468 (", 0), 0u)
        << call(page, "build_info");

    // Argument errors and unknown names travel back as the page's rejection.
    EXPECT_EQ(call(page, "denoise_tiles", R"({"width":6000,"height":4000})"), "651");
    EXPECT_EQ(call(page, "denoise_tiles", R"({"width":5.0,"height":1})"),
              "ERR invalid args `width` for command `denoise_tiles`: invalid type: floating point "
              "`5.0`, expected usize");
    EXPECT_EQ(call(page, "Build_info"), "ERR Command Build_info not found");

    // The window commands answer through the same table, with the running program's windows.
    EXPECT_EQ(call(page, "close_popout", R"({"label":"no-such-window"})"), "null");
    EXPECT_EQ(call(page, "close_popout"),
              "ERR invalid args `label` for command `close_popout`: command close_popout missing "
              "required key label");

    // brush_tip_preview answers one byte per pixel of its tip as a binary frame: side 8 for
    // size 4, side 9 for size 9.
    EXPECT_EQ(call(page, "brush_tip_preview",
                   R"({"tip":"round","size":4,"hardness":0.5,"textureScale":1,)"
                   R"("textureDepth":0,"textureAngle":0})"),
              "<64 bytes>");
    EXPECT_EQ(call(page, "brush_tip_preview",
                   R"({"tip":"splatter","size":9,"hardness":0.8,"textureScale":0.5,)"
                   R"("textureDepth":1,"textureAngle":30})"),
              "<81 bytes>");
    EXPECT_EQ(call(page, "brush_tip_preview", R"({"tip":"round","size":4.5})"),
              "ERR invalid args `size` for command `brush_tip_preview`: invalid type: floating "
              "point `4.5`, expected usize");

    // The local API: started from the page, answering POST /rpc with the token only.
    const std::string started = call(page, "api_start");
    ASSERT_EQ(started.rfind("{", 0), 0u) << started;
    const auto api = nlohmann::json::parse(started);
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
    ASSERT_TRUE(page.send("quit_app", "{}"));
    ASSERT_TRUE(page.send("quit_app", "{}"));
    running.page.reset();  // the page goes when told to, as a window does
    auto report = running.program->wait_exit(tervix::test_support::kHangLimit);
    ASSERT_TRUE(report.has_value()) << "the program did not end";
    EXPECT_EQ(report->code, 0);
    EXPECT_GT(report->peak_rss_kib, 0u);
}

// The preview command's front and cancel_render as the page meets them in the real program.
TEST(ProgramEndToEnd, RenderPreviewArgumentsAndCancelRender) {
    const TempDir home_dir("tervix-e2e-preview");
    auto running = start_program(home_dir.path());
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string graph = R"({"graph_id":"g","nodes":[],"connections":[]})";
    auto preview = [&](const std::string& args) { return call(page, "render_preview", args); };
    const std::string refused = "ERR invalid args `";
    EXPECT_EQ(preview(R"({"graph":")" + std::string("{\\\"graph_id\\\":\\\"g\\\"}") +
                      R"(","imageId":"a"})"),
              refused +
                  "graph` for command `render_preview`: invalid type: string "
                  "\"{\\\"graph_id\\\":\\\"g\\\"}\", expected struct UiGraphWire");
    EXPECT_EQ(preview(R"({"graph":["g",[],[],[]],"imageId":"a"})"),
              refused +
                  "graph` for command `render_preview`: invalid length 4, expected fewer "
                  "elements in array");
    // A three-element array passes the reader: the body answers.
    const std::string unknown =
        "ERR no file is known for photograph a; open its folder once and try again";
    EXPECT_EQ(preview(R"({"graph":["g",[],[]],"imageId":"a"})"), unknown);
    EXPECT_EQ(preview(R"({"graph":)" + graph + "}"),
              refused +
                  "imageId` for command `render_preview`: command render_preview missing "
                  "required key imageId");
    const std::string base = R"({"graph":)" + graph + R"(,"imageId":"a",)";
    EXPECT_EQ(preview(base + R"("previewEdge":-1})"),
              refused +
                  "previewEdge` for command `render_preview`: invalid value: integer `-1`, "
                  "expected usize");
    EXPECT_EQ(preview(base + R"("previewEdge":1024.5})"),
              refused +
                  "previewEdge` for command `render_preview`: invalid type: floating point "
                  "`1024.5`, expected usize");
    EXPECT_EQ(preview(base + R"("settleQuality":256})"),
              refused +
                  "settleQuality` for command `render_preview`: invalid value: integer "
                  "`256`, expected u8");
    // Of two bad keys only the first in the declared order is named.
    EXPECT_EQ(preview(base + R"("settleQuality":256,"fullRes":"yes"})"),
              refused +
                  "fullRes` for command `render_preview`: invalid type: string \"yes\", "
                  "expected a boolean");
    EXPECT_EQ(preview(base + R"("cancelToken":"t1","maskOverlayColor":"purple"})"), unknown);
    EXPECT_EQ(call(page, "cancel_render", R"({"token":"never"})"), "null");
    EXPECT_EQ(call(page, "cancel_render", R"({"token":"t1"})"), "null");

    ASSERT_TRUE(page.send("quit_app", "{}"));
    running.page.reset();  // the page goes when told to, as a window does
    auto report = running.program->wait_exit(tervix::test_support::kHangLimit);
    ASSERT_TRUE(report.has_value()) << "the program did not end";
    EXPECT_EQ(report->code, 0);
}

}  // namespace
}  // namespace dispatch_e2e_test
