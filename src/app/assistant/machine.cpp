/*
 * Builds a fingerprint of this computer by collecting text parts about the system and processor
 * and hashing them in order. A source that cannot be read adds no part. The digest is made on
 * first use and kept for the life of the process.
 */
#include "app/assistant/machine.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "vision/store.h"

namespace tervix::app {

namespace {

constexpr const char* kMachineIdFile = "/etc/machine-id";
constexpr std::size_t kMaxMachineIdBytes = 256;

// Empty when the file is missing, has no line, or its first line is over the limit; the caller
// then leaves the part out.
std::string machine_id() {
    std::ifstream in(kMachineIdFile, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || line.size() > kMaxMachineIdBytes) return {};
    return std::string(base::trim_white_space(line));
}

// The processor list: a few kilobytes per processor, so even a large machine stays far below.
constexpr const char* kCpuInfoFile = "/proc/cpuinfo";
// 4 MiB.
constexpr std::uint64_t kMaxCpuInfoBytes = 4u << 20;

}  // namespace

std::vector<std::string> processor_fingerprint_parts(std::string_view cpuinfo) {
    std::optional<std::string_view> name;
    std::uint64_t processors = 0;
    while (!cpuinfo.empty()) {
        const std::size_t end = cpuinfo.find('\n');
        const std::string_view line = cpuinfo.substr(0, end);
        // The last line may lack a line feed. Then `end` is npos and end + 1 would wrap to 0,
        // removing nothing and looping forever.
        cpuinfo.remove_prefix(end == std::string_view::npos ? cpuinfo.size() : end + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // The kernel pads keys with tabs before the colon, so the key must be trimmed to match.
        const std::string_view key = base::trim_white_space(line.substr(0, colon));
        if (key == "processor") ++processors;
        if (key == "model name" && !name) name = base::trim_white_space(line.substr(colon + 1));
    }
    std::vector<std::string> parts;
    if (name && !name->empty() && base::is_valid_utf8(*name))
        parts.push_back("PROCESSOR_IDENTIFIER:" + std::string(*name));
    if (processors > 0) parts.push_back(fmt::format("NUMBER_OF_PROCESSORS:{}", processors));
    return parts;
}

// The order of the parts is part of the digest: moving or rewording one changes the fingerprint.
std::vector<std::string> machine_fingerprint_parts() {
    std::vector<std::string> parts = {"os:linux", "arch:x86_64"};
    if (std::string id = machine_id(); !id.empty()) parts.push_back("guid:" + id);
    if (auto cpuinfo = base::read_regular_file_limited(kCpuInfoFile, kMaxCpuInfoBytes)) {
        for (std::string& part : processor_fingerprint_parts(*cpuinfo))
            parts.push_back(std::move(part));
    }
    return parts;
}

std::string fingerprint_digest(const std::vector<std::string>& parts) {
    vision::Sha256 hash;
    for (const std::string& part : parts) {
        hash.update(part);
        // The zero byte marks where a part ends, so {"ab", "c"} and {"a", "bc"} hash differently.
        // The length is given because a plain "\0" would make an empty view.
        hash.update(std::string_view("\0", 1));
    }
    return hash.finish_hex();
}

const std::string& machine_fingerprint() {
    // Initialised once even with several threads calling; a part unreadable at that moment stays
    // out until the process restarts.
    static const std::string fingerprint = fingerprint_digest(machine_fingerprint_parts());
    return fingerprint;
}

}  // namespace tervix::app
