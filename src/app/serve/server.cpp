#include "app/serve/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <map>
#include <system_error>
#include <thread>

#include "app/api/transport.h"
#include "app/serve/pages.h"
#include "app/serve/request.h"
#include "base/fs.h"
#include "base/json_record.h"
#include "base/unique_fd.h"

namespace tervix::app::serve {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kAcceptPoll{25};

std::string socket_errno_text(int error) {
    return std::system_category().message(error);
}

// ---- the connection registry ----

struct OpenConnection {
    int fd = -1;             // a duplicate, for shutting the connection down from outside
    std::uint32_t peer = 0;  // IPv4 address, network order
};

struct ConnectionRegistry {
    std::mutex mutex;
    std::map<std::uint64_t, OpenConnection> open;
    std::uint64_t next_id = 0;
};

// The 503 is written by the accept thread on the still non-blocking socket: a write that would
// wait fails at once, so the accept thread never waits on a visitor.
void refuse_busy(int fd) {
    ShareResponse busy = make_share_response(503, "text/plain", std::string(kShareBusyText));
    add_share_fixed_headers(busy);
    (void)write_share_response(fd, busy, false);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void serve_connection(int fd, std::uint64_t id, std::shared_ptr<const ShareContext> context,
                      std::shared_ptr<ConnectionRegistry> registry) {
    handle_share_request(fd, *context);
    std::lock_guard lock(registry->mutex);
    if (auto it = registry->open.find(id); it != registry->open.end()) {
        ::close(it->second.fd);
        registry->open.erase(it);
    }
}

void share_accept_loop(int listener, ShareStopFlag stop,
                       std::shared_ptr<const ShareContext> context) {
    auto registry = std::make_shared<ConnectionRegistry>();
    while (!stop->load()) {
        sockaddr_in peer{};
        socklen_t peer_size = sizeof peer;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peer_size,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Waits for the next visitor, or at most the poll interval before the stop flag is
            // read again. An error other than "nothing waiting" (out of descriptors, say) leaves
            // the listener readable, so it is slept off instead.
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
                pollfd waiting{listener, POLLIN, 0};
                (void)::poll(&waiting, 1, static_cast<int>(kAcceptPoll.count()));
            } else {
                std::this_thread::sleep_for(kAcceptPoll);
            }
            continue;
        }
        const std::uint32_t address = peer.sin_addr.s_addr;
        std::uint64_t id = 0;
        int twin = -1;
        {
            std::lock_guard lock(registry->mutex);
            const std::size_t from_peer = static_cast<std::size_t>(
                std::count_if(registry->open.begin(), registry->open.end(),
                              [&](const auto& entry) { return entry.second.peer == address; }));
            if (registry->open.size() >= kShareMaxConnections || from_peer >= kShareMaxPerPeer) {
                twin = -2;
            } else {
                twin = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
                if (twin >= 0) {
                    id = ++registry->next_id;
                    registry->open.emplace(id, OpenConnection{twin, address});
                }
            }
        }
        if (twin == -2) {
            refuse_busy(fd);
            continue;
        }
        if (twin < 0) {
            ::close(fd);
            continue;
        }
        // The connection's own reads and writes wait (with time-outs); the head and the body of
        // an answer are separate writes that must not wait on a delayed acknowledgement.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        const int no_delay = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
        try {
            std::thread(serve_connection, fd, id, context, registry).detach();
        } catch (const std::system_error&) {
            std::lock_guard lock(registry->mutex);
            ::close(registry->open[id].fd);
            registry->open.erase(id);
            ::close(fd);
        }
    }
    ::close(listener);
    std::map<std::uint64_t, OpenConnection> taken;
    {
        std::lock_guard lock(registry->mutex);
        taken.swap(registry->open);
    }
    for (const auto& [id, connection] : taken) {
        ::shutdown(connection.fd, SHUT_RDWR);
        ::close(connection.fd);
    }
}

// ---- the running share ----

struct RunningShare {
    ShareInfo info;
    std::filesystem::path cache_dir;
    ShareStopFlag stop;
    std::shared_ptr<ShareState> state;
    std::shared_ptr<const ShareContext> context;
    std::thread accept_thread;
};

std::mutex& running_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<RunningShare>& running() {
    static std::unique_ptr<RunningShare> share;
    return share;
}

// Starts are serialised, so two overlapping starts cannot both bind and leave one share unowned.
std::mutex& start_mutex() {
    static std::mutex mutex;
    return mutex;
}

struct BindTarget {
    in_addr_t host = 0;  // network order
    std::uint16_t port = 0;
    std::string host_text;
};

std::expected<BindTarget, std::string> parse_bind_address(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::unexpected(fmt::format("invalid bind address {}", text));
    }
    BindTarget target;
    target.host_text = std::string(text.substr(0, colon));
    const std::string_view port = text.substr(colon + 1);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    in_addr parsed{};
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value > 65535 ||
        ::inet_pton(AF_INET, target.host_text.c_str(), &parsed) != 1) {
        return std::unexpected(fmt::format("invalid bind address {}", text));
    }
    target.host = parsed.s_addr;
    target.port = static_cast<std::uint16_t>(value);
    return target;
}

bool all_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// The token file, owner-only, through a temporary sibling created exclusively (never through a
// symlink) and renamed over the old name (which replaces a symlink standing there, not its target).
void store_token(const std::filesystem::path& folder, std::string_view token) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::filesystem::path target = folder / kShareTokenFile;
    const std::filesystem::path temp = base::sibling_temp_path(target, "tmp");
    base::UniqueFd fd(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) return;
    bool ok = ::fchmod(fd.get(), 0600) == 0 &&
              ::write(fd.get(), token.data(), token.size()) == static_cast<ssize_t>(token.size()) &&
              ::fsync(fd.get()) == 0;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return;
    }
    (void)base::fsync_folder(folder);
}

std::optional<std::string> stored_token(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / kShareTokenFile;
    base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 4096) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    const ssize_t n = ::read(fd.get(), text.data(), text.size());
    if (n < 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return std::nullopt;
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    std::string token = text.substr(first, last - first + 1);
    if (token.size() < kShareTokenMinDigits || !all_hex(token)) return std::nullopt;
    return token;
}

}  // namespace

const json::JsonRecordDesc& json_description(ServeItem*) {
    static constexpr json::JsonField kFields[] = {
        json::json_field<&ServeItem::id>("id", json::FieldNeed::Required),
        json::json_field<&ServeItem::name>("name", json::FieldNeed::Required),
        json::json_field<&ServeItem::v>("v"),
    };
    static constexpr json::JsonRecordDesc kDesc{"struct ServeItem", kFields, 2};
    return kDesc;
}

std::string make_share_token() {
    return random_hex_token(kShareTokenBytes);
}

std::string read_share_token(const std::filesystem::path& folder) {
    if (auto token = stored_token(folder)) return *token;
    return renew_share_token(folder);
}

std::string renew_share_token(const std::filesystem::path& folder) {
    std::string token = make_share_token();
    store_token(folder, token);
    return token;
}

std::string find_lan_address() {
    base::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.ok()) return "127.0.0.1";
    sockaddr_in probe{};
    probe.sin_family = AF_INET;
    probe.sin_port = htons(80);
    ::inet_pton(AF_INET, "192.168.255.255", &probe.sin_addr);
    // Connecting a datagram socket sends nothing: it only picks the route and the local address.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&probe), sizeof probe) != 0) {
        return "127.0.0.1";
    }
    sockaddr_in local{};
    socklen_t size = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        local.sin_addr.s_addr == htonl(INADDR_ANY) ||
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) {
        return "127.0.0.1";
    }
    return text;
}

std::string share_bind_address(std::uint16_t port, bool all_interfaces) {
    return fmt::format("{}:{}", all_interfaces ? std::string("0.0.0.0") : find_lan_address(), port);
}

std::expected<ShareInfo, std::string> start_share_server(
    std::string name, std::vector<ServeItem> items, std::filesystem::path cache_dir,
    std::string_view bind_address, std::optional<std::string> token, bool simple) {
    std::lock_guard start_lock(start_mutex());
    stop_share_server();
    auto target = parse_bind_address(bind_address);
    if (!target) return std::unexpected(target.error());
    if (!token) token = make_share_token();

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) return std::unexpected(socket_errno_text(errno));
    const int reuse = 1;
    (void)::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(target->port);
    address.sin_addr.s_addr = target->host;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 128) != 0) {
        const int error = errno;
        ::close(listener);
        return std::unexpected(socket_errno_text(error));
    }
    socklen_t length = sizeof address;
    const std::uint16_t port =
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0
            ? ntohs(address.sin_port)
            : 0;
    const std::string ip =
        target->host == htonl(INADDR_ANY) ? find_lan_address() : target->host_text;
    const std::string url = simple ? fmt::format("http://{}:{}/", ip, port)
                                   : fmt::format("http://{}:{}/t/{}/", ip, port, *token);

    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto state = std::make_shared<ShareState>();
    const std::uint64_t count = items.size();
    state->items = std::move(items);
    auto context = std::make_shared<ShareContext>();
    context->token = std::move(*token);
    context->name = name;
    context->cache_dir = cache_dir;
    context->stop = stop;
    context->state = state;
    context->simple = simple;

    auto share = std::make_unique<RunningShare>();
    share->info = ShareInfo{std::move(name), url, count, simple};
    share->cache_dir = std::move(cache_dir);
    share->stop = stop;
    share->state = state;
    share->context = context;
    try {
        share->accept_thread = std::thread(share_accept_loop, listener, stop,
                                           std::shared_ptr<const ShareContext>(context));
    } catch (const std::system_error& e) {
        ::close(listener);
        return std::unexpected(std::string(e.what()));
    }
    ShareInfo info = share->info;
    std::lock_guard lock(running_mutex());
    running() = std::move(share);
    return info;
}

void stop_share_server() {
    std::unique_ptr<RunningShare> share;
    {
        std::lock_guard lock(running_mutex());
        share = std::move(running());
    }
    if (!share) return;
    share->stop->store(true);
    if (share->accept_thread.joinable()) share->accept_thread.join();
}

std::optional<ShareInfo> share_status() {
    std::lock_guard lock(running_mutex());
    if (!running()) return std::nullopt;
    return running()->info;
}

bool share_has_item(std::string_view id) {
    std::lock_guard lock(running_mutex());
    if (!running()) return false;
    std::lock_guard state_lock(running()->state->mutex);
    const auto& items = running()->state->items;
    return std::any_of(items.begin(), items.end(), [&](const ServeItem& i) { return i.id == id; });
}

bool touch_share_item(std::string_view id, bool make_live) {
    std::lock_guard lock(running_mutex());
    if (!running()) return false;
    ShareState& state = *running()->state;
    std::lock_guard state_lock(state.mutex);
    bool matched = false;
    for (ServeItem& item : state.items) {
        if (item.id == id) {
            ++item.v;
            matched = true;
        }
    }
    if (matched && make_live) state.live = std::string(id);
    return matched;
}

std::optional<std::filesystem::path> running_share_cache_dir() {
    std::lock_guard lock(running_mutex());
    if (!running()) return std::nullopt;
    return running()->cache_dir;
}

std::optional<std::string> running_share_manifest() {
    std::lock_guard lock(running_mutex());
    if (!running()) return std::nullopt;
    std::lock_guard state_lock(running()->state->mutex);
    return share_manifest_json(running()->info.name, running()->state->items,
                               running()->state->live);
}

}  // namespace tervix::app::serve
