// Test switch for slow machines, in builds that carry the tests: with TERVIX_TEST_PATIENCE=<n> (a
// whole number from 1 to 100) in the environment, the shell gives a page n times as long for what
// it waits on from it: a reloaded main page to come back, a new page socket to say hello. The
// end-to-end tests set it, so that a browser slowed down by a busy machine is not taken for a page
// gone for good. Elsewhere, and without the variable (or with another value), it is 1.
#pragma once

namespace tervix::shell {

// The environment variable naming the factor.
inline constexpr const char* kPatienceVariable = "TERVIX_TEST_PATIENCE";
// The largest factor taken.
inline constexpr int kMostPatience = 100;

// The factor (read once per process).
int test_patience();

// A wait of the shell on a page, stretched by the factor.
template <class Duration>
Duration patient(Duration wait) {
    return wait * test_patience();
}

}  // namespace tervix::shell
