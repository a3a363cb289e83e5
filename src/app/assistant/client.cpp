/*
 * Talks to the model server over HTTP: it probes the model list, asks for a loaded context length
 * and sends chats. The three calls share one path: the typed address is checked, resolved and
 * judged, pin orders and narrows the accepted addresses, and send makes one request bound to them.
 * What differs is how trouble is reported: validation answers with a kind, the context length with
 * an empty value, and the chat with a sentence for the user.
 */
#include "app/assistant/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <utility>

#include <fmt/core.h>

#include "app/assistant/records.h"
#include "app/assistant/service_helpers.h"
#include "net/http_client.h"
#include "base/json.h"
#include "base/json_write.h"
#include "base/text.h"

namespace tervix::app {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kProbeLimit{10};
// Applies to chats as well, so a server that cannot be reached fails long before a chat's overall
// limit is used up.
constexpr std::chrono::seconds kConnectLimit{4};

// Family, port and address bytes must all match. The port is converted to host order first, while
// the address is compared in network order as it lies, 4 bytes for IPv4 and 16 for IPv6. An IPv6
// peer never matches an IPv4 entry, and other families are refused.
bool same_peer(const sockaddr* sa, const ServerAddress& allowed) {
    if (sa->sa_family == AF_INET && !allowed.v6) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        return ntohs(in->sin_port) == allowed.port &&
               std::memcmp(&in->sin_addr, allowed.bytes.data(), 4) == 0;
    }
    if (sa->sa_family == AF_INET6 && allowed.v6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        return ntohs(in6->sin6_port) == allowed.port &&
               std::memcmp(&in6->sin6_addr, allowed.bytes.data(), 16) == 0;
    }
    return false;
}

// One vetted server: its address and the socket addresses a request may connect to.
struct PinnedServer {
    // Supplies the name and port in the URL; the list below decides where the connection may go.
    ModelServerAddress server;
    // Filled by pin: a single address that accepted a connection, or the whole ordered list.
    std::vector<ServerAddress> addresses;
};

// Ordering must come before picking: the pick takes the first address that accepts, so the order
// sets the preference.
PinnedServer pin(const ModelServerAddress& server, std::vector<ServerAddress> local) {
    return {server, pick_reachable_address(order_server_addresses(std::move(local)))};
}

// Sends a POST when a body is given and otherwise leaves the request's own default method. The
// vetted addresses are applied twice, as the addresses pinned to the host name and as a check on
// the peer, so a connection elsewhere is refused even if the pinning did not take effect.
net::HttpResult<net::HttpAnswer> send(const PinnedServer& pinned, std::string_view path,
                                      std::chrono::milliseconds limit,
                                      const std::optional<std::string>& post_body) {
    net::HttpRequest request;
    request.url = model_server_url(pinned.server, path);
    request.schemes = net::Schemes::Http;
    // Following a redirect or using a proxy would carry the request to a machine whose address was
    // never judged, so both stay off.
    request.follow_redirects = false;
    request.use_proxy = false;
    request.connect_limit = kConnectLimit;
    request.overall_limit = limit;
    request.body_cap = net::kAssistantBodyCap;
    if (post_body) {
        request.method = "POST";
        request.body = *post_body;
        request.headers = {"Content-Type: application/json"};
    }
    std::string list;
    for (const ServerAddress& address : pinned.addresses) {
        if (!list.empty()) list += ',';
        list += address.v6 ? "[" + ip_text(address) + "]" : ip_text(address);
    }
    if (!list.empty()) {
        request.pinned_names = {fmt::format("{}:{}:{}", pinned.server.host, pinned.server.port, list)};
    }
    const std::vector<ServerAddress> allowed = pinned.addresses;
    // Holds its own copy of the list, so it does not depend on the lifetime of the pinned server.
    // With an empty list it refuses every peer.
    request.peer_check = [allowed](const sockaddr* sa, socklen_t) {
        for (const ServerAddress& address : allowed) {
            if (same_peer(sa, address)) return true;
        }
        return false;
    };
    return net::http_fetch(request);
}

// Follows member names down from the root and gives null as soon as a step is missing. The result
// points into the root's tree, so the root must outlive it.
const json::JsonValue* at_pointer(const json::JsonValue& root,
                                  std::initializer_list<std::string_view> path) {
    const json::JsonValue* at = &root;
    for (std::string_view step : path) {
        if (at == nullptr) return nullptr;
        if (const auto* items = at->if_array()) {
            // Only the first element of an array can be reached: any step but "0" gets an index
            // one past the end, which the next line turns into null.
            const std::size_t index = step == "0" ? 0 : items->size();
            at = index < items->size() ? &(*items)[index] : nullptr;
        } else {
            at = at->find(step);
        }
    }
    return at;
}

// Builds the request body by hand. Role, content and model go through the JSON string writer, so
// quotes and line breaks in them cannot break the structure. Streaming is off because
// chat_answer_text parses the body as one complete JSON document.
std::string chat_body(std::string_view model, std::span<const ChatMessage> messages,
                      double temperature) {
    std::string body = "{\"messages\":[";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0) body += ',';
        body += "{\"role\":";
        json::append_json_string(body, messages[i].role);
        body += ",\"content\":";
        json::append_json_string(body, messages[i].content);
        body += '}';
    }
    body += "],\"model\":";
    json::append_json_string(body, model);
    body += ",\"stream\":false,\"temperature\":";
    json::append_json_float(body, temperature);
    return body + "}";
}

}  // namespace

// Writes just the members that belong to the kind, so a field left over from another kind does not
// show. Strings get their quotes and escapes from json_string_literal, and the doubled braces in
// the fmt pattern stand for single ones.
std::string write_result(const AssistantValidation& v) {
    using Kind = AssistantValidation::Kind;
    const auto text = [](std::string_view s) { return json::json_string_literal(s); };
    switch (v.kind) {
        case Kind::BadAddress: return "{\"kind\":\"badAddress\",\"reason\":" + text(v.reason) + "}";
        case Kind::NotFound:
            return "{\"kind\":\"notFound\",\"host\":" + text(v.host) + ",\"reason\":" +
                   text(v.reason) + "}";
        case Kind::NotLocal:
            return "{\"kind\":\"notLocal\",\"host\":" + text(v.host) + ",\"address\":" +
                   text(v.address) + "}";
        case Kind::NothingAnswering:
            return "{\"kind\":\"nothingAnswering\",\"address\":" + text(v.address) + "}";
        case Kind::NotAModelServer:
            return fmt::format("{{\"kind\":\"notAModelServer\",\"address\":{},\"status\":{}}}",
                               text(v.address), v.status);
        case Kind::NoModels: return "{\"kind\":\"noModels\",\"address\":" + text(v.address) + "}";
        case Kind::Connected:
            return "{\"kind\":\"connected\",\"address\":" + text(v.address) +
                   ",\"models\":" + write_result(v.models) + "}";
    }
    // Reached only by a value outside the enumeration, since every kind returns above.
    return "null";
}

// Each pass removes one opening tag, so the loop ends. A block runs to the first closing tag after
// it: in "<think>a<think>b</think>c</think>d" the text "c</think>d" remains.
std::string strip_think_blocks(std::string_view text) {
    std::string out(text);
    while (true) {
        const std::size_t open = out.find("<think>");
        if (open == std::string::npos) break;
        const std::size_t close = out.find("</think>", open);
        if (close == std::string::npos) {
            out.resize(open);
        } else {
            // The 8 is the length of "</think>". For "<think>a</think> Hi" the tags are found at 0
            // and 8, 16 characters go, and trimming leaves "Hi".
            out.erase(open, close + 8 - open);
        }
    }
    return std::string(base::trim_white_space(out));
}

AssistantValidation validate_server(std::string_view address, std::span<const ServerAddress> own,
                                    const Resolver& resolve) {
    using Kind = AssistantValidation::Kind;
    // The kind starts as BadAddress, so the first return below has only the reason to set.
    AssistantValidation v;
    auto server = assistant_check_address(address);
    if (!server) {
        v.reason = std::move(server.error());
        return v;
    }
    ResolveOutcome resolved = resolve_server_address(*server, own, resolve);
    if (resolved.kind == ResolveOutcome::Kind::NotFound) {
        v.kind = Kind::NotFound;
        v.host = server_authority_text(*server);
        v.reason = std::move(resolved.reason);
        return v;
    }
    if (resolved.kind == ResolveOutcome::Kind::NotLocal) {
        v.kind = Kind::NotLocal;
        v.host = server_authority_text(*server);
        // Relies on the resolver step setting the refused address whenever it answers NotLocal.
        v.address = ip_text(*resolved.refused);
        return v;
    }
    const PinnedServer pinned = pin(*server, std::move(resolved.addresses));
    // Set before the request, because every outcome from here on reports the address. It is the
    // first pinned one, even when several remain.
    v.address = pinned.addresses.empty() ? std::string() : socket_address_text(pinned.addresses[0]);
    auto answer = send(pinned, "/v1/models", kProbeLimit, std::nullopt);
    if (!answer) {
        v.kind = Kind::NothingAnswering;
        return v;
    }
    if (answer->status >= 400) {
        v.kind = Kind::NotAModelServer;
        // The field has 16 bits, so a larger status is capped at 65535 instead of wrapping round
        // to an unrelated number.
        v.status = static_cast<std::uint16_t>(std::min<long>(answer->status, 65535));
        return v;
    }
    auto parsed = json::parse_json_value(answer->body);
    // Points into the parsed document, which must therefore stay alive until the entries have been
    // read.
    const json::JsonValue* data = parsed ? parsed->find("data") : nullptr;
    if (data == nullptr || data->if_array() == nullptr) {
        v.kind = Kind::NotAModelServer;
        v.status = 200;
        return v;
    }
    const auto tested = [](std::string_view id) {
        return is_tested_model(id, kTestedAssistantModels);
    };
    for (ModelListEntry& entry : model_list_entries(*data, tested)) {
        v.models.push_back({std::move(entry.id), entry.tested});
    }
    v.kind = v.models.empty() ? Kind::NoModels : Kind::Connected;
    return v;
}

// The figure is optional information, so every obstacle, from a bad address to an unexpected
// answer, gives an empty result without a reason.
std::optional<std::uint32_t> query_context_length(std::string_view address, std::string_view model,
                                                  std::span<const ServerAddress> own,
                                                  const Resolver& resolve) {
    auto server = assistant_check_address(address);
    if (!server) return std::nullopt;
    ResolveOutcome resolved = resolve_server_address(*server, own, resolve);
    if (resolved.kind != ResolveOutcome::Kind::Local) return std::nullopt;
    auto answer = send(pin(*server, std::move(resolved.addresses)), "/api/v0/models", kProbeLimit,
                       std::nullopt);
    if (!answer || answer->status >= 400) return std::nullopt;
    auto parsed = json::parse_json_value(answer->body);
    const json::JsonValue* data = parsed ? parsed->find("data") : nullptr;
    if (data == nullptr || data->if_array() == nullptr) return std::nullopt;
    const std::string wanted = canonical_model_id(model);
    for (const json::JsonValue& element : *data->if_array()) {
        const json::JsonValue* id = element.find("id");
        const std::string* text = id ? id->if_string() : nullptr;
        // An entry matches by its exact id or by its canonical form; entries without a text id are
        // passed over.
        if (text == nullptr || (*text != model && canonical_model_id(*text) != wanted)) continue;
        const json::JsonValue* state = element.find("state");
        // The first matching entry decides: if it is not loaded the search ends, and later entries
        // are not tried.
        if (state == nullptr || state->if_string() == nullptr || *state->if_string() != "loaded") {
            return std::nullopt;
        }
        const json::JsonValue* length = element.find("loaded_context_length");
        const json::JsonNumber* number = length ? length->if_number() : nullptr;
        // Only an unsigned number from 1 to 4294967295 is taken, so the cast below loses nothing
        // and zero is never reported as a length.
        if (number == nullptr || number->kind != json::JsonNumber::Kind::Unsigned ||
            number->u < 1 || number->u > 0xFFFF'FFFFu) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(number->u);
    }
    return std::nullopt;
}

std::expected<std::string, std::string> chat_answer_text(long status, std::string_view body) {
    // Parsed before the status is looked at, because a refusal may carry its message as JSON. With
    // a status of 400 or more, a body that does not parse merely leaves the message out.
    auto parsed = json::parse_json_value(body);
    if (status >= 400) {
        std::string message;
        if (parsed) {
            // Two shapes are understood: {"error":{"message":"..."}} and, when that path leads
            // nowhere, {"error":"..."}.
            if (const json::JsonValue* inner = at_pointer(*parsed, {"error", "message"})) {
                if (inner->if_string()) message = *inner->if_string();
            } else if (const json::JsonValue* error = parsed->find("error");
                       error && error->if_string()) {
                message = *error->if_string();
            }
        }
        if (!message.empty()) {
            return std::unexpected(fmt::format("The server refused the question (HTTP {}): {}",
                                               status, message));
        }
        return std::unexpected(
            fmt::format("The server refused the question (HTTP {}).", status));
    }
    if (!parsed) return std::unexpected(std::string("The server's answer was not one Tervix can read."));
    const json::JsonValue* content = at_pointer(*parsed, {"choices", "0", "message", "content"});
    if (content == nullptr || content->if_string() == nullptr) {
        return std::unexpected(std::string("The server answered without a reply in it."));
    }
    // Stripping comes before the empty test, so a reply made of nothing but reasoning counts as no
    // answer.
    std::string reply = strip_think_blocks(*content->if_string());
    if (reply.empty()) return std::unexpected(std::string("The model answered with nothing."));
    return reply;
}

// Each stage that fails returns its own sentence, and nothing is sent until the address has been
// judged local. The limit covers the request alone; resolving and picking an address come before
// it.
std::expected<std::string, std::string> assistant_chat_request(
    std::string_view address, std::string_view model, std::span<const ChatMessage> messages,
    std::span<const ServerAddress> own, std::chrono::milliseconds limit, double temperature,
    const Resolver& resolve) {
    auto server = assistant_check_address(address);
    if (!server) return std::unexpected(std::move(server.error()));
    const std::string authority = server_authority_text(*server);
    ResolveOutcome resolved = resolve_server_address(*server, own, resolve);
    if (resolved.kind == ResolveOutcome::Kind::NotLocal) {
        return std::unexpected(fmt::format(
            "{} resolves to {}, which is neither this computer nor the home network, so the "
            "assistant will not send to it.",
            authority, ip_text(*resolved.refused)));
    }
    if (resolved.kind == ResolveOutcome::Kind::NotFound) {
        return std::unexpected(fmt::format("{} could not be found: {}.", authority, resolved.reason));
    }
    const PinnedServer pinned = pin(*server, std::move(resolved.addresses));
    // Started after pin, so time spent finding a reachable address does not count in the time-out
    // test below.
    const auto start = Clock::now();
    auto answer = send(pinned, "/v1/chat/completions", limit, chat_body(model, messages, temperature));
    if (!answer) {
        const net::HttpFailure& failure = answer.error();
        if (failure.too_large) {
            return std::unexpected(fmt::format(
                "The server's answer is larger than {} bytes, so Tervix stopped reading it.",
                net::kAssistantBodyCap));
        }
        if (failure.timed_out) {
            // Both the connect limit and the overall limit report a time-out, and the elapsed time
            // tells them apart, with one second of slack. With a limit of 300 s, stopping after 4
            // s gives 5, below 300, so connecting failed; stopping after 299.5 s gives 300.5, so
            // the model was slow.
            if (Clock::now() - start + std::chrono::seconds(1) >= limit) {
                return std::unexpected(std::string(
                    "The model took longer than five minutes to answer, so Tervix stopped waiting."));
            }
            return std::unexpected(fmt::format(
                "Tervix could not connect to the server at {}. Is it running, and set to serve on "
                "the network?",
                authority));
        }
        return std::unexpected(
            fmt::format("Nothing answers at {} now. Is the server still running?", authority));
    }
    return chat_answer_text(answer->status, answer->body);
}

}  // namespace tervix::app
