// What the composite bake tests share: the progress reports a bake sends, recorded in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/lib/export/bake_jobs.h"

namespace tervix::app::bakes_testing {

struct Report {
    std::string token;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string message;
};

struct Recorded {
    std::vector<Report> reports;
    // A reporter that appends to `reports`; it must not outlive this record.
    BakeReporter reporter();
};

}  // namespace tervix::app::bakes_testing
