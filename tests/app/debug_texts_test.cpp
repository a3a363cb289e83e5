// The debug notation of values that debug lines and identity texts embed.
#include "app/lib/frame/debug_texts.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tervix::app {
namespace {

// Pins the text optional_debug_text gives for optional booleans, integers and strings: None when
// empty, otherwise Some(...) around the value. A table pairs each computed text with its literal,
// and one loop compares them.
TEST(DebugTexts, OptionalValuesAreNoneOrSomeAroundTheValue) {
    struct Case {
        const char* what;
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {"absent boolean", optional_debug_text(std::optional<bool>{}), "None"},
        {"true", optional_debug_text(std::optional<bool>{true}), "Some(true)"},
        {"false", optional_debug_text(std::optional<bool>{false}), "Some(false)"},
        {"u32 edge", optional_debug_text(std::optional<std::uint32_t>{3000}), "Some(3000)"},
        {"u8 is a number, not a character", optional_debug_text(std::optional<std::uint8_t>{65}),
         "Some(65)"},
        {"largest u64", optional_debug_text(std::optional<std::uint64_t>{UINT64_MAX}),
         "Some(18446744073709551615)"},
        {"negative", optional_debug_text(std::optional<std::int32_t>{-7}), "Some(-7)"},
        {"absent text", optional_debug_text(std::optional<std::string>{}), "None"},
        {"text quoted", optional_debug_text(std::optional<std::string>{"mask-1"}),
         R"(Some("mask-1"))"},
        {"empty text", optional_debug_text(std::optional<std::string>{""}), R"(Some(""))"},
        {"quote and backslash escaped", optional_debug_text(std::optional<std::string>{"a\"b\\c"}),
         R"(Some("a\"b\\c"))"},
        {"controls escaped",
         optional_debug_text(std::optional<std::string>{std::string("\n\r\t\x1f\x7f", 5)}),
         R"(Some("\n\r\t\u{1f}\u{7f}"))"},
        {"a NUL byte kept as an escape",
         optional_debug_text(std::optional<std::string>{std::string("x\0y", 3)}),
         R"(Some("x\u{0}y"))"},
        {"non-ASCII passes", optional_debug_text(std::optional<std::string>{"Ümlaut"}),
         R"(Some("Ümlaut"))"},
    };
    // EXPECT_EQ is non-fatal, so a mismatch prints its label and the remaining rows still run.
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

}  // namespace
}  // namespace tervix::app
