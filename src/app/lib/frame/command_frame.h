// The frame of the render-side commands: a command task reads its arguments one by one in their
// declared order (the first failure ends the command before anything is registered or locked),
// does its few steps before the work (a cancel token, an operation, the render gate), hands the
// body, with everything it owns, to the blocking pool and turns the outcome into the one answer.
// A body that throws answers the pool's join texts, and what it owned (a token registration, the
// gate hold) is released before the answer goes out, on every path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/task.h"
#include "base/json_record.h"
#include "engine/memory.h"

namespace tervix::app {

// ---- arguments ----

// One declared argument of a command's argument record: its key and the reader that fills its
// member, and what the command table lists of it.
template <class Args>
struct ArgField {
    std::string_view key;
    ArgResult<void> (*read)(const ArgumentRequest& request, Args& args);
    ArgSpec spec;
};

template <auto Member>
using ArgOwner = typename json::member_traits<decltype(Member)>::owner;

template <auto Member, auto Read>
ArgResult<void> read_arg_into(const ArgumentRequest& request, ArgOwner<Member>& args) {
    auto value = Read(request);
    if (!value) return std::unexpected(std::move(value.error()));
    args.*Member = std::move(*value);
    return {};
}

template <auto Read>
auto read_optional_arg(const ArgumentRequest& request) {
    return command_arg_optional(request, Read);
}

template <auto Read>
using ReadValue = typename std::invoke_result_t<decltype(Read), const ArgumentRequest&>::value_type;

// A required argument read by `Read` (a reader of args.h, or one of the same form).
template <auto Member, auto Read>
constexpr ArgField<ArgOwner<Member>> arg_field(std::string_view key) {
    using Shape = ArgValueShape<ReadValue<Read>>;
    return {key, &read_arg_into<Member, Read>,
            ArgSpec{key, Shape::type, Shape::optional, Shape::shape}};
}
// An optional argument: missing or null leaves the member absent.
template <auto Member, auto Read>
constexpr ArgField<ArgOwner<Member>> optional_arg_field(std::string_view key) {
    using Shape = ArgValueShape<ReadValue<Read>>;
    return {key, &read_arg_into<Member, &read_optional_arg<Read>>,
            ArgSpec{key, Shape::type, true, Shape::shape}};
}

// What the command table lists of a record's declared arguments.
template <class Args, std::size_t N>
constexpr std::array<ArgSpec, N> arg_specs(const ArgField<Args> (&fields)[N]) {
    std::array<ArgSpec, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = fields[i].spec;
    return out;
}
// The same kept for the table, for a field table `Fields` (an array of ArgField).
template <const auto& Fields>
ArgSpecs table_arg_specs() {
    static constexpr auto kSpecs = arg_specs(Fields);
    return kSpecs;
}
// What the command table lists of a record's declared arguments, for `Fields` answering the
// record's table (a function of no arguments answering a span of ArgField).
template <auto Fields>
ArgSpecs field_arg_specs() {
    static const std::vector<ArgSpec> specs = [] {
        std::vector<ArgSpec> out;
        for (const auto& field : Fields()) out.push_back(field.spec);
        return out;
    }();
    return specs;
}

// Reads every declared argument in order into a default record; the first failure's text.
template <class Args>
ArgResult<Args> read_command_args(const CallMessage& message,
                                  std::span<const ArgField<Args>> fields) {
    Args args{};
    for (const ArgField<Args>& field : fields) {
        if (auto read = field.read(argument(message, field.key), args); !read) {
            return std::unexpected(std::move(read.error()));
        }
    }
    return args;
}

// ---- bodies ----

// The blocking pool's join failures: "task {id} panicked with message {message}" (the message as a
// quoted, escaped string), "task {id} panicked", "task {id} was cancelled".
std::string task_panicked_text(std::uint64_t id, std::optional<std::string_view> message);
std::string task_cancelled_text(std::uint64_t id);

// The next task number of the bodies handed to the pool (from 1, one process-wide counter).
std::uint64_t next_body_task_id();

// Runs `body` (a callable answering a CommandResult) on the blocking pool and answers its
// outcome. Whatever the body owns is destroyed on the pool thread as soon as it has run, before
// the answer is posted back; a throw becomes the join text of its task number.
template <class F>
CommandTask run_command_body(F body) {
    const std::uint64_t id = next_body_task_id();
    auto guarded = [id, owned = std::optional<F>(std::move(body))]() mutable -> CommandResult {
        CommandResult outcome = std::unexpected(task_panicked_text(id, std::nullopt));
        try {
            outcome = (*owned)();
        } catch (const std::exception& failure) {
            outcome = std::unexpected(task_panicked_text(id, failure.what()));
        } catch (const engine::MemoryError& refusal) {
            outcome = std::unexpected(task_panicked_text(id, refusal.message()));
        } catch (...) {}
        owned.reset();
        return outcome;
    };
    // A named awaitable: g++ 12 mishandles temporaries inside a co_await expression.
    auto running = run_blocking(std::move(guarded));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
