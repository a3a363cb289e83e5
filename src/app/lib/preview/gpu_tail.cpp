/*
 * Splits a render into a CPU part and a closing run of nodes whose colour work goes to a GPU
 * context in one call. The tail is first found on the UI graph by walking up from the output, then
 * checked against the engine graph before use. The base is rendered by the executor, memory is
 * reserved, and the chain runs on the base's picture. A failed check, a refused reservation or a
 * device error leads to a plain CPU render of the target, while size arithmetic that fails is
 * returned as an error. The context is a process-wide pointer, with the lazily built cell behind
 * it.
 */
#include "app/lib/preview/gpu_tail.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include <fmt/format.h>

#include "base/json_write.h"

#include "app/lib/frame/console_log.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/library/path_keys.h"
#include "app/lib/preview/preview_log.h"
#include "engine/cache_key.h"
#include "engine/executor.h"
#include "engine/memory.h"

namespace tervix::app {
namespace {

// ["a", "b"]: the tail's node ids as the fallback line shows them.
std::string quoted_list(const std::vector<std::string>& ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) text += ", ";
        text += json::json_string_literal(ids[i]);
    }
    return text + "]";
}

// Not owned. Null means that gpu_context() turns to the process cell, so providing null goes back
// to that default.
std::atomic<GpuContext*> g_context{nullptr};

// A missing or non-text parameter counts as not holding the part. Callers look for "[" to tell
// whether a curve text carries a list; its points are not parsed.
bool text_holds(const json::JsonValue& params, std::string_view key, std::string_view part) {
    const json::JsonValue* value = ui_param(params, key);
    const std::string* text = value != nullptr ? value->if_string() : nullptr;
    return text != nullptr && text->find(part) != std::string::npos;
}

bool text_set(const json::JsonValue& params, std::string_view key) {
    const json::JsonValue* value = ui_param(params, key);
    const std::string* text = value != nullptr ? value->if_string() : nullptr;
    return text != nullptr && !text->empty();
}

// A number other than 0 (NaN included); false when missing or not a number.
bool number_set(const json::JsonValue& params, std::string_view key) {
    const auto number = param_number(params, key);
    return number && *number != 0.0;
}

// Only the boolean false and the number 0 leave a hue curve off.
bool hue_curve_on(const json::JsonValue& params) {
    const json::JsonValue* value = ui_param(params, "hue_curve_on");
    if (value == nullptr) return true;
    if (const bool* flag = value->if_bool()) return *flag;
    if (value->if_number() != nullptr) return number_set(params, "hue_curve_on");
    return true;
}

// Pass joins the tail without counting as colour work, Active has to be computed, and Stop ends
// the walk so that the node becomes the base and is rendered on the CPU.
enum class TailKind : std::uint8_t { Pass, Active, Stop };

TailKind tail_kind(const UiNode& node) {
    // Tested before any parameter, so a disabled node passes even with settings that would
    // otherwise stop the tail.
    if (!node.enabled || node.type == "tervix.output") return TailKind::Pass;
    const json::JsonValue& p = node.params;
    if (node.type == "tervix.curves")
        return text_holds(p, "points", "[") ? TailKind::Active : TailKind::Pass;
    if (node.type == "tervix.grain")
        return number_set(p, "intensity") || number_set(p, "grain_amount") ? TailKind::Active
                                                                           : TailKind::Pass;
    if (node.type == "tervix.sharpen")
        return number_set(p, "amount") || number_set(p, "sharpening") ? TailKind::Active
                                                                      : TailKind::Pass;
    if (node.type == "tervix.denoise")
        return number_set(p, "strength") ? TailKind::Active : TailKind::Pass;
    if (node.type == "tervix.tone_profile") {
        // A film or the custom mode keeps this node on the CPU; with neither it is Active, as
        // there is no setting here that makes it pass.
        const bool custom = param_text_value(p, "mode") == "custom";
        return text_set(p, "film") || custom ? TailKind::Stop : TailKind::Active;
    }
    if (node.type == "tervix.black_white") {
        if (text_holds(p, "hue_curve", "[") && hue_curve_on(p)) return TailKind::Stop;
        if (text_set(p, "filter") || text_set(p, "film") || text_set(p, "far_filter"))
            return TailKind::Stop;
    }
    // Types not named above land here too. The walk then ends at them unless they are GPU colour
    // types.
    return TailKind::Active;
}

std::uint64_t tail_whole_ms(std::chrono::steady_clock::duration elapsed) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Reports the present total rather than a difference, so it is called both before admission and
// after a run, which may have changed what the device holds. Without a current budget nothing is
// recorded.
void record_resident(const GpuContext& context) {
    if (auto budget = engine::current_memory_budget())
        budget->set_external_bytes(kGpuResidentLabel, context.resident_bytes());
}

// The engine graph's colour nodes of the tail, or none when the tail is not the unbroken chain
// of "in" wires below the base that the UI graph promised.
std::optional<std::vector<const graph::Node*>> colour_tail_nodes(const graph::Graph& graph,
                                                                 const GpuTail& tail) {
    std::vector<const graph::Node*> nodes;
    std::string_view above = tail.base;
    for (const std::string& id : tail.tail) {
        const graph::Node* node = graph.node(id);
        const graph::Wire* in = graph.wire_into(id, "in");
        // For base "a" and tail "b", "c", the wire into b must come from a and the wire into c
        // from b. Any gap would apply the colour nodes to the wrong picture.
        if (node == nullptr || in == nullptr || in->from_node != above) return std::nullopt;
        // Disabled and non-colour nodes had to be wired correctly but are not handed to the
        // device. An empty list is therefore still a success, distinct from nullopt.
        if (node->enabled && is_gpu_colour_type(node->type_id)) nodes.push_back(node);
        above = id;
    }
    return nodes;
}

std::expected<TailRender, std::string> render_on_cpu(engine::Executor& executor,
                                                     const graph::Graph& graph,
                                                     const std::string& target,
                                                     const engine::SourceTable& planted) {
    auto rendered = engine::render_graph(executor, graph, target, planted);
    if (!rendered) return std::unexpected(rendered.error().message());
    return TailRender{std::move(rendered->value), "cpu"};
}

}  // namespace

bool is_gpu_colour_type(std::string_view type) {
    return is_color_node_type(type);
}

// With source, A, B, output in a row and A and B active unmasked colour nodes, the walk collects
// output, B, A and stops at the source. The result is base source and tail A, B, output.
std::optional<GpuTail> find_gpu_tail(const UiGraphWire& graph) {
    const UiGraphIndex index(graph);
    const UiNode* output = find_output_node(index);
    if (output == nullptr) return std::nullopt;
    std::string current = output->id;
    std::vector<std::string> tail;
    std::unordered_set<std::string> seen;
    std::uint64_t colours = 0;
    bool counted_last = false;
    // Whenever the loop breaks, `current` names the node left to the CPU part, which becomes the
    // base.
    while (true) {
        const UiNode* node = index.node(current);
        if (node == nullptr || node->type == "tervix.image_source" || node->type == "tervix.group")
            break;
        // A cycle of "in" wires has no source to start the CPU part from.
        if (!seen.insert(current).second) return std::nullopt;
        const TailKind kind = tail_kind(*node);
        if (kind == TailKind::Stop) break;
        // Cleared for each node, so that taking back the last one below also takes back its count,
        // and only if it was counted.
        counted_last = false;
        if (kind == TailKind::Active) {
            // An active node that is not a colour type or that has a mask wired in becomes the
            // base, so the CPU renders it together with everything above it.
            if (!is_gpu_colour_type(node->type) || index.first_into(current, "mask") != nullptr)
                break;
            ++colours;
            counted_last = true;
        }
        tail.push_back(current);
        const UiConnection* in =
            graph.connections.empty() ? nullptr : index.first_into(current, "in");
        if (in == nullptr) {
            // The node without an input is where the CPU part ends: it is the base, not a tail
            // node, or it would be applied twice.
            tail.pop_back();
            // If A feeds B and B the output, and A has no input, the count falls from 2 to 1 and
            // no tail is returned.
            if (counted_last) --colours;
            break;
        }
        current = in->from_node();
    }
    // A single active colour node is not enough for a tail. The walk ran upward from the output,
    // so the ids are turned into processing order before they are returned.
    if (colours < 2 || tail.empty()) return std::nullopt;
    std::ranges::reverse(tail);
    return GpuTail{std::move(current), std::move(tail)};
}

bool gpu_switched_off() {
    const char* value = std::getenv("TERVIX_GPU");
    // Only the exact text "0" switches the GPU off; an empty value or "false" does not.
    return value != nullptr && std::string_view(value) == "0";
}

GpuContext* gpu_context() {
    // The switch is asked first and on each call, so it overrides a provided context and keeps the
    // cell from being built here.
    if (gpu_switched_off()) return nullptr;
    GpuContext* context = g_context.load(std::memory_order_acquire);
    if (context != nullptr) return context;
    return init_gpu_context_cell();
}

void provide_gpu_context(GpuContext* context) {
    g_context.store(context, std::memory_order_release);
}

// A product that overflows counts as above any limit. A picture of exactly the limit stays on the
// CPU.
bool gpu_tail_pays(std::uint64_t width, std::uint64_t height, std::uint64_t most_cpu_pixels) {
    std::uint64_t pixels = 0;
    return __builtin_mul_overflow(width, height, &pixels) || pixels > most_cpu_pixels;
}

// Frames to reserve for one run. At 2000x1000 a frame is 32,000,000 bytes: with exactly
// 128,000,000 resident, 3 more are asked for; any other amount, larger or smaller, asks for the
// full 7, as does an overflow.
std::uint64_t gpu_admission_frames(std::uint64_t resident_bytes, std::uint64_t frame_bytes) {
    std::uint64_t four = 0;
    if (__builtin_mul_overflow(frame_bytes, 4ull, &four)) return 7;
    return resident_bytes == four ? 3 : 7;
}

std::expected<TailRender, std::string> render_with_gpu_tail(
    const AppHooks& app, engine::Executor& executor, const graph::Graph& graph,
    const std::string& target, const engine::SourceTable& planted,
    const std::optional<GpuTail>& tail, GpuContext* context) {
    using Clock = std::chrono::steady_clock;
    if (!tail || context == nullptr) return render_on_cpu(executor, graph, target, planted);
    const auto nodes = colour_tail_nodes(graph, *tail);
    // The chain's result is returned as the target's value, so the tail has to end at the target.
    if (!nodes || tail->tail.empty() || tail->tail.back() != target)
        return render_on_cpu(executor, graph, target, planted);

    const auto cpu_start = Clock::now();
    auto prefix = engine::render_graph(executor, graph, tail->base, planted);
    const std::uint64_t cpu_ms = tail_whole_ms(Clock::now() - cpu_start);
    const engine::SharedImage* picture = prefix ? engine::as_image(prefix->value) : nullptr;
    // A base that fails or yields no picture is not an error yet: the full CPU render decides the
    // outcome and supplies any message.
    if (picture == nullptr || !*picture) return render_on_cpu(executor, graph, target, planted);
    // Refers into the value held by `prefix`, which therefore has to stay alive and unchanged
    // until the chain has run.
    const engine::RgbaImage& source = **picture;

    std::optional<std::uint64_t> identity;
    // Width fills the upper half and height the lower, so one cache key at two sizes gives two
    // identities (sides below 2^32). Without a key the chain runs with no identity.
    if (auto key = engine::fresh_node_cache_key(graph, tail->base, planted))
        identity = (source.width << 32) ^ source.height ^ *key;
    // Four float channels: 2048x1365 comes to 44,728,320 bytes. A size that cannot be worked out
    // ends the render with an error instead of falling back.
    const auto frame = engine::buffer_byte_size(source.width, source.height, 4, sizeof(float));
    if (!frame) return std::unexpected(frame.error().message());
    // A picture no device buffer can hold stays on the CPU before anything is reserved or made.
    if (*frame > context->largest_picture_bytes()) {
        debug_log(app, [&] {
            return fmt::format("gpu tail on cpu: {}x{} is above the device's {} bytes a picture",
                               source.width, source.height, context->largest_picture_bytes());
        });
        return render_on_cpu(executor, graph, target, planted);
    }
    // Brings the budget up to date before the reservation below is decided.
    record_resident(*context);
    const std::uint64_t frames = gpu_admission_frames(context->resident_bytes(), *frame);
    std::uint64_t admission = 0;
    if (__builtin_mul_overflow(frames, *frame, &admission))
        return std::unexpected(engine::MemoryError::too_large(kGpuAdmissionLabel).message());
    // Declared outside the block so that the picture outlives the reservation; the initial error
    // is replaced by the run's result.
    std::expected<engine::RgbaImage, std::string> out = std::unexpected(std::string());
    std::uint64_t gpu_ms = 0;
    {
        // Held to the end of this block only, so the CPU fallback after a failed run does not
        // compete with its own admission.
        auto held = engine::reserve_memory_scoped(admission, kGpuAdmissionLabel);
        if (!held) {
            console_log(app, fmt::format("gpu tail on cpu this render: admission refused for {} "
                                         "frames of {} bytes: {}",
                                         frames, *frame, held.error().message()));
            return render_on_cpu(executor, graph, target, planted);
        }
        // Taken before the run, so that a changed counter afterwards tells the log whether the
        // picture was uploaded.
        const std::uint64_t uploads = context->uploads();
        const auto gpu_start = Clock::now();
        out = context->run_chain(identity, *nodes, source);
        gpu_ms = tail_whole_ms(Clock::now() - gpu_start);
        record_resident(*context);
        debug_log(app, [&] {
            return fmt::format("gpu tail: {} colour nodes on {}x{}, picture {}", nodes->size(),
                               source.width, source.height,
                               context->uploads() != uploads ? "uploaded" : "resident, no upload");
        });
    }
    if (!out) {
        console_log(app, fmt::format("gpu tail fallback to cpu: prefix={} tail={}: {}", tail->base,
                                     quoted_list(tail->tail), out.error()));
        debug_log(app, [&] { return fmt::format("gpu tail fallback to cpu: {}", out.error()); });
        std::fprintf(stderr, "gpu tail fallback: %s\n", out.error().c_str());
        return render_on_cpu(executor, graph, target, planted);
    }
    // The count covers the colour nodes sent to the device, not the whole tail, and the CPU time
    // covers only the rendering of the base.
    return TailRender{engine::make_image_value(std::move(*out)),
                      fmt::format("gpu:{} (cpu {} ms, gpu {} ms)", nodes->size(), cpu_ms, gpu_ms)};
}

}  // namespace tervix::app
