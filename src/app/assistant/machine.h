// The machine fingerprint: a stable, non-reversible identifier of this computer, stored with the
// acceptance of the assistant's notice. Only the digest leaves this module; the machine id it is
// made from is never stored or shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tervix::app {

// "os:linux", "arch:x86_64", "guid:" + /etc/machine-id (when it can be read), then the processor
// parts of /proc/cpuinfo. Never fails: a part that cannot be had is left out.
std::vector<std::string> machine_fingerprint_parts();
// The processor parts of a /proc/cpuinfo text: "PROCESSOR_IDENTIFIER:" + the first "model name"
// (left out when there is none or it is not UTF-8), then "NUMBER_OF_PROCESSORS:" + the number of
// "processor" entries (left out when there are none).
std::vector<std::string> processor_fingerprint_parts(std::string_view cpuinfo);
// SHA-256 over each part's bytes followed by one zero byte, as 64 lower-case hexadecimal digits.
std::string fingerprint_digest(const std::vector<std::string>& parts);
// The digest of this computer's parts, computed once per process.
const std::string& machine_fingerprint();

}  // namespace tervix::app
