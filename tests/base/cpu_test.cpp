// The processor questions against what the kernel reports of the same processor in
// /proc/cpuinfo (its maker, and the flags of the instruction sets the lanes choose by).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/cpu.h"

namespace tervix::base {
namespace {

// The value of the first "name : value" line of /proc/cpuinfo, or empty.
std::string cpuinfo_field(const std::string& name) {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name, 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto start = line.find_first_not_of(' ', colon + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return {};
}

bool has_flag(const std::string& flags, const std::string& flag) {
    std::istringstream words(flags);
    for (std::string w; words >> w;)
        if (w == flag) return true;
    return false;
}

TEST(Cpu, AnswersAsTheKernelReportsTheProcessor) {
    const std::string vendor = cpuinfo_field("vendor_id");
    const std::string flags = cpuinfo_field("flags");
    if (vendor.empty() || flags.empty()) GTEST_SKIP() << "no x86 /proc/cpuinfo here";
    EXPECT_EQ(cpu_is_amd(), vendor == "AuthenticAMD" || vendor == "HygonGenuine") << vendor;
    EXPECT_EQ(cpu_has_avx2(), has_flag(flags, "avx2"));
    EXPECT_EQ(cpu_has_avx2_fma(), has_flag(flags, "avx2") && has_flag(flags, "fma"));
    EXPECT_EQ(cpu_has_bmi2(), has_flag(flags, "bmi2"));
}

}  // namespace
}  // namespace tervix::base
