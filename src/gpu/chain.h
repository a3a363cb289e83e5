// Running a chain of colour nodes on the GPU: the input picture stays resident on the device
// between calls (uploaded again only for another key or size), two ping-pong buffers and a
// read-back buffer follow the picture's size, and each chain position keeps its own 64-byte
// parameter buffer; one submission and one read-back per call.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "engine/buffers.h"
#include "gpu/context.h"
#include "graph/node.h"

namespace tervix::gpu {

// The nodes applied in order (the first first) to `image`, as a new picture of its size. A key
// promises the same pixels for the same key and size, so the resident input is reused without an
// upload. Fails with the first node's refusal (before any lock or GPU work); with Device when the
// picture is larger than one of the device's buffers can hold (nothing made); with Readback when
// the device is lost or the result cannot be mapped (the ping-pong set is dropped). Calls from
// several threads take turns; the caller reserves room for the result before the call.
std::expected<engine::RgbaImage, GpuError> run_gpu_chain(GpuContext& context,
                                                         std::optional<std::uint64_t> source_key,
                                                         std::span<const graph::Node* const> nodes,
                                                         const engine::RgbaImage& image);

// The resident input's bytes plus three times the ping-pong set's size (saturating); the
// parameter buffers are not counted. Takes one cache lock at a time.
std::uint64_t resident_bytes(GpuContext& context);

// The workgroups of one dispatch over `pixels`: x = min(groups, 65535), y = ceil(groups / 65535)
// with groups = ceil(pixels / 256).
struct DispatchGrid {
    std::uint32_t x = 0, y = 0;
    bool operator==(const DispatchGrid&) const = default;
};
DispatchGrid dispatch_grid(std::uint32_t pixels);

// What the context has done, for tests and the developer tool.
struct ChainCounters {
    std::uint64_t uploads = 0;     // input pictures copied to the device
    std::uint64_t chain_sets = 0;  // ping-pong sets made
    std::uint64_t params_buffers = 0;
};
ChainCounters chain_counters(GpuContext& context);

// The next call's read-back fails after its submission as it does when the device is lost, so
// that tests can follow the recovery.
void fail_next_readback(GpuContext& context);

}  // namespace tervix::gpu
