// The trailing run of colour nodes a preview may hand to the GPU: where the CPU part of the graph
// ends (the base) and which nodes follow it down to the output, read from the UI graph alone; the
// GPU context, the Vulkan colour kernels' unless another was provided; and the split
// render that runs the part above the tail on the CPU (through the leased executor, so an
// unchanged prefix is a cache hit) and the tail through the context, falling back to the whole
// graph on the CPU whenever the GPU cannot take it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/graph/ui_graph.h"
#include "engine/buffers.h"
#include "engine/node_value.h"
#include "graph/graph.h"

namespace tervix::engine {
class Executor;
}
namespace tervix::gpu {
class GpuContext;
}

namespace tervix::app {

// ---- the tail ----

// The colour node types a preview's GPU tail may hold: levels, exposure, split_tone, black_white,
// tone_profile, white_balance and color_balance (the colour-adjustment types). A colour grade has
// a kernel of its own but stays on the CPU.
bool is_gpu_colour_type(std::string_view type);

// Where the CPU part ends and the nodes after it, upstream first, ending at the output.
struct GpuTail {
    std::string base;
    std::vector<std::string> tail;
    bool operator==(const GpuTail&) const = default;
};

// Walks up the "in" wires from the output node, letting nodes that change nothing through, and
// stops at the first node the GPU cannot take (a source or group, a non-colour node that acts, a
// colour node with a mask wire, a film or custom profile, a black-and-white node with a film,
// filter or active hue curve, a colour grade with vibrance or curves), at a node without an "in"
// wire (which is then the base and not part of the tail) or at a node met again. None unless at
// least two colour nodes act in it.
std::optional<GpuTail> find_gpu_tail(const UiGraphWire& graph);

// Frames of at most this many pixels (the live tier's, up to 1024 x 1024) keep their colour tail
// on the CPU with the Vulkan kernels: at that size the copies to the device and back, and the
// submission's wait, take longer than the leased executor's colour nodes themselves (whose
// unchanged prefix is a cache hit either way).
inline constexpr std::uint64_t kMostCpuTailPixels = 1'048'576;
// A software device (Vulkan's device type "cpu") runs the kernels on the same cores as the
// engine's own colour nodes, behind two copies of the picture: it never pays (a 2048 x 1365 tail
// of three colour nodes took 200-450 ms on lavapipe against 37-60 ms for the whole render on the
// CPU). In test builds TERVIX_TEST_SOFTWARE_GPU_TAIL=1 lets one take the tail like a hardware
// device, so that the GPU road is tested on machines without one.
inline constexpr std::uint64_t kSoftwareDeviceCpuTailPixels = UINT64_MAX;
inline constexpr const char* kSoftwareGpuTailVariable = "TERVIX_TEST_SOFTWARE_GPU_TAIL";
// True when a W x H frame has more than `most_cpu_pixels` pixels (a product that overflows has).
bool gpu_tail_pays(std::uint64_t width, std::uint64_t height, std::uint64_t most_cpu_pixels);

// ---- the GPU context ----

// What the preview needs of the GPU colour kernels.
class GpuContext {
public:
    virtual ~GpuContext() = default;
    // Bytes the context keeps resident on the device.
    virtual std::uint64_t resident_bytes() const = 0;
    // The colour nodes (in order) applied to the prefix picture; equal identities mean an
    // unchanged prefix of the same size. A failure's text.
    virtual std::expected<engine::RgbaImage, std::string> run_chain(
        std::optional<std::uint64_t> prefix_identity, std::span<const graph::Node* const> nodes,
        const engine::RgbaImage& prefix) = 0;
    // Pictures copied to the device so far (a context that keeps none resident answers 0).
    virtual std::uint64_t uploads() const { return 0; }
    // The largest picture in bytes the device takes; larger ones render on the CPU.
    virtual std::uint64_t largest_picture_bytes() const { return UINT64_MAX; }
    // Frames of at most this many pixels render their tail on the CPU (gpu_tail_pays).
    virtual std::uint64_t most_cpu_tail_pixels() const { return 0; }
    // The device's name and kind for the debug lines ("llvmpipe (LLVM 15.0.6, 256 bits), cpu").
    virtual std::string description() const { return {}; }
};

// True while `TERVIX_GPU` is exactly "0" (read on every call): no context is made or used.
bool gpu_switched_off();
// The process's context: none while `TERVIX_GPU` is "0"; the one provided, if any; else the
// process's Vulkan context (init_gpu_context_cell).
GpuContext* gpu_context();
// The Vulkan colour kernels' context, built by the first call (concurrent first callers wait for
// it) and kept until the process ends. A failure writes "GPU unavailable, previews stay on CPU:
// {reason}" to standard error once and is never retried: every later call answers null too.
GpuContext* init_gpu_context_cell();
// The device behind init_gpu_context_cell (building it), or null.
gpu::GpuContext* process_gpu_device();
// The GPU colour kernels provide their context at start-up (null takes it away again); the
// context must outlive every render that may use it.
void provide_gpu_context(GpuContext* context);

// ---- the split render ----

// The rendered target of a preview and the backend that made it: "cpu", or
// "gpu:{colour nodes} (cpu {ms} ms, gpu {ms} ms)".
struct TailRender {
    engine::NodeValue value;
    std::string backend;
};
inline constexpr std::string_view kGpuResidentLabel = "preview GPU";
inline constexpr std::string_view kGpuAdmissionLabel = "GPU source, working buffers and readback";

// Frames admitted beside the context's resident bytes for a W x H frame of `frame_bytes`: 3 when
// the context holds exactly four frames, else 7.
std::uint64_t gpu_admission_frames(std::uint64_t resident_bytes, std::uint64_t frame_bytes);

// The target rendered with the tail on the context when there is a tail and a context and the
// prefix renders to a picture; any GPU refusal or failure (logged to the console) and any other
// case renders the whole target on the CPU with the same executor.
std::expected<TailRender, std::string> render_with_gpu_tail(
    const AppHooks& app, engine::Executor& executor, const graph::Graph& graph,
    const std::string& target, const engine::SourceTable& planted,
    const std::optional<GpuTail>& tail, GpuContext* context);

}  // namespace tervix::app
