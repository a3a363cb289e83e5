// Fuzzes the reader of "installed.json": any text reads as a record or as none; a record read
// back from the writer's text is the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vision/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto record = tervix::vision::parse_install_record(text);
    if (!record) return 0;
    auto again = tervix::vision::parse_install_record(tervix::vision::install_record_json(*record));
    if (!again || again->version != record->version ||
        again->files.size() != record->files.size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < record->files.size(); ++i) {
        if (again->files[i].name != record->files[i].name ||
            again->files[i].sha256 != record->files[i].sha256) {
            std::abort();
        }
    }
    return 0;
}
