// Depth-first walks over the producers of a node's inputs, kept on an explicit stack: the cache
// key, the memory estimate and the evaluation walk a graph of any depth that fits in memory,
// never bounded by the stack of the thread that walks it (a pool worker's included).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/errors.h"
#include "engine/graph_index.h"
#include "engine/memory.h"

namespace tervix::engine {

// The depth-first walks over the producers of a node's inputs (keys, the memory estimate, the
// evaluation) keep their frames on an explicit stack: a graph's depth is bounded by memory, never
// by the stack of the thread that walks it, a pool worker's included. Frames past kFreeWalkDepth
// are charged to the memory budget as the stack grows (label kGraphWalkLabel), so a graph too deep
// for the budget gets the memory refusal.
inline constexpr std::size_t kFreeWalkDepth = 1024;
inline constexpr std::string_view kGraphWalkLabel = "graph walk";

// A walk's step asks for the value of this producer (a node of the render's index) before it can
// go on.
struct NeedProducer {
    NodeNumber node = kNoNode;
};

// What a walk makes of a node it reaches: its value at once (memoised, cached), its frame to step
// through, or the failure that ends the walk.
template <class Value, class Frame>
using WalkEntry = std::variant<Value, Frame, EngineError>;
// What a frame's step answers: the frame's value, a producer it needs first, or a failure.
template <class Value>
using WalkStep = std::variant<Value, NeedProducer, EngineError>;

// The frames of one walk, deepest last. Growth past kFreeWalkDepth frames is reserved from the
// thread's current budget as scopes of the stack's own (never pushed on the thread's scope stack,
// so the buffers of the work done during the walk keep the caps they had).
template <class Frame>
class WalkStack {
public:
    std::expected<void, EngineError> push(Frame frame) {
        if (frames_.size() == frames_.capacity() && frames_.size() >= kFreeWalkDepth) {
            // The stack doubles: its growth is reserved before it is allocated.
            const std::uint64_t more = frames_.capacity() * sizeof(Frame);
            auto scope = current_memory_budget()->open_scope(more, kGraphWalkLabel);
            if (!scope) return std::unexpected(EngineError::from_memory(std::move(scope.error())));
            reservations_.push_back(std::move(*scope));
            frames_.reserve(frames_.capacity() * 2);
        }
        frames_.push_back(std::move(frame));
        return {};
    }
    Frame& top() { return frames_.back(); }
    void pop() { frames_.pop_back(); }
    bool empty() const { return frames_.empty(); }

private:
    std::vector<Frame> frames_;
    std::vector<std::shared_ptr<MemoryScope>> reservations_;
};

// Walks from `root`, producers before the nodes that read them. `enter(node)` answers a WalkEntry
// for each node reached; `step(frame, produced)` runs on the deepest frame, where `produced` holds
// the value of the producer it asked for last (the step takes it) or nothing.
template <class Value, class Frame, class Enter, class Step>
std::expected<Value, EngineError> walk_producers_first(NodeNumber root, Enter&& enter,
                                                       Step&& step) {
    WalkStack<Frame> stack;
    std::optional<Value> produced;
    // Enters a node: its value becomes `produced`, or its frame goes on the stack.
    const auto reach = [&](NodeNumber node) -> std::optional<EngineError> {
        WalkEntry<Value, Frame> entry = enter(node);
        if (auto* value = std::get_if<0>(&entry)) {
            produced = std::move(*value);
            return std::nullopt;
        }
        if (auto* error = std::get_if<2>(&entry)) return std::move(*error);
        if (auto pushed = stack.push(std::get<1>(std::move(entry))); !pushed)
            return std::move(pushed.error());
        return std::nullopt;
    };
    if (auto error = reach(root)) return std::unexpected(std::move(*error));
    while (!stack.empty()) {
        WalkStep<Value> next = step(stack.top(), produced);
        if (auto* value = std::get_if<0>(&next)) {
            stack.pop();
            produced = std::move(*value);
        } else if (auto* need = std::get_if<1>(&next)) {
            if (auto error = reach(need->node)) return std::unexpected(std::move(*error));
        } else {
            return std::unexpected(std::get<2>(std::move(next)));
        }
    }
    return std::move(*produced);
}

}  // namespace tervix::engine
