// Fuzzes the reading of the description model's answers: the location-token parser, the caption
// cleaning and the marker removal over any text. Nothing here may fail; a crash, a sanitizer
// report or a box outside 0..1 is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vision/florence_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace tervix::vision;
    for (const FlorenceRegion& r : parse_loc_tokens(text)) {
        if (!(r.x0 > 0 && r.x0 <= r.x1 && r.x1 < 1 && r.y0 > 0 && r.y0 <= r.y1 && r.y1 < 1))
            std::abort();
    }
    (void)florence_answer({FlorenceTaskKind::Objects, ""}, text, false);
    (void)caption_text(text);
    return 0;
}
