// One local API request from arbitrary bytes along the whole path a connection takes: the request
// reader (with its token hook), the back end's method handler, whose forwarded methods a stand-in
// page answers at once with the request's own params (or, for "fail", with an error), and the
// reply as written. The first byte sets the piece size of the reads (1..256). It must answer or
// refuse, never crash, and never call a connection authenticated without the token.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "app/api/local_api.h"
#include "app/api/transport.h"
#include "base/json.h"
#include "base/json_write.h"
#include "fuzz_source.h"

namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

const tervix::app::AppHooks& stand_in_page() {
    using namespace tervix;
    static const app::AppHooks* hooks = [] {
        auto* made = new app::AppHooks();
        made->emit = [](const std::string& event, const std::string& payload,
                        const std::optional<std::string>&) {
            if (event != "tervix-api") std::abort();
            auto request = json::parse_json_value(payload);
            if (!request) std::abort();  // the event the UI reads must be JSON
            const json::JsonValue* id = request->find("id");
            const json::JsonValue* method = request->find("method");
            const json::JsonValue* params = request->find("params");
            if (!id || !id->if_number() || !method || !method->if_string() || !params) std::abort();
            json::JsonValue::Object answer;
            if (*method->if_string() == "fail") {
                answer.emplace_back("error", json::JsonValue{std::string("refused")});
            } else {
                answer.emplace_back("data", *params);
            }
            app::deliver_api_answer(id->if_number()->u, json::JsonValue{std::move(answer)});
        };
        return made;
    }();
    return *hooks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    if (size == 0) return 0;
    const fuzzing::PiecewiseInput input(data, size);
    const std::string& bytes = input.bytes;
    ApiLimits limits;
    limits.max_body = 16384;
    limits.max_head = 1024;
    bool authenticated = false;
    auto read = api_read_request(input.source, kToken, limits, [&] { authenticated = true; });
    if (authenticated && bytes.find(kToken) == std::string::npos) std::abort();
    ApiReply reply;
    if (auto* request = std::get_if<ApiRequest>(&read)) {
        if (!authenticated || request->method.empty()) std::abort();
        const auto stop = std::make_shared<std::atomic<bool>>(false);
        reply = api_result_reply(
            handle_api_method(stand_in_page(), request->method, request->params, stop));
    } else {
        reply = std::get<ApiReply>(read);
    }
    const std::string wire = api_reply_bytes(reply);
    const auto body = tervix::json::parse_json_value(reply.body);
    if (!body || wire.size() < reply.body.size()) std::abort();
    return 0;
}
