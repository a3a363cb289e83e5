#pragma once
// The fake OpenAI-style model server of tests/fixtures/fake_model_server.py on one loopback
// address, with the count of requests it has seen and the last chat request's body.

#include <string>

#include "net/http_client.h"
#include "support/nlohmann.h"
#include "support/script_server.h"

namespace tervix::app::testing_assistant {

class ModelServer {
public:
    explicit ModelServer(std::string host = "127.0.0.1", std::string mode = "normal",
                         std::string target = "")
        : host_(host),
          server_(test_support::fixtures_folder() / "fake_model_server.py",
                  {std::move(host), std::move(mode), std::move(target)}) {}

    std::string address() const { return "http://" + host_ + ":" + std::to_string(port()); }
    int port() const { return server_.port(); }
    std::string socket_text() const { return host_ + ":" + std::to_string(port()); }
    nlohmann::json stats() const {
        net::HttpRequest request;
        request.url = address() + "/stats";
        request.schemes = net::Schemes::Http;
        request.use_proxy = false;
        auto answer = net::http_fetch(request);
        return answer ? nlohmann::json::parse(answer->body) : nlohmann::json();
    }
    int requests() const { return stats().value("requests", -1); }

private:
    std::string host_;
    test_support::ScriptServer server_;
};

}  // namespace tervix::app::testing_assistant
