// The test programs' main. A run given --skipped-exit-code=N exits with N when some of its cases
// were skipped and none failed, so a runner that starts several cases in one process can tell
// "passed" from "passed with skips".
#include <gtest/gtest.h>

#include <charconv>
#include <string_view>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    int skipped_exit_code = 0;
    constexpr std::string_view flag = "--skipped-exit-code=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(flag)) {
            const std::string_view value = arg.substr(flag.size());
            std::from_chars(value.data(), value.data() + value.size(), skipped_exit_code);
        }
    }
    const int result = RUN_ALL_TESTS();
    if (result == 0 && skipped_exit_code != 0 &&
        testing::UnitTest::GetInstance()->skipped_test_count() > 0) {
        return skipped_exit_code;
    }
    return result;
}
