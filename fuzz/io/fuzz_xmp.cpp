// Fuzz target: the XMP packet scanner (description attributes and the element walk) and the
// property labels over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/metadata/metadata.h"

using namespace tervix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const io::MetadataRow& row : io::read_xmp_rows(text)) (void)row.value.size();
    (void)io::xmp_property_label(text.substr(0, 256));
    (void)io::unescape_xml_entities(text.substr(0, 256));
    return 0;
}
