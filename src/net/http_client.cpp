/*
 * Runs HTTP requests through libcurl, which is opened at run time on first use. http_stream turns
 * an HttpRequest into options on a fresh easy handle, performs the transfer and hands the body to
 * the caller's sink; http_fetch wraps it with a sink that gathers the body in a string. During the
 * transfer libcurl calls back into on_body and on_open_socket, which record in a Transfer on
 * http_stream's stack why they ended it. http_stream reads that record afterwards to word the
 * failure. The handle and its lists last for one request, the opened library for the whole
 * process.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include <fmt/core.h>

#include "base/loaded_library.h"
#include "base/text.h"

namespace tervix::net {

namespace {

constexpr long kMaxRedirects = 5;
constexpr long kChunkBytes = 64 << 10;

// libcurl's calls, the library opened on the first request instead of linked: it and the thirty
// libraries it loads in turn took a few milliseconds of every start of the program and its tools,
// most of which never fetch anything.
struct Curl {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) init = nullptr;
    decltype(&curl_easy_cleanup) cleanup = nullptr;
    decltype(&curl_easy_setopt) setopt = nullptr;
    decltype(&curl_easy_perform) perform = nullptr;
    decltype(&curl_easy_getinfo) getinfo = nullptr;
    decltype(&curl_easy_strerror) strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// The soname Debian's libcurl4 installs, whose interface the headers describe.
constexpr const char* kCurlLibrary = "libcurl.so.4";

// Opened and initialised once; failure says why when it is not.
const base::OpenedLibrary<Curl>& curl_library() {
    // The function-local static makes concurrent first requests wait for one initialisation, so
    // global_init runs once. A failed open is kept as well: later requests get the same failure
    // without another try.
    static const base::OpenedLibrary<Curl> opened = [] {
        auto library = base::open_library<Curl>(kCurlLibrary, [](base::LibraryLoader& l, Curl& c) {
            l.bind(c.global_init, "curl_global_init");
            l.bind(c.init, "curl_easy_init");
            l.bind(c.cleanup, "curl_easy_cleanup");
            l.bind(c.setopt, "curl_easy_setopt");
            l.bind(c.perform, "curl_easy_perform");
            l.bind(c.getinfo, "curl_easy_getinfo");
            l.bind(c.strerror, "curl_easy_strerror");
            l.bind(c.slist_append, "curl_slist_append");
            l.bind(c.slist_free_all, "curl_slist_free_all");
        });
        // The short circuit matters: global_init is a bound pointer that may be called only when
        // the library opened.
        if (library.ok && library.calls.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            library.ok = false;
            library.failure = "libcurl cannot start";
        }
        return library;
    }();
    return opened;
}

// Per-request state the callbacks reach through their user pointer. The request and the sink are
// borrowed, so both have to outlive the perform call.
struct Transfer {
    CURL* handle = nullptr;
    const HttpRequest* request = nullptr;
    const BodySink* sink = nullptr;
    std::uint64_t received = 0;
    bool too_large = false;
    bool stopped = false;
    bool refused_peer = false;
};

// Any return value other than the length passed in makes libcurl end the transfer with a write
// error. That one code covers both refusals below, so the flags are what tells them apart later.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::uint64_t cap = transfer->request->body_cap;
    // Compares against the room left, which cannot wrap as a sum could. With a cap of 100 and 90
    // received, a chunk of 10 passes and a chunk of 20 is refused whole, none of it reaching the
    // sink.
    if (length > cap - std::min(cap, transfer->received)) {
        transfer->too_large = true;
        return 0;  // ends the transfer
    }
    // Counted before the sink runs, so a chunk the sink refuses is still part of the received
    // total.
    transfer->received += length;
    if (!(*transfer->sink)(std::string_view(data, length))) {
        transfer->stopped = true;
        return 0;
    }
    return length;
}

// Runs before a connection is opened, with the resolved address, so a refused peer is sent
// nothing. This also covers the connections a redirect leads to. The flag stays set for the rest
// of the transfer, but http_stream looks at it only when the transfer fails.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(user);
    if (purpose != CURLSOCKTYPE_IPCXN || address == nullptr) return CURL_SOCKET_BAD;
    const PeerCheck& check = transfer->request->peer_check;
    if (check && !check(&address->addr, address->addrlen)) {
        transfer->refused_peer = true;
        return CURL_SOCKET_BAD;
    }
    // Close-on-exec keeps the socket from being inherited by programs this process starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

#ifdef TERVIX_TEST_SWITCHES
// Adds the test authority to the store the system's authorities were loaded into.
CURLcode on_ssl_context(CURL*, void* context, void* user) {
    const char* file = static_cast<const char*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
    if (store == nullptr || X509_STORE_load_file(store, file) != 1) return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}
#endif

const char* protocols(Schemes schemes) {
    switch (schemes) {
        case Schemes::Https: return "https";
        case Schemes::HttpOrHttps: return "http,https";
        case Schemes::Http: return "http";
    }
    // Reached only for a value outside the enumeration, which gets the strictest choice.
    return "https";
}

struct SlistFree {
    void operator()(curl_slist* list) const { curl_library().calls.slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// Gives null both for an empty input and for a failed append; the caller tells them apart by
// checking whether the items were empty. The strings are copied by the append, the list itself
// belongs to the returned pointer.
Slist make_slist(const Curl& c, const std::vector<std::string>& items) {
    curl_slist* list = nullptr;
    for (const std::string& item : items) {
        // A failed append returns null and leaves the old list intact, so the result must not
        // overwrite the head before it is checked, or the nodes built so far would leak.
        curl_slist* grown = c.slist_append(list, item.c_str());
        if (grown == nullptr) {
            c.slist_free_all(list);
            return nullptr;
        }
        list = grown;
    }
    return Slist(list);
}

}  // namespace

// Blocks until the transfer ends. The options are set first, then perform runs the callbacks on
// this thread, and the result is sorted into a status or a failure. A status of 404 counts as
// success unless the request asks for error statuses to fail.
HttpResult<long> http_stream(const HttpRequest& request, const BodySink& sink) {
    const base::OpenedLibrary<Curl>& library = curl_library();
    if (!library.ok)
        return std::unexpected(
            HttpFailure{.text = fmt::format("the HTTP client cannot start: {}", library.failure)});
    const Curl& c = library.calls;
    std::unique_ptr<CURL, void (*)(CURL*)> curl(c.init(), c.cleanup);
    if (!curl) return std::unexpected(HttpFailure{.text = "the HTTP client cannot start"});
    CURL* handle = curl.get();
    Transfer transfer{.handle = handle, .request = &request, .sink = &sink};
    char error_text[CURL_ERROR_SIZE] = {};

    // setopt is variadic and called through a plain pointer, so nothing converts its arguments:
    // numeric options need a real long or curl_off_t, hence the 1L literals and the casts.
    c.setopt(handle, CURLOPT_URL, request.url.c_str());
    c.setopt(handle, CURLOPT_PROTOCOLS_STR, protocols(request.schemes));
    c.setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    c.setopt(handle, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    c.setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    c.setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    c.setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without this libcurl may use signals for timeouts, which does not go together with a program
    // of several threads.
    c.setopt(handle, CURLOPT_NOSIGNAL, 1L);
    c.setopt(handle, CURLOPT_BUFFERSIZE, kChunkBytes);
    c.setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    c.setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit.count()));
    c.setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.overall_limit.count()));
    c.setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    c.setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_window.count()));
    // Lets libcurl refuse an answer whose announced length passes the cap; on_body counts the
    // bytes when no length is announced. The option is signed, so larger caps are clamped to
    // INT64_MAX.
    c.setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
             static_cast<curl_off_t>(std::min<std::uint64_t>(request.body_cap, INT64_MAX)));
    c.setopt(handle, CURLOPT_FAILONERROR, request.fail_on_error_status ? 1L : 0L);
    c.setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    c.setopt(handle, CURLOPT_WRITEDATA, &transfer);
    c.setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
    c.setopt(handle, CURLOPT_OPENSOCKETDATA, &transfer);
    // Pinned names are never shared with another handle's cache.
    c.setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    if (!request.use_proxy) {
        c.setopt(handle, CURLOPT_PROXY, "");
        // The star matches every host, so proxies named in the environment are not used.
        c.setopt(handle, CURLOPT_NOPROXY, "*");
    }
#ifdef TERVIX_TEST_SWITCHES
    const char* test_ca = std::getenv(kTestCaFileVariable);
    if (test_ca != nullptr && *test_ca != '\0') {
        c.setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
        c.setopt(handle, CURLOPT_SSL_CTX_DATA, test_ca);
    }
#endif
    // libcurl keeps pointers to these lists instead of copying them, so they must stay alive until
    // perform has returned.
    Slist headers = make_slist(c, request.headers);
    Slist pins = make_slist(c, request.pinned_names);
    if ((!request.headers.empty() && !headers) || (!request.pinned_names.empty() && !pins)) {
        return std::unexpected(HttpFailure{.text = "out of memory"});
    }
    if (headers) c.setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (pins) c.setopt(handle, CURLOPT_RESOLVE, pins.get());
    // A method other than "POST" leaves the handle at its default, a GET, and the body is not
    // sent.
    if (request.method == "POST") {
        c.setopt(handle, CURLOPT_POST, 1L);
        // The body is not copied, so the request must stay unchanged during the transfer. The
        // explicit size lets it contain zero bytes.
        c.setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        c.setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    const CURLcode result = c.perform(handle);
    if (result == CURLE_OK) {
        long status = 0;
        c.getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }
    HttpFailure failure;
    failure.received = transfer.received;
    failure.refused_peer = transfer.refused_peer;
    // The callbacks' own reasons are tested before the libcurl code, because a chunk refused by
    // on_body shows up there merely as a write error.
    if (transfer.too_large || result == CURLE_FILESIZE_EXCEEDED) {
        failure.too_large = true;
        failure.text = fmt::format("the answer is larger than {} bytes", request.body_cap);
    } else if (transfer.stopped) {
        failure.text = "stopped by the receiver";
    } else if (transfer.refused_peer) {
        failure.text = "the connection was refused before it was opened";
    } else {
        failure.timed_out = result == CURLE_OPERATION_TIMEDOUT;
        // The error buffer holds the more specific text but may be left empty; the generic
        // description of the code stands in then.
        failure.text = error_text[0] != '\0' ? error_text : c.strerror(result);
    }
    return std::unexpected(std::move(failure));
}

// The sink accepts every chunk, so the body's size is bounded by the request's cap alone. On
// failure the part gathered so far is dropped.
HttpResult<HttpAnswer> http_fetch(const HttpRequest& request) {
    HttpAnswer answer;
    const BodySink collect = [&](std::string_view chunk) {
        answer.body.append(chunk);
        return true;
    };
    auto status = http_stream(request, collect);
    if (!status) return std::unexpected(std::move(status.error()));
    answer.status = *status;
    return answer;
}

HttpRequest list_request(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    request.overall_limit = std::chrono::seconds(10);
    request.body_cap = kListBodyCap;
    return request;
}

// The view points into the answer's body, so it is valid only while that answer lives and its body
// is unchanged.
std::expected<std::string_view, std::string> utf8_body(const HttpAnswer& answer) {
    if (!base::is_valid_utf8(answer.body)) {
        return std::unexpected(std::string("the answer is not UTF-8 text"));
    }
    return std::string_view(answer.body);
}

}  // namespace tervix::net
