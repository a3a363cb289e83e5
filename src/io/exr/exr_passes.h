#pragma once
// OpenEXR pass discovery: from the part headers alone (no pixels), which channels hold the beauty,
// the depth, the surface normals and the Cryptomatte layers, which other single-channel passes
// there are, which part is shown with its display size, chromaticities and camera rotation.
// Outside this code every OpenEXR channel is named by its qualified name: in a file with two or
// more flat (non-deep) parts, the part's label, a "." and the channel name (unless the name
// already begins with the label and a "."); otherwise the channel name as stored.
//
// Failures are ImageIoError::UnsupportedDetail texts beginning "OpenEXR" (I/O and not-OpenEXR
// failures of the path entries excepted).

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "io/exr/exr_header.h"
#include "io/io_error.h"

namespace tervix::io {

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

// One channel of a flat part, parts in file order, channels in their list order.
struct ExrChannelEntry {
    std::string qualified;
    std::uint32_t part = 0;
    std::string name;  // the stored name as text
};

struct ExrRgbBeauty {
    std::string r, g, b;
    std::optional<std::string> a;
};
// Only for root-layer channels.
struct ExrLuminanceBeauty {
    std::string y;
    std::optional<std::string> a;
};
using ExrBeauty = std::variant<ExrRgbBeauty, ExrLuminanceBeauty>;

struct ExrDepthPass {
    std::string channel;
    bool is_distance = true;  // camera distances; false: a mist pass already in 0..1
};

struct ExrNormalPass {
    std::string x, y, z;
};

// Four (x, y) pairs: red, green, blue, white.
struct ExrChromaticities {
    std::array<double, 8> xy{0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
};

struct CryptomatteEntry {
    std::string name;
    std::uint32_t id = 0;  // pixels carry ids as floats of this bit pattern
};

struct CryptomatteRank {
    std::string id_channel;
    std::string coverage_channel;
};

struct CryptomatteLayer {
    std::string name;  // the qualified type name
    std::vector<CryptomatteEntry> manifest;
    std::vector<CryptomatteRank> ranks;  // rank 0 first; never empty
};

struct ExrPassLayout {
    std::vector<std::string> channels;  // qualified names of every flat part's channels
    std::optional<ExrBeauty> beauty;
    std::uint32_t beauty_part = 0;
    std::uint64_t display_width = 0;
    std::uint64_t display_height = 0;
    ExrChromaticities chromaticities;
    std::optional<std::array<double, 9>> camera_rotation;  // row-major
    std::optional<ExrDepthPass> depth;
    std::optional<ExrNormalPass> normal;
    std::vector<std::string> scalar_passes;
    std::vector<CryptomatteLayer> cryptomattes;
};

// ---------------------------------------------------------------------------------------------
// Discovery
// ---------------------------------------------------------------------------------------------

// read_exr_headers, discover_exr_passes, then load_sidecar_manifests from the file's folder.
std::expected<ExrPassLayout, ImageIoError> inspect_exr_passes(const std::filesystem::path& path);
// The part headers of a file: Io when it cannot be opened or read, Unsupported when its first four
// bytes are not the OpenEXR magic number, "OpenEXR header: {}" when the reader refuses.
std::expected<std::vector<ExrPartHeader>, ImageIoError> read_exr_headers(
    const std::filesystem::path& path);
// The layout of parsed headers ("OpenEXR file with no parts", "... holds only deep data", the
// subsampled-channel and data-window refusals).
std::expected<ExrPassLayout, ImageIoError> discover_exr_passes(
    std::span<const ExrPartHeader> headers);

// One entry per channel of every flat part (the label rule applies with two or more flat parts).
std::vector<ExrChannelEntry> collect_channel_entries(std::span<const ExrPartHeader> headers);
// Indices of the parts whose header does not mark deep data, ascending.
std::vector<std::uint32_t> flat_part_indices(std::span<const ExrPartHeader> headers);
// The "name" attribute's text, else "part" and the index (which counts deep parts too).
std::string part_label(std::span<const ExrPartHeader> headers, std::uint32_t part);

// ---------------------------------------------------------------------------------------------
// Names, layers and normals
// ---------------------------------------------------------------------------------------------

// The text before the last "." (empty for the root layer) and the text after it.
std::string_view channel_layer(std::string_view name);
std::string_view channel_component(std::string_view name);
// The first name whose layer equals layer exactly and whose last component equals suffix ignoring
// ASCII case.
std::optional<std::string> find_layer_channel(std::span<const std::string> names,
                                              std::string_view layer, std::string_view suffix);
// R, G, B (all required) and A (optional) of a layer.
std::optional<ExrRgbBeauty> find_rgb_channels(std::span<const std::string> names,
                                              std::string_view layer);
// The distinct layers in order of first appearance (the root layer included when it has names).
std::vector<std::string> layer_names(std::span<const std::string> names);

// Unit camera-space normals (y flipped) from three planes, as many as the shortest plane, each
// rotated first when a rotation is given; a length of at most 1e-6, NaN or infinite gives 0.
std::vector<std::array<float, 3>> camera_space_normals(
    std::span<const float> xs, std::span<const float> ys, std::span<const float> zs,
    const std::optional<std::array<double, 9>>& rotation);

// ---------------------------------------------------------------------------------------------
// Cryptomatte layers and manifests
// ---------------------------------------------------------------------------------------------

// The ids of the header's "cryptomatte/<id>/name" keys, distinct and in byte order.
std::vector<std::string> cryptomatte_ids(const ExrPartHeader& header);
// The layer of one id: its type name (prefixed with the part's label when given), the header's
// inline manifest and the rank channels found among the names; none without a name or ranks.
std::optional<CryptomatteLayer> build_cryptomatte_layer(const ExrPartHeader& header,
                                                        const std::optional<std::string>& label,
                                                        std::span<const std::string> names,
                                                        std::string_view id);
// Two channels of a rank layer by one-letter suffixes (or their colour words).
std::optional<std::pair<std::string, std::string>> find_channel_pair(
    std::span<const std::string> names, std::string_view layer, char first, char second);
// The tolerant reader of a manifest: string pairs of name and hexadecimal id.
std::vector<CryptomatteEntry> parse_cryptomatte_manifest(std::string_view text);
// Fills every empty manifest from a sidecar file ("cryptomatte/<id>/manif_file", relative to the
// OpenEXR file's folder) of a matching id; unreadable files are ignored.
void load_sidecar_manifests(ExrPassLayout& layout, std::span<const ExrPartHeader> headers,
                            const std::filesystem::path& path);

}  // namespace tervix::io
