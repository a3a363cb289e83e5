// List arguments over arbitrary bytes: zone spots, patch indices, chat messages and takes answer a
// list within the cap or a refusal, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/args.h"
#include "app/lib/readers/list_args.h"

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
    return 0;
}
