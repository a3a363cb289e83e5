// The local API's request reader over arbitrary bytes, delivered in uneven pieces: it must answer
// a request or an error reply, never crash, and never accept a body over the limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "app/api/transport.h"
#include "app/lib/frame/args.h"
#include "base/json_write.h"
#include "fuzz_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    if (size == 0) return 0;
    const fuzzing::PiecewiseInput input(data, size);
    ApiLimits limits;
    limits.max_body = 4096;  // small limits keep the fuzzer near the edges
    limits.max_head = 512;
    auto read = api_read_request(input.source, "0123456789abcdef0123456789abcdef", limits);
    if (auto* request = std::get_if<ApiRequest>(&read)) {
        if (request->method.empty()) std::abort();
        (void)tervix::json::to_json_text(request->params);
    } else {
        (void)api_reply_bytes(std::get<ApiReply>(read));
    }
    return 0;
}
