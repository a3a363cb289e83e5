// Per-key locks of the source caches: a thread that computes a cache entry holds its key's lock,
// so a second thread wanting the same key waits for the first result instead of computing it
// again, while other keys go ahead. The registry keeps a key only while some thread holds or
// waits on it; its own lock is held only for the lookup or the release, never while computing.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tervix::app {

class KeyLockRegistry;

// Holding it holds the key's lock; destroying it (or release_key_lock) releases the lock and,
// when no other thread holds or waits on the key, drops the key from the registry.
class KeyLock {
public:
    KeyLock() = default;
    KeyLock(KeyLock&& other) noexcept = default;
    KeyLock& operator=(KeyLock&& other) noexcept;
    KeyLock(const KeyLock&) = delete;
    KeyLock& operator=(const KeyLock&) = delete;
    ~KeyLock();
    explicit operator bool() const { return handle_ != nullptr; }

private:
    friend class KeyLockRegistry;
    friend void release_key_lock(KeyLock& held);
    KeyLock(KeyLockRegistry* registry, std::string key, std::shared_ptr<std::mutex> handle)
        : registry_(registry), key_(std::move(key)), handle_(std::move(handle)) {}
    KeyLockRegistry* registry_ = nullptr;
    std::string key_;
    std::shared_ptr<std::mutex> handle_;
};

class KeyLockRegistry {
public:
    // Waits for the key's lock (creating the key's entry when absent) and answers it held.
    KeyLock lock(const std::string& key);
    // Keys held or waited on now.
    std::size_t size() const;

private:
    friend void release_key_lock(KeyLock& held);
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<std::mutex>> keys_;
};

// Releases the key's lock; holding the registry's lock, drops the key's entry when the releasing
// handle and the registry's are its only owners; then drops the handle. Nothing when empty.
void release_key_lock(KeyLock& held);

// The registry of the decoded-source and preview-source caches.
KeyLockRegistry& source_key_locks();

// A cache entry computed by one thread at a time per key: `lookup` answers the entry when cached
// (or its failure); on a miss the key's lock is taken and the cache asked again, since a thread
// that held the key may have stored it meanwhile; only then does `compute` run, still holding the
// key, and it stores what it answers. So threads wanting the same key compute it once.
template <class T, class Lookup, class Compute>
std::expected<T, std::string> compute_once_per_key(KeyLockRegistry& registry,
                                                   const std::string& key, Lookup&& lookup,
                                                   Compute&& compute) {
    std::expected<std::optional<T>, std::string> cached = lookup();
    if (!cached) return std::unexpected(std::move(cached.error()));
    if (*cached) return std::move(**cached);
    const KeyLock held = registry.lock(key);
    cached = lookup();
    if (!cached) return std::unexpected(std::move(cached.error()));
    if (*cached) return std::move(**cached);
    return compute();
}

}  // namespace tervix::app
