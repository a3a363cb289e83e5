// The composite bake tests' shared helpers.
#include "bakes_fixture.h"

#include <string_view>

namespace tervix::app::bakes_testing {

BakeReporter Recorded::reporter() {
    return [this](std::string_view token, std::uint64_t done, std::uint64_t total,
                  std::string_view message) {
        reports.push_back({std::string(token), done, total, std::string(message)});
    };
}

}  // namespace tervix::app::bakes_testing
