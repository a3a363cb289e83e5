/*
 * Opens real shared libraries through open_library and checks what it returns: a flag, a failure
 * text and a struct of function pointers. The callback binds each pointer to a symbol name. One
 * test calls the functions it found, and the other makes a symbol or the whole library missing.
 */
#include "base/loaded_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tervix::base {
namespace {

// The pointers start as null, so a call that was not bound can be told from one that was.
struct MathCalls {
    double (*cos)(double) = nullptr;
    double (*sqrt)(double) = nullptr;
};

TEST(OpenLibrary, EveryCallFoundIsCallable) {
    const auto opened = open_library<MathCalls>("libm.so.6", [](LibraryLoader& l, MathCalls& c) {
        l.bind(c.cos, "cos");
        l.bind(c.sqrt, "sqrt");
    });
    ASSERT_TRUE(opened.ok) << opened.failure;
    EXPECT_TRUE(opened.failure.empty());
    // Both results are exact in binary, so plain equality is enough.
    EXPECT_EQ(opened.calls.cos(0.0), 1.0);
    EXPECT_EQ(opened.calls.sqrt(2.25), 1.5);
}

TEST(OpenLibrary, AMissingCallOrLibraryIsRefusedWithTheLoadersReason) {
    const auto missing_call =
        open_library<MathCalls>("libm.so.6", [](LibraryLoader& l, MathCalls& c) {
            l.bind(c.cos, "cos");
            l.bind(c.sqrt, "tervix_no_such_call");
        });
    EXPECT_FALSE(missing_call.ok);
    // rfind with position 0 tests for a prefix; the loader's own reason follows it.
    EXPECT_EQ(missing_call.failure.rfind("cannot load libm.so.6: ", 0), 0u) << missing_call.failure;
    EXPECT_NE(missing_call.failure.find("tervix_no_such_call"), std::string::npos);
    EXPECT_EQ(missing_call.calls.sqrt, nullptr);

    // Once a call is missing, later binds leave their slots alone.
    const auto after_missing =
        open_library<MathCalls>("libm.so.6", [](LibraryLoader& l, MathCalls& c) {
            l.bind(c.sqrt, "tervix_no_such_call");
            l.bind(c.cos, "cos");
        });
    EXPECT_FALSE(after_missing.ok);
    EXPECT_EQ(after_missing.calls.cos, nullptr);

    const auto missing_library = open_library<MathCalls>(
        "libtervix-none.so.0", [](LibraryLoader& l, MathCalls& c) { l.bind(c.cos, "cos"); });
    EXPECT_FALSE(missing_library.ok);
    EXPECT_EQ(missing_library.failure.rfind("cannot load libtervix-none.so.0: ", 0), 0u)
        << missing_library.failure;
    EXPECT_EQ(missing_library.calls.cos, nullptr);
}

}  // namespace
}  // namespace tervix::base
