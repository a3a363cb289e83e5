// The share as a separate process (tervix-dev share serve): its pages in a headless browser with
// hostile names, the picture reloaded after a change, and, under strace, no file opened outside
// the listed renders whatever the requests ask for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/serve/share_client.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "support/text_match.h"

// Passed to posix_spawnp so that the child gets this process's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

namespace tervix::app::serve {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// A child process with its standard input and output on pipes.
class Child {
public:
    // Starts argv[0], looked up on PATH, with pipe ends as its standard input and output. Standard
    // error is inherited, so the child's messages appear in the test's own output.
    explicit Child(const std::vector<std::string>& argv) {
        int in[2], out[2];
        // Close-on-exec matters for the parent's ends. A child that inherited the write end of its
        // own input would never see that input close, and finish() would wait forever. The dup2
        // copies on 0 and 1 do not carry the flag and survive the exec.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // The argument array must end in a null pointer. The other pointers borrow from argv,
        // which outlives the spawn call.
        args.push_back(nullptr);
        EXPECT_EQ(::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = ::fdopen(out[0], "r");
    }
    // Also covers a test that stops early at a failed ASSERT. The input is closed before the wait,
    // because the child takes that as its sign to stop; after finish() both steps are skipped.
    ~Child() {
        if (to_ >= 0) ::close(to_);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (from_) std::fclose(from_);
    }
    // Blocks until the child has written a line and returns it without its newline. End of output
    // gives an empty string, the same as a blank line would. Text beyond 4095 characters is left
    // for the next call.
    std::string line() {
        char buffer[4096];
        if (!std::fgets(buffer, sizeof buffer, from_)) return {};
        std::string text = buffer;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // The newline ends the command. The bytes go straight to the pipe with no stdio buffer
    // between, so nothing needs flushing before line() waits for the reply.
    void send(const std::string& text) {
        const std::string bytes = text + "\n";
        EXPECT_EQ(::write(to_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Closes its input (the share stops) and waits for it.
    void finish() {
        ::close(to_);
        to_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Marks the child as already waited for, so the destructor does not wait on its number
        // again.
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    std::FILE* from_ = nullptr;
};

// Three items with rendered files, the third a link to a canary outside the folder; a stranger's
// file beside them and the canary one folder up.
struct ShareFolder {
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order they are declared.
    TempDir root{"tervix-share-tool"};
    fs::path cache = root / "cache";
    fs::path items = root / "items.json";
    fs::path canary = root / "canary-secret";
    ShareFolder() {
        fs::create_directories(cache);
        const std::string webp =
            test_support::fixture_text(fs::path(TERVIX_TESTDATA_DIR) / "io/webp_exif_o6.webp");
        test_support::write_fixture(cache / "k1.webp", webp);
        test_support::write_fixture(cache / "k2.webp", webp);
        test_support::write_fixture(cache / "stranger.webp", "STRANGER");
        test_support::write_fixture(canary, "CANARY");
        // Sits one folder above the cache and ends in .webp, so a request for "../share-token"
        // plus that ending would hit a real file if the name were used as a path.
        test_support::write_fixture(root / "share-token.webp", "CANARY");
        // k3 is listed, so its name passes the item check; what has to stop it is how the file is
        // opened.
        fs::create_symlink(canary, cache / "k3.webp");
        test_support::write_fixture(
            items, R"([{"id":"k1","name":"a \"quoted\" <b>.jpg"},{"id":"k2","name":"b'.jpg"},)"
                   R"({"id":"k3","name":"c"}])");
    }
    // Arguments for a direct spawn, with no shell between, so a name full of quotes and tags needs
    // no escaping. The strace test puts its own arguments in front of these.
    std::vector<std::string> command(std::string_view name) const {
        return {TERVIX_DEV, "share", "serve", cache.string(), std::string(name), items.string()};
    }
};

struct Link {
    std::string host;
    std::uint16_t port = 0;
    std::string path;  // "/t/<token>/"
};

// A URL that does not match in full gives a Link with an empty path, which is what the callers
// check. The token must be 64 lower-case hexadecimal digits, so the short link of an open share
// does not match either.
Link parse(const std::string& url) {
    Link link;
    if (const auto m =
            test_support::full_match_groups(url, R"(http://([0-9.]+):([0-9]+)(/t/[0-9a-f]{64}/))")) {
        link = {(*m)[1], static_cast<std::uint16_t>(std::stoi((*m)[2])), (*m)[3]};
    }
    return link;
}

bool have(const char* program) {
    return test_support::run_shell(std::string("command -v ") + program + " >/dev/null").code == 0;
}

// Returns the document as it stands after its scripts have run, not the HTML that was sent. The
// virtual time budget of 4000 ms lets timers and fetches take effect before the dump, and the
// timeout ends a browser that hangs.
std::string dump_dom(const std::string& url) {
    return test_support::run_shell(
               "timeout 60 chromium --headless --no-sandbox --disable-gpu "
               "--virtual-time-budget=4000 --dump-dom '" +
               url + "' 2>/dev/null")
        .output;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(SharePages, AHeadlessBrowserShowsHostileNamesAsTextAndReloadsChangedPictures) {
    if (!have("chromium")) GTEST_SKIP() << "chromium is not installed";
    ShareFolder f;
    const std::string name = "</title><script>alert(1)</script>";
    Child share(f.command(name));
    // The first line the tool prints is the share's link. Reading it also waits until there is a
    // link to visit.
    const std::string url = share.line();
    ASSERT_FALSE(parse(url).path.empty()) << url;

    const std::string gallery = dump_dom(url);
    ASSERT_NE(gallery.find("<figcaption>"), std::string::npos) << gallery;
    // The share's name holds a script element of its own, so a page that inserted it unescaped
    // would count 2.
    EXPECT_EQ(count(gallery, "<script"), 1u);  // the page's own only
    EXPECT_NE(
        gallery.find("<title>&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt; - Tervix</title>"),
        std::string::npos);
    // The quotes stand bare because a browser writes out text nodes escaping the angle brackets
    // but not quotation marks.
    EXPECT_NE(gallery.find("<figcaption>a \"quoted\" &lt;b&gt;.jpg</figcaption>"),
              std::string::npos);
    EXPECT_NE(gallery.find("<figcaption>b'.jpg</figcaption>"), std::string::npos);
    EXPECT_NE(gallery.find("img/k1.webp\""), std::string::npos);  // version 0: no "?v="

    const std::string view = dump_dom(url + "view/k2");
    EXPECT_EQ(count(view, "<script"), 1u);
    // Unlike the gallery, the view page writes the version even when it is 0.
    EXPECT_NE(view.find("img/k2.webp?v=0\""), std::string::npos) << view;
    EXPECT_NE(view.find("\u2190 &lt;/title&gt;&lt;script&gt;alert(1)"), std::string::npos) << view;
    share.send("touch k2");
    // The reply is read before the page is loaded again, so the version has already gone from 0 to
    // 1 by then.
    EXPECT_EQ(share.line(), "true");
    EXPECT_NE(dump_dom(url + "view/k2").find("img/k2.webp?v=1\""), std::string::npos);
    EXPECT_NE(dump_dom(url).find("img/k2.webp?v=1\""), std::string::npos);
    const std::string waiting = dump_dom(url + "live");
    EXPECT_NE(waiting.find("Waiting for a photo to go live in Tervix..."), std::string::npos);
    // The idle text and the picture take turns being hidden: before a photo is live the text shows
    // and the picture does not.
    EXPECT_EQ(waiting.find("<div id=\"idle\" hidden"), std::string::npos) << waiting;
    EXPECT_NE(waiting.find("<img id=\"p\" alt=\"\" hidden"), std::string::npos) << waiting;
    share.send("live k1");
    EXPECT_EQ(share.line(), "true");
    const std::string live = dump_dom(url + "live");
    // Going live raises the version as a touch does, so k1, untouched until now, appears as v=1.
    EXPECT_NE(live.find("img/k1.webp?v=1\""), std::string::npos) << live;
    EXPECT_NE(live.find("<div id=\"idle\" hidden"), std::string::npos) << live;
    share.finish();
}

TEST(ShareServer, NothingOutsideTheListedRendersIsOpened) {
    if (!have("strace")) GTEST_SKIP() << "strace is not installed";
    ShareFolder f;
    const fs::path log = f.root / "openat.log";
    // -f follows threads and child processes, so opens made by a connection's thread are logged
    // too. -o sends the trace to a file, leaving standard output to the link that line() reads.
    std::vector<std::string> argv = {
        "strace", "-f", "-qq", "-e", "trace=openat,open,openat2", "-o", log.string()};
    for (std::string& a : f.command("Trip")) argv.push_back(std::move(a));
    Child share(argv);
    const Link link = parse(share.line());
    ASSERT_FALSE(link.path.empty());
    const std::string t = link.path;
    // Paths out of the folder in several spellings, an unlisted file, the listed link, and
    // requests with a wrong or missing token.
    const std::string attacks[] = {
        t + "img/..%2F..%2Fcanary-secret.webp",
        t + "img/..%2Fshare-token.webp",
        t + "img/%2e%2e%2fcanary-secret.webp",
        t + "img/..\\canary-secret.webp",
        t + "img/%5c..%5ccanary-secret.webp",
        t + "img/k1%00.webp",
        t + "img/k1.webp/..",
        t + "img/stranger.webp",
        t + "img/k3.webp",
        t + "thumb/k3.jpg",
        "/t/" + std::string(64, '0') + "/img/k1.webp",
        "/img/k1.webp",
        "/../canary-secret",
    };
    for (const std::string& target : attacks) {
        const auto reply =
            testing::exchange(link.host, link.port, "GET " + target + " HTTP/1.1\r\n\r\n");
        // Each gets the same 404, so the answer does not tell a file that exists but is not listed
        // from one that does not exist.
        EXPECT_EQ(testing::status_of(reply.reply), 404) << target;
        EXPECT_EQ(reply.reply.find("CANARY"), std::string::npos) << target;
        // A refusal must not repeat the link's path, since that holds the token.
        EXPECT_EQ(reply.reply.find(t), std::string::npos) << target;
    }
    // The control for the checks below: without a request that does open a file, an empty trace
    // would pass them as well.
    const auto good =
        testing::exchange(link.host, link.port, "GET " + t + "img/k1.webp HTTP/1.1\r\n\r\n");
    EXPECT_EQ(testing::status_of(good.reply), 200);
    // The child here is strace itself. Waiting for it to exit means the log is complete before it
    // is read.
    share.finish();
    const std::string trace = test_support::fixture_text(log);
    EXPECT_NE(trace.find("\"k1.webp\""), std::string::npos) << "the trace sees the good request";
    // strace logs an open with its path even when it fails, so these names must not have been
    // tried at all.
    EXPECT_EQ(trace.find("canary-secret"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("share-token"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("stranger"), std::string::npos) << trace;
    // The listed link is opened without following it, and refused.
    EXPECT_NE(trace.find("\"k3.webp\", O_RDONLY|O_NONBLOCK|O_NOFOLLOW|O_CLOEXEC) = -1 ELOOP"),
              std::string::npos)
        << trace;
}

}  // namespace
}  // namespace tervix::app::serve

namespace tervix::app::serve {
namespace {

// name=value lines of the peer script.
std::map<std::string, std::string> peer_lines(const std::string& output) {
    // Splits at the first '=', so a value may contain more of them. Lines without one are ignored,
    // and a repeated name keeps its last value.
    std::map<std::string, std::string> values;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find('=');
        if (at != std::string::npos) values[line.substr(0, at)] = line.substr(at + 1);
    }
    return values;
}

TEST(ShareServer, APeerOnTheNetworkSeesOnlyTheShare) {
    if (!have("unshare") || !have("nsenter") || !have("curl") || !have("ip")) {
        GTEST_SKIP() << "unshare, nsenter, curl or ip is missing";
    }
    ShareFolder f;
    const fs::path script = fs::path(TERVIX_SOURCE_DIR) / "tests/app/serve/share_peer.sh";
    // Standard error is merged into the output so that the script's own complaints appear in the
    // failure messages below.
    const auto run =
        test_support::run_shell("timeout 60 sh '" + script.string() + "' '" + TERVIX_DEV + "' '" +
                                f.cache.string() + "' '" + f.items.string() + "' 2>&1");
    // Not const, because the checks use operator[]: a line the script did not print reads as an
    // empty string and fails its comparison.
    auto v = peer_lines(run.output);
    if (v.contains("skip")) GTEST_SKIP() << v["skip"];
    ASSERT_TRUE(v["url"].starts_with("http://10.77.0.1:")) << run.output;
    // Skips the three characters of "/t/" and takes the 64 of the token.
    const std::string token = v["url"].substr(v["url"].find("/t/") + 3, 64);
    EXPECT_NE(v["manifest"].find(R"("name":"Trip")"), std::string::npos) << run.output;
    for (const char* m : {"method_POST", "method_PUT", "method_DELETE", "method_OPTIONS"}) {
        EXPECT_EQ(v[m], "405") << m;
    }
    EXPECT_EQ(v["allow"], "Allow: GET, HEAD");
    EXPECT_EQ(v["root"], "not found 404");
    EXPECT_EQ(v["wrong"], "not found 404");
    // curl reports 000 when it got no HTTP answer at all.
    EXPECT_EQ(v["loopback"], "000") << "bound to the link's address alone";
    EXPECT_EQ(v["ninth"], "HTTP/1.1 503 Service Unavailable | busy, try again");
    EXPECT_EQ(v["other"], "200");
    // The token may appear in the link and in no other value the peer collected, refusals and
    // manifest included.
    for (const auto& [key, value] : v) {
        if (key == "url") continue;
        EXPECT_EQ(value.find(token), std::string::npos) << key;
    }
}

}  // namespace
}  // namespace tervix::app::serve
