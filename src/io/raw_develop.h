#pragma once
// RAW develops that the decode drives: a develop turned into an RgbaImage, and the clip-and-blend
// develop of highlight mode 2 (a clipped develop and a highlight-blended one, composited through a
// feathered mask of the clipped pixels). When the budget has room for both develops they run at
// once: the clipped one on the calling thread, the blended one as pool work beside it that is
// charged to the caller's reservation and is stopped early when no mask comes out.

#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <span>

#include "engine/buffers.h"
#include "engine/memory.h"
#include "io/image_work.h"
#include "io/raw_front_end.h"

namespace tervix::io {

inline constexpr std::string_view kClipAndBlendLabel = "RAW Clip and Blend develops";
inline constexpr std::string_view kRawRgbaLabel = "RAW develop's RGBA image";
inline constexpr std::string_view kBlendMaskLabel = "RAW blend mask";
// A 16-bit sample above this counts as clipped (65535 is full scale).
inline constexpr std::uint16_t kClipLevel = 64223;
// Fewer clipped pixels than this give no mask.
inline constexpr std::uint64_t kMinClippedPixels = 64;
inline constexpr int kMaskDilation = 4;  // pixels each way, rows then columns
inline constexpr int kMaskFeather = 3;   // box mean of 2 x 3 + 1 samples, rows then columns

// One byte a pixel (0..255) at the clip develop's size.
struct BlendMask {
    IoBuffer<std::uint8_t> values;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// The clip develop, and the blend develop with its mask when the clip develop clipped enough.
struct ClipAndBlend {
    RawDevelop clip;
    std::optional<RawDevelop> blend;
    std::optional<BlendMask> mask;
};

// --- Develops to images --------------------------------------------------------------------------

// One row of `width` pixels of a develop's samples as RGBA floats: sample / 65535 x scale (scale
// already at least 1), alpha 1.
void develop_row_to_rgba(const std::uint16_t* samples, float scale, float* rgba,
                         std::uint64_t width);
// One row of the clip-and-blend composite: the clip value c where the mask byte is 0, else
// c + m x (s x b - c) with m = mask / 255 and b the blend develop's value (blend may be null when
// every mask byte of the row is 0); alpha 1.
void composite_row_to_rgba(const std::uint16_t* clip, const std::uint16_t* blend,
                           const std::uint8_t* mask, float blend_scale, float* rgba,
                           std::uint64_t width);

// The same two rows' R, G and B as three planes (the values those give; no alpha).
void develop_row_to_planes(const std::uint16_t* samples, float scale, float* r, float* g, float* b,
                           std::uint64_t width);
void composite_row_to_planes(const std::uint16_t* clip, const std::uint16_t* blend,
                             const std::uint8_t* mask, float blend_scale, float* r, float* g,
                             float* b, std::uint64_t width);

// R, G, B = sample / 65535 x max(scale, 1), alpha 1, under "RAW develop's RGBA image"; the samples
// are released. A refusal is thrown as MemoryError.
engine::RgbaImage raw_develop_to_rgba(RawDevelop develop);
// The composite: the clip develop where the mask is 0 (or there is no mask, or the sizes differ),
// else c + m x (s x b - c) with s = max(blend scale, 1); alpha 1. Throws MemoryError.
engine::RgbaImage composite_clip_and_blend(ClipAndBlend developed);

// --- Clip and blend ------------------------------------------------------------------------------

// Both develops (paired, the blend develop on the pool beside the clip develop, when 2 x the
// working bytes can be reserved, else one after the other, the blend develop only when a mask
// exists). An exception of the blend develop is rethrown here.
std::expected<ClipAndBlend, raw::RawError> develop_clip_and_blend(
    std::span<const std::uint8_t> bytes, const RawDevelopOptions& options);
// The feathered mask of the clipped pixels, or none when at most 63 are clipped. Throws
// MemoryError when its planes are refused.
std::optional<BlendMask> blend_mask(const RawDevelop& develop);

// The two develops of one pairing: the clip develop with its mask, and the blend develop (or what
// the front end returns for a stopped develop).
struct PairedDevelops {
    RawDevelopResult clip;
    std::optional<BlendMask> mask;
    RawDevelopResult blend;
};
// The blend develop runs as a piece of pool work (engine::PoolTask) in the lent share
// (develop_raw_in_lent_context) beside the clip develop on the calling thread, and is stopped
// through `stop` when the clip develop fails or has no mask; the call returns after it ended (run
// by the caller then if no pool thread took it). An exception that ended it comes back as its
// exception_ptr.
std::expected<PairedDevelops, std::exception_ptr> run_paired_develops(
    std::span<const std::uint8_t> bytes, const RawDevelopOptions& blend_options,
    const RawDevelopOptions& clip_options, const engine::MemoryShare& share, std::uint8_t& stop);

}  // namespace tervix::io
