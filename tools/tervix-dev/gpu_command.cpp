// tervix-dev gpu info | gpu chain GRAPH.json IN OUT.pfm [--repeat N]: the preview's GPU colour
// kernels from the shell.
//
// info prints one JSON line: whether a device is available and, when it is, its name, type, Vulkan
// version, buffer limits, the largest picture one buffer holds and the pipelines made. TERVIX_GPU=0
// answers unavailable without touching a driver.
//
// chain renders GRAPH.json on IN as `tervix-dev render` does, but as a preview does: the part above
// the graph's GPU tail on the CPU and the tail through the GPU context (or all of it on the CPU
// when there is no tail, no context, or the GPU refuses), and writes the output node's picture to
// OUT. --repeat renders N times with the same executor, as a photographer's drags do, so the later
// runs find the prefix cached and the picture resident. Prints one JSON line with the size, the
// tail, the backend of the last run, the time of each run and the pictures uploaded; a failure's
// text on stderr with exit status 1; a bad command line exits 2.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/lib/graph/engine_graph.h"
#include "app/lib/preview/gpu_tail.h"
#include "engine/executor.h"
#include "engine/node_value.h"
#include "gpu/chain.h"
#include "gpu/context.h"
#include "graph/node.h"
#include "graph_file.h"
#include "io/image_decode.h"
#include "json.h"
#include "picture_out.h"

namespace tervix::dev {
namespace {

int gpu_usage() {
    std::fputs("usage: tervix-dev gpu info | gpu chain GRAPH.json IN OUT.pfm [--repeat N]\n",
               stderr);
    return 2;
}

int gpu_fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

int run_info() {
    nlohmann::json out;
    app::GpuContext* context = app::gpu_context();
    gpu::GpuContext* device = context != nullptr ? app::process_gpu_device() : nullptr;
    out["available"] = device != nullptr;
    if (device != nullptr) {
        const gpu::GpuInfo info = gpu::gpu_info(*device);
        out["device"] = info.device_name;
        out["type"] = info.device_type;
        // Whether a preview sends its colour tail here (a software device never does).
        out["previewTail"] = context->most_cpu_tail_pixels() != app::kSoftwareDeviceCpuTailPixels;
        out["vulkan"] = info.api_version;
        out["maxStorageBufferRange"] = info.max_storage_buffer_range;
        out["maxBufferSize"] = info.max_buffer_size;
        out["largestPictureBytes"] = gpu::largest_image_bytes(*device);
        out["largestPicturePixels"] = gpu::largest_image_bytes(*device) / 16;
        out["maxWorkgroupsX"] = info.max_workgroups_x;
        out["maxWorkgroupInvocations"] = info.max_workgroup_invocations;
        out["pipelines"] = info.pipelines;
    }
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

int run_gpu_chain(std::span<char*> args) {
    if (args.size() != 4 && args.size() != 6) return gpu_usage();
    int repeat = 1;
    if (args.size() == 6) {
        const std::string_view flag = args[4], text = args[5];
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), repeat);
        if (flag != "--repeat" || error != std::errc() || end != text.data() + text.size() ||
            repeat < 1 || repeat > 1000)
            return gpu_usage();
    }
    auto ui = read_normalized_graph_file(args[1]);
    if (!ui) return gpu_fail(ui.error());
    auto graph = app::build_engine_graph(*ui, graph::engine_node_registry());
    if (!graph) return gpu_fail(graph.error());
    std::string target;
    for (const auto& [id, node] : graph->nodes())
        if (target.empty() && node.type_id == "tervix.output") target = id;
    if (target.empty()) return gpu_fail("the graph has no output node");

    auto decoded = io::decode_image(args[2], io::ImageDecodeOptions{});
    if (!decoded) return gpu_fail(decoded.error().fmt());
    const auto picture = std::make_shared<const engine::RgbaImage>(std::move(*decoded));
    engine::SourceTable sources;
    for (const auto& [id, n] : graph->nodes())
        if (n.type_id == "tervix.image_source")
            sources[id] = engine::RegisteredSource{picture, 1, false};

    const std::optional<app::GpuTail> tail = app::find_gpu_tail(*ui);
    app::GpuContext* context = tail ? app::gpu_context() : nullptr;
    const app::AppHooks hooks;
    engine::Executor executor;
    nlohmann::json runs = nlohmann::json::array();
    std::optional<app::TailRender> last;
    for (int i = 0; i < repeat; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto rendered =
            app::render_with_gpu_tail(hooks, executor, *graph, target, sources, tail, context);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (!rendered) return gpu_fail(rendered.error());
        runs.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
        last = std::move(*rendered);
    }
    const engine::SharedImage* image = engine::as_image(last->value);
    if (image == nullptr || !*image) return gpu_fail("the output is not a picture");
    if (auto failure = write_picture(**image, args[3])) return gpu_fail(*failure);

    nlohmann::json out;
    out["width"] = (*image)->width;
    out["height"] = (*image)->height;
    out["base"] = tail ? nlohmann::json(tail->base) : nlohmann::json();
    out["tail"] = tail ? nlohmann::json(tail->tail) : nlohmann::json::array();
    out["backend"] = last->backend;
    out["render_ms"] = runs;
    out["uploads"] = context != nullptr ? context->uploads() : 0;
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

}  // namespace

int run_gpu(std::span<char*> args) {
    if (args.empty()) return gpu_usage();
    const std::string_view what = args[0];
    if (what == "info" && args.size() == 1) return run_info();
    if (what == "chain") return run_gpu_chain(args);
    return gpu_usage();
}

}  // namespace tervix::dev
