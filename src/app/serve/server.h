// The view-only LAN share: one share at most per process, serving a fixed set of rendered WebP
// pictures and three pages to anyone on the local network who has the link. The link's token is
// the only credential; nothing can be changed, uploaded or listed beyond the shared set.
// One accept thread per share and one thread per open connection (at most 64, at most 8 from one
// peer address).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::json {
struct JsonRecordDesc;
}

namespace tervix::app::serve {

// ---- records ----

// One shared photograph: its image key (names its rendered file and appears in URLs), the label
// shown, and the version of its rendered picture (raised every time it is replaced).
struct ServeItem {
    std::string id;
    std::string name;
    std::uint64_t v = 0;
    bool operator==(const ServeItem&) const = default;
};

// An item list is read from JSON as [{"id", "name", "v"?}, ...] ("v" 0 when absent);
// base/json_record.h reads it (json::read_as<std::vector<ServeItem>>).
const json::JsonRecordDesc& json_description(ServeItem*);

// What a start answers and the status reports. `open` marks a share whose short link (address and
// port only) leads to the gallery: public to everyone on the network, not only to link holders.
struct ShareInfo {
    std::string name;
    std::string url;
    std::uint64_t count = 0;
    bool open = false;
};

// The changing part of a running share: the items keep their order and number; only their
// versions and the live id change.
struct ShareState {
    std::mutex mutex;
    std::vector<ServeItem> items;
    std::optional<std::string> live;
};

using ShareStopFlag = std::shared_ptr<std::atomic<bool>>;

// Created once per share, read-only for every thread that serves it.
struct ShareContext {
    std::string token;
    std::string name;
    std::filesystem::path cache_dir;
    ShareStopFlag stop;
    std::shared_ptr<ShareState> state;
    bool simple = false;
};

// ---- limits ----

inline constexpr std::size_t kShareMaxConnections = 64;  // the 65th is answered 503
inline constexpr std::size_t kShareMaxPerPeer = 8;       // from one peer address
inline constexpr std::uint16_t kShareDefaultPort = 4335;
inline constexpr std::size_t kShareTokenBytes = 32;      // 64 hexadecimal digits
inline constexpr std::size_t kShareTokenMinDigits = 32;  // a stored token shorter is replaced
inline constexpr std::string_view kShareTokenFile = "share-token";
inline constexpr std::string_view kShareBusyText = "busy, try again";

// ---- starting and stopping ----

// Stops any running share, binds `bind_address` ("<IPv4 address>:<port>", port 0 = any free
// port) and starts serving `items` from `cache_dir`. The link shows the bound address, or the
// address facing the local network (find_lan_address) when bound to 0.0.0.0. Without a token a
// fresh one is made (and not stored). Fails with the system's text; a failed start leaves no share.
std::expected<ShareInfo, std::string> start_share_server(
    std::string name, std::vector<ServeItem> items, std::filesystem::path cache_dir,
    std::string_view bind_address, std::optional<std::string> token, bool simple);
// Stops the running share, if any, and returns after its accept thread has ended and its open
// connections are shut down.
void stop_share_server();
std::optional<ShareInfo> share_status();
// Whether a share runs and one of its items has exactly this id.
bool share_has_item(std::string_view id);
// Raises the version of every item with this id and, with make_live, makes it the live one;
// answers whether any matched.
bool touch_share_item(std::string_view id, bool make_live);
std::optional<std::filesystem::path> running_share_cache_dir();
// The running share's manifest, as the pages read it (nothing when no share runs).
std::optional<std::string> running_share_manifest();

// ---- tokens and addresses ----

// 64 lower-case hexadecimal digits from the system's secure random source.
std::string make_share_token();
// The token kept in "share-token" of `folder`: reused while it holds at least 32 hexadecimal
// digits (white space trimmed); otherwise a new one is made and stored. The file is read and
// replaced without following a symlink and written owner-only (0600) through a temporary file;
// failures to store it are ignored (the new token is still answered).
std::string read_share_token(const std::filesystem::path& folder);
// Replaces the stored token by a new one (a "new link"): every earlier link stops working at the
// next start. Answers the new token.
std::string renew_share_token(const std::filesystem::path& folder);
// The IPv4 address of the interface that faces the private network (dotted decimal), or
// "127.0.0.1" when there is none.
std::string find_lan_address();
// The bind address of a share: "<lan address>:<port>", or "0.0.0.0:<port>" with all_interfaces.
std::string share_bind_address(std::uint16_t port, bool all_interfaces);

}  // namespace tervix::app::serve
