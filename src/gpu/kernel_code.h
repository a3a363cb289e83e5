// The kernels' SPIR-V words, built into the library from kernels/colour.comp.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tervix::gpu {

// The words of the kernel with that entry name; empty for any other name.
std::span<const std::uint32_t> kernel_spirv(std::string_view name);

}  // namespace tervix::gpu
