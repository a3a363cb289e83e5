// The executor tests' fixture: a private budget, the test operations and a source table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/executor.h"
#include "engine/memory.h"
#include "executor_fixtures.h"

namespace tervix::engine::test {

// Gives a test 512 MiB of its own to draw on, with the override in force for the fixture's whole
// life.
constexpr std::uint64_t kBudgetBytes = 512ull << 20;

class ExecutorTest : public ::testing::Test {
protected:
    ExecutorTest() : budget_(MemoryBudget::create(kBudgetBytes)), override_(budget_) {
        op_calls().gain = 0;
        sources_["src"] =
            RegisteredSource{solid_image(8, 4, {0.5f, 0.25f, 0.125f, 1.0f}), 7, false};
    }
    // The body runs before the members are destroyed, so bytes that ex_ or sources_ still reserve
    // here fail the test.
    ~ExecutorTest() override { EXPECT_EQ(budget_->reserved_bytes(), 0u); }

    std::uint64_t evals(std::string_view id) const {
        auto it = ex_.node_eval_counts.find(id);
        return it == ex_.node_eval_counts.end() ? 0 : it->second;
    }

    // Declaration order matters: override_ is built from budget_, and ex_ only once the override
    // exists.
    std::shared_ptr<MemoryBudget> budget_;
    MemoryBudgetOverride override_;
    Executor ex_{test_ops()};
    SourceTable sources_;
};

}  // namespace tervix::engine::test
