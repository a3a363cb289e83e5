// The XMP sidecar reader over arbitrary text: it never fails and never reads past the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/metadata/sidecar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto record = tervix::io::parse_sidecar_packet(text);
    // What was read must survive a write and a second read unchanged in its counts.
    const auto again = tervix::io::parse_sidecar_packet(tervix::io::build_sidecar_packet(record));
    if (again.takes.size() != record.takes.size()) __builtin_trap();
    return 0;
}
