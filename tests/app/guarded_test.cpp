// Guarded steps: a memory refusal from a real buffer constructor becomes the budget's sentence,
// a computation's own answers pass unchanged, and any other failure keeps unwinding.
#include "app/lib/frame/guarded.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <stdexcept>
#include <string>

#include "engine/buffers.h"
#include "engine/memory.h"

namespace {

using tervix::app::guarded_step;
namespace engine = tervix::engine;

TEST(GuardedStep, AMemoryRefusalFromABufferBecomesItsText) {
    const std::uint64_t huge = std::uint64_t{1} << 40;
    auto refused = guarded_step([&] { return engine::RgbaImage::create(huge, huge).width; });
    ASSERT_FALSE(refused);
    EXPECT_TRUE(engine::is_out_of_memory_text(refused.error())) << refused.error();

    // Every kind of refusal, thrown as the constructors throw it, reads as its own sentence.
    for (const auto& error : {engine::MemoryError::too_large("working buffers"),
                              engine::MemoryError::not_enough("tone map", 3u << 30, 1u << 30),
                              engine::MemoryError::alloc_failed("mask plane")}) {
        auto step = guarded_step([&]() -> std::expected<int, std::string> { throw error; });
        ASSERT_FALSE(step);
        EXPECT_EQ(step.error(), error.message());
        EXPECT_TRUE(engine::is_out_of_memory_text(step.error())) << step.error();
    }
}

TEST(GuardedStep, AnswersPassUnchangedAndOtherFailuresKeepUnwinding) {
    EXPECT_EQ(guarded_step([] { return 7; }), 7);
    auto own_error = guarded_step(
        []() -> std::expected<int, std::string> { return std::unexpected("no such photo"); });
    ASSERT_FALSE(own_error);
    EXPECT_EQ(own_error.error(), "no such photo");
    int ran = 0;
    EXPECT_TRUE(guarded_step([&] { ++ran; }));
    EXPECT_EQ(ran, 1);

    EXPECT_THROW(guarded_step([]() -> int { throw std::logic_error("broken invariant"); }),
                 std::logic_error);
    EXPECT_THROW(guarded_step([]() -> int { throw std::runtime_error("disk unplugged"); }),
                 std::runtime_error);
}

}  // namespace
