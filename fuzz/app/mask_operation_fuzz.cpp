// The mask operation a layer-mask bake is asked for, as text and inside a whole argument payload.
// The text alone: exactly "replace", "add" and "subtract" are accepted, every other text is
// refused with "no such mask operation: " followed by that text, unchanged. The payload: the
// bake's arguments are read in their order and the operation they carry parses as the text does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/export/bake_jobs.h"
#include "app/lib/vision/bake_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto parsed = parse_mask_operation(text);
    const bool known = text == "replace" || text == "add" || text == "subtract";
    if (parsed.has_value() != known) std::abort();
    if (!parsed && parsed.error() != "no such mask operation: " + text) std::abort();
    if (parsed && layer_mask_mode(*parsed) == LayerMaskMode::Replace && text != "replace")
        std::abort();

    CallMessage message;
    message.command = "bake_layer_mask";
    message.payload.data = text;
    if (auto args = read_command_args(message, bake_layer_mask_arg_fields())) {
        const auto op = parse_mask_operation(args->op);
        if (!args->op && (!op || *op != MaskOperation::Replace)) std::abort();
    }
    return 0;
}
