// Fuzzes the installer's ZIP listing over arbitrary bytes: any error is fine; a crash or a
// sanitizer report is a bug.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vision/installer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)tervix::vision::zip_entry_names(bytes);
    return 0;
}
