// Fuzz target: the lens-database scanner over arbitrary text, and the lookup and interpolations
// over the records it reads (names taken from the same bytes).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/lensdb.h"

using namespace tervix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    io::LensDatabase db{io::parse_lens_file(text)};
    const std::string_view name = text.substr(0, std::min<std::size_t>(text.size(), 64));
    (void)io::lens_name_tokens(name);
    if (const io::LensRecord* lens = db.find_lens(name)) {
        for (const float focal : {0.0f, 24.0f, 37.5f, 1e9f}) {
            (void)io::lens_interpolate_by_focal(*lens, focal);
            (void)io::lens_tca_by_focal(*lens, focal);
            (void)io::lens_vignetting_at(*lens, focal, 4.0f);
        }
        (void)io::lens_interpolate_by_focal(*lens, std::nullopt);
        (void)io::lens_vignetting_at(*lens, std::nullopt, 2.8f);
    }
    for (const io::LensRecord& lens : db.records) {
        (void)io::lens_interpolate_by_focal(lens, 50.0f);
        (void)io::lens_vignetting_at(lens, 50.0f, 8.0f);
    }
    return 0;
}
