/*
 * Finds the lens warp of a DNG's largest main image and turns it into the displayed orientation.
 * The reader walks the directories with an explicit stack, keeps the warp of the largest main
 * image so far, and drops an identity warp before orienting the result. Opcode lists are parsed as
 * big-endian whatever the byte order of the file around them. Malformed input yields no warp
 * rather than an error.
 */
#include "io/dng_warp.h"

#include <bit>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "base/byte_view.h"
#include "io/orientation.h"
#include "io/tiff/tiff_dir.h"
#include "io/tiff/tiff_tags.h"

namespace tervix::io {

namespace {

constexpr std::uint16_t kTagOpcodeList3 = 51022;
constexpr std::uint32_t kWarpRectilinearId = 1;
constexpr std::uint64_t kOpcodeHeaderBytes = 16;
constexpr std::uint64_t kPlaneBytes = 48;
constexpr std::size_t kWarpMaxPending = 4096;

// How an orientation turns the centre and the tangential pair: swap the axes first, then mirror
// the (new) x or y centre, then sign the (swapped) tangential coefficients.
struct WarpTurn {
    bool swap = false;
    bool mirror_x = false;
    bool mirror_y = false;
    double sign_kt0 = 1.0;
    double sign_kt1 = 1.0;
};
// Indexed directly by orientation. In each row sign_kt0 is -1 exactly where mirror_y is set, and
// sign_kt1 exactly where mirror_x is, so a new row must keep that pairing.
constexpr WarpTurn kWarpTurns[9] = {
    {},                               // 0: treated as 1
    {},                               // 1
    {false, true, false, 1.0, -1.0},  // 2
    {false, true, true, -1.0, -1.0},  // 3
    {false, false, true, -1.0, 1.0},  // 4
    {true, false, false, 1.0, 1.0},   // 5
    {true, true, false, 1.0, -1.0},   // 6
    {true, true, true, -1.0, -1.0},   // 7
    {true, false, true, -1.0, 1.0},   // 8
};

// The 64-bit float at pos of big-endian data.
std::optional<double> be_f64(const base::ByteView& data, std::uint64_t pos) {
    const auto bits = data.u64(pos);
    if (!bits) return std::nullopt;
    return std::bit_cast<double>(*bits);
}

// The WarpRectilinear parameters of one opcode's parameter bytes (big-endian), or none.
std::optional<WarpRectilinear> parse_warp(const base::ByteView& params) {
    const auto n = params.u32(0);
    // The size must match exactly: 4 bytes of count, 48 for each plane and 16 for the centre, so
    // three planes need 164. The plane limit is tested first.
    if (!n || *n < 1 || *n > kWarpMaxPlanes || params.size() != kPlaneBytes * *n + 20)
        return std::nullopt;
    WarpRectilinear warp;
    double values[6];
    for (std::uint32_t i = 0; i < *n; ++i) {
        for (std::uint32_t k = 0; k < 6; ++k) {
            const auto v = be_f64(params, 4 + kPlaneBytes * i + 8 * k);
            // One infinite or NaN coefficient rejects the whole opcode, so callers never see a
            // partly filled warp.
            if (!v || !std::isfinite(*v)) return std::nullopt;
            values[k] = *v;
        }
        warp.planes.push_back({values[0], values[1], values[2], values[3], values[4], values[5]});
    }
    // The centre follows the last plane: with three planes cx is at 148 and cy at 156, ending at
    // byte 164.
    const auto cx = be_f64(params, 4 + kPlaneBytes * *n);
    const auto cy = be_f64(params, 12 + kPlaneBytes * *n);
    if (!cx || !cy || !std::isfinite(*cx) || !std::isfinite(*cy)) return std::nullopt;
    warp.cx = *cx;
    warp.cy = *cy;
    return warp;
}

// The first WarpRectilinear of an OpcodeList3 (always big-endian), or none.
std::optional<WarpRectilinear> warp_of_list(std::span<const std::uint8_t> list_bytes) {
    const base::ByteView list{list_bytes, false};
    if (list.size() <= 3) return std::nullopt;
    const auto count = list.u32(0);
    if (!count || *count == 0) return std::nullopt;
    std::uint64_t pos = 4;
    for (std::uint32_t i = 0; i < *count && list.has(pos, kOpcodeHeaderBytes); ++i) {
        const std::uint32_t id = *list.u32(pos);
        const std::uint64_t length = *list.u32(pos + 12);
        // A cut opcode ends the search with no warp, even if its id is another one.
        if (!list.has(pos + kOpcodeHeaderBytes, length)) return std::nullopt;
        // The first warp decides: if its parameters are malformed, later opcodes are not tried.
        if (id == kWarpRectilinearId)
            return parse_warp({list.slice(pos + kOpcodeHeaderBytes, length), false});
        pos += kOpcodeHeaderBytes + length;
    }
    return std::nullopt;
}

std::uint64_t entry_dimension(const base::TiffBytes& tiff, const TiffIfd& ifd, std::uint16_t tag) {
    const DirEntry* entry = find_entry(ifd, tag);
    if (!entry) return 0;
    const auto value = entry_number(tiff, *entry, 0);
    // The negated test turns NaN into 0 along with zero and negative values.
    if (!value || !(*value > 0)) return 0;
    // The limit lies just below 2^64 (about 1.845e19), so the cast never meets a value it cannot
    // hold.
    return *value >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(*value);
}

// Saturates because a wrapped product could make a huge declared picture compare as a small one.
std::uint64_t saturating_area(std::uint64_t w, std::uint64_t h) {
    std::uint64_t area = 0;
    return __builtin_mul_overflow(w, h, &area) ? UINT64_MAX : area;
}

// The OpcodeList3 bytes of a directory, or none when absent or outside the data.
std::optional<std::span<const std::uint8_t>> opcode_list3(const base::TiffBytes& tiff,
                                                          const TiffIfd& ifd) {
    const DirEntry* entry = find_entry(ifd, kTagOpcodeList3);
    if (!entry) return std::nullopt;
    // Widened before multiplying, so a large count cannot wrap to a small size that would pass the
    // bounds check.
    const std::uint64_t size = std::uint64_t{tiff_type_size(entry->field_type)} * entry->count;
    if (size == 0 || !tiff.has(entry->value_position, size)) return std::nullopt;
    return tiff.slice(entry->value_position, size);
}

// The centre is not compared, since it has no effect when every plane is the identity.
bool is_identity(const WarpRectilinear& warp) {
    for (const WarpPlane& p : warp.planes) {
        if (!(p == WarpPlane{})) return false;
    }
    return true;
}

}  // namespace

WarpRectilinear orient_warp(WarpRectilinear warp, std::uint16_t orientation) {
    const WarpTurn& turn = kWarpTurns[orientation <= 8 ? orientation : 1];
    // Both values are copied before either field is written, so a swap cannot read an overwritten
    // one. Orientation 6 turns the centre (0.4, 0.3) into a = 0.3, b = 0.4 and then (0.7, 0.4).
    auto [a, b] = turn.swap ? std::pair{warp.cy, warp.cx} : std::pair{warp.cx, warp.cy};
    warp.cx = turn.mirror_x ? 1.0 - a : a;
    warp.cy = turn.mirror_y ? 1.0 - b : b;
    for (WarpPlane& p : warp.planes) {
        auto [t0, t1] = turn.swap ? std::pair{p.kt1, p.kt0} : std::pair{p.kt0, p.kt1};
        p.kt0 = turn.sign_kt0 * t0;
        p.kt1 = turn.sign_kt1 * t1;
    }
    return warp;
}

std::optional<WarpRectilinear> read_dng_warp_rectilinear(std::span<const std::uint8_t> bytes) {
    const auto little = base::tiff_byte_order(bytes);
    // Eight bytes are the whole TIFF header, so the first directory's offset can be read below
    // without a check.
    if (!little || bytes.size() < 8) return std::nullopt;
    const base::TiffBytes tiff{bytes, *little};
    if (tiff.u16(2) != 42) return std::nullopt;

    struct Pending {
        std::uint64_t offset;
        std::uint32_t depth;
    };
    std::vector<Pending> stack{{*tiff.u32(4), 0}};
    std::unordered_set<std::uint64_t> visited;
    bool have_main = false;
    std::uint64_t main_area = 0;
    std::optional<WarpRectilinear> warp;
    while (!stack.empty()) {
        const Pending at = stack.back();
        stack.pop_back();
        // Offsets are recorded before parsing, so unreadable directories count towards the limit
        // too. The set also stops directories that refer back to each other.
        if (visited.contains(at.offset) || visited.size() >= kWarpMaxDirectories) continue;
        visited.insert(at.offset);
        const auto ifd = read_tiff_ifd(tiff, at.offset);
        if (!ifd) continue;
        // Directories at depths 0 and 1 queue their children; those at depth 2 are read but not
        // followed further.
        if (at.depth < kWarpMaxSubIfdDepth) {
            // Offsets already read are never read again; the waiting list is capped so that a
            // SubIFDs array of millions of entries cannot grow it without bound.
            for (const std::uint64_t sub : ifd->sub_ifds) {
                // The stack is last in, first out, so the last listed SubIFD is read first, and
                // that order settles ties in area.
                if (!visited.contains(sub) && stack.size() < kWarpMaxPending)
                    stack.push_back({sub, at.depth + 1});
            }
        }
        const DirEntry* kind = find_entry(*ifd, kTagNewSubfileType);
        // Runs after the children are queued, so a preview in IFD0 is skipped while the raw image
        // below it is still found. A missing or unreadable value counts as a main image.
        if (kind) {
            const auto value = entry_number(tiff, *kind, 0);
            if (value && *value != 0) continue;
        }
        const std::uint64_t area = saturating_area(entry_dimension(tiff, *ifd, kTagImageWidth),
                                                   entry_dimension(tiff, *ifd, kTagImageLength));
        // have_main lets the first main image in even when its area is 0.
        if (have_main && area <= main_area) continue;
        have_main = true;
        main_area = area;
        const auto list = opcode_list3(tiff, *ifd);
        // Assigned even when there is no warp, so that a smaller image's warp does not survive a
        // larger image without one.
        warp = list ? warp_of_list(*list) : std::nullopt;
    }
    if (!warp || is_identity(*warp)) return std::nullopt;
    return orient_warp(std::move(*warp), raw_orientation(bytes));
}

}  // namespace tervix::io
