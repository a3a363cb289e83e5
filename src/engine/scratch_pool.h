// Scratch objects shared by the chunks of parallel loops.
//
//     ScratchPool<TileScratch> scratch;
//     parallel_rows(tiles, [&](std::uint64_t t0, std::uint64_t t1) {
//         auto s = scratch.take([] { return std::make_unique<TileScratch>(); });
//         for (std::uint64_t t = t0; t < t1; ++t) work(*s, t);
//     });
//
// A chunk leases an object for its run and hands it back when the lease ends, so a loop (or a
// run of loops over the same pool) makes at most as many objects as chunks ran at once, about one
// per pool thread, instead of one per chunk. Making and freeing large scratch blocks per chunk
// costs more than the allocation: the allocator may give the freed pages back to the system and
// every next chunk then faults them in again.
//
// Contracts:
// - Objects are made by the leasing thread, on demand, through `make` (which may throw; nothing
//   is leased then) and live until the pool is destroyed. The pool must outlive every lease.
// - A leased object is used by one thread at a time; what a chunk leaves in it is seen by the
//   next chunk that leases it (scratch contents carry no meaning between chunks).
// - Thread-safe: take and the return of a lease lock a mutex once each, which costs nothing next
//   to a chunk of pixel work. Nesting (a chunk leasing from the pool of an inner loop) is safe.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tervix::engine {

template <class T>
class ScratchPool {
public:
    // An object leased from the pool; hands it back when destroyed.
    class Lease {
    public:
        Lease(ScratchPool& pool, std::unique_ptr<T> object)
            : pool_(&pool), object_(std::move(object)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { pool_->give_back(std::move(object_)); }
        T& operator*() const { return *object_; }
        T* operator->() const { return object_.get(); }

    private:
        ScratchPool* pool_;
        std::unique_ptr<T> object_;
    };

    ScratchPool() = default;
    ScratchPool(const ScratchPool&) = delete;
    ScratchPool& operator=(const ScratchPool&) = delete;

    // An idle object of the pool, else make() (a std::unique_ptr<T>, never null).
    template <class Make>
    Lease take(Make&& make) {
        {
            const std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                std::unique_ptr<T> object = std::move(idle_.back());
                idle_.pop_back();
                return Lease(*this, std::move(object));
            }
            // Room for every object ever made, so handing one back never allocates.
            idle_.reserve(made_ + 1);
            ++made_;
        }
        try {
            return Lease(*this, std::forward<Make>(make)());
        } catch (...) {
            const std::lock_guard lock(mutex_);
            --made_;
            throw;
        }
    }

    // Objects made so far (all idle once no lease is held).
    std::size_t made() {
        const std::lock_guard lock(mutex_);
        return made_;
    }

private:
    void give_back(std::unique_ptr<T> object) noexcept {
        if (!object) return;
        const std::lock_guard lock(mutex_);
        idle_.push_back(std::move(object));
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<T>> idle_;  // capacity >= made_
    std::size_t made_ = 0;
};

}  // namespace tervix::engine
