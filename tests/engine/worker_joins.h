// A pool loop in which workers surely take part: a chunk on the calling thread waits until a pool
// worker has started a chunk, so the caller cannot run them all itself however busy the machine
// is (a machine whose pool has no workers waits for none).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/parallel.h"
#include "support/wait.h"

namespace tervix::engine::test {

class WorkerJoins {
public:
    // Called first in every chunk (or task) of one loop started on the constructing thread. A
    // task that spawns others calls it after its spawns, so that a waiting caller leaves work to
    // take.
    void operator()() {
        if (std::this_thread::get_id() != caller_) {
            joined_ = true;
            return;
        }
        if (!joined_ && pool_concurrency() > 1) {
            EXPECT_TRUE(test_support::wait_until([&] { return joined_.load(); }))
                << "no pool worker took part";
        }
    }
    bool joined() const { return joined_; }

private:
    std::thread::id caller_ = std::this_thread::get_id();
    std::atomic<bool> joined_{false};
};

}  // namespace tervix::engine::test
