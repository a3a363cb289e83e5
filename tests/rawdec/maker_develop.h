#pragma once
// A maker file through the front end's steps: prepared, unpacked to the written mosaic cut to
// the developed window, and developed to a picture of the window's size; and the unpack and the
// develop alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "maker_fixtures.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"

namespace tervix::rawdec::testing {

// The file prepared and unpacked (the prepared frame kept in `out` when given); empty, with a
// failure noted, when a step refuses it.
inline std::vector<std::uint16_t> unpacked(const std::vector<std::uint8_t>& file,
                                           PreparedRaw* out = nullptr) {
    const auto prepared = prepare_develop(file, {});
    EXPECT_TRUE(prepared) << prepared.error().message();
    if (!prepared) return {};
    const auto m = unpack_mosaic(file, *prepared, nullptr);
    EXPECT_TRUE(m) << m.error().message();
    if (out != nullptr) *out = *prepared;
    return m ? std::vector<std::uint16_t>(m->data(), m->data() + m->size())
             : std::vector<std::uint16_t>{};
}

// The file prepared and developed, or the first step's refusal.
inline std::expected<DevelopedRaw, RawdecError> developed_of(
    const std::vector<std::uint8_t>& file) {
    const auto prepared = prepare_develop(file, {});
    if (!prepared) return std::unexpected(prepared.error());
    return develop_raw(file, *prepared, prepared->options, nullptr, DevelopClock::now());
}

inline void expect_unpacks_and_develops(const std::vector<std::uint8_t>& file,
                                        const std::vector<std::uint16_t>& mosaic,
                                        std::uint64_t width, const std::string& name) {
    const auto prepared = prepare_develop(file, {});
    ASSERT_TRUE(prepared) << name << ": " << prepared.error().message();
    const auto unpacked = unpack_mosaic(file, *prepared, nullptr);
    ASSERT_TRUE(unpacked) << name << ": " << unpacked.error().message();
    const std::vector<std::uint16_t> expected = window(mosaic, width, *prepared);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), unpacked->data())) << name;
    const auto developed =
        develop_raw(file, *prepared, prepared->options, nullptr, DevelopClock::now());
    ASSERT_TRUE(developed) << name << ": " << developed.error().message();
    EXPECT_EQ(developed->width, prepared->crop_width) << name;
    EXPECT_EQ(developed->height, prepared->crop_height) << name;
}

}  // namespace tervix::rawdec::testing
