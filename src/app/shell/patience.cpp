#include "app/shell/patience.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace tervix::shell {

int test_patience() {
#ifdef TERVIX_TEST_SWITCHES
    static const int factor = [] {
        const char* value = std::getenv(kPatienceVariable);
        if (value == nullptr) return 1;
        const std::string_view text(value);
        int n = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (error != std::errc() || end != text.data() + text.size()) return 1;
        return n >= 1 && n <= kMostPatience ? n : 1;
    }();
    return factor;
#else
    return 1;
#endif
}

}  // namespace tervix::shell
