// tervix-dev assistant ...: the assistant's address rules and protocol from a shell. Nothing
// here passes the notice gate: it is for checking a server by hand.
//
//   assistant address TEXT           host, port and authority of a typed address, or why not
//   assistant classify IP            the locality verdict on one IP address
//   assistant validate ADDRESS       the validation answer
//   assistant context ADDRESS MODEL  the loaded context length (null when not reported)
//   assistant chat ADDRESS MODEL TEXT [TEMPERATURE]
//                                    one user message, the answer without reasoning blocks
//
// Errors print {"error": text} with exit status 1; 2 on a bad command line.
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/assistant/address.h"
#include "app/assistant/client.h"
#include "base/json_write.h"

namespace tervix::dev {

namespace {

int assistant_fail(std::string_view text) {
    std::printf("{\"error\":%s}\n", json::json_string_literal(text).c_str());
    return 1;
}

int assistant_usage() {
    std::fputs(
        "usage: tervix-dev assistant address TEXT | classify IP | validate ADDRESS | context "
        "ADDRESS MODEL | chat ADDRESS MODEL TEXT [TEMPERATURE]\n",
        stderr);
    return 2;
}

constexpr std::string_view kVerdicts[] = {"loopback", "own address", "home network", "refused"};

}  // namespace

int run_assistant(std::span<char*> args) {
    std::vector<std::string> a(args.begin(), args.end());
    if (a.size() < 2) return assistant_usage();
    const auto own = app::own_interface_addresses();
    if (a[0] == "address") {
        auto server = app::assistant_check_address(a[1]);
        if (!server) return assistant_fail(server.error());
        std::printf("{\"host\":%s,\"port\":%u,\"authority\":%s}\n",
                    json::json_string_literal(server->host).c_str(), server->port,
                    json::json_string_literal(app::server_authority_text(*server)).c_str());
        return 0;
    }
    if (a[0] == "classify") {
        app::ServerAddress ip;
        if (::inet_pton(AF_INET, a[1].c_str(), ip.bytes.data()) != 1) {
            ip.v6 = true;
            if (::inet_pton(AF_INET6, a[1].c_str(), ip.bytes.data()) != 1) {
                return assistant_fail("not an IP address: " + a[1]);
            }
        }
        const auto verdict = app::classify_address(ip, own);
        std::printf("%s\n", json::json_string_literal(kVerdicts[static_cast<int>(verdict)]).c_str());
        return 0;
    }
    if (a[0] == "validate") {
        std::puts(app::write_result(app::validate_server(a[1], own)).c_str());
        return 0;
    }
    if (a[0] == "context" && a.size() == 3) {
        const auto length = app::query_context_length(a[1], a[2], own);
        std::puts(length ? std::to_string(*length).c_str() : "null");
        return 0;
    }
    if (a[0] == "chat" && (a.size() == 4 || a.size() == 5)) {
        const double temperature = a.size() == 5 ? std::stod(a[4]) : 0.2;
        const std::vector<app::ChatMessage> messages = {{"user", a[3]}};
        auto answer = app::assistant_chat_request(a[1], a[2], messages, own,
                                                  std::chrono::seconds(300), temperature);
        if (!answer) return assistant_fail(answer.error());
        std::puts(json::json_string_literal(*answer).c_str());
        return 0;
    }
    return assistant_usage();
}

}  // namespace tervix::dev
