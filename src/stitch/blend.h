// Multi-band blending and assembly: without seams the frame of highest weight owns each pixel;
// every frame's colour is split into detail bands by Gaussian blurs of doubling width (5, 10, 20
// ...), each band weighted by the frame's ownership mask blurred to the same width, summed over
// frames in frame order and normalised band by band. Covered pixels get alpha 1, the rest stay
// (0, 0, 0, 0).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "stitch/seams.h"
#include "stitch/stitch.h"

namespace tervix::stitch {

inline constexpr std::string_view kSeamWeightsLabel = "panorama seam weights";
inline constexpr float kFirstBandSigma = 5.0f;

// Owner of each pixel: the frame of strictly highest weight, the earlier on ties; -1 uncovered.
PixelOwnerMap highest_weight_owners(std::span<const WarpedFrame> frames, std::uint64_t width,
                                    std::uint64_t height);

// Per band: accumulated red, green and blue, and the band's weight sum.
struct BandStack {
    std::vector<std::array<GrayPlane, 3>> colour;
    std::vector<GrayPlane> weight;
};
BandStack band_planes(std::uint64_t width, std::uint64_t height, std::uint64_t bands);

// Adds frame t's bands into the stack; false when cancel fired inside a blur.
bool accumulate_frame_bands(const WarpedFrame& frame, const PixelOwnerMap& owners, std::int32_t t,
                            std::uint64_t bands, BandStack& stack, const CancelCheck& cancel);
// The picture of the normalised band sums; negative channels become 0. Raises MemoryError.
engine::RgbaImage assemble_bands(const BandStack& stack, const PixelOwnerMap& owners);

// Every frame blended and the picture assembled, with the composite's progress for blending
// (0.55 + 0.4 t / n) and assembly (0.95); nothing when cancel fired.
std::optional<engine::RgbaImage> blend_panorama(std::span<const WarpedFrame> frames,
                                                const PixelOwnerMap& owners, std::uint64_t bands,
                                                const StitchProgress& progress,
                                                const CancelCheck& cancel);

}  // namespace tervix::stitch
