// tervix-dev image metadata FILE (the `metadata` verb of image_command.cpp).
//
// Prints the metadata inspector's rows of the file's first 1,048,576 bytes as a JSON array of
// {"group", "name", "value"} objects, in row order, as the inspector command reads them. Exit
// status 0 when the file was read (with or without rows), 1 when it could not be opened or read,
// 2 on a bad command line.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/file_reader.h"
#include "io/metadata/metadata.h"
#include "json.h"

namespace tervix::dev {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

int run_image_metadata(const char* path) {
    auto file = io::FileReader::open(path);
    if (!file) {
        std::fprintf(stderr, "tervix-dev: cannot open %s\n", path);
        return 1;
    }
    std::vector<std::uint8_t> bytes(io::kMetadataLeadingBytes);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto n = file->read_some(std::span(bytes).subspan(filled));
        if (!n) {
            std::fprintf(stderr, "tervix-dev: cannot read %s\n", path);
            return 1;
        }
        if (*n == 0) break;
        filled += *n;
    }
    bytes.resize(filled);
    Json rows = Json::array();
    for (const io::MetadataRow& row : io::read_metadata_rows(bytes))
        rows.push_back({{"group", row.group}, {"name", row.name}, {"value", row.value}});
    std::puts(rows.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    return 0;
}

}  // namespace tervix::dev
