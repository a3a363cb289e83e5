/*
 * Reads and resets this process's memory figures through /proc/self; a file that cannot be opened
 * gives 0 or no reset, not an error.
 */
#include "base/process_memory.h"

#include <charconv>
#include <cstdio>

namespace tervix::base {

std::uint64_t status_bytes(std::string_view field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    std::uint64_t bytes = 0;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        const std::string_view text(line);
        // The colon must follow at once, so a field name that merely begins a longer one does not
        // match.
        if (!text.starts_with(field) || text.size() <= field.size() || text[field.size()] != ':')
            continue;
        std::string_view digits = text.substr(field.size() + 1);
        while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t'))
            digits.remove_prefix(1);
        std::uint64_t kib = 0;
        // Parsing stops at the " kB" suffix: "1234 kB" gives 1234, then 1263616 bytes.
        std::from_chars(digits.data(), digits.data() + digits.size(), kib);
        bytes = kib * 1024;
        break;
    }
    std::fclose(status);
    return bytes;
}

void reset_peak_resident() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

}  // namespace tervix::base
