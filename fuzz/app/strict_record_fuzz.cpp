// Stored records from disk (trash and recovery manifests and their entries): any bytes read as a
// record or a refusal that names its place, and a record read back from its own JSON is the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/lib/frame/records/json_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string_view kind : strict_record_kinds()) {
        auto read = read_record_text(kind, text);
        if (!read) {
            if (read.error().find(" at line ") == std::string::npos) std::abort();
            continue;
        }
        auto again = read_record_text(kind, *read);
        if (!again || *again != *read) std::abort();
    }
    if (auto manifest = parse_recovery_manifest(text)) {
        auto back = parse_recovery_manifest(write_recovery_manifest(*manifest));
        if (!back || !(*back == *manifest)) std::abort();
    }
    return 0;
}
