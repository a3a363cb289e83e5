// `tervix serve` as a process over a collection the real program made: smart masks that no render
// has stored yet (a subject matte and a click segmentation) are computed by the store's models
// before each member renders and written to the store, a mask whose model the store lacks or
// whose model does not load is left out (the member is served without it, not skipped), and a
// later run without any model finds the stored masks. Each shared picture, fetched
// through the printed link, is the program's own export of the same graph once the masks are
// stored (the program's export computes no masks: before the share ran it exports another
// picture).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/serve/share_client.h"
#include "base/fs.h"
#include "export_e2e_fixture.h"
#include "io/decode.h"
#include "support/nlohmann.h"
#include "support/text_match.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tervix::export_e2e::call;
using tervix::export_e2e::open_folder;
using tervix::export_e2e::PageClient;
using tervix::export_e2e::run_tool;
using tervix::export_e2e::TempDir;
using namespace std::chrono_literals;

constexpr int kServeQuality = 85;

// `tervix serve ARGS…` on the program's home, standard output and error on one pipe.
class ServeProcess {
public:
    ServeProcess(const fs::path& home, const std::vector<std::string>& args) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry = *e;
            if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_")) env.emplace_back(entry);
        }
        env.push_back("HOME=" + home.string());
        for (const auto& [name, sub] : {std::pair{"DATA", "data"}, std::pair{"CACHE", "cache"},
                                        std::pair{"CONFIG", "config"}, std::pair{"STATE", "state"}})
            env.push_back(fmt::format("XDG_{}_HOME={}", name, (home / sub).string()));
        std::vector<char*> envp;
        for (std::string& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv = {TERVIX_EXE, "serve"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argp;
        for (std::string& a : argv) argp.push_back(a.data());
        argp.push_back(nullptr);
        int out[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        EXPECT_EQ(::posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        fd_ = out[0];
    }
    ~ServeProcess() {
        stop();
        if (fd_ >= 0) ::close(fd_);
    }
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    // The lines written until one begins with `last` (included), the output ends or `limit`
    // passes.
    std::vector<std::string> lines_until(std::string_view last, std::chrono::seconds limit) {
        std::vector<std::string> lines;
        std::string pending;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return lines;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return lines;
            char buffer[4096];
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) return lines;
            pending.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                lines.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
                if (lines.back().starts_with(last)) return lines;
            }
        }
    }
    // The share parks until the process ends: it is killed.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

json node(const std::string& id, const std::string& type, json params = json::object()) {
    return {{"id", id}, {"type", type}, {"enabled", true}, {"params", std::move(params)}};
}

json link(const std::string& from, const std::string& to, const std::string& port = "in") {
    return {{"from", {from, "out"}}, {"to", {to, port}}};
}

// Two stops more where the smart mask of `params` is.
json masked_graph(const json& params) {
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"), node("sm", "tervix.smart_mask", params),
              node("exp", "tervix.exposure", {{"exposure", 2.0}}), node("bl", "tervix.blend"),
              node("out", "tervix.output")}},
            {"connections",
             {link("src", "sm"), link("src", "exp"), link("src", "bl", "base"),
              link("exp", "bl", "blend"), link("sm", "bl", "mask"), link("bl", "out")}}};
}

json click_params(const std::string& model) {
    return {{"mode", "click"},
            {"model", model},
            {"prompts", R"([{"x":0.5,"y":0.5,"positive":true}])"}};
}

struct Picture {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<float> data;
    bool operator==(const Picture&) const = default;
};

// The largest difference of two pictures' samples (infinite for pictures of other sizes).
float largest_difference(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height || a.data.size() != b.data.size())
        return std::numeric_limits<float>::infinity();
    float worst = 0.0f;
    for (std::size_t i = 0; i < a.data.size(); ++i)
        worst = std::max(worst, std::fabs(a.data[i] - b.data[i]));
    return worst;
}

Picture decoded(const std::vector<std::uint8_t>& bytes) {
    auto picture = tervix::io::decode_image_bytes(bytes);
    EXPECT_TRUE(picture);
    if (!picture) return {};
    return {picture->width, picture->height,
            std::vector<float>(picture->data.begin(), picture->data.end())};
}

Picture decoded_file(const fs::path& path) {
    return decoded(tervix::io::test::read_bytes(path));
}

// The pictures a share serves under `link` ("http://host:port/t/<token>/"), by image key.
std::map<std::string, Picture> fetch_pictures(const std::string& link,
                                              const std::vector<std::string>& ids) {
    std::map<std::string, Picture> pictures;
    const auto m =
        tervix::test_support::search_groups(link, R"(http://([0-9.]+):([0-9]+)(/t/[0-9a-f]{64}/))");
    EXPECT_TRUE(m) << link;
    if (!m) return pictures;
    const std::string host = (*m)[1];
    const auto port = static_cast<std::uint16_t>(std::stoi((*m)[2]));
    for (const std::string& id : ids) {
        const auto reply = tervix::app::serve::testing::exchange(
            host, port, fmt::format("GET {}img/{}.webp HTTP/1.1\r\n\r\n", (*m)[3], id),
            "0.0.0.0");
        EXPECT_EQ(tervix::app::serve::testing::status_of(reply.reply), 200) << id;
        const std::string body = tervix::app::serve::testing::body_of(reply.reply);
        pictures[id] = decoded(std::vector<std::uint8_t>(body.begin(), body.end()));
    }
    return pictures;
}

struct ServeRun {
    std::vector<std::string> lines;
    std::map<std::string, Picture> pictures;
};

ServeRun serve_collection(const fs::path& home, const fs::path& cache,
                          const std::vector<std::string>& ids) {
    const fs::path catalog = home / "data" / "com.zorvane.tervix" / "catalog.sqlite";
    ServeProcess serve(home, {catalog.string(), "--collection", "trip", "--port", "0",
                              "--max-edge", "0", "--cache", cache.string()});
    ServeRun run;
    run.lines = serve.lines_until("Anyone on this network", 600s);
    const std::string all = fmt::format("{}", fmt::join(run.lines, "\n"));
    EXPECT_TRUE(!run.lines.empty() && run.lines.back().starts_with("Anyone on this network"))
        << all;
    for (std::size_t i = 0; i < run.lines.size(); ++i) {
        if (run.lines[i].starts_with("Serving ") && i + 1 < run.lines.size())
            run.pictures = fetch_pictures(run.lines[i + 1], ids);
    }
    serve.stop();
    return run;
}

// The program's WebP export of each graph at the share's quality, decoded, by image key.
std::map<std::string, Picture> program_exports(const fs::path& home, const fs::path& out,
                                               const std::map<std::string, json>& graphs) {
    std::map<std::string, Picture> pictures;
    auto running = tervix::export_e2e::start_program(home);
    EXPECT_TRUE(running.page);
    if (!running.page) return pictures;
    for (const auto& [id, graph] : graphs) {
        const fs::path dest = out / (id + ".webp");
        EXPECT_EQ(call(*running.page, "export_to",
                       {{"graph", graph},
                        {"imageId", id},
                        {"dest", dest.string()},
                        {"format", "webp"},
                        {"quality", kServeQuality}}),
                  json(dest.string()).dump());
        pictures[id] = decoded_file(dest);
    }
    tervix::export_e2e::quit_program(running);
    return pictures;
}

TEST(ServeCli, SmartMasksAreComputedStoredAndServedAsTheProgramExportsThem) {
    TempDir work("serve-masks-e2e");
    const fs::path photos = work / "photos";
    fs::create_directories(photos);
    const fs::path flower =
        fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg";
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
        // 600 x 400 and darkened, so that two stops more do not clip.
        const auto made = run_tool({"convert", flower.string(), "-resize", "600x400!", "+level",
                                    "0,45%", (photos / name).string()});
        ASSERT_EQ(made.exit_code, 0) << made.output;
    }
    const fs::path home = work / "home";
    const fs::path store = home / "data" / "com.zorvane.tervix" / "vision";
    const fs::path mock_models =
        fs::path(TERVIX_TEST_DATA).parent_path() / "vision" / "make_mock_models.py";
    const auto mocked =
        run_tool({"/usr/bin/python3", mock_models.string(), "store", store.string()});
    ASSERT_EQ(mocked.exit_code, 0) << mocked.output;
    // The store lacks the smaller segmentation model, and the smaller matte model does not load.
    fs::remove_all(store / "models" / "mobile_sam");
    const fs::path broken = store / "models" / "birefnet_lite" / "model.onnx";
    const std::string garbage(static_cast<std::size_t>(fs::file_size(broken)), 'x');
    ASSERT_TRUE(tervix::base::write_file_atomic(broken, garbage));

    // a: a subject matte; b: a click segmentation; c: a click on the model the store lacks; d: a
    // subject matte of the model that does not load.
    std::map<std::string, std::string> ids;
    std::map<std::string, json> graphs;
    const fs::path before = work / "before";
    {
        auto running = tervix::export_e2e::start_program(home);
        ASSERT_TRUE(running.page);
        PageClient& page = *running.page;
        ids = open_folder(page, photos);
        ASSERT_EQ(ids.size(), 4u);
        graphs[ids["a.jpg"]] = masked_graph({{"mode", "subject"}, {"model", "birefnet_dynamic"}});
        graphs[ids["b.jpg"]] = masked_graph(click_params("sam2_1_hiera_tiny"));
        graphs[ids["c.jpg"]] = masked_graph(click_params("mobile_sam"));
        graphs[ids["d.jpg"]] = masked_graph({{"mode", "subject"}, {"model", "birefnet_lite"}});
        EXPECT_EQ(call(page, "create_collection", {{"name", "Trip"}}), "1");
        std::uint64_t revision = 0;
        for (const auto& [id, graph] : graphs) {
            EXPECT_EQ(call(page, "add_to_collection", {{"collectionId", 1}, {"imageId", id}}),
                      "null");
            const json document = {
                {"nodes", json::array()}, {"wires", json::array()}, {"render", graph}};
            EXPECT_EQ(call(page, "save_ui_graph",
                           {{"imageId", id}, {"data", document.dump()}, {"revision", ++revision}}),
                      "null");
        }
        const fs::path dest = before / "a.webp";
        EXPECT_EQ(call(page, "export_to",
                       {{"graph", graphs[ids["a.jpg"]]},
                        {"imageId", ids["a.jpg"]},
                        {"dest", dest.string()},
                        {"format", "webp"},
                        {"quality", kServeQuality}}),
                  json(dest.string()).dump());
        tervix::export_e2e::quit_program(running);
    }
    // Where each mask is stored for later renders.
    std::map<std::string, fs::path> masks;
    for (const auto& [name, id] : ids) {
        const fs::path file = work / (name + ".graph.json");
        ASSERT_TRUE(tervix::base::write_file_atomic(file, graphs[id].dump()));
        const auto key = run_tool({TERVIX_DEV, "smart", "key", file.string(),
                                   (photos / name).string(), "sm", "--id", id, "--vision",
                                   store.string()});
        ASSERT_EQ(key.exit_code, 0) << key.output;
        masks[name] = json::parse(key.output)["smartmasks"].get<std::string>();
        ASSERT_FALSE(fs::exists(masks[name])) << name;
    }
    const std::vector<std::string> order = {ids["a.jpg"], ids["b.jpg"], ids["c.jpg"],
                                            ids["d.jpg"]};

    const ServeRun first = serve_collection(home, work / "cache", order);
    const std::string all = fmt::format("{}", fmt::join(first.lines, "\n"));
    ASSERT_GE(first.lines.size(), 5u) << all;
    EXPECT_EQ(first.lines[0], "Rendering \"trip\"...");
    EXPECT_EQ(first.lines[1], "  [1/4] a.jpg");
    EXPECT_EQ(first.lines[2], "  [2/4] b.jpg");
    EXPECT_EQ(first.lines[3], "  [3/4] c.jpg");
    EXPECT_EQ(first.lines[4], "  [4/4] d.jpg");
    EXPECT_EQ(all.find("skipped"), std::string::npos) << all;
    EXPECT_EQ(all.find("no saved edits"), std::string::npos) << all;
    EXPECT_NE(all.find("Serving \"Trip\" (4 photos)"), std::string::npos) << all;
    ASSERT_EQ(first.pictures.size(), 4u) << all;
    EXPECT_TRUE(fs::exists(masks["a.jpg"])) << "the subject matte is stored";
    EXPECT_TRUE(fs::exists(masks["b.jpg"])) << "the segmentation is stored";
    EXPECT_FALSE(fs::exists(masks["c.jpg"])) << "no model, no mask";
    EXPECT_FALSE(fs::exists(masks["d.jpg"])) << "a model that fails makes no mask";

    // The program's export reads the stored masks: its pictures are the shared ones.
    const auto exported = program_exports(home, work / "program", graphs);
    for (const std::string& id : order) {
        const Picture& shared = first.pictures.at(id);
        ASSERT_EQ(shared.width, 600u) << id;
        ASSERT_EQ(shared.height, 400u) << id;
        EXPECT_TRUE(shared == exported.at(id))
            << id << " is served as the program exports it, not within "
            << largest_difference(shared, exported.at(id));
    }
    const Picture unmasked = decoded_file(before / "a.webp");
    ASSERT_EQ(unmasked.width, 600u);
    EXPECT_FALSE(unmasked == first.pictures.at(ids["a.jpg"])) << "the subject matte shapes a";

    // Without any model the next run finds the stored masks and writes none.
    const auto written = fs::last_write_time(masks["a.jpg"]);
    fs::remove_all(store / "models");
    const ServeRun second = serve_collection(home, work / "cache", order);
    ASSERT_EQ(second.pictures.size(), 4u) << fmt::format("{}", fmt::join(second.lines, "\n"));
    for (const std::string& id : order)
        EXPECT_TRUE(second.pictures.at(id) == first.pictures.at(id))
            << id << ": " << largest_difference(second.pictures.at(id), first.pictures.at(id));
    EXPECT_EQ(fs::last_write_time(masks["a.jpg"]), written);
}

}  // namespace
