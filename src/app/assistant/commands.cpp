/*
 * Implements the assistant's commands as coroutines. Each reads its arguments, returns the first
 * reading error at once, and otherwise hands a lambda that owns its data to run_command_body and
 * awaits the result. Chat, validation and context length contact the server and must pass the gate
 * first; the other three only read or write records in the application-data folder. Results go
 * back as JSON text.
 */
#include "app/assistant/commands.h"

#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/core.h>

#include "app/assistant/client.h"
#include "app/assistant/machine.h"
#include "app/assistant/records.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/readers/list_args.h"
#include "base/json_write.h"

namespace tervix::app {

namespace {

using Clock = std::chrono::steady_clock;
// The time-out sentence in assistant_chat_request says five minutes in words, so the two must
// change together.
constexpr std::chrono::seconds kChatLimit{300};
constexpr double kDefaultTemperature = 0.2;

// Whatever the cause of the failure, the caller gets one fixed text.
std::expected<std::filesystem::path, std::string> records_folder(const AppHooks& app) {
    auto folder = app_data_folder(app);
    if (!folder) return std::unexpected(std::string("the application-data folder is unknown"));
    return *folder;
}

// The records folder once the gate lets the command through (with a model: that model).
std::expected<std::filesystem::path, std::string> gated_folder(
    const AppHooks& app, const std::optional<std::string>& model) {
    auto folder = records_folder(app);
    if (!folder) return folder;
    // The gate's own error text becomes the command's error. Validation passes no model; chat and
    // context length pass the one they were given.
    if (auto gate = assistant_gate(*folder, model); !gate) {
        return std::unexpected(std::move(gate.error()));
    }
    return folder;
}

// Wall-clock time, as it goes into records. A clock set before 1970 would give a negative count,
// which becomes 0.
std::int64_t assistant_clock_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Uses the steady clock, so a change of the system time during a long chat does not distort the
// figure.
long long assistant_elapsed_ms(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The flag is tested in here, so callers build the line even when it is then dropped.
void debug_line(const AppHooks& app, std::string line) {
    if (debug_flag()) emit_log(app, "debug", std::move(line));
}

// A missing value gives 0.2, and so does NaN or infinity: clamping would let NaN through, and JSON
// has no number for it. Finite values are limited to 0 to 1, so 1.7 becomes 1.
double chat_temperature(const std::optional<double>& given) {
    if (!given || !std::isfinite(*given)) return kDefaultTemperature;
    return std::clamp(*given, 0.0, 1.0);
}

}  // namespace

// An unreadable argument ends the command before the gate is asked or the server contacted.
CommandTask task_assistant_chat(CallMessage message) {
    auto address = AssistantChatArgs::read<"address">(message);
    if (!address) co_return std::unexpected(std::move(address.error()));
    auto model = AssistantChatArgs::read<"model">(message);
    if (!model) co_return std::unexpected(std::move(model.error()));
    auto messages = AssistantChatArgs::read<"messages">(message);
    if (!messages) co_return std::unexpected(std::move(messages.error()));
    auto temperature = AssistantChatArgs::read<"temperature">(message);
    if (!temperature) co_return std::unexpected(std::move(temperature.error()));
    // Captures by value, so the body holds the arguments itself and needs nothing from the
    // coroutine's locals.
    auto body = [app = message.app, address = std::move(*address), model = std::move(*model),
                 messages = std::move(*messages), temperature = *temperature]() -> CommandResult {
        if (auto folder = gated_folder(*app, model); !folder) {
            return std::unexpected(std::move(folder.error()));
        }
        std::size_t sent = 0;
        // Counts the bytes of the contents only, without roles or JSON syntax; it serves the debug
        // line alone.
        for (const ChatMessage& m : messages) sent += m.content.size();
        const auto start = Clock::now();
        const std::vector<ServerAddress> own = own_interface_addresses();
        auto answer = assistant_chat_request(address, model, messages, own, kChatLimit,
                                             chat_temperature(temperature));
        // Logged before the error is returned, so failed chats leave a line too. It holds counts
        // and times, not the text of the conversation.
        debug_line(*app, fmt::format("Assistant: {} messages, {} bytes sent, {} in {} ms",
                                     messages.size(), sent,
                                     answer ? fmt::format("{} bytes back", answer->size())
                                            : std::string("no reply"),
                                     assistant_elapsed_ms(start)));
        if (!answer) return std::unexpected(std::move(answer.error()));
        // The reply is plain text, so it is written as a JSON string before it goes back.
        return CommandValue::json(json::json_string_literal(*answer));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_assistant_validate(CallMessage message) {
    auto address = AssistantValidateArgs::read<"address">(message);
    if (!address) co_return std::unexpected(std::move(address.error()));
    auto body = [app = message.app, address = std::move(*address)]() -> CommandResult {
        if (auto folder = gated_folder(*app, std::nullopt); !folder) {
            return std::unexpected(std::move(folder.error()));
        }
        const auto start = Clock::now();
        // Problems with the server are part of this value, so the command still succeeds when
        // nothing answers; it fails only on its argument, the folder or the gate.
        const AssistantValidation validation = validate_server(address, own_interface_addresses());
        debug_line(*app, fmt::format("Assistant: validate answered in {} ms",
                                     assistant_elapsed_ms(start)));
        return CommandValue::json(write_result(validation));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_assistant_context_length(CallMessage message) {
    auto address = AssistantContextLengthArgs::read<"address">(message);
    if (!address) co_return std::unexpected(std::move(address.error()));
    auto model = AssistantContextLengthArgs::read<"model">(message);
    if (!model) co_return std::unexpected(std::move(model.error()));
    auto body = [app = message.app, address = std::move(*address),
                 model = std::move(*model)]() -> CommandResult {
        if (auto folder = gated_folder(*app, model); !folder) {
            return std::unexpected(std::move(folder.error()));
        }
        const auto length = query_context_length(address, model, own_interface_addresses());
        debug_line(*app, "Assistant: context length " +
                             (length ? std::to_string(*length) : std::string("not reported")));
        // The digits are already a valid JSON number, and an unknown length is written as null.
        return CommandValue::json(length ? std::to_string(*length) : std::string("null"));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// Takes no arguments and skips the gate, so the records can be read whether or not the gate would
// let a chat through.
CommandTask task_assistant_records(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        auto folder = records_folder(*app);
        if (!folder) return std::unexpected(std::move(folder.error()));
        return CommandValue::json(write_result(read_assistant_records(*folder)));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_assistant_accept_disclaimer(CallMessage message) {
    auto body = [app = message.app]() -> CommandResult {
        auto folder = records_folder(*app);
        if (!folder) return std::unexpected(std::move(folder.error()));
        // Stores the acceptance with the current time and this machine's fingerprint, and answers
        // with the resulting record. If recording fails, the command fails with that text.
        auto record =
            record_notice_acceptance(*folder, assistant_clock_seconds(), machine_fingerprint());
        if (!record) return std::unexpected(std::move(record.error()));
        return CommandValue::json(write_result(*record));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_assistant_acknowledge_model(CallMessage message) {
    auto model = AssistantAcknowledgeModelArgs::read<"model">(message);
    if (!model) co_return std::unexpected(std::move(model.error()));
    auto body = [app = message.app, model = std::move(*model)]() -> CommandResult {
        auto folder = records_folder(*app);
        if (!folder) return std::unexpected(std::move(folder.error()));
        // Answers with the list that recording returns, so the caller need not ask for the records
        // again.
        auto list = record_model_acknowledgement(*folder, model, assistant_clock_seconds());
        if (!list) return std::unexpected(std::move(list.error()));
        return CommandValue::json(write_result(*list));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
