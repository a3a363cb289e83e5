#pragma once
// Shared checks of the medium-format readers' tests: refusal tables over rawgen options and
// patched bytes, the unpacked window against the encoder's mosaic, the developed size.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "maker_fixtures.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec::testing {

inline std::string reason(const std::expected<RawFrame, RawdecError>& r) {
    return r ? std::string("read") : r.error().message();
}

// One refusal: a change to the maker's options, a patch of the written bytes, the message.
template <class Options>
struct RefusalCase {
    const char* name;
    std::function<void(Options&)> change;
    std::function<void(rawgen::Bytes&)> patch;
    const char* expect;
};

inline void no_patch(rawgen::Bytes&) {}
template <class Options>
void no_change(Options&) {}

// Every case written from `base` by `make`, patched and read by `read`.
template <class Options, class Make, class Read>
void expect_refusals(const std::vector<RefusalCase<Options>>& cases, const Options& base,
                     Make&& make, Read&& read) {
    for (const RefusalCase<Options>& c : cases) {
        Options o = base;
        if (c.change) c.change(o);
        rawgen::Bytes file = make(o);
        if (c.patch) c.patch(file);
        EXPECT_EQ(reason(read(file)), c.expect) << c.name;
    }
}

// The develop's unpacked window equals the encoder's mosaic (width samples a row) cut to it.
inline void expect_window_matches(const rawgen::Bytes& file,
                                  const std::vector<std::uint16_t>& mosaic, std::uint64_t width) {
    const auto prepared = prepare_develop(file, {});
    ASSERT_TRUE(prepared) << prepared.error().message();
    const auto m = unpack_mosaic(file, *prepared, nullptr);
    ASSERT_TRUE(m) << m.error().message();
    const std::vector<std::uint16_t> got(m->data(), m->data() + m->size());
    EXPECT_EQ(got, window(mosaic, width, *prepared));
}

// The whole develop of the file gives a picture of this size.
inline void expect_developed_size(const rawgen::Bytes& file, std::uint64_t width,
                                  std::uint64_t height) {
    const auto prepared = prepare_develop(file, {});
    ASSERT_TRUE(prepared) << prepared.error().message();
    const auto developed =
        develop_raw(file, *prepared, prepared->options, nullptr, DevelopClock::now());
    ASSERT_TRUE(developed) << developed.error().message();
    EXPECT_EQ(developed->width, width);
    EXPECT_EQ(developed->height, height);
}

}  // namespace tervix::rawdec::testing
