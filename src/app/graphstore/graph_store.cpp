// The graph store's operations: load, status, save, reset and the last-good read, the lock and
// the revision table.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "app/graphstore/graph_store.h"
#include "base/fs.h"
#include "base/json_files.h"
#include "base/json_write.h"
#include "base/text.h"

namespace tervix::graphstore {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

// The lock and what it guards: the poison mark and the revision table.
struct StoreLock {
    std::mutex mutex;
    bool poisoned = false;
    std::map<std::string, std::uint64_t> revisions;  // document path -> highest accepted
};

StoreLock& store_lock() {
    static StoreLock lock;
    return lock;
}

// Holds the lock for one operation; leaving by an exception poisons it.
class StoreGuard {
public:
    StoreGuard() : lock_(store_lock().mutex), exceptions_(std::uncaught_exceptions()) {}
    StoreGuard(const StoreGuard&) = delete;
    StoreGuard& operator=(const StoreGuard&) = delete;
    ~StoreGuard() {
        if (std::uncaught_exceptions() > exceptions_) store_lock().poisoned = true;
    }
    bool poisoned() const { return store_lock().poisoned; }

private:
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
};

// A file read as UTF-8 text; the error keeps the errno (0 for text that is not UTF-8).
base::FsResult<std::string> read_text(const fs::path& path) {
    auto bytes = base::read_file(path);
    if (!bytes) return bytes;
    if (!base::is_valid_utf8(*bytes))
        return std::unexpected(base::FsError{path.string(), 0, std::string(kNotUtf8Text)});
    return bytes;
}

bool is_not_found(int code) {
    return code == ENOENT || code == ENOTDIR;
}

bool is_plain_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool last_good_is_valid(const fs::path& document) {
    auto text = read_text(base::last_good_path(document));
    return text && graph_has_versions(*text);
}

// The broken copy holding the document's present bytes, or none.
std::optional<fs::path> matching_broken_copy(const fs::path& document) {
    auto bytes = base::read_file(document);
    if (!bytes) return std::nullopt;
    for (const fs::path& copy : list_broken_copies(document)) {
        auto other = base::read_file(copy);
        if (other && *other == *bytes) return copy;
    }
    return std::nullopt;
}

GraphStoreStatus blocked_status(const fs::path& document, std::string reason) {
    std::optional<fs::path> broken = matching_broken_copy(document);
    if (!broken) {
        if (is_plain_file(document)) {
            auto kept = base::preserve_damaged_copy(document);
            if (kept) {
                broken = *kept;
            } else {
                reason = fmt::format("{} Preservation failed: {}", reason, kept.error().text());
            }
        } else {
            auto copies = list_broken_copies(document);
            if (!copies.empty()) broken = copies.front();
        }
    }
    GraphBlocked blocked{document.string(), std::move(reason), std::nullopt,
                         last_good_is_valid(document)};
    if (broken) blocked.broken = base::utf8_lossy(broken->string());
    return blocked;
}

// The table entry raised to the file's own revision, then checked against `revision` and set to
// it; the refusal text is `older` filled with the path, the given and the stored revision.
std::expected<void, std::string> check_revision(StoreLock& lock, const fs::path& document,
                                                std::uint64_t revision, std::string_view older) {
    auto text = read_text(document);
    const std::uint64_t on_disk = text ? graph_revision(*text) : 0;
    std::uint64_t& entry = lock.revisions[document.string()];
    entry = std::max(entry, on_disk);
    if (revision < entry)
        return std::unexpected(
            fmt::format(fmt::runtime(older), document.string(), revision, entry));
    entry = revision;
    return {};
}

json::JsonValue unsigned_value(std::uint64_t value) {
    json::JsonNumber number;
    number.kind = json::JsonNumber::Kind::Unsigned;
    number.u = value;
    return json::JsonValue{number};
}

// Sets (adds or replaces) a member of an object value, keeping the members in name order.
void set_member(json::JsonValue& object, std::string_view name, json::JsonValue value) {
    auto* members = std::get_if<json::JsonValue::Object>(&object.data);
    if (members == nullptr) return;
    auto at = std::lower_bound(members->begin(), members->end(), name,
                               [](const auto& member, std::string_view key) {
                                   return std::string_view(member.first) < key;
                               });
    if (at != members->end() && at->first == name) {
        at->second = std::move(value);
    } else {
        members->emplace(at, std::string(name), std::move(value));
    }
}

std::string reset_marker(std::uint64_t revision, std::optional<json::JsonValue> line_width) {
    json::JsonValue marker{json::JsonValue::Object{}};
    set_member(marker, "nodes", json::JsonValue{json::JsonValue::Array{}});
    set_member(marker, "wires", json::JsonValue{json::JsonValue::Array{}});
    set_member(marker, "tervixReset", json::JsonValue{true});
    set_member(marker, "revision", unsigned_value(revision));
    if (line_width) set_member(marker, "lineWidth", std::move(*line_width));
    return json::to_json_text(marker);
}

// The line width a reset carries into its marker.
std::optional<json::JsonValue> carried_line_width(const GraphStoreStatus& status) {
    if (const auto* absent = std::get_if<GraphAbsent>(&status)) {
        if (!absent->line_width) return std::nullopt;
        json::JsonNumber number;
        number.kind = json::JsonNumber::Kind::Float;
        number.f = *absent->line_width;
        return json::JsonValue{number};
    }
    if (const auto* ready = std::get_if<GraphReady>(&status)) {
        auto parsed = json::parse_json_value(ready->data);
        if (parsed) return take_line_width(*parsed);
    }
    return std::nullopt;
}

}  // namespace

namespace detail {

bool acquire_graph_store_lock() {
    store_lock().mutex.lock();
    if (!store_lock().poisoned) return true;
    store_lock().mutex.unlock();
    return false;
}

void release_graph_store_lock(bool poison) {
    if (poison) store_lock().poisoned = true;
    store_lock().mutex.unlock();
}

}  // namespace detail

GraphStoreStatus graph_store_load(const fs::path& document) {
    auto text = read_text(document);
    if (text) {
        if (!graph_has_versions(*text))
            return blocked_status(document, std::string(kNotValidGraphText));
        auto parsed = json::parse_json_value(*text);
        const json::JsonValue* reset = parsed ? parsed->find("tervixReset") : nullptr;
        if (reset != nullptr && reset->if_bool() != nullptr && *reset->if_bool()) {
            GraphAbsent absent{graph_revision(*text), std::nullopt};
            const json::JsonValue* width = parsed->find("lineWidth");
            if (width != nullptr && width->if_number() != nullptr)
                absent.line_width = width->if_number()->as_f64();
            return absent;
        }
        return GraphReady{std::move(*text)};
    }
    if (is_not_found(text.error().code) && list_broken_copies(document).empty())
        return GraphAbsent{};
    return blocked_status(document,
                          fmt::format("Cannot read the saved edits: {}", text.error().message));
}

std::expected<GraphStoreStatus, std::string> graph_store_status(const fs::path& folder,
                                                                std::string_view id) {
    if (auto key = graph_file_key(id); !key) return std::unexpected(key.error());
    StoreGuard guard;
    if (guard.poisoned()) return std::unexpected(std::string(kPoisonedLockText));
    return graph_store_load(graph_file_path(folder, id));
}

std::expected<void, std::string> graph_store_save(const fs::path& folder, std::string_view id,
                                                  std::string_view data, std::uint64_t revision,
                                                  bool resolve) {
    if (auto key = graph_file_key(id); !key) return std::unexpected(key.error());
    const fs::path document = graph_file_path(folder, id);
    StoreGuard guard;
    if (guard.poisoned()) return std::unexpected(std::string(kPoisonedLockText));
    if (!graph_has_versions(data))
        return std::unexpected(fmt::format("{}: invalid graph payload", document.string()));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", folder.string(), ec.message()));
    const GraphStoreStatus status = graph_store_load(document);
    if (auto checked =
            check_revision(store_lock(), document, revision, "{}: revision {} is older than {}");
        !checked) {
        return checked;
    }
    if (const auto* blocked = std::get_if<GraphBlocked>(&status)) {
        if (!resolve)
            return std::unexpected(
                fmt::format("{}: recovery required. {}", document.string(), blocked->error));
        if (!blocked->broken && is_plain_file(document)) {
            if (auto kept = base::preserve_damaged_copy(document); !kept)
                return std::unexpected(kept.error().text());
        }
    }
    auto payload = json::parse_json_value(data);
    if (!payload)
        return std::unexpected(fmt::format("{}: invalid graph payload", document.string()));
    set_member(*payload, "revision", unsigned_value(revision));
    const std::string text = json::to_json_text(*payload);
    if (auto stored = base::read_file(document)) {
        auto current = json::parse_json_value(*stored);
        if (current && json::to_json_text(*current) == text) return {};
    }
    if (auto written = base::save_json_keeping_good(document, text); !written)
        return std::unexpected(fmt::format("{}: {}", document.string(), written.error().text()));
    return {};
}

std::expected<std::optional<std::string>, std::string> graph_store_reset(const fs::path& folder,
                                                                         std::string_view id,
                                                                         std::uint64_t revision) {
    if (auto key = graph_file_key(id); !key) return std::unexpected(key.error());
    const fs::path document = graph_file_path(folder, id);
    StoreGuard guard;
    if (guard.poisoned()) return std::unexpected(std::string(kPoisonedLockText));
    GraphStoreStatus status = graph_store_load(document);
    if (const auto* blocked = std::get_if<GraphBlocked>(&status))
        return std::unexpected(fmt::format("{}: recovery required before resetting. {}",
                                           document.string(), blocked->error));
    if (auto checked = check_revision(store_lock(), document, revision,
                                      "{}: reset revision {} is older than {}");
        !checked) {
        return std::unexpected(checked.error());
    }
    const std::string marker = reset_marker(revision, carried_line_width(status));
    auto* ready = std::get_if<GraphReady>(&status);
    if (ready == nullptr) {
        // An existing marker is valid JSON and becomes the last-good copy.
        if (auto written = base::save_json_keeping_good(document, marker); !written)
            return std::unexpected(written.error().text());
        return std::nullopt;
    }
    // The ready document gets a second name first, so that it never disappears from its own
    // name before the marker has replaced it; the last-good copy is left as it was.
    const fs::path aside = base::sibling_temp_path(document, kResetTag);
    if (::link(document.c_str(), aside.c_str()) != 0) {
        // A file system without hard links: the document is moved aside instead.
        const int code = errno;
        if ((code != EPERM && code != EOPNOTSUPP) || ::rename(document.c_str(), aside.c_str()) != 0)
            return std::unexpected(
                fmt::format("{}: {}", document.string(),
                            std::strerror(code == EPERM || code == EOPNOTSUPP ? errno : code)));
    }
    if (auto written = base::write_json_atomic(document, marker); !written)
        return std::unexpected(written.error().text());
    return std::move(ready->data);
}

std::expected<std::string, std::string> graph_store_last_good(const fs::path& folder,
                                                              std::string_view id) {
    if (auto key = graph_file_key(id); !key) return std::unexpected(key.error());
    const fs::path good = base::last_good_path(graph_file_path(folder, id));
    auto text = read_text(good);
    if (!text) return std::unexpected(fmt::format("{}: {}", good.string(), text.error().message));
    if (!graph_has_versions(*text))
        return std::unexpected(fmt::format("{}: last saved copy is invalid", good.string()));
    return std::move(*text);
}

}  // namespace tervix::graphstore
