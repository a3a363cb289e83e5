// The last few tables a kernel built, by the parameters they were built from. A table of segments
// takes thousands of powers to build, and each band of a render asks for the same one again.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>

namespace tervix::engine {

// Up to N tables kept by key (compared with ==), the oldest replaced first; safe from any thread.
template <class Key, class Table, std::size_t N = 4>
class KeptTables {
public:
    // The table kept for key, else build() made, kept and returned.
    template <class Build>
    std::shared_ptr<const Table> get(const Key& key, Build&& build) {
        const std::lock_guard lock(mutex_);
        for (const Entry& e : kept_)
            if (e.table && e.key == key) return e.table;
        Entry& e = kept_[next_];
        next_ = (next_ + 1) % N;
        e = {key, std::make_shared<const Table>(build())};
        return e.table;
    }

private:
    struct Entry {
        Key key{};
        std::shared_ptr<const Table> table;
    };
    std::mutex mutex_;
    std::array<Entry, N> kept_{};
    std::size_t next_ = 0;
};

}  // namespace tervix::engine
