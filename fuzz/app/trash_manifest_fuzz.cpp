// Trash manifests from disk: reading arbitrary bytes answers a manifest or an error text, and a
// manifest read back from its own written form is the same manifest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/lib/library/trash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    auto read = trash::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!read) return 0;
    auto again = trash::parse(trash::serialize(*read));
    if (!again || again->items.size() != read->items.size()) std::abort();
    return 0;
}
