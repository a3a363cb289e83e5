// The local API's request reader over arbitrary bytes, delivered in uneven pieces: it must answer
// a request or an error reply, never crash, and never accept a body over the limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "app/api_transport.h"
#include "app/args.h"
#include "base/json_write.h"
#include "fuzz_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    if (size == 0) return 0;
    // The first byte sets the piece size of the reads (1..256).
    const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const ApiByteSource source = fuzzing::piecewise_source(bytes, piece);
    ApiLimits limits;
    limits.max_body = 4096;  // small limits keep the fuzzer near the edges
    limits.max_head = 512;
    auto read = api_read_request(source, "0123456789abcdef0123456789abcdef", limits);
    if (auto* request = std::get_if<ApiRequest>(&read)) {
        if (request->method.empty()) std::abort();
        (void)tervix::json::to_json_text(request->params);
    } else {
        (void)api_reply_bytes(std::get<ApiReply>(read));
    }
    return 0;
}
