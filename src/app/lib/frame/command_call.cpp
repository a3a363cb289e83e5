#include "app/lib/frame/command_call.h"

#include <fmt/format.h>

#include "base/text.h"

namespace tervix::app {

// ---- reply channel ----

ReplyChannel::ReplyChannel(std::string command, shell::InvokeReply reply)
    : command_(std::move(command)), reply_(std::move(reply)) {}

ReplyChannel& ReplyChannel::operator=(ReplyChannel&& other) noexcept {
    if (this != &other) {
        if (reply_) settle_error(fmt::format("{} ended without an answer", command_));
        command_ = std::move(other.command_);
        reply_ = std::move(other.reply_);
        other.reply_ = nullptr;
    }
    return *this;
}

ReplyChannel::~ReplyChannel() {
    if (reply_) settle_error(fmt::format("{} ended without an answer", command_));
}

void ReplyChannel::settle(CommandResult result) {
    if (!reply_) return;
    auto reply = std::move(reply_);
    reply_ = nullptr;
    if (!result) {
        // A path or id from the call may come back inside an error formed far below: the
        // answer carries a cut of it, never the megabytes the page sent.
        reply(shell::InvokeAnswer::fail(base::clip_echoed_values(std::move(result.error().text)),
                                        std::move(result.error().kind)));
    } else if (auto* text = std::get_if<std::string>(&result->body)) {
        reply(shell::InvokeAnswer::ok_json(std::move(*text)));
    } else {
        reply(shell::InvokeAnswer::ok_binary(
            std::move(std::get<std::vector<std::uint8_t>>(result->body))));
    }
}

}  // namespace tervix::app
