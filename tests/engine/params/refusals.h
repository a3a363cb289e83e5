// A table of texts that a reader must refuse, each with its message (the position is checked
// only for being there).
#pragma once

#include <span>
#include <string>

#include <gtest/gtest.h>

namespace tervix::engine::testing {

struct FailCase {
    const char* name;
    const char* text;
    std::string message;  // the reader's message without its position
};

template <class Read>
void expect_refusals(std::span<const FailCase> cases, Read read) {
    for (const FailCase& c : cases) {
        auto r = read(c.text);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
        EXPECT_GT(r.error().line, 0u) << c.name;
    }
}

}  // namespace tervix::engine::testing
