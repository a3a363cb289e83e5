#pragma once
// Linear DNG output: three 16-bit samples a pixel of linear Rec.709 light in one uncompressed
// strip, scaled down by the picture's peak with the scale recorded as BaselineExposure, with the
// colour tags a raw reader needs (camera space = linear Rec.709 under D65).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/buffers.h"
#include "io/encode/output_memory.h"
#include "io/metadata/export_metadata.h"

namespace tervix::io {

// UniqueCameraModel of every DNG the program writes; readers recognise its bakes by it.
inline constexpr std::string_view kBakeCameraModel = "Tervix Bake";
// Software of bakes that name their source file.
inline constexpr std::string_view kRenderedBakeSoftware = "Tervix Rendered Bake";

// What goes into the DNG besides the pixels.
struct DngOptions {
    const ExportMetadata* metadata = nullptr;     // ignored when empty
    std::optional<std::string_view> xmp;          // XMLPacket bytes
    std::optional<std::string_view> source_name;  // OriginalRawFileName of rendered bakes
};

// (scale, exposure): the largest finite R, G or B above 1 and its log2, else (1, 0).
std::pair<float, float> dng_headroom(const engine::RgbaImage& image);

EncodeResult encode_dng_bake(const engine::RgbaImage& image, const ExportMetadata* metadata,
                             std::optional<std::string_view> xmp);
EncodeResult encode_dng_rendered_bake(const engine::RgbaImage& image,
                                      const ExportMetadata* metadata,
                                      std::optional<std::string_view> xmp,
                                      std::string_view source_name);
// Reserves, converts (value / scale, clamped, 16-bit) and writes.
EncodeResult encode_linear_dng(const engine::RgbaImage& image, const DngOptions& options);
// The file from R, G, B little-endian 16-bit samples. Throws a memory refusal as the MemoryError.
std::vector<std::uint8_t> write_linear_dng(std::span<const std::uint8_t> samples,
                                           std::uint32_t width, std::uint32_t height,
                                           float exposure, const DngOptions& options);

}  // namespace tervix::io
