// A saved graph or preset read for the smart rasters it refers to, a directory entry read as a
// raster name, and the record a full-resolution noise reduction leaves beside its raster:
// whatever the bytes, the scan answers a set or a text and never fails otherwise; a name that
// counts as a raster is one the sweep could have been asked to delete; a record is read only from
// a JSON object or array.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "app/lib/preview/denoise_map.h"
#include "app/lib/readers/smart_rasters.h"
#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (app::is_smart_raster_name(text) && text.size() != 20 && text.size() != 17 &&
        text != "exportdepth-next.f32") {
        std::abort();
    }
    const bool record = app::parse_denoise_full_record(text).has_value();
    auto document = json::parse_json_value(text);
    if (record &&
        (!document || (document->if_object() == nullptr && document->if_array() == nullptr)))
        std::abort();
    if (!document) return 0;
    std::set<std::uint64_t> ids;
    auto read = app::collect_smart_ids(*document, ids);
    if (!read && read.error().empty()) std::abort();
    return 0;
}
