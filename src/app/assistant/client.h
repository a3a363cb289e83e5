// The assistant's model-server protocol: the model list ("/v1/models"), the extended list with
// load state and context length ("/api/v0/models") and the chat ("/v1/chat/completions"), over
// plain HTTP to a server vetted as this computer or the home network. Every request resolves and
// vets the server afresh and is pinned to the vetted addresses: no proxy, no redirect, no other
// address is ever connected to, and an answer is read to at most 16 MiB.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/assistant/address.h"
#include "app/lib/frame/records/results_services.h"
#include "app/lib/readers/list_args.h"

namespace tervix::app {

// assistant_validate's answer: one kind and that kind's members.
struct AssistantValidation {
    enum class Kind {
        BadAddress,        // reason
        NotFound,          // host, reason
        NotLocal,          // host, address
        NothingAnswering,  // address
        NotAModelServer,   // address, status
        NoModels,          // address
        Connected,         // address, models
    };
    Kind kind = Kind::BadAddress;
    std::string reason;
    std::string host;
    std::string address;
    std::uint16_t status = 0;
    std::vector<AssistantServerModel> models;
};
std::string write_result(const AssistantValidation& validation);

// The answer without "<think>...</think>" blocks (an unclosed one runs to the end), trimmed.
std::string strip_think_blocks(std::string_view text);

// The chat answer's reply (reasoning blocks removed), or the text for the user: a refusal with
// the server's message for a status of 400 or more, or why the body holds no reply.
std::expected<std::string, std::string> chat_answer_text(long status, std::string_view body);

// Probes the server's model list (10 s in all); every problem is one of the kinds.
AssistantValidation validate_server(std::string_view address, std::span<const ServerAddress> own,
                                    const Resolver& resolve = system_resolve);
// The loaded context length the server reports for the model (10 s in all), or nothing.
std::optional<std::uint32_t> query_context_length(std::string_view address, std::string_view model,
                                                  std::span<const ServerAddress> own,
                                                  const Resolver& resolve = system_resolve);
// Sends the whole conversation and gives the model's answer, or the text for the user.
std::expected<std::string, std::string> assistant_chat_request(
    std::string_view address, std::string_view model, std::span<const ChatMessage> messages,
    std::span<const ServerAddress> own, std::chrono::milliseconds limit, double temperature,
    const Resolver& resolve = system_resolve);

}  // namespace tervix::app
