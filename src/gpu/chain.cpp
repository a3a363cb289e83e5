/*
 * Turns a node list into compute dispatches over one picture and brings the result back to host
 * memory. run_gpu_chain maps nodes to kernel steps and checks the size with no lock held. It then
 * takes the three locks and goes through source, working buffers, parameters, recording and
 * submission in that order, since recording uses what the earlier stages left in the GpuContext.
 * Buffers and the descriptor pool stay in the context for the next call. In a build without
 * TERVIX_GPU_VULKAN only an empty node list yields a picture.
 */
#include "gpu/chain.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "gpu/context_state.h"
#include "gpu/params.h"

namespace tervix::gpu {

// 1,000,000 pixels need 3907 groups and give 3907 x 1. The largest input, 4294967295, needs
// 16777216 groups and gives 65535 x 257, more groups than needed, because a full row is dispatched
// even when the last one is partly used. Zero pixels give 0 x 0.
DispatchGrid dispatch_grid(std::uint32_t pixels) {
    // Rounding up through the remainder avoids adding 255 first, which would wrap for counts near
    // 2^32.
    const std::uint32_t groups = pixels / 256u + (pixels % 256u != 0 ? 1u : 0u);
    const std::uint32_t x = groups < 65535u ? groups : 65535u;
    const std::uint32_t y = groups / 65535u + (groups % 65535u != 0 ? 1u : 0u);
    return {x, y};
}

namespace {

// Stands for "too large to count". No device limit held in largest_bytes reaches it, because that
// limit is at most a 32-bit storage range.
constexpr std::uint64_t kAllBits = std::numeric_limits<std::uint64_t>::max();

// The builtin reports a wrapped sum, so a total that does not fit becomes the maximum instead of a
// small wrong number.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? kAllBits : sum;
}

// run_gpu_chain relies on this for its size check: a wrapped product could look small enough to
// pass, while the saturated one is refused.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? kAllBits : product;
}

// A copy of the picture (empty node list): a new charged image.
std::expected<engine::RgbaImage, GpuError> copy_of(const engine::RgbaImage& image) {
    // An allocation failure is passed on as a Device error, although no device is involved. The
    // copy below uses the source's element count, so image.data must hold no more floats than a
    // picture of its width and height.
    auto out = engine::RgbaImage::try_create(image.width, image.height);
    if (!out) return std::unexpected(GpuError::device(out.error().message()));
    std::memcpy(out->data.data(), image.data.data(), image.data.size() * sizeof(float));
    return std::move(*out);
}

}  // namespace

#if TERVIX_GPU_VULKAN

namespace {

// Host-visible memory can be mapped, and coherent memory lets the plain memcpy writes of pixels
// and parameters reach the device without a flush.
constexpr VkMemoryPropertyFlags kHost =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

// Accepts an empty or half-made set, since release_buffer skips null handles. The device must have
// finished with the buffers, and the caller holds the chain lock.
void release_chain(GpuContext& c, std::optional<ChainRecord>& chain) {
    if (!chain) return;
    release_buffer(c, chain->a);
    release_buffer(c, chain->b);
    release_buffer(c, chain->staging);
    chain.reset();
}

// Gives failed buffers and descriptor sets one wording, as a Device error naming what could not be
// made.
std::expected<void, GpuError> out_of_memory(std::string_view what) {
    return std::unexpected(
        GpuError::device(std::string("out of device memory for ") + std::string(what)));
}

// The resident input for this picture: reused when key and size match, else uploaded anew.
std::expected<void, GpuError> ensure_source(GpuContext& c, std::optional<std::uint64_t> key,
                                            const engine::RgbaImage& image, std::uint64_t bytes) {
    // A call without a key never matches, so its picture is uploaded each time, and the record it
    // leaves cannot match a later keyed call either.
    if (c.source && key && c.source->key == key && c.source->bytes == bytes) return {};
    // The new buffer is made before the old one is released, so a failed allocation leaves the
    // resident picture and its key intact. The price is that both exist for a moment.
    DeviceBuffer buffer = make_buffer(c, bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, kHost,
                                      VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (buffer.buffer == VK_NULL_HANDLE) return out_of_memory("chain-src");
    std::memcpy(buffer.mapped, image.data.data(), bytes);
    if (c.source) release_buffer(c, c.source->buffer);
    c.source = SourceRecord{buffer, key, bytes};
    c.uploads.fetch_add(1, std::memory_order_relaxed);
    return {};
}

// Keeps the working set only for exactly the same byte count; a smaller picture also gets a new
// set. The old set goes first, so two sets never take up device memory together.
std::expected<void, GpuError> ensure_chain(GpuContext& c, std::uint64_t bytes) {
    if (c.chain && c.chain->bytes == bytes) return {};
    release_chain(c, c.chain);
    constexpr VkBufferUsageFlags kWork =
        VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    ChainRecord set;
    set.bytes = bytes;
    // The CPU never touches these two, so no memory property is required and device-local memory
    // is merely preferred. Both may be copied from, because the number of steps decides which one
    // holds the result.
    set.a = make_buffer(c, bytes, kWork, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    set.b = make_buffer(c, bytes, kWork, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    // Cached memory is preferred here because the CPU reads this buffer back in full, and uncached
    // reads are slow.
    set.staging = make_buffer(c, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, kHost,
                              VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
    // Stored before the check so that release_chain can free whichever of the three buffers were
    // made. After a failure c.chain is empty and the next call starts afresh.
    c.chain = set;
    if (set.a.buffer == VK_NULL_HANDLE || set.b.buffer == VK_NULL_HANDLE ||
        set.staging.buffer == VK_NULL_HANDLE) {
        release_chain(c, c.chain);
        return out_of_memory("chain-a, chain-b and staging");
    }
    c.chain_sets.fetch_add(1, std::memory_order_relaxed);
    return {};
}

// Makes sure there is a parameter buffer and a descriptor set for each step. Both only grow, so a
// short chain after a long one allocates nothing.
std::expected<void, GpuError> ensure_params(GpuContext& c, std::size_t steps) {
    // Buffers added before a failure stay in the list and count towards the next call.
    while (c.params_buffers.size() < steps) {
        DeviceBuffer buffer = make_buffer(c, 64, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, kHost, 0);
        if (buffer.buffer == VK_NULL_HANDLE) return out_of_memory("params");
        c.params_buffers.push_back(buffer);
    }
    // Resetting the pool gives back the sets of the previous call at once. That is allowed because
    // the previous call waited for the device before it gave up the locks.
    if (c.descriptor_sets >= steps)
        return vkResetDescriptorPool(c.device, c.descriptor_pool, 0) == VK_SUCCESS
                   ? std::expected<void, GpuError>()
                   : out_of_memory("descriptor sets");
    if (c.descriptor_pool != VK_NULL_HANDLE)
        vkDestroyDescriptorPool(c.device, c.descriptor_pool, nullptr);
    // The handle and the capacity are cleared together, so a failure below cannot leave a capacity
    // that belongs to a destroyed pool.
    c.descriptor_pool = VK_NULL_HANDLE;
    c.descriptor_sets = 0;
    // At least 8 sets avoid a new pool for each small growth: 3 steps make a pool of 8 sets with
    // 16 storage and 8 uniform descriptors, and a later chain of 9 steps replaces it with one of
    // 9.
    const auto sets = static_cast<std::uint32_t>(std::max<std::size_t>(steps, 8));
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2 * sets},
                                           {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, sets}};
    VkDescriptorPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    info.maxSets = sets;
    info.poolSizeCount = 2;
    info.pPoolSizes = sizes;
    if (vkCreateDescriptorPool(c.device, &info, nullptr, &c.descriptor_pool) != VK_SUCCESS) {
        c.descriptor_pool = VK_NULL_HANDLE;
        return out_of_memory("descriptor sets");
    }
    c.descriptor_sets = sets;
    return {};
}

// A null handle means no pipeline was built under that name; record turns it into a NoKernel
// error.
VkPipeline pipeline_of(const GpuContext& c, std::string_view entry) {
    for (const KernelPipeline& p : c.pipelines)
        if (p.name == entry) return p.pipeline;
    return VK_NULL_HANDLE;
}

// Makes one set with the input at binding 0, the output at 1 and the parameters at 2, the order
// fixed by the layout in make_pipelines. The set lives until ensure_params next resets or replaces
// the pool.
VkDescriptorSet bind(GpuContext& c, VkBuffer in, VkBuffer out, VkBuffer params) {
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = c.descriptor_pool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &c.set_layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (vkAllocateDescriptorSets(c.device, &alloc, &set) != VK_SUCCESS) return VK_NULL_HANDLE;
    const VkDescriptorBufferInfo buffers[3] = {
        {in, 0, VK_WHOLE_SIZE}, {out, 0, VK_WHOLE_SIZE}, {params, 0, VK_WHOLE_SIZE}};
    VkWriteDescriptorSet writes[3]{};
    for (std::uint32_t i = 0; i < 3; ++i) {
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType =
            i < 2 ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        writes[i].pBufferInfo = &buffers[i];
    }
    vkUpdateDescriptorSets(c.device, 3, writes, 0, nullptr);
    return set;
}

// Records every step and the copy into "staging"; false when a set cannot be made.
std::expected<void, GpuError> record(GpuContext& c, std::span<const KernelStep> steps,
                                     DispatchGrid grid, std::uint64_t bytes) {
    // Resolve every pipeline and descriptor set before recording, so a failure leaves the command
    // buffer untouched.
    std::vector<VkPipeline> pipelines;
    std::vector<VkDescriptorSet> sets;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const VkPipeline pipeline = pipeline_of(c, steps[i].entry);
        if (pipeline == VK_NULL_HANDLE)
            return std::unexpected(GpuError::no_kernel(std::string(steps[i].entry)));
        // Each step has its own buffer because all the dispatches run in one later submission; a
        // shared buffer would show every step the last parameters written.
        std::memcpy(c.params_buffers[i].mapped, steps[i].params.data(), 64);
        // Step 0 reads the source and writes a, step 1 reads a and writes b, step 2 reads b and
        // writes a. The source is never an output, so it stays valid for the next call.
        const VkBuffer in =
            i == 0 ? c.source->buffer.buffer : (i % 2 == 1 ? c.chain->a.buffer : c.chain->b.buffer);
        const VkBuffer out = i % 2 == 0 ? c.chain->a.buffer : c.chain->b.buffer;
        const VkDescriptorSet set = bind(c, in, out, c.params_buffers[i].buffer);
        if (set == VK_NULL_HANDLE) return out_of_memory("descriptor sets");
        pipelines.push_back(pipeline);
        sets.push_back(set);
    }
    // Permitted for a single buffer because its pool was created with the reset flag. The fence
    // wait of the previous call ensures the buffer is no longer pending.
    vkResetCommandBuffer(c.commands, 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(c.commands, &begin) != VK_SUCCESS)
        return std::unexpected(GpuError::readback());
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    // Write access is included because step 2 overwrites the buffer step 0 wrote; without it those
    // two writes would have no defined order.
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Each step reads the one before it and overwrites the buffer read two steps back.
        if (i > 0)
            vkCmdPipelineBarrier(c.commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &barrier, 0, nullptr,
                                 0, nullptr);
        vkCmdBindPipeline(c.commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipelines[i]);
        vkCmdBindDescriptorSets(c.commands, VK_PIPELINE_BIND_POINT_COMPUTE, c.pipeline_layout, 0, 1,
                                &sets[i], 0, nullptr);
        // The kernels keep the picture's size, so one grid serves all the steps.
        vkCmdDispatch(c.commands, grid.x, grid.y, 1);
    }
    // The copy must not start before the last dispatch's writes have been made visible to transfer
    // reads.
    VkMemoryBarrier to_copy{};
    to_copy.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    to_copy.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    to_copy.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    vkCmdPipelineBarrier(c.commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &to_copy, 0, nullptr, 0, nullptr);
    // Follows from the alternation above: an odd number of steps ends in a and an even number in
    // b, so 3 steps leave the result in a.
    const VkBuffer last = steps.size() % 2 == 1 ? c.chain->a.buffer : c.chain->b.buffer;
    const VkBufferCopy region{0, 0, bytes};
    vkCmdCopyBuffer(c.commands, last, c.chain->staging.buffer, 1, &region);
    // Waiting on the fence does not by itself make the copied bytes visible to the CPU; this
    // barrier does.
    VkMemoryBarrier to_host{};
    to_host.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    to_host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(c.commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                         1, &to_host, 0, nullptr, 0, nullptr);
    if (vkEndCommandBuffer(c.commands) != VK_SUCCESS) return std::unexpected(GpuError::readback());
    return {};
}

// Submits once and waits on this thread for the fence; the result copied out of "staging".
std::expected<engine::RgbaImage, GpuError> submit_and_read(GpuContext& c,
                                                           const engine::RgbaImage& image,
                                                           std::uint64_t bytes) {
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &c.commands;
    // The fence is still signalled from the previous call and must be unsignalled when it is
    // submitted again.
    vkResetFences(c.device, 1, &c.fence);
    if (vkQueueSubmit(c.queue, 1, &submit, c.fence) != VK_SUCCESS)
        return std::unexpected(GpuError::readback());
    // There is no timeout, so the calling thread blocks, with all three locks held, until the
    // device finishes or reports an error.
    if (vkWaitForFences(c.device, 1, &c.fence, VK_TRUE,
                        std::numeric_limits<std::uint64_t>::max()) != VK_SUCCESS)
        return std::unexpected(GpuError::readback());
    const ChainRecord& set = *c.chain;
    // The exchange clears the test flag as it reads it, so one request fails one read-back only.
    if (set.staging.mapped == nullptr || c.fail_next_readback.exchange(false))
        return std::unexpected(GpuError::readback());
    VkMappedMemoryRange range{};
    range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    range.memory = set.staging.memory;
    range.size = VK_WHOLE_SIZE;
    if (vkInvalidateMappedMemoryRanges(c.device, 1, &range) != VK_SUCCESS)
        return std::unexpected(GpuError::readback());
    // A plain allocation: the caller reserved room for the result before the call.
    const std::size_t count = bytes / sizeof(float);
    auto* values = static_cast<float*>(std::malloc(bytes));
    if (values == nullptr) return std::unexpected(GpuError::readback());
    std::memcpy(values, set.staging.mapped, bytes);
    engine::RgbaImage out;
    // The image's array takes over the malloc block, so nothing below frees it.
    out.data = engine::OwnedArray<float>::adopt(values, count);
    out.width = image.width;
    out.height = image.height;
    return out;
}

}  // namespace

// The steps are settled first so that a refused node costs no lock and no device work. After that,
// each early return leaves in the context whatever the finished stages made, for the next call to
// reuse.
std::expected<engine::RgbaImage, GpuError> run_gpu_chain(GpuContext& c,
                                                         std::optional<std::uint64_t> source_key,
                                                         std::span<const graph::Node* const> nodes,
                                                         const engine::RgbaImage& image) {
    std::vector<KernelStep> steps;
    steps.reserve(nodes.size());
    for (const graph::Node* node : nodes) {
        auto step = kernel_for(*node);
        if (!step) return std::unexpected(std::move(step.error()));
        // Nodes that leave the picture unchanged are dropped here, so the alternation of buffers
        // and the parameter positions count only real dispatches.
        if (!step->keeps_input) steps.push_back(*step);
    }
    // Also reached when every node keeps its input; the result is then a plain copy and no lock is
    // taken.
    if (steps.empty()) return copy_of(image);
    const std::uint64_t bytes = saturating_mul(image.data.size(), sizeof(float));
    // A picture beyond one storage buffer, or beyond 2^32 pixels, would fail on the device: it is
    // refused before anything is made.
    if (bytes > c.largest_bytes || image.pixel_count() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(GpuError::device("picture of " + std::to_string(bytes) +
                                                " bytes exceeds the largest device buffer of " +
                                                std::to_string(c.largest_bytes) + " bytes"));
    // The cast loses nothing, because larger pixel counts were refused just above.
    const DispatchGrid grid = dispatch_grid(static_cast<std::uint32_t>(image.pixel_count()));

    // Always in this order, held until the read-back is done: one chain at a time.
    std::lock_guard source_held(c.source_lock);
    std::lock_guard chain_held(c.chain_lock);
    std::lock_guard params_held(c.params_lock);
    if (auto made = ensure_source(c, source_key, image, bytes); !made)
        return std::unexpected(made.error());
    if (auto made = ensure_chain(c, bytes); !made) return std::unexpected(made.error());
    if (auto made = ensure_params(c, steps.size()); !made) return std::unexpected(made.error());
    if (auto recorded = record(c, steps, grid, bytes); !recorded)
        return std::unexpected(recorded.error());
    auto out = submit_and_read(c, image, bytes);
    if (!out) {
        // A lost device or a failed read: the next call makes a new working set.
        vkDeviceWaitIdle(c.device);
        // The wait before this matters when the fence wait failed: the queue may still be using
        // these buffers. The resident input and its key are kept.
        release_chain(c, c.chain);
    }
    return out;
}

// A running chain holds both locks until it ends, so this call can block that long. As the two
// locks are taken in turn, the two figures may come from different moments.
std::uint64_t resident_bytes(GpuContext& c) {
    std::uint64_t source = 0;
    {
        std::lock_guard hold(c.source_lock);
        if (c.source) source = c.source->bytes;
    }
    std::uint64_t chain = 0;
    {
        std::lock_guard hold(c.chain_lock);
        // The set is three buffers of equal size. A 16 MB picture thus counts 48 MB here and 64 MB
        // with its resident input.
        if (c.chain) chain = saturating_mul(3, c.chain->bytes);
    }
    return saturating_add(source, chain);
}

// The lock protects the size of the parameter list. Since a chain holds it throughout its uploads
// and allocations, the three numbers describe a moment between chains.
ChainCounters chain_counters(GpuContext& c) {
    std::lock_guard hold(c.params_lock);
    return {c.uploads.load(std::memory_order_relaxed), c.chain_sets.load(std::memory_order_relaxed),
            c.params_buffers.size()};
}

// The flag waits for the next call that gets as far as its read-back; calls refused earlier, or
// with nothing to dispatch, leave it set.
void fail_next_readback(GpuContext& c) {
    c.fail_next_readback = true;
}

#else

// There is no read-back to fail in this build.
void fail_next_readback(GpuContext&) {}

// Nodes are still checked first, so a node without a kernel is reported as such here too, ahead of
// the missing adapter.
std::expected<engine::RgbaImage, GpuError> run_gpu_chain(GpuContext&, std::optional<std::uint64_t>,
                                                         std::span<const graph::Node* const> nodes,
                                                         const engine::RgbaImage& image) {
    for (const graph::Node* node : nodes)
        if (auto step = kernel_for(*node); !step) return std::unexpected(std::move(step.error()));
    if (nodes.empty()) return copy_of(image);
    return std::unexpected(GpuError::no_adapter());
}

// Nothing is ever resident in this build.
std::uint64_t resident_bytes(GpuContext&) {
    return 0;
}

// All counters stay at their zero defaults in this build.
ChainCounters chain_counters(GpuContext&) {
    return {};
}

#endif

}  // namespace tervix::gpu
