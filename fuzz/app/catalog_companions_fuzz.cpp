// The catalog's companion texts from outside (recent-catalogs.json, the flushed-ids record):
// arbitrary bytes read as a list or a map, and what is read survives its own written form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/lib/catalog_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entries = parse_recent_catalogs(text);
    if (parse_recent_catalogs(recent_catalogs_text(entries)) != entries) std::abort();
    const auto ids = parse_flushed_ids(text);
    if (parse_flushed_ids(flushed_ids_text(ids)) != ids) std::abort();
    return 0;
}
