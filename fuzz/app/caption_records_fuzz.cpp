// Caption-model records over arbitrary bytes: the input read as a tasks argument must answer
// tasks or a refusal, and every task read writes back to a text that reads as the same task; the
// same bytes read as a frame's base64 must, when accepted, encode back to exactly themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/assistant/service_helpers.h"
#include "app/lib/frame/args.h"
#include "app/lib/readers/caption.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    app::CallMessage message;
    message.command = "florence_describe";
    message.payload.data = "{\"tasks\":" + std::string(input) + "}";
    auto tasks = app::command_arg_with(app::argument(message, "tasks"), app::read_florence_tasks);
    if (!tasks && tasks.error().empty()) std::abort();
    if (tasks) {
        if (tasks->size() > app::kMaxFlorenceTasks) std::abort();
        for (const app::FlorenceTask& task : *tasks) {
            const std::string text = app::florence_task_json(task);
            json::JsonReader reader(text);
            auto again = app::read_florence_task(reader);
            if (!again || !(*again == task)) std::abort();
        }
    }
    auto bytes = app::decode_base64_canonical(input, 1 << 16);
    if (bytes) {
        if (app::encode_base64_buffer(std::move(*bytes)) != input) std::abort();
    } else if (bytes.error().empty()) {
        std::abort();
    }
    return 0;
}
