// A small process-wide cache of a few entries kept in insertion order, behind one mutex.
//
// Inserting first removes every entry with an equal key, appends the new entry and then drops
// entries from the front while more than the capacity remain; a hit does not move its entry. The
// mutex is held only while searching (copying the value out) and while inserting, never while the
// caller computes a value. C++ mutexes do not poison: a holder that throws while holding the lock
// (a value copy or an allocation failing) marks the cache unusable instead, and from then on every
// lookup misses and every insertion is skipped, so a half-updated list is never read.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tervix::engine {

template <class Key, class Value, std::size_t Capacity = 4>
class FifoCache {
public:
    // A copy of the value stored under the key, or none (also once the cache is unusable).
    std::optional<Value> find(const Key& key) {
        std::lock_guard lock(mutex_);
        if (broken_) return std::nullopt;
        try {
            for (const auto& [k, v] : entries_)
                if (k == key) return v;
        } catch (...) {
            broken_ = true;
        }
        return std::nullopt;
    }

    // Stores the value under the key as the newest entry (skipped once the cache is unusable).
    void insert(const Key& key, const Value& value) {
        std::lock_guard lock(mutex_);
        if (broken_) return;
        try {
            std::erase_if(entries_, [&](const auto& e) { return e.first == key; });
            entries_.emplace_back(key, value);
            while (entries_.size() > Capacity) entries_.erase(entries_.begin());
        } catch (...) {
            broken_ = true;
            entries_.clear();
        }
    }

    // Drops every entry (an unusable cache stays unusable).
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

    bool usable() {
        std::lock_guard lock(mutex_);
        return !broken_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<Key, Value>> entries_;
    bool broken_ = false;
};

}  // namespace tervix::engine
