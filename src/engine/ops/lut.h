// Three-dimensional colour look-up tables from .cube files and the operation "tervix.lut": the
// reader, the parsed table, the process-wide cache of parsed tables, the trilinear look-up and the
// per-pixel kernel. One-dimensional .cube files are tone curves (engine/tone_curve.h) and this
// reader refuses them.
//
// The cache maps a file path (the parameter's text, trimmed) to the file's modification stamp and
// its parsed table, behind one mutex; a miss reads and parses the file while holding it. Entries
// are replaced when the stamp changes and never removed. The result cache of the executor keys a
// "tervix.lut" node by the same stamp (lut_file_stamp), so a rewritten file shows in the next
// render of a long-lived executor.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/buffers.h"
#include "graph/param.h"

namespace tervix::engine {

// ---- the table ----

inline constexpr std::uint64_t kMinLut3dSize = 2;
inline constexpr std::uint64_t kMaxLut3dSize = 256;
// Larger .cube files are refused before they are read (a 256-point table in plain text with
// generous number formatting stays below it).
inline constexpr std::uint64_t kMaxCubeFileBytes = 1ull << 30;

// A parsed table, shared read-only once built. An ordinary allocation, not charged to the
// memory budget.
struct Lut3d {
    std::string title;         // the last TITLE line without its quotes
    std::vector<float> table;  // size^3 (r, g, b) entries; entry (r, g, b) at 3 (r + n (g + n b))
    std::uint32_t size = 0;    // grid points per axis, 2 to 256
    std::array<float, 3> domain_min{0.0f, 0.0f, 0.0f};
    std::array<float, 3> domain_max{1.0f, 1.0f, 1.0f};
};

// Parses the whole text of a 3D .cube file; the error is the reader's message.
std::expected<Lut3d, std::string> read_cube_3d(std::string_view text);

// Trilinear look-up of one colour in the table's domain units (values outside the domain take
// the nearest grid face; NaN reads as the domain's lower end).
std::array<float, 3> lut3d_sample(const Lut3d& lut, float red, float green, float blue);

// The kernel of "tervix.lut" for a linear pixel and a strength in (0, 1]: colour encoded with the
// sRGB curve (negative and NaN channels as 0), looked up, decoded after clamping to 0..1, and
// mixed with the input by the strength; alpha copied.
RgbaPixel apply_lut_pixel(const Lut3d& lut, float strength, RgbaPixel pixel);

// ---- the file cache ----

// The table of the file at `path` (already trimmed): from the cache when the file's modification
// stamp is unchanged, else read and parsed (and cached). Errors: "cannot read LUT {path}: {why}"
// for a missing, unreadable, oversized or non-UTF-8 file; "{file name}: {reader's message}" for
// content the reader refuses (the whole path when the name is not valid UTF-8). A failure leaves
// the cache unchanged.
std::expected<std::shared_ptr<const Lut3d>, std::string> load_cube_3d(const std::string& path);

// Files the cache has read and parsed since the process started.
std::uint64_t lut_cache_reads();

// What the cache key of a "tervix.lut" node folds in: whether the node reads a file at all
// (a blank path or an amount at or below 0 reads none), whether the file's metadata could be
// read, and its modification stamp.
struct LutFileStamp {
    bool reads_file = false;
    bool found = false;
    std::uint64_t stamp = 0;
};
LutFileStamp lut_file_stamp(const graph::ParamMap& params);

}  // namespace tervix::engine
