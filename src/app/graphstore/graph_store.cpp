// The graph store's operations: load, status, save, reset and the last-good read, the lock and
// the revision table.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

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

// A graph document read and parsed once for everything an operation asks of it: its status, its
// revision, whether a save would change it and what the keeping write sets aside.
struct StoredDocument {
    base::FsResult<std::string> bytes;     // as read, UTF-8 or not
    bool utf8 = false;                     // the bytes are valid UTF-8 text
    std::optional<json::JsonValue> value;  // the bytes when they are one JSON value

    // The revision the file itself carries: 0 unless it is UTF-8 text with an unsigned
    // "revision".
    std::uint64_t revision() const { return utf8 && value ? graph_revision(*value) : 0; }
};

StoredDocument read_stored(const fs::path& path) {
    StoredDocument stored{base::read_file(path), false, std::nullopt};
    if (!stored.bytes) return stored;
    stored.utf8 = base::is_valid_utf8(*stored.bytes);
    if (auto parsed = json::parse_json_value(*stored.bytes)) stored.value = std::move(*parsed);
    return stored;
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

// The table entry raised to the file's own revision `on_disk`, then checked against `revision`
// and set to it; the refusal text is `older` filled with the path, the given and the stored
// revision.
std::expected<void, std::string> check_revision(StoreLock& lock, const fs::path& document,
                                                std::uint64_t on_disk, std::uint64_t revision,
                                                std::string_view older) {
    std::uint64_t& entry = lock.revisions[document.string()];
    entry = std::max(entry, on_disk);
    if (revision < entry)
        return std::unexpected(
            fmt::format(fmt::runtime(older), document.string(), revision, entry));
    entry = revision;
    return {};
}

// Written as "null": null itself and the floats that are not finite.
bool writes_null(const json::JsonValue& value) {
    const json::JsonNumber* number = value.if_number();
    return value.is_null() || (number != nullptr && number->kind == json::JsonNumber::Kind::Float &&
                               !std::isfinite(number->f));
}

// Whether the two scalars are equal JSON values: integers by kind and value (an integer never
// equals a float), finite floats by value (-0.0 equals 0.0), and null alike with the floats that
// are written as null.
bool same_scalar_value(const json::JsonValue& a, const json::JsonValue& b) {
    if (writes_null(a) || writes_null(b)) return writes_null(a) && writes_null(b);
    if (a.data.index() != b.data.index()) return false;
    if (const bool* flag = a.if_bool()) return *flag == *b.if_bool();
    if (const std::string* text = a.if_string()) return *text == *b.if_string();
    const json::JsonNumber& x = *a.if_number();
    const json::JsonNumber& y = *b.if_number();
    if (x.kind != y.kind) return false;
    switch (x.kind) {
        case json::JsonNumber::Kind::Unsigned:
            return x.u == y.u;
        case json::JsonNumber::Kind::Negative:
            return x.i == y.i;
        case json::JsonNumber::Kind::Float:
            return x.f == y.f;
    }
    return false;
}

// Whether the two documents are equal JSON values (objects hold their members in name order),
// decided walking both side by side with a list of pairs still to compare (no recursion).
bool same_document_value(const json::JsonValue& a, const json::JsonValue& b) {
    std::vector<std::pair<const json::JsonValue*, const json::JsonValue*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (const auto* items = x->if_array()) {
            const auto* others = y->if_array();
            if (others == nullptr || others->size() != items->size()) return false;
            for (std::size_t i = 0; i < items->size(); ++i)
                pending.emplace_back(&(*items)[i], &(*others)[i]);
        } else if (const auto* members = x->if_object()) {
            const auto* others = y->if_object();
            if (others == nullptr || others->size() != members->size()) return false;
            for (std::size_t i = 0; i < members->size(); ++i) {
                if ((*members)[i].first != (*others)[i].first) return false;
                pending.emplace_back(&(*members)[i].second, &(*others)[i].second);
            }
        } else if (y->if_array() != nullptr || y->if_object() != nullptr ||
                   !same_scalar_value(*x, *y)) {
            return false;
        }
    }
    return true;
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

// The line width a reset carries into its marker; a ready document's is read from `stored`, the
// same bytes as its data.
std::optional<json::JsonValue> carried_line_width(const GraphStoreStatus& status,
                                                  const StoredDocument& stored) {
    if (const auto* absent = std::get_if<GraphAbsent>(&status)) {
        if (!absent->line_width) return std::nullopt;
        json::JsonNumber number;
        number.kind = json::JsonNumber::Kind::Float;
        number.f = *absent->line_width;
        return json::JsonValue{number};
    }
    if (std::holds_alternative<GraphReady>(status) && stored.value)
        return take_line_width(*stored.value);
    return std::nullopt;
}

// The status of a document from what was read of it; never fails (see graph_store_load).
GraphStoreStatus stored_status(const fs::path& document, const StoredDocument& stored) {
    if (stored.bytes && stored.utf8) {
        if (!stored.value || !graph_has_versions(*stored.value))
            return blocked_status(document, std::string(kNotValidGraphText));
        const json::JsonValue* reset = stored.value->find("tervixReset");
        if (reset != nullptr && reset->if_bool() != nullptr && *reset->if_bool()) {
            GraphAbsent absent{graph_revision(*stored.value), std::nullopt};
            const json::JsonValue* width = stored.value->find("lineWidth");
            if (width != nullptr && width->if_number() != nullptr)
                absent.line_width = width->if_number()->as_f64();
            return absent;
        }
        return GraphReady{*stored.bytes};
    }
    const base::FsError error = stored.bytes
                                    ? base::FsError{document.string(), 0, std::string(kNotUtf8Text)}
                                    : stored.bytes.error();
    if (is_not_found(error.code) && list_broken_copies(document).empty()) return GraphAbsent{};
    return blocked_status(document, fmt::format("Cannot read the saved edits: {}", error.message));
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
    return stored_status(document, read_stored(document));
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
    auto payload = json::parse_json_value(data);
    if (!payload || !graph_has_versions(*payload))
        return std::unexpected(fmt::format("{}: invalid graph payload", document.string()));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", folder.string(), ec.message()));
    const StoredDocument stored = read_stored(document);
    const GraphStoreStatus status = stored_status(document, stored);
    if (auto checked = check_revision(store_lock(), document, stored.revision(), revision,
                                      "{}: revision {} is older than {}");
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
    set_member(*payload, "revision", unsigned_value(revision));
    if (stored.value && same_document_value(*stored.value, *payload)) return {};
    const std::string text = json::to_json_text(*payload);
    if (auto written =
            base::save_json_keeping_good(document, text, stored.bytes, stored.value.has_value());
        !written)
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
    const StoredDocument stored = read_stored(document);
    GraphStoreStatus status = stored_status(document, stored);
    if (const auto* blocked = std::get_if<GraphBlocked>(&status))
        return std::unexpected(fmt::format("{}: recovery required before resetting. {}",
                                           document.string(), blocked->error));
    if (auto checked = check_revision(store_lock(), document, stored.revision(), revision,
                                      "{}: reset revision {} is older than {}");
        !checked) {
        return std::unexpected(checked.error());
    }
    const std::string marker = reset_marker(revision, carried_line_width(status, stored));
    auto* ready = std::get_if<GraphReady>(&status);
    if (ready == nullptr) {
        // An existing marker is valid JSON and becomes the last-good copy.
        if (auto written = base::save_json_keeping_good(document, marker, stored.bytes,
                                                        stored.value.has_value());
            !written)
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
