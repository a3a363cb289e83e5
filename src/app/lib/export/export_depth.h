// Full-size depth maps for exports. The preview plants depth rasters at the depth model's size;
// before an export renders, its depth keys get a map at the photograph's full size: the
// photograph's own OpenEXR depth pass, or the raster the depth tools stored scaled up, refined
// against the picture the depth node sees, passed through the node's levels and carried through
// the geometry above its consumers. The finished map is kept in one of four slot files
// ("exportdepth-<n>.f32" in the vision folder's "smartmasks", least recently used replaced), so
// that the next export of an unchanged photograph reads it instead of refining again.
//
// Slot file: "TXD2", the 64-bit key, width and height (32-bit), then width x height 32-bit
// floats, all little-endian; valid only at exactly that length. Nothing here fails an export: a
// miss of any kind keeps the preview-size rasters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/lib/frame/command_call.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/depth_inputs.h"
#include "app/lib/preview/preview_graph.h"
#include "engine/buffers.h"

namespace tervix::app {

// ---- slot files ----

inline constexpr std::string_view kExportDepthMagic = "TXD2";
inline constexpr std::size_t kExportDepthHeaderBytes = 20;
inline constexpr std::string_view kExportDepthStagingName = "exportdepth-next.f32";

struct ExportDepthHeader {
    std::uint64_t key = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ExportDepthHeader&) const = default;
};

// The header of the first 20 bytes; none when fewer or another magic.
std::optional<ExportDepthHeader> parse_export_depth_header(std::span<const std::uint8_t> bytes);
// The same read from a file (exactly 20 bytes, interrupted reads repeated).
std::optional<ExportDepthHeader> read_export_depth_header(const std::filesystem::path& path);
// 20 + 4 x width x height; none when that overflows.
std::optional<std::uint64_t> export_depth_file_bytes(std::uint32_t width, std::uint32_t height);

// <vision>/smartmasks/exportdepth-<slot>.f32.
std::filesystem::path export_depth_path(const std::filesystem::path& vision, std::size_t slot);

// The map stored under the key: the first slot whose header holds it, used only when its length
// is exact; a hit refreshes the slot's modification time. A grey opaque picture, else none.
// Throws the engine's MemoryError.
std::optional<engine::RgbaImage> read_export_depth_slot(const std::filesystem::path& vision,
                                                        std::uint64_t key);
// Stores a grey opaque picture (bit-identical R, G, B, alpha exactly 1) under the key: through
// the staging file, renamed onto a free slot or the least recently modified one. True when
// stored; a picture of another kind or any file failure stores nothing.
bool write_export_depth_slot(const std::filesystem::path& vision, std::uint64_t key,
                             const engine::RgbaImage& picture);
// The same for a plane of width x height depth values, written out as they are.
bool write_export_depth_plane(const std::filesystem::path& vision, std::uint64_t key,
                              std::span<const float> plane, std::uint32_t width,
                              std::uint32_t height);

// The cache files of the smart-mask folder: "exportdepth-<digit>.f32", the staging file, and
// 16 hexadecimal digits (either case) with ".png".
bool is_export_depth_file_name(std::string_view name);

// ---- keys ----

// The depth key D, taken through the levels when they are on.
std::uint64_t export_levels_key(std::uint64_t depth_key,
                                const std::optional<engine::DepthBand>& levels);
// "exportdepth|1|<D hex16>|<file-depth hex16 or ->|<pass fingerprint hex16>|<identity>|<W>x<H>".
std::string export_depth_key_text(std::uint64_t depth_key, std::optional<std::uint64_t> file_depth,
                                  std::uint64_t pass_fingerprint, std::string_view identity,
                                  std::uint64_t width, std::uint64_t height);

// ---- the step ----

// Whether a wire leaves a depth-map node's "depth" port for an Export Layer node (for any node
// when the format carries layers).
bool export_triggers_depth(const UiGraphWire& graph, bool layered);

// The step's reservation per pixel of the photograph: the plane, the picture and its geometry;
// with the guide and the refinement's planes when it refines.
inline constexpr std::string_view kExportDepthMemoryLabel = "depth map model and refinement";
inline constexpr std::uint64_t kExportDepthBytesPerPixel = 64;
inline constexpr std::uint64_t kRefineDepthBytesPerPixel = 160;

// What the step knows about the export's photograph.
struct ExportDepthInputs {
    std::filesystem::path vision;  // holds "smartmasks"
    std::string image_id;
    std::string identity;             // the photograph's source identity key
    engine::SharedImage photograph;   // the full-size picture; none: nothing is made
    std::optional<ExrPassSource> exr;  // the photograph's OpenEXR depth pass
    std::optional<std::uint64_t> file_depth;  // the key of the depth model's input picture
    bool layered = false;             // the format carries layers (TIFF, OpenEXR)
};

// What the step did.
struct ExportDepthOutcome {
    bool planted = false;    // full-size maps replaced the depth keys
    bool from_slot = false;  // read from a slot file
    bool stored = false;     // written to a slot file
    std::uint64_t slot_key = 0;
};

// Replaces the depth keys of `planted` (the "<node>@depth" keys the graph wires, and planted keys
// that need depth) by the full-size map when the settings refine or a pass exists and a depth port
// feeds an Export Layer node (any node for a layered format). From the slot of the key when one
// holds it; else from the pass or the stored raster, refined against the depth node's rendered
// input (else the photograph, then not stored), levelled, stored, and carried through the
// geometry above the consumers. Every miss leaves `planted` as it was. Throws the engine's
// MemoryError.
ExportDepthOutcome export_depth_maps(const UiGraphWire& graph, const ExportDepthInputs& inputs,
                                     SourceValueMap& planted);

}  // namespace tervix::app
