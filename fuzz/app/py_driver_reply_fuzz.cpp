// The console's reader of the driver's reply lines over arbitrary bytes: a reply, another
// request's reply (discarded) or the JSON reader's text; never a crash, and a reply answers only
// the id it was read for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/py/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app::py;
    if (size == 0) return 0;
    const std::uint64_t id = data[0] % 4;  // ids 0..3 meet the seeds' ids
    const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);
    auto reply = read_driver_reply(line, id);
    if (reply && *reply) {
        // The text written back to the UI is always built.
        const std::string json = console_reply_json(**reply);
        if (json.empty() || json.front() != '{') std::abort();
    }
    return 0;
}
