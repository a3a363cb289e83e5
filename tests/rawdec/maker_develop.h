#pragma once
// A maker file through the front end's steps: prepared, unpacked to the written mosaic cut to
// the developed window, and developed to a picture of the window's size.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "maker_fixtures.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"

namespace tervix::rawdec::testing {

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
