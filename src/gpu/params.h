// Which kernel serves a colour node and its 64-byte parameter block: the node's parameters read
// with their defaults, units converted (stops to gains, percentages to fractions, degrees to
// radians, a colour temperature to channel gains) and clamped.
#pragma once

#include <array>
#include <expected>
#include <string_view>

#include "gpu/context.h"
#include "graph/node.h"

namespace tervix::gpu {

// The kernel's entry name (one of kKernelNames) and its Params block: p0.x, y, z, w, p1.x ...
// p3.w; every float a kernel does not read is 0.
struct KernelStep {
    std::string_view entry{};
    std::array<float, 16> params{};
    // The CPU operation hands its input on unchanged for these settings (negatives and values
    // above 1 included), so the chain leaves the step out rather than run the kernel's clamps.
    bool keeps_input = false;
    bool operator==(const KernelStep&) const = default;
};

// The step of one node, or NoKernel: with the type id for a type without a kernel, with
// "tervix.tone_profile custom" for a custom tone profile, with "tervix.color_grade identity"
// for a grade that changes nothing (the CPU passes it through exactly). A parameter that is
// missing, or holds a boolean or a text where a number belongs, reads its default.
std::expected<KernelStep, GpuError> kernel_for(const graph::Node& node);

// True when the grade's hue shift, saturation, exposure and uniformity are all 0 (a NaN is not
// 0); the band centre plays no part.
bool grade_is_identity(const graph::ParamMap& params);

}  // namespace tervix::gpu
