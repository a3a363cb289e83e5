// Inside the GPU context: the Vulkan handles, the pipelines and the three resident-buffer caches
// with their locks. Read only by this library's sources.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "gpu/context.h"

#if TERVIX_GPU_VULKAN
#include <vulkan/vulkan.h>
#endif

namespace tervix::gpu {

#if TERVIX_GPU_VULKAN

// One buffer with its own memory; `mapped` is set for host-visible buffers kept mapped.
struct DeviceBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    std::uint64_t size = 0;
    void* mapped = nullptr;
};

// The resident input picture and the key it was uploaded under (none for a call without one, so
// that no later key, all bits set included, can claim a picture uploaded without a key).
struct SourceRecord {
    DeviceBuffer buffer;
    std::optional<std::uint64_t> key;
    std::uint64_t bytes = 0;
};
// The two ping-pong buffers and the read-back buffer, all of `bytes`.
struct ChainRecord {
    DeviceBuffer a, b, staging;
    std::uint64_t bytes = 0;
};

struct KernelPipeline {
    std::string_view name;
    VkPipeline pipeline = VK_NULL_HANDLE;
};

#endif

class GpuContext {
public:
#if TERVIX_GPU_VULKAN
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    std::uint32_t queue_family = 0;
    VkPhysicalDeviceMemoryProperties memory_types{};
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    std::vector<KernelPipeline> pipelines;  // never changed after creation

    // The caches, locked in this order: source, chain, params. Whoever holds all three also owns
    // the command buffer, its fence and the descriptor pool below.
    std::mutex source_lock;
    std::optional<SourceRecord> source;
    std::mutex chain_lock;
    std::optional<ChainRecord> chain;
    std::mutex params_lock;
    std::vector<DeviceBuffer> params_buffers;
    VkCommandPool command_pool = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
    std::uint32_t descriptor_sets = 0;  // the pool's capacity in sets

    // Counted for the tests and the developer tool.
    std::atomic<std::uint64_t> uploads{0};
    std::atomic<std::uint64_t> chain_sets{0};
    std::atomic<bool> fail_next_readback{false};
#endif
    GpuInfo info;
    std::uint64_t largest_bytes = 0;
};

#if TERVIX_GPU_VULKAN
// A buffer of `size` bytes in memory with all of `required` (and `preferred` where a type has
// it); host-visible memory is mapped. A null buffer on failure.
DeviceBuffer make_buffer(GpuContext& context, std::uint64_t size, VkBufferUsageFlags usage,
                         VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred);
void release_buffer(GpuContext& context, DeviceBuffer& buffer);
#endif

}  // namespace tervix::gpu
