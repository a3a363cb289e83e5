// The preview's GPU context on the Vulkan colour kernels (src/gpu), built once for the process.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "app/lib/preview/gpu_tail.h"
#include "gpu/chain.h"
#include "gpu/context.h"

namespace tervix::app {
namespace {

bool software_tail_allowed() {
#ifdef TERVIX_TEST_SWITCHES
    // Read when the tail object is constructed, so a later change of the variable does not move
    // the limit.
    const char* value = std::getenv(kSoftwareGpuTailVariable);
    return value != nullptr && std::string_view(value) == "1";
#else
    return false;
#endif
}

// Adapts the gpu functions to the interface the preview tail works with, and owns the device for
// as long as it lives.
class VulkanTail final : public GpuContext {
public:
    // The device must not be null, as it is dereferenced here. A device of type "cpu" gets its own
    // pixel limit unless the test switch lifts that.
    explicit VulkanTail(gpu::GpuContextPtr device)
        : device_(std::move(device)),
          most_cpu_pixels_(gpu::gpu_info(*device_).device_type == "cpu" && !software_tail_allowed()
                               ? kSoftwareDeviceCpuTailPixels
                               : kMostCpuTailPixels) {}

    std::uint64_t resident_bytes() const override { return gpu::resident_bytes(*device_); }

    std::expected<engine::RgbaImage, std::string> run_chain(
        std::optional<std::uint64_t> prefix_identity, std::span<const graph::Node* const> nodes,
        const engine::RgbaImage& prefix) override {
        auto out = gpu::run_gpu_chain(*device_, prefix_identity, nodes, prefix);
        if (!out) return std::unexpected(gpu::text_of(out.error()));
        return std::move(*out);
    }

    std::uint64_t uploads() const override { return gpu::chain_counters(*device_).uploads; }

    std::uint64_t largest_picture_bytes() const override {
        return gpu::largest_image_bytes(*device_);
    }

    std::uint64_t most_cpu_tail_pixels() const override { return most_cpu_pixels_; }

    std::string description() const override {
        const gpu::GpuInfo info = gpu::gpu_info(*device_);
        return fmt::format("{}, {}", info.device_name, info.device_type);
    }

    gpu::GpuContext* device() const { return device_.get(); }

private:
    // Must stay declared before the limit: members are initialised in declaration order, and the
    // limit is worked out from this device.
    gpu::GpuContextPtr device_;
    std::uint64_t most_cpu_pixels_;
};

// The static initialiser runs once even when several threads arrive together. A failure is kept as
// well: the null stays, the message is printed once, and creation is not tried again.
VulkanTail* vulkan_cell() {
    // Never released: renders on any thread may hold it until the process ends.
    static VulkanTail* const cell = []() -> VulkanTail* {
        auto made = gpu::create_gpu_context();
        if (!made) {
            std::fprintf(stderr, "GPU unavailable, previews stay on CPU: %s\n",
                         gpu::text_of(made.error()).c_str());
            return nullptr;
        }
        return new VulkanTail(std::move(*made));
    }();
    return cell;
}

}  // namespace

GpuContext* init_gpu_context_cell() {
    return vulkan_cell();
}

// Builds the context on first use like the call above, but ignores TERVIX_GPU and any context
// handed to provide_gpu_context. The cell keeps ownership of the returned pointer.
gpu::GpuContext* process_gpu_device() {
    VulkanTail* cell = vulkan_cell();
    return cell != nullptr ? cell->device() : nullptr;
}

}  // namespace tervix::app
