// The bytes inside a node card, a "data:image/jpeg;base64," text, read as the page would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace tervix::test_support {

inline constexpr std::string_view kJpegCardPrefix = "data:image/jpeg;base64,";

// The decoded bytes of the base64 after the prefix (padding and stray characters skipped); the
// missing prefix is a test failure.
inline std::vector<std::uint8_t> card_bytes(std::string_view card) {
    EXPECT_TRUE(card.starts_with(kJpegCardPrefix)) << card.substr(0, 40);
    if (!card.starts_with(kJpegCardPrefix)) return {};
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : card.substr(kJpegCardPrefix.size())) {
        const auto at = kAlphabet.find(c);
        if (at == std::string_view::npos) continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<std::uint8_t>((bits >> count) & 0xff));
        }
    }
    return bytes;
}

}  // namespace tervix::test_support
