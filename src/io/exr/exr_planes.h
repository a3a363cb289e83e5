#pragma once
// Single planes of OpenEXR files for the plane loader and the matte pick: the object named under a
// pixel of a Cryptomatte layer, the coverage matte of chosen objects, one channel clamped to 0..1;
// and the two small services around passes: the display size of an in-memory file without
// decoding it, and the normalisation of a depth or mist pass to 0..1.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "io/exr/exr_passes.h"
#include "io/io_error.h"

namespace tervix::io {

// What read_exr_plane reads: one qualified channel, or the matte of objects of a layer.
struct ExrChannelSelector {
    std::string channel;
};
struct ExrMatteSelector {
    std::string layer;
    std::vector<std::string> objects;
};
using ExrPlaneSelector = std::variant<ExrChannelSelector, ExrMatteSelector>;

// The manifest name of the rank-0 id under (column, row) where its coverage is above 0; none
// outside the picture, on empty coverage or for an id the manifest lacks. "no Cryptomatte layer {}
// in the file" for an unknown layer; decode failures pass through.
std::expected<std::optional<std::string>, ImageIoError> pick_cryptomatte_name(
    const std::filesystem::path& path, const ExrPassLayout& layout, std::string_view layer,
    std::uint64_t column, std::uint64_t row);
// The matte pick's pixel of a position given as fractions of the picture (each clamped to 0..1).
std::pair<std::uint64_t, std::uint64_t> exr_pick_pixel(const ExrPassLayout& layout, double u,
                                                       double v);

// A channel plane clamped to 0..1 (NaN and infinities 0), or the summed coverage of the wanted
// objects' ids over every rank, clamped to 0..1 (objects missing from the manifest are dropped).
// The plane covers the display window of the layout's beauty part.
std::expected<std::vector<float>, ImageIoError> read_exr_plane(const std::filesystem::path& path,
                                                               const ExrPassLayout& layout,
                                                               const ExrPlaneSelector& selector);

// The first part's display-window size (low 32 bits of each side); none when the headers cannot
// be read or there is no part.
std::optional<std::pair<std::uint32_t, std::uint32_t>> exr_display_size(
    std::span<const std::uint8_t> bytes);

// A pass plane in 0..1. Distance mode: valid depths (positive, finite, below 1e9) map linearly in
// inverse depth from the nearest (0) to the farthest (1), everything else to 1; all 1 without a
// range. Otherwise values are clamped to 0..1 and non-finite values become 1.
std::vector<float> normalize_pass_plane(std::span<const float> values, bool distance);

}  // namespace tervix::io
