// Selection inputs over arbitrary text: a matte step file, strokes in both views, prompts and
// boxes each answer their record or list within the cap, or the reader's message, and the smart
// selection's bounded prompt list agrees with the prompts reader; never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/lib/readers/list_args.h"
#include "app/lib/readers/matte_inputs.h"
#include "app/lib/vision/selection_commands.h"

namespace {

template <class List>
void check_list(const tervix::json::JsonResult<List>& list) {
    if (list ? list->size() > tervix::app::kMaxListItems : list.error().message.empty())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto step = read_matte_step(text); !step && step.error().message.empty()) std::abort();
    check_list(read_band_strokes(text));
    check_list(read_stroke_summaries(text));
    check_list(read_smart_prompts(text));
    check_list(read_prompt_boxes(text));
    // The smart selection's prompt list: the same prompts within its bound, or "bad prompts: …".
    if (auto prompts = read_prompt_list(text)) {
        if (text.size() > kMaxPromptsTextBytes || *prompts != read_smart_prompts(text).value())
            std::abort();
    } else if (!prompts.error().starts_with(kBadPromptsPrefix)) {
        std::abort();
    }
    if (auto strokes = read_band_strokes(text)) {
        for (const BandStroke& stroke : *strokes)
            (void)is_band_stroke(stroke.mode, !stroke.points.empty());
    }
    return 0;
}
