#include "app/assistant/machine.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "vision/store.h"

namespace tervix::app {

namespace {

constexpr const char* kMachineIdFile = "/etc/machine-id";
constexpr std::size_t kMaxMachineIdBytes = 256;

std::string machine_id() {
    std::ifstream in(kMachineIdFile, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || line.size() > kMaxMachineIdBytes) return {};
    return std::string(base::trim_white_space(line));
}

}  // namespace

std::vector<std::string> machine_fingerprint_parts() {
    std::vector<std::string> parts = {"os:linux", "arch:x86_64"};
    if (std::string id = machine_id(); !id.empty()) parts.push_back("guid:" + id);
    for (const char* name : {"PROCESSOR_IDENTIFIER", "NUMBER_OF_PROCESSORS"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && base::is_valid_utf8(value)) {
            parts.push_back(std::string(name) + ":" + value);
        }
    }
    return parts;
}

std::string fingerprint_digest(const std::vector<std::string>& parts) {
    vision::Sha256 hash;
    for (const std::string& part : parts) {
        hash.update(part);
        hash.update(std::string_view("\0", 1));
    }
    return hash.finish_hex();
}

const std::string& machine_fingerprint() {
    static const std::string fingerprint = fingerprint_digest(machine_fingerprint_parts());
    return fingerprint;
}

}  // namespace tervix::app
