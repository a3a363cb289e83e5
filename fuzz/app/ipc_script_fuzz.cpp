// The inputs tervix-ipc reads: script text, event-field substitution into call arguments, page
// addresses in the program's output, and preview envelopes. Each answers a value or a reason.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/json.h"
#include "tervix-ipc/client.h"
#include "tervix-ipc/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::ipc;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)parse_script(text);
    (void)find_page_address(text);
    (void)split_preview_envelope(std::span(data, size));
    const auto payload = tervix::json::parse_json_value(R"({"id":"a","n":{"k":[1]}})");
    (void)substitute_event_fields(text, &*payload);
    (void)substitute_event_fields(text, nullptr);
    return 0;
}
