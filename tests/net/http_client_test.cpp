// The HTTP client against a real https server on 127.0.0.1 (tests/fixtures/fake_release_server.py)
// whose certificate authority is trusted only through TERVIX_TEST_CA_FILE: verification, the
// https-only redirects, the byte cap, the low-speed and overall limits, the proxy rule and the
// peer check.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>

#include "net/http_client.h"
#include "support/counting_listener.h"
#include "support/release_site.h"
#include "support/temp_dir.h"

namespace tervix::net {
namespace {

using test_support::CountingListener;
using test_support::ReleaseSite;

class HttpClient : public ::testing::Test {
protected:
    // The site member is already constructed when this body runs, so its folder exists to take the
    // file that most tests fetch.
    HttpClient() { test_support::write_fixture(site_.folder() / "list.json", "{\"schema\":1}"); }
    // Sets nothing but the URL, so a test sees the request's default limits, schemes and proxy
    // rule unless it changes them itself.
    HttpRequest get(std::string_view path) const {
        HttpRequest request;
        request.url = site_.url(path);
        return request;
    }
    ReleaseSite site_;
};

// Sets an environment variable for the life of the object (the former value comes back).
class ScopedEnv {
public:
    // The name is kept as a pointer, so it must outlive the object; string literals do. The former
    // value is copied before setenv runs, since the pointer from getenv may not survive the
    // change.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was absent is removed again rather than left empty, because programs can
    // treat the two differently. Running in the destructor also covers a test that leaves early
    // through a failed ASSERT.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(HttpClient, FetchesOverVerifiedTls) {
    auto answer = http_fetch(get("list.json"));
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "{\"schema\":1}");
    // An HTTP error status is still an answer: the fetch succeeds and the caller has to look at
    // the status itself.
    auto missing = http_fetch(get("absent.json"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(HttpClient, UnknownAuthorityIsRefused) {
    ::unsetenv(kTestCaFileVariable);
    // The variable is put back before any assertion, because a failing ASSERT returns at once and
    // would leave it unset for the tests that follow.
    auto answer = http_fetch(get("list.json"));
    ::setenv(kTestCaFileVariable, site_.ca_file().c_str(), 1);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().text.find("certificate"), std::string::npos) << answer.error().text;
}

TEST_F(HttpClient, SchemesAndRedirects) {
    struct Case {
        const char* what;
        std::string url;
        Schemes schemes;
        bool fetched;
    };
    const std::string http_twin = "http://127.0.0.1:" + site_.url("").substr(18);
    const Case cases[] = {
        {"plain http where https is required", http_twin + "list.json", Schemes::Https, false},
        {"redirect to http refused", site_.url("redirect?to=http://127.0.0.1:1/list.json"),
         Schemes::HttpOrHttps, false},
        {"redirect to https followed", site_.url("redirect?to=" + site_.url("list.json")),
         Schemes::Https, true},
        {"file scheme refused", "file:///etc/hostname", Schemes::HttpOrHttps, false},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        request.url = c.url;
        request.schemes = c.schemes;
        auto answer = http_fetch(request);
        if (c.fetched) {
            ASSERT_TRUE(answer) << c.what << ": " << answer.error().text;
            EXPECT_EQ(answer->body, "{\"schema\":1}") << c.what;
        } else {
            // A refusal may show up as an error or as an answer with another status; what must not
            // happen is a 200.
            EXPECT_FALSE(answer && answer->status == 200) << c.what;
        }
    }
}

TEST_F(HttpClient, BodyCapStopsTheTransfer) {
    const std::string cap = std::to_string(kListBodyCap);
    // One byte past the cap is the smallest body that must fail, and a body of exactly the cap
    // must still arrive whole. The requests set no cap, so this is also the default one.
    const std::string over = std::to_string(kListBodyCap + 1);
    struct Case {
        std::string path;
        bool fits;
    };
    const Case cases[] = {{"bytes/" + cap, true},
                          {"bytes/" + over, false},
                          {"bytes/" + over + "?nolength", false}};
    for (const Case& c : cases) {
        auto answer = http_fetch(get(c.path));
        if (c.fits) {
            ASSERT_TRUE(answer) << c.path << ": " << answer.error().text;
            EXPECT_EQ(answer->body.size(), kListBodyCap);
        } else {
            ASSERT_FALSE(answer) << c.path;
            EXPECT_TRUE(answer.error().too_large) << c.path << ": " << answer.error().text;
            // Even a refused transfer never reports more bytes than the cap.
            EXPECT_LE(answer.error().received, kListBodyCap);
        }
    }
}

TEST_F(HttpClient, StalledBodyTimesOutWithinItsWindow) {
    for (const bool by_speed : {true, false}) {
        HttpRequest request = get("stall");
        // Only one limit is shortened per pass, so the error can be traced to it.
        if (by_speed) {
            request.low_speed_window = std::chrono::seconds(2);
        } else {
            request.overall_limit = std::chrono::seconds(1);
        }
        auto answer = http_fetch(request);
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().timed_out) << answer.error().text;
        // The window asked for ended it, not the default low-speed window (30 s). The overall
        // limit can end a busy machine's transfer while it still connects to the local server,
        // which the library words as a connection timeout.
        const std::string& text = answer.error().text;
        if (by_speed) {
            EXPECT_TRUE(text.starts_with("Operation too slow. Less than 1024 bytes/sec transferred "
                                         "the last 2 seconds"))
                << text;
        } else {
            EXPECT_TRUE(text.starts_with("Operation timed out after ") ||
                        text.starts_with("Connection timed out after "))
                << text;
        }
    }
}

TEST_F(HttpClient, ProxyFromTheEnvironmentOnlyWhereAllowed) {
    // Stands in for the proxy and only counts connections, which shows where the client went
    // without needing a working proxy.
    CountingListener proxy;
    const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
    ScopedEnv https_lower("https_proxy", address);
    ScopedEnv https_upper("HTTPS_PROXY", address);
    ScopedEnv all("ALL_PROXY", address);
    ScopedEnv none("no_proxy", "");
    HttpRequest direct = get("list.json");
    direct.use_proxy = false;
    // The direct fetch comes first, while the listener's count is still zero.
    auto answer = http_fetch(direct);
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(proxy.connections(), 0);

    // The default request does follow the environment. It fails because the listener does not act
    // as a proxy, but the connection it received is the proof wanted here.
    auto proxied = http_fetch(get("list.json"));
    EXPECT_FALSE(proxied);
    EXPECT_GE(proxy.connections(), 1);
}

TEST_F(HttpClient, PeerCheckRefusesBeforeConnecting) {
    const int before = site_.hits();
    HttpRequest request = get("list.json");
    request.peer_check = [](const sockaddr* address, socklen_t) {
        return address->sa_family != AF_INET;
    };
    auto answer = http_fetch(request);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().refused_peer);
    // Reading the counter is itself a hit, so two readings differ by one when nothing came between
    // them; a fetch that got through would make the difference two.
    EXPECT_EQ(site_.hits(), before + 1);  // only the count itself
}

}  // namespace
}  // namespace tervix::net
