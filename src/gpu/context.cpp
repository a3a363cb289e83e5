/*
 * Opens a Vulkan device and builds what does not depend on any picture: layouts, one compute
 * pipeline per kernel, a command buffer and a fence. create_gpu_context runs open_device and then
 * make_pipelines on one GpuContext, which its smart pointer owns from the start. Handles stay null
 * until their objects exist, and destroy_context relies on that to take down a half-built context.
 * make_buffer and release_buffer serve the chain code, which fills in the rest of the context
 * later. In a build without TERVIX_GPU_VULKAN creation always reports that there is no adapter.
 */
#include "gpu/context.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "gpu/context_state.h"
#include "gpu/kernel_code.h"

namespace tervix::gpu {

// Only the Device and NoKernel texts use the error's detail. The switch has no default, so a
// compiler can warn when a new kind is not handled.
std::string text_of(const GpuError& error) {
    switch (error.kind) {
        case GpuErrorKind::NoAdapter:
            return "no suitable GPU adapter found";
        case GpuErrorKind::Device:
            return fmt::format("device error: {}", error.detail);
        case GpuErrorKind::NoKernel:
            return fmt::format("node type '{}' has no GPU kernel", error.detail);
        case GpuErrorKind::Readback:
            return "gpu readback failed";
    }
    // Reached only by a value outside the enumeration.
    return "gpu readback failed";
}

// Returned by value. The fields are filled while the context is being created.
GpuInfo gpu_info(const GpuContext& context) {
    return context.info;
}

// run_gpu_chain compares against this same number; a picture of exactly this many bytes is still
// accepted.
std::uint64_t largest_image_bytes(const GpuContext& context) {
    return context.largest_bytes;
}

#if TERVIX_GPU_VULKAN

#if defined(__SANITIZE_ADDRESS__)
// The software Vulkan driver and its code generator keep allocations past the device's end that
// no handle reaches; they are the driver's, not this program's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libvulkan_lvp.so\nleak:libLLVM-15.so.1\nleak:libLLVM-15.so\n";
}
// Without the table of used suppressions at exit, which would add lines to every program's
// standard error.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif

namespace {

// Codes without a wording of their own keep their number, so VK_ERROR_FORMAT_NOT_SUPPORTED reads
// "VkResult -11".
std::string result_text(VkResult result) {
    switch (result) {
        case VK_ERROR_OUT_OF_HOST_MEMORY:
            return "out of host memory";
        case VK_ERROR_OUT_OF_DEVICE_MEMORY:
            return "out of device memory";
        case VK_ERROR_INITIALIZATION_FAILED:
            return "initialization failed";
        case VK_ERROR_DEVICE_LOST:
            return "device lost";
        case VK_ERROR_EXTENSION_NOT_PRESENT:
            return "extension not present";
        case VK_ERROR_FEATURE_NOT_PRESENT:
            return "feature not present";
        case VK_ERROR_TOO_MANY_OBJECTS:
            return "too many objects";
        case VK_ERROR_INVALID_SHADER_NV:
            return "invalid shader";
        default:
            return fmt::format("VkResult {}", static_cast<int>(result));
    }
}

// Lower ranks are preferred.
int type_rank(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
            return 0;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
            return 1;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
            return 2;
        case VK_PHYSICAL_DEVICE_TYPE_CPU:
            return 3;
        default:
            return 4;
    }
}

// The words are indexed by type_rank, so their order must follow its ranks 0 to 4; a new rank
// needs a word at the same position.
std::string_view type_word(VkPhysicalDeviceType type) {
    static constexpr std::string_view kWords[] = {"discrete", "integrated", "virtual", "cpu",
                                                  "other"};
    return kWords[type_rank(type)];
}

// Returns the first family that can run compute work, which may also be a graphics family, or
// nothing when there is none. open_device uses it both to filter devices and to choose the queue.
std::optional<std::uint32_t> compute_family(VkPhysicalDevice device) {
    std::uint32_t count = 0;
    // The first call only asks for the count, which sizes the array for the second.
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, families.data());
    for (std::uint32_t i = 0; i < count; ++i)
        if ((families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) != 0 && families[i].queueCount > 0)
            return i;
    return std::nullopt;
}

// Everything made so far, in reverse order of making.
void destroy_context(GpuContext& c) {
    // Without a device nothing below the instance was made, so a failed open_device leaves only
    // the instance to destroy.
    if (c.device != VK_NULL_HANDLE) {
        // Vulkan objects must not be destroyed while submitted work may still use them.
        vkDeviceWaitIdle(c.device);
        if (c.source) release_buffer(c, c.source->buffer);
        if (c.chain) {
            release_buffer(c, c.chain->a);
            release_buffer(c, c.chain->b);
            release_buffer(c, c.chain->staging);
        }
        for (DeviceBuffer& b : c.params_buffers) release_buffer(c, b);
        // The descriptor sets go with their pool, just as the command buffer goes with the command
        // pool below, so neither is freed separately.
        if (c.descriptor_pool != VK_NULL_HANDLE)
            vkDestroyDescriptorPool(c.device, c.descriptor_pool, nullptr);
        if (c.fence != VK_NULL_HANDLE) vkDestroyFence(c.device, c.fence, nullptr);
        if (c.command_pool != VK_NULL_HANDLE)
            vkDestroyCommandPool(c.device, c.command_pool, nullptr);
        for (const KernelPipeline& p : c.pipelines)
            vkDestroyPipeline(c.device, p.pipeline, nullptr);
        if (c.pipeline_layout != VK_NULL_HANDLE)
            vkDestroyPipelineLayout(c.device, c.pipeline_layout, nullptr);
        if (c.set_layout != VK_NULL_HANDLE)
            vkDestroyDescriptorSetLayout(c.device, c.set_layout, nullptr);
        vkDestroyDevice(c.device, nullptr);
    }
    // The instance goes last because the device was created from it.
    if (c.instance != VK_NULL_HANDLE) vkDestroyInstance(c.instance, nullptr);
}

// Creates the instance, picks a physical device, reads its limits, and creates a logical device
// with one queue. On failure it returns at once and leaves the cleanup to the context's deleter.
std::expected<void, GpuError> open_device(GpuContext& c) {
    // Stays at 1.0 if the query fails, which leads to the 1.1 request below.
    std::uint32_t instance_version = VK_API_VERSION_1_0;
    vkEnumerateInstanceVersion(&instance_version);
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "tervix";
    app.pEngineName = "tervix";
    // Version 1.3 is needed to read the maintenance 4 properties. Version 1.1 is the least in
    // which vkGetPhysicalDeviceProperties2 and the maintenance 3 properties are core.
    app.apiVersion =
        instance_version >= VK_API_VERSION_1_3 ? VK_API_VERSION_1_3 : VK_API_VERSION_1_1;
    VkInstanceCreateInfo instance_info{};
    instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instance_info.pApplicationInfo = &app;
    if (vkCreateInstance(&instance_info, nullptr, &c.instance) != VK_SUCCESS) {
        // Reset so that destroy_context does not try to destroy an instance that was never made.
        c.instance = VK_NULL_HANDLE;
        return std::unexpected(GpuError::no_adapter());
    }
    std::uint32_t count = 0;
    vkEnumeratePhysicalDevices(c.instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    if (count > 0) vkEnumeratePhysicalDevices(c.instance, &count, devices.data());
    // Above the worst rank, 4, so the first usable device is always taken. The strict comparison
    // below then keeps the first of equals: integrated, discrete, discrete selects the second
    // device.
    int best_rank = 99;
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(device, &properties);
        // Skips devices that lack the 1.1 property queries used below or have no compute queue.
        if (properties.apiVersion < VK_API_VERSION_1_1 || !compute_family(device)) continue;
        const int rank = type_rank(properties.deviceType);
        if (rank < best_rank) {
            best_rank = rank;
            c.physical = device;
        }
    }
    if (c.physical == VK_NULL_HANDLE) return std::unexpected(GpuError::no_adapter());
    // Dereferenced without a check because the loop selected only devices with such a family.
    c.queue_family = *compute_family(c.physical);

    VkPhysicalDeviceMaintenance3Properties m3{};
    m3.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES;
    VkPhysicalDeviceMaintenance4Properties m4{};
    m4.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES;
    VkPhysicalDeviceProperties2 properties{};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    properties.pNext = &m3;
    // The version must be known before the extended query, since it decides whether the
    // maintenance 4 structure may join the chain.
    vkGetPhysicalDeviceProperties(c.physical, &properties.properties);
    // Both the device and the version requested for the instance must be 1.3; one alone does not
    // make the structure usable.
    const bool has_m4 = properties.properties.apiVersion >= VK_API_VERSION_1_3 &&
                        app.apiVersion >= VK_API_VERSION_1_3;
    if (has_m4) m3.pNext = &m4;
    vkGetPhysicalDeviceProperties2(c.physical, &properties);
    const VkPhysicalDeviceLimits& limits = properties.properties.limits;
    const std::uint32_t v = properties.properties.apiVersion;
    c.info.device_name = properties.properties.deviceName;
    c.info.device_type = type_word(properties.properties.deviceType);
    c.info.api_version = fmt::format("{}.{}.{}", VK_API_VERSION_MAJOR(v), VK_API_VERSION_MINOR(v),
                                     VK_API_VERSION_PATCH(v));
    c.info.max_storage_buffer_range = limits.maxStorageBufferRange;
    // Without the maintenance 4 figure the storage range stands in, which leaves the minimum below
    // unaffected.
    c.info.max_buffer_size = has_m4 ? m4.maxBufferSize : limits.maxStorageBufferRange;
    c.info.max_workgroups_x = limits.maxComputeWorkGroupCount[0];
    c.info.max_workgroup_invocations = limits.maxComputeWorkGroupInvocations;
    // A picture must fit one buffer bound whole as one storage array, and one allocation.
    c.largest_bytes = std::min<std::uint64_t>(
        {c.info.max_storage_buffer_range, c.info.max_buffer_size, m3.maxMemoryAllocationSize});
    // These are the figures dispatch_grid builds on: 256 pixels per group and up to 65535 groups
    // in a row. Only the chosen device is tested, and falling short counts as having no adapter.
    if (limits.maxComputeWorkGroupInvocations < 256 || limits.maxComputeWorkGroupSize[0] < 256 ||
        limits.maxComputeWorkGroupCount[0] < 65535 || limits.maxComputeWorkGroupCount[1] < 65535)
        return std::unexpected(GpuError::no_adapter());
    // Read once here; memory_type consults this table for each buffer made later.
    vkGetPhysicalDeviceMemoryProperties(c.physical, &c.memory_types);

    // Only its address goes into queue_info, so it has to live until vkCreateDevice returns.
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info{};
    queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_info.queueFamilyIndex = c.queue_family;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    VkDeviceCreateInfo device_info{};
    device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue_info;
    if (const VkResult r = vkCreateDevice(c.physical, &device_info, nullptr, &c.device);
        r != VK_SUCCESS) {
        // A null device tells destroy_context to skip everything that belongs to one.
        c.device = VK_NULL_HANDLE;
        return std::unexpected(GpuError::device(result_text(r)));
    }
    // The queue belongs to the device and is never destroyed on its own.
    vkGetDeviceQueue(c.device, c.queue_family, 0, &c.queue);
    return {};
}

// Needs the device from open_device. Every object goes into the context as soon as it exists, so
// an error return leaves nothing that the deleter cannot find.
std::expected<void, GpuError> make_pipelines(GpuContext& c) {
    std::array<VkDescriptorSetLayoutBinding, 3> bindings{};
    // Input, output, parameters: bind in the chain code writes its descriptors in this order and
    // with these types, so the two must change together.
    const VkDescriptorType kinds[3] = {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                       VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                       VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER};
    for (std::uint32_t i = 0; i < 3; ++i) {
        bindings[i].binding = i;
        bindings[i].descriptorType = kinds[i];
        bindings[i].descriptorCount = 1;
        bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    VkDescriptorSetLayoutCreateInfo set_info{};
    set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    set_info.bindingCount = 3;
    set_info.pBindings = bindings.data();
    if (const VkResult r = vkCreateDescriptorSetLayout(c.device, &set_info, nullptr, &c.set_layout);
        r != VK_SUCCESS)
        return std::unexpected(GpuError::device(result_text(r)));
    // All kernels share this one layout, which lets any step's descriptor set be used with any
    // pipeline.
    VkPipelineLayoutCreateInfo layout_info{};
    layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layout_info.setLayoutCount = 1;
    layout_info.pSetLayouts = &c.set_layout;
    if (const VkResult r =
            vkCreatePipelineLayout(c.device, &layout_info, nullptr, &c.pipeline_layout);
        r != VK_SUCCESS)
        return std::unexpected(GpuError::device(result_text(r)));

    for (std::string_view name : kKernelNames) {
        const std::span<const std::uint32_t> words = kernel_spirv(name);
        VkShaderModuleCreateInfo module_info{};
        module_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        // Vulkan wants this size in bytes, although the code itself is passed as 32-bit words.
        module_info.codeSize = words.size_bytes();
        module_info.pCode = words.data();
        VkShaderModule module = VK_NULL_HANDLE;
        if (const VkResult r = vkCreateShaderModule(c.device, &module_info, nullptr, &module);
            r != VK_SUCCESS)
            return std::unexpected(GpuError::device(fmt::format("{}: {}", name, result_text(r))));
        VkComputePipelineCreateInfo pipeline_info{};
        pipeline_info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        pipeline_info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        pipeline_info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        pipeline_info.stage.module = module;
        // Every module's entry point is called "main"; the kernel's own name serves only for the
        // lookup and for messages.
        pipeline_info.stage.pName = "main";
        pipeline_info.layout = c.pipeline_layout;
        VkPipeline pipeline = VK_NULL_HANDLE;
        const VkResult r = vkCreateComputePipelines(c.device, VK_NULL_HANDLE, 1, &pipeline_info,
                                                    nullptr, &pipeline);
        // A pipeline does not need its module once it has been created. Destroying the module
        // before the result is checked frees it on the failure path too.
        vkDestroyShaderModule(c.device, module, nullptr);
        if (r != VK_SUCCESS)
            return std::unexpected(GpuError::device(fmt::format("{}: {}", name, result_text(r))));
        c.pipelines.push_back({name, pipeline});
        c.info.pipelines.emplace_back(name);
    }
    // Sorts only the reported names; c.pipelines keeps the order of kKernelNames.
    std::ranges::sort(c.info.pipelines);

    VkCommandPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Lets the chain code reset and record its single command buffer again for each call.
    pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool_info.queueFamilyIndex = c.queue_family;
    if (const VkResult r = vkCreateCommandPool(c.device, &pool_info, nullptr, &c.command_pool);
        r != VK_SUCCESS)
        return std::unexpected(GpuError::device(result_text(r)));
    VkCommandBufferAllocateInfo command_info{};
    command_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    command_info.commandPool = c.command_pool;
    command_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    command_info.commandBufferCount = 1;
    if (const VkResult r = vkAllocateCommandBuffers(c.device, &command_info, &c.commands);
        r != VK_SUCCESS)
        return std::unexpected(GpuError::device(result_text(r)));
    VkFenceCreateInfo fence_info{};
    // With no flags the fence starts unsignalled; each submission resets it first in any case.
    fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    if (const VkResult r = vkCreateFence(c.device, &fence_info, nullptr, &c.fence); r != VK_SUCCESS)
        return std::unexpected(GpuError::device(result_text(r)));
    return {};
}

// Returns the first allowed type that has all the required and all the preferred flags, else the
// first with just the required ones, else nothing. If types 1 and 3 are allowed, both have the
// required flags and only type 3 has the preferred ones, type 1 is remembered but 3 is returned.
std::optional<std::uint32_t> memory_type(const GpuContext& c, std::uint32_t allowed,
                                         VkMemoryPropertyFlags required,
                                         VkMemoryPropertyFlags preferred) {
    std::optional<std::uint32_t> fallback;
    for (std::uint32_t i = 0; i < c.memory_types.memoryTypeCount; ++i) {
        // Bit i of the mask stands for type i. Vulkan has at most 32 memory types, so the shift
        // stays in range.
        if ((allowed & (1u << i)) == 0) continue;
        const VkMemoryPropertyFlags flags = c.memory_types.memoryTypes[i].propertyFlags;
        if ((flags & required) != required) continue;
        // With no preferred flags this holds at once, so the first type with the required flags
        // wins.
        if ((flags & preferred) == preferred) return i;
        if (!fallback) fallback = i;
    }
    return fallback;
}

}  // namespace

// Makes a buffer with memory of its own, all or nothing: after any failure the result is empty,
// and callers test its buffer handle. The memory is mapped only when host-visible memory is
// required, and then stays mapped until release_buffer.
DeviceBuffer make_buffer(GpuContext& c, std::uint64_t size, VkBufferUsageFlags usage,
                         VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred) {
    DeviceBuffer out;
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(c.device, &info, nullptr, &out.buffer) != VK_SUCCESS) return {};
    VkMemoryRequirements needs{};
    vkGetBufferMemoryRequirements(c.device, out.buffer, &needs);
    const auto type = memory_type(c, needs.memoryTypeBits, required, preferred);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = needs.size;
    // The 0 is only a placeholder; when no type was found, the test below stops before allocating.
    alloc.memoryTypeIndex = type.value_or(0);
    if (!type || vkAllocateMemory(c.device, &alloc, nullptr, &out.memory) != VK_SUCCESS) {
        // Cleared so that release_buffer destroys the buffer without freeing memory that was never
        // allocated.
        out.memory = VK_NULL_HANDLE;
        release_buffer(c, out);
        return {};
    }
    if (vkBindBufferMemory(c.device, out.buffer, out.memory, 0) != VK_SUCCESS ||
        ((required & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0 &&
         vkMapMemory(c.device, out.memory, 0, VK_WHOLE_SIZE, 0, &out.mapped) != VK_SUCCESS)) {
        // Whichever of the two calls failed there is no mapping, so release_buffer must not unmap.
        out.mapped = nullptr;
        release_buffer(c, out);
        return {};
    }
    // Records the size asked for; the allocation itself may be larger because of the device's
    // requirements.
    out.size = size;
    return out;
}

// Skips whatever is null and leaves the record empty, so releasing it a second time does nothing.
// The device must have finished with the buffer before this call.
void release_buffer(GpuContext& c, DeviceBuffer& b) {
    if (b.mapped != nullptr) vkUnmapMemory(c.device, b.memory);
    if (b.buffer != VK_NULL_HANDLE) vkDestroyBuffer(c.device, b.buffer, nullptr);
    if (b.memory != VK_NULL_HANDLE) vkFreeMemory(c.device, b.memory, nullptr);
    b = DeviceBuffer{};
}

void GpuContextDeleter::operator()(GpuContext* context) const {
    if (context == nullptr) return;
    // The Vulkan objects go first, since their handles are stored in the context that is deleted
    // next.
    destroy_context(*context);
    delete context;
}

// The smart pointer owns the context before any Vulkan call, so both error returns run the deleter
// on whatever had been made by then.
std::expected<GpuContextPtr, GpuError> create_gpu_context() {
    GpuContextPtr context(new GpuContext);
    if (auto opened = open_device(*context); !opened) return std::unexpected(opened.error());
    if (auto made = make_pipelines(*context); !made) return std::unexpected(made.error());
    return context;
}

#else

// No Vulkan objects exist in this build, so only the structure itself is freed.
void GpuContextDeleter::operator()(GpuContext* context) const {
    delete context;
}

// Callers get the same error as on a machine without a usable device, so they need no separate
// path for this build.
std::expected<GpuContextPtr, GpuError> create_gpu_context() {
    return std::unexpected(GpuError::no_adapter());
}

#endif

}  // namespace tervix::gpu
