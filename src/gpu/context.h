// The GPU compute context of the preview's colour kernels: the device, its queue and one compute
// pipeline per kernel, made once for the process; the errors of the whole GPU path; and what the
// context tells about its device. Vulkan's headers stay inside this library's sources.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::gpu {

// ---- errors ----

// The GPU path's failures, each with its fixed text (text_of).
enum class GpuErrorKind : std::uint8_t { NoAdapter, Device, NoKernel, Readback };
struct GpuError {
    GpuErrorKind kind = GpuErrorKind::NoAdapter;
    std::string detail{};  // the device's description (Device), the type or phrase (NoKernel)

    static GpuError no_adapter() { return {GpuErrorKind::NoAdapter, {}}; }
    static GpuError device(std::string text) { return {GpuErrorKind::Device, std::move(text)}; }
    static GpuError no_kernel(std::string text) {
        return {GpuErrorKind::NoKernel, std::move(text)};
    }
    static GpuError readback() { return {GpuErrorKind::Readback, {}}; }
    bool operator==(const GpuError&) const = default;
};
// "no suitable GPU adapter found", "device error: {}", "node type '{}' has no GPU kernel",
// "gpu readback failed".
std::string text_of(const GpuError& error);

// ---- the context ----

// The eight kernels' entry names, in the order their pipelines are made.
inline constexpr std::string_view kKernelNames[] = {"exposure",     "white_balance", "levels",
                                                    "black_white",  "color_balance", "split_tone",
                                                    "tone_profile", "color_grade"};

// The device, queue, pipelines and the resident buffers of chain.h. Opaque: made only by
// create_gpu_context, shared by reference between threads, never copied.
class GpuContext;
struct GpuContextDeleter {
    void operator()(GpuContext* context) const;
};
using GpuContextPtr = std::unique_ptr<GpuContext, GpuContextDeleter>;

// Opens the first compute-capable Vulkan device (a discrete one preferred, then integrated,
// virtual, CPU), its compute queue and the eight pipelines. NoAdapter when the machine offers no
// such device (no loader, no driver, or the driver named by VK_ICD_FILENAMES missing); Device
// with the driver's words when the device or a pipeline is refused. Nothing stays made on failure.
std::expected<GpuContextPtr, GpuError> create_gpu_context();

// What the device is and allows.
struct GpuInfo {
    std::string device_name{};
    std::string device_type{};  // "discrete", "integrated", "virtual", "cpu" or "other"
    std::string api_version{};  // "1.3.230"
    std::uint64_t max_storage_buffer_range = 0;
    std::uint64_t max_buffer_size = 0;  // the storage range when the driver states no other bound
    std::uint32_t max_workgroups_x = 0;
    std::uint32_t max_workgroup_invocations = 0;
    std::vector<std::string> pipelines{};  // the entry names of the pipelines made, sorted
};
GpuInfo gpu_info(const GpuContext& context);

// The largest picture in bytes one of the context's image buffers can hold.
std::uint64_t largest_image_bytes(const GpuContext& context);

}  // namespace tervix::gpu
