// The share's smart-mask end-to-end helpers (see serve_masks_fixture.h).
#include "app/serve/serve_masks_fixture.h"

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
#include <filesystem>
#include <limits>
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
#include "support/text_match.h"

// Starts `tervix serve` as a child process, takes the link from its output, fetches the shared
// pictures and decodes them into float samples. The same graphs can be exported by the program
// itself and decoded by the same function, which makes the two sets comparable sample by sample.
// serve_collection owns the child for one call: it waits for the end of the announcement, fetches
// while the share is up, then kills the process.
extern char** environ;

namespace tervix::test_support::serve_masks {

namespace fs = std::filesystem;
using tervix::export_e2e::call;
using tervix::export_e2e::open_folder;
using tervix::export_e2e::PageClient;
using tervix::export_e2e::run_tool;
using tervix::export_e2e::TempDir;
using namespace std::chrono_literals;

namespace {

// `tervix serve ARGS…` on the program's home, standard output and error on one pipe.
class ServeProcess {
public:
    ServeProcess(const fs::path& home, const std::vector<std::string>& args) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry = *e;
            // Inherited values are dropped, not just added to: with two entries of one name it is
            // not defined which the child reads, and it could reach the user's real folders.
            if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_")) env.emplace_back(entry);
        }
        env.push_back("HOME=" + home.string());
        // For a home of /tmp/h this gives XDG_DATA_HOME=/tmp/h/data, the folder under which
        // serve_collection names the catalog.
        for (const auto& [name, sub] : {std::pair{"DATA", "data"}, std::pair{"CACHE", "cache"},
                                        std::pair{"CONFIG", "config"}, std::pair{"STATE", "state"}})
            env.push_back(fmt::format("XDG_{}_HOME={}", name, (home / sub).string()));
        std::vector<char*> envp;
        // The pointers refer to the strings' own buffers, so `env` must not change from here until
        // the spawn. The same holds for `argv` below.
        for (std::string& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv = {TERVIX_EXE, "serve"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argp;
        for (std::string& a : argv) argp.push_back(a.data());
        argp.push_back(nullptr);
        int out[2];
        // Close-on-exec keeps the pipe's own descriptors out of the child. The copies made by dup2
        // do not carry the flag and stay open as its output and error.
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        // File actions run in the order they were added, so the pipe is already copied to 1 and 2
        // when everything from 3 up is closed.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        EXPECT_EQ(::posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // With the parent's write end closed, the read end reports end of output once the child's
        // side is gone, instead of waiting for the full limit.
        fd_ = out[0];
    }
    ~ServeProcess() {
        stop();
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would hold the same process and descriptor, and both destructors would kill and close
    // them.
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    // The lines written until one begins with `last` (included), the output ends or `limit`
    // passes.
    std::vector<std::string> lines_until(std::string_view last, std::chrono::seconds limit) {
        std::vector<std::string> lines;
        // Keeps a line that is split between reads: "Serv" stays here until "ing...\n" arrives.
        // Text without a final newline is not returned.
        std::string pending;
        // One deadline covers the whole wait, so steady output does not extend it.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return lines;
            pollfd p{fd_, POLLIN, 0};
            // A timeout gives 0 and an error -1. Both return the lines so far, so the caller has
            // to check how the last one begins.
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
        // serve_collection calls stop and the destructor calls it again, so a second call must do
        // nothing. The guard also matters because kill with 0 or -1 addresses a group of
        // processes, not one.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

// `params` defaults to an empty object, since a default json value would be null.
json node(const std::string& id, const std::string& type, json params = json::object()) {
    return {{"id", id}, {"type", type}, {"enabled", true}, {"params", std::move(params)}};
}

// Links leave from the port "out"; only the receiving port varies, as for the three inputs of the
// blend node.
json link(const std::string& from, const std::string& to, const std::string& port = "in") {
    return {{"from", {from, "out"}}, {"to", {to, port}}};
}

Picture decoded(const std::vector<std::uint8_t>& bytes) {
    auto picture = tervix::io::decode_image_bytes(bytes);
    EXPECT_TRUE(picture);
    // The failure is already recorded, and an empty 0 x 0 picture lets the caller go on to the
    // other images.
    if (!picture) return {};
    return {picture->width, picture->height,
            std::vector<float>(picture->data.begin(), picture->data.end())};
}

// The pictures a share serves under `link` ("http://host:port/t/<token>/"), by image key.
std::map<std::string, Picture> fetch_pictures(const std::string& link,
                                              const std::vector<std::string>& ids) {
    std::map<std::string, Picture> pictures;
    // A search, not a full match, because the caller passes the printed line, where the link is
    // indented.
    const auto m =
        tervix::test_support::search_groups(link, R"(http://([0-9.]+):([0-9]+)(/t/[0-9a-f]{64}/))");
    EXPECT_TRUE(m) << link;
    if (!m) return pictures;
    const std::string host = (*m)[1];
    const auto port = static_cast<std::uint16_t>(std::stoi((*m)[2]));
    for (const std::string& id : ids) {
        const auto reply = tervix::app::serve::testing::exchange(
            host, port, fmt::format("GET {}img/{}.webp HTTP/1.1\r\n\r\n", (*m)[3], id), "0.0.0.0");
        // A wrong status does not end the loop. The body is still decoded and stored, so each id
        // has an entry and lookups with at() do not throw.
        EXPECT_EQ(tervix::app::serve::testing::status_of(reply.reply), 200) << id;
        const std::string body = tervix::app::serve::testing::body_of(reply.reply);
        pictures[id] = decoded(std::vector<std::uint8_t>(body.begin(), body.end()));
    }
    return pictures;
}

}  // namespace

// Two stops more where the smart mask of `params` is.
json masked_graph(const json& params) {
    // The source goes to the blend twice, plain as "base" and through the exposure node as
    // "blend", with the smart mask choosing between them. Two stops are a factor of 4 in linear
    // light, 0.1 to 0.4, so a mask that is left out shows clearly in the picture.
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
    // `prompts` is a string that holds JSON, not a nested array. The position is a fraction of the
    // picture, so 0.5, 0.5 is the centre at any size.
    return {
        {"mode", "click"}, {"model", model}, {"prompts", R"([{"x":0.5,"y":0.5,"positive":true}])"}};
}

// The largest difference of two pictures' samples (infinite for pictures of other sizes).
float largest_difference(const Picture& a, const Picture& b) {
    // Has to come first, since the loop indexes `b` by the size of `a`.
    if (a.width != b.width || a.height != b.height || a.data.size() != b.data.size())
        return std::numeric_limits<float>::infinity();
    float worst = 0.0f;
    // For samples 0.20, 0.50 against 0.25, 0.48 the result is 0.05.
    for (std::size_t i = 0; i < a.data.size(); ++i)
        worst = std::max(worst, std::fabs(a.data[i] - b.data[i]));
    return worst;
}

Picture decoded_file(const fs::path& path) {
    return decoded(tervix::io::test::read_bytes(path));
}

ServeRun serve_collection(const fs::path& home, const fs::path& cache,
                          const std::vector<std::string>& ids) {
    const fs::path catalog = home / "data" / "com.zorvane.tervix" / "catalog.sqlite";
    // Port 0 lets the system choose a free port, so the address is taken from the output.
    ServeProcess serve(home, {catalog.string(), "--collection", "trip", "--port", "0", "--max-edge",
                              "0", "--cache", cache.string()});
    ServeRun run;
    // This line closes the announcement, so the link has been printed by the time it is seen. The
    // limit is long because the members render first.
    run.lines = serve.lines_until("Anyone on this network", 600s);
    const std::string all = fmt::format("{}", fmt::join(run.lines, "\n"));
    EXPECT_TRUE(!run.lines.empty() && run.lines.back().starts_with("Anyone on this network"))
        << all;
    for (std::size_t i = 0; i < run.lines.size(); ++i) {
        // The link stands on the line after "Serving ...". The bound covers output that stops
        // between the two.
        if (run.lines[i].starts_with("Serving ") && i + 1 < run.lines.size())
            run.pictures = fetch_pictures(run.lines[i + 1], ids);
    }
    // Only after the fetches, because the share ends with its process.
    serve.stop();
    return run;
}

// The program's WebP export of each graph at the share's quality, decoded, by image key.
std::map<std::string, Picture> program_exports(const fs::path& home, const fs::path& out,
                                               const std::map<std::string, json>& graphs) {
    std::map<std::string, Picture> pictures;
    auto running = tervix::export_e2e::start_program(home);
    // A gtest ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // here and the return follows by hand.
    EXPECT_TRUE(running.page);
    if (!running.page) return pictures;
    for (const auto& [id, graph] : graphs) {
        const fs::path dest = out / (id + ".webp");
        // The reply is JSON text, so the expected path is dumped too, which adds the quotes and
        // escapes. The file is decoded right after, so the export has to be finished when the
        // reply arrives.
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

}  // namespace tervix::test_support::serve_masks
