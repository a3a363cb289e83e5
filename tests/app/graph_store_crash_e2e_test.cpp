// Saved edits survive the program being killed (SIGKILL) at random moments while it saves a large
// graph over and over: after every kill the document and its last-good copy are whole, valid
// graphs, and the next run loads the edits without asking for recovery.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "app/graphstore/graph_store.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tervix-ipc/client.h"

namespace graph_store_crash_e2e_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tervix::test_support::TempDir;
using namespace std::chrono_literals;

// Saves per run: TERVIX_GRAPH_CRASH_SAVES (1,000 for the full check), 150 by default so that the
// suite stays within its time on a loaded machine.
int save_count() {
    const char* given = std::getenv("TERVIX_GRAPH_CRASH_SAVES");
    const int count = given ? std::atoi(given) : 0;
    return count > 0 ? count : 150;
}
// Large enough that writing a document takes many system calls, so that kills land inside writes.
constexpr std::size_t kGraphBytes = 512u << 10;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A graph document of about 512 KB: many nodes with long parameter texts.
std::string large_graph(int mark) {
    json nodes = json::array();
    const std::string filler(1000, 'x');
    for (std::size_t i = 0; i <= kGraphBytes / filler.size(); ++i)
        nodes.push_back({{"id", "n" + std::to_string(i)},
                         {"type", "tervix.exposure"},
                         {"params", {{"note", filler}, {"mark", mark}}}});
    return json{{"nodes", nodes}, {"wires", json::array()}}.dump();
}

TEST(GraphStoreCrash, KilledSavesLeaveWholeDocumentsAndNoBlockedLoad) {
    const TempDir dir("graph-store-crash");
    const fs::path home = dir / "home";
    const fs::path graphs = home / "data" / "com.zorvane.tervix" / "graphs";
    const std::string id = "img_0000000000c1";
    const fs::path doc = graphs / (id + ".json");
    const std::string graphs_text[2] = {large_graph(0), large_graph(1)};
    ASSERT_GE(graphs_text[0].size(), kGraphBytes);
    // The save arguments up to the revision, each graph text escaped once rather than per save.
    std::string args_head[2];
    for (int i = 0; i < 2; ++i)
        args_head[i] = R"({"data":)" + json(graphs_text[i]).dump() +
                       R"(,"edited":false,"imageId":)" + json(id).dump() + R"(,"revision":)";
    std::mt19937 random(20261217);
    const int saves = save_count();
    std::uint64_t revision = 1;
    int sent = 0;
    int kills = 0;
    while (sent < saves) {
        auto running = tervix::test_support::start_program(TERVIX_EXE, home);
        ASSERT_TRUE(running.page);
        if (fs::exists(doc)) {
            const std::string status = tervix::test_support::call(*running.page, "load_ui_graph",
                                                                  json{{"imageId", id}}.dump(),
                                                                  tervix::test_support::kHangLimit);
            EXPECT_TRUE(status.starts_with(R"({"status":"ready")")) << status.substr(0, 200);
        }
        // The kill comes during a random save of the round, at a random moment of it.
        const int round_saves = std::uniform_int_distribution<int>(1, 60)(random);
        const auto delay =
            std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(random));
        std::atomic<int> answered = 0;
        std::atomic<bool> killed = false;
        std::thread killer([&] {
            while (answered < round_saves - 1) std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(delay);
            running.program->kill();
            killed = true;
        });
        while (!killed && sent < saves) {
            const std::string args = args_head[sent % 2] + std::to_string(revision++) + "}";
            ++sent;
            auto answer =
                running.page->call("save_ui_graph", args, tervix::test_support::kHangLimit);
            if (!answer) break;
            EXPECT_TRUE(answer->ok) << answer->error;
            ++answered;
        }
        answered = round_saves;  // a round that ran out of saves still ends with its kill
        killer.join();
        ++kills;
        ASSERT_TRUE(fs::exists(doc));
        EXPECT_TRUE(tervix::graphstore::graph_has_versions(read_all(doc)))
            << "after kill " << kills;
        const fs::path good = fs::path(doc.string() + ".good");
        if (fs::exists(good)) {
            EXPECT_TRUE(tervix::graphstore::graph_has_versions(read_all(good)))
                << "after kill " << kills;
        }
        for (const auto& entry : fs::directory_iterator(graphs))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".broken"));
    }
    EXPECT_GT(kills, 1);
    auto last = tervix::test_support::start_program(TERVIX_EXE, home);
    ASSERT_TRUE(last.page);
    const std::string status =
        tervix::test_support::call(*last.page, "load_ui_graph", json{{"imageId", id}}.dump(),
                                   tervix::test_support::kHangLimit);
    EXPECT_TRUE(status.starts_with(R"({"status":"ready")")) << status.substr(0, 200);
    last.program->kill();
}

}  // namespace
}  // namespace graph_store_crash_e2e_test
