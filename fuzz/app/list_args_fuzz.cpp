// List arguments over arbitrary bytes: zone spots, patch indices, chat messages and takes answer a
// list within the cap or a refusal, never a crash; so do the chart corners and nudged patches read
// from the parsed value, whose numbers are all finite when they read.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/lib/frame/args.h"
#include "app/lib/readers/list_args.h"
#include "app/lib/readers/struct_args.h"
#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    CallMessage message;
    message.command = "fuzz";
    message.payload.data = "{\"v\":" + std::string(reinterpret_cast<const char*>(data), size) + "}";
    auto spots = command_arg_with(argument(message, "v"), read_zone_spots);
    if (spots ? spots->size() > kMaxListItems : spots.error().empty()) std::abort();
    auto indices = command_arg_with(argument(message, "v"), read_index_list);
    if (indices ? indices->size() > kMaxListItems : indices.error().empty()) std::abort();
    auto messages = command_arg_with(argument(message, "v"), read_chat_messages);
    if (messages ? messages->size() > kMaxListItems : messages.error().empty()) std::abort();
    auto takes = command_arg_with(argument(message, "v"), read_take_entries);
    if (takes ? takes->size() > kMaxListItems : takes.error().empty()) std::abort();
    auto finite = [](const PointPair& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); };
    if (auto value = command_arg_json_value(argument(message, "v"))) {
        if (auto quad = read_chart_quad(*value)) {
            for (const PointPair& corner : *quad)
                if (!finite(corner)) std::abort();
        } else if (quad.error().message.empty()) {
            std::abort();
        }
        if (auto nudges = read_patch_nudges(*value)) {
            if (nudges->size() > kMaxPatchNudges) std::abort();
            for (const auto& entry : *nudges)
                if (!finite(entry.second)) std::abort();
        } else if (nudges.error().message.empty()) {
            std::abort();
        }
    }
    return 0;
}
