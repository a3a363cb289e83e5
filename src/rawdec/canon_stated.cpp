// What Canon's maker notes state for the bodies the camera tables leave short.
#include "rawdec/canon_stated.h"

#include <algorithm>
#include <vector>

namespace tervix::rawdec {
namespace {

// One ColorData layout that keeps white levels: its version, the value counts it comes in (CR2
// layouts; empty for CR3 ones, which their version alone tells apart) and where the normal level
// lies. Positions are the maker's: ColorData is one record per body generation.
struct WhitePlace {
    // Matched exactly, and it may be negative: -4 is a real version here, so the type has to be
    // signed.
    std::int16_t version;
    // Only read for CR2 rows. The longest list, kGeneration4, has nine lengths and sets the
    // array's size; shorter lists fill up with zeros.
    std::array<std::uint16_t, 9> sizes;  // 0 pads the list
    // Position in ColorData counted in 16-bit values, not bytes. The specular level is taken from
    // the value right after it.
    std::uint16_t index;
    bool cr3;
};

constexpr std::array<std::uint16_t, 9> kGeneration4 = {674,  692,  702,  1227, 1250,
                                                       1251, 1337, 1338, 1346};
constexpr std::array<std::uint16_t, 9> kGeneration6 = {1273, 1275};
constexpr std::array<std::uint16_t, 9> kGeneration7 = {1312, 1313, 1316, 1506};
constexpr std::array<std::uint16_t, 9> kGeneration8 = {1353, 1560, 1592, 1602};
constexpr std::array<std::uint16_t, 9> kPowerShot = {2560};
constexpr std::array<std::uint16_t, 9> kAnySize = {};

// Neither version nor length is enough for CR2. Version 10 has two rows: 1273 values lead to
// 0x1E3, while 1312 values lead to 0x1FC. The length lists of one version must stay disjoint,
// since the lookup returns the first row that fits.
constexpr std::array<WhitePlace, 22> kWhitePlaces = {{
    {4, kGeneration4, 0x2B8, false},  {5, kGeneration4, 0x2B8, false},
    {6, kGeneration4, 0x2CF, false},  {7, kGeneration4, 0x2CF, false},
    {9, kGeneration4, 0x2D3, false},  {-4, kPowerShot, 0x569, false},
    {10, kGeneration6, 0x1E3, false}, {10, kGeneration7, 0x1FC, false},
    {11, kGeneration7, 0x2DC, false}, {12, kGeneration8, 0x30E, false},
    {13, kGeneration8, 0x30E, false}, {14, kGeneration8, 0x230, false},
    {15, kGeneration8, 0x30E, false}, {16, kAnySize, 0x31C, true},
    {17, kAnySize, 0x31C, true},      {18, kAnySize, 0x31C, true},
    {19, kAnySize, 0x31C, true},      {32, kAnySize, 0x32A, true},
    {33, kAnySize, 0x32A, true},      {34, kAnySize, 0x280, true},
    {48, kAnySize, 0x280, true},      {64, kAnySize, 0x294, true},
}};
// The PowerShot layout's version that keeps no white level.
constexpr std::int32_t kVersionWithoutWhite = -3;
// Versions 65 and 66 keep the layout of 64.
constexpr std::int32_t kLastLayout64Version = 66;

// Bodies of fewer bits may state their levels on the 14-bit scale of the others.
constexpr std::uint32_t kStatedScaleBits = 14;
constexpr std::size_t kSensorInfoValues = 9;

// Brings one stated level into the samples' range, or rejects it. At 12 bits the top is 4095, so a
// level of 15000 is shifted right by 2 and becomes 3750, while 4000 already fits and is kept as it
// is.
std::optional<std::uint32_t> usable(std::uint32_t level, std::uint32_t bits,
                                    std::uint32_t black_max) {
    // Keeps the shift below within the width of a 32-bit value.
    if (bits == 0 || bits > 16) return std::nullopt;
    const std::uint32_t top = (std::uint32_t{1} << bits) - 1;
    // The test on bits also keeps the subtraction from wrapping for 15 and 16 bits.
    if (level > top && bits < kStatedScaleBits) level >>= kStatedScaleBits - bits;
    // The range is tested again because a shifted level can still be too high: 70000 at 12 bits
    // becomes 17500. A level equal to the highest black is refused too, as it would leave no span
    // between black and white.
    if (level == 0 || level > top || level <= black_max) return std::nullopt;
    return level;
}

}  // namespace

std::optional<std::uint64_t> canon_white_level_index(std::uint64_t n, std::int32_t version,
                                                     bool cr3) {
    // Confined to CR3, so a CR2 layout with version 65 still finds no row.
    if (cr3 && version > 64 && version <= kLastLayout64Version) version = 64;
    for (const WhitePlace& p : kWhitePlaces) {
        if (p.cr3 != cr3 || p.version != version) continue;
        if (!cr3 && std::find(p.sizes.begin(), p.sizes.end(), n) == p.sizes.end()) continue;
        return p.index;
    }
    return std::nullopt;
}

bool canon_layout_without_white(std::uint64_t n, std::int32_t version) {
    return n == kPowerShot[0] && version == kVersionWithoutWhite;
}

// Tries the specular level first and falls back when it is missing or unusable. With 14 bits and a
// highest black of 2048, the pair 13000, 15000 gives 15000, and the pair 13000, 0 gives 13000.
std::optional<std::uint32_t> canon_stated_white(std::span<const std::uint32_t> color_data,
                                                std::uint64_t index, std::uint32_t bits,
                                                std::uint32_t black_max) {
    if (index >= color_data.size()) return std::nullopt;
    if (index + 1 < color_data.size()) {
        if (const auto specular = usable(color_data[index + 1], bits, black_max)) return specular;
    }
    return usable(color_data[index], bits, black_max);
}

std::optional<CameraGeometry> canon_sensor_geometry(std::span<const std::uint32_t> info,
                                                    std::uint64_t width, std::uint64_t height,
                                                    const std::array<std::uint8_t, 4>& frame_cfa) {
    // The size test comes first, since everything up to value 8 is read without further checks.
    if (info.size() < kSensorInfoValues || info[1] != width || info[2] != height) {
        return std::nullopt;
    }
    const std::uint32_t left = info[5];
    const std::uint32_t top = info[6];
    const std::uint32_t right = info[7];
    const std::uint32_t bottom = info[8];
    if (left > right || top > bottom || right >= width || bottom >= height) return std::nullopt;
    CameraGeometry g;
    // The casts lose nothing: width and height have just been found equal to 32-bit values.
    g.raw_width = static_cast<std::uint32_t>(width);
    g.raw_height = static_cast<std::uint32_t>(height);
    g.top = top;
    g.left = left;
    // Both borders belong to the area, hence the added one: left 100 and right 5099 make 5000
    // columns.
    g.active_width = right - left + 1;
    g.active_height = bottom - top + 1;
    std::array<std::uint8_t, 4> cfa{};
    for (std::uint32_t r = 0; r < 2; ++r) {
        for (std::uint32_t c = 0; c < 2; ++c) {
            // Only the parity of the origin matters. With top 1 and left 0, a frame pattern of 0,
            // 1, 1, 2 becomes 1, 2, 0, 1, because the area starts on the pattern's second row.
            cfa[r * 2 + c] = frame_cfa[((r + top) % 2) * 2 + (c + left) % 2];
        }
    }
    g.cfa = cfa;
    return g;
}

std::optional<std::vector<std::uint32_t>> canon_sensor_info(const TiffView& view,
                                                            const Ifd& maker_note) {
    const TiffEntry* e = maker_note.find(kTagCanonSensorInfo);
    return e ? e->values_u32(view) : std::nullopt;
}

}  // namespace tervix::rawdec
