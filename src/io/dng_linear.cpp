/*
 * Turns the level, opcode and colour tags of a linear DNG into the records that the per-pixel step
 * reads. Levels and polynomials come from the main image directory, while the neutral and the
 * forward matrix come from IFD0. Optional tags fall back to neutral values, so an error is
 * returned only for an unusable integer bit depth or a missing forward matrix. The functions share
 * no state and can be called in any order.
 */
#include "io/dng_linear.h"

#include <bit>
#include <optional>

#include "io/tiff/tiff_tags.h"

namespace tervix::io {

namespace {

constexpr std::uint16_t kTagBlackLevel = 50714;
constexpr std::uint16_t kTagWhiteLevel = 50717;
constexpr std::uint16_t kTagAsShotNeutral = 50728;
constexpr std::uint16_t kTagCalibrationIlluminant2 = 50779;
constexpr std::uint16_t kTagForwardMatrix1 = 50964;
constexpr std::uint16_t kTagForwardMatrix2 = 50965;
constexpr std::uint16_t kTagOpcodeList2 = 51009;

constexpr std::uint32_t kMapPolynomialId = 8;
constexpr std::uint32_t kIlluminantD65 = 21;
constexpr double kNeutralMin = 0.000001;

// An absent tag gives an empty vector, so callers can test the size alone.
std::vector<double> all_numbers(const base::TiffBytes& tiff, const TiffIfd& ifd,
                                std::uint16_t tag) {
    const DirEntry* entry = find_entry(ifd, tag);
    return entry ? read_entry_numbers(tiff, *entry) : std::vector<double>{};
}

}  // namespace

std::expected<SampleLevels, std::string> read_sample_levels(const base::TiffBytes& tiff,
                                                            const TiffIfd& main) {
    SampleLevels levels;
    levels.black = all_numbers(tiff, main, kTagBlackLevel);
    levels.white = all_numbers(tiff, main, kTagWhiteLevel);
    const auto format = tag_number(tiff, main, kTagSampleFormat);
    levels.floating = format && saturating_u32(*format) == 3;
    // Float samples return before the bit depth is looked at, so an odd BitsPerSample cannot make
    // them fail.
    if (levels.floating) {
        levels.scale = 1.0;
        return levels;
    }
    const double bits = tag_number(tiff, main, kTagBitsPerSample).value_or(16.0);
    // The negated range test also catches NaN, which fails both comparisons. The check must come
    // before the cast to int below.
    if (!(bits >= 1.0 && bits <= 32.0) || bits != std::floor(bits))
        return std::unexpected("invalid sample bit depth");
    // The largest code of the depth: 12 bits give 4096 - 1 = 4095.
    levels.scale = std::ldexp(1.0, static_cast<int>(bits)) - 1.0;
    return levels;
}

MapPolynomials parse_map_polynomials(std::span<const std::uint8_t> bytes) {
    MapPolynomials maps;
    const base::ByteView list{bytes, false};
    const auto count = list.u32(0);
    if (!count) return maps;
    std::uint64_t p = 4;
    for (std::uint32_t i = 0; i < *count; ++i) {
        // The count comes from the file, so this check ends the loop once no 16-byte header fits.
        // It also makes the unchecked reads of id and size valid.
        if (!list.has(p, 16)) break;
        const std::uint32_t id = *list.u32(p);
        const std::uint32_t size = *list.u32(p + 12);
        // The 52 bytes are the 16-byte header and the 36 parameter bytes before the first
        // coefficient, which covers the reads at 32 and 48.
        if (id == kMapPolynomialId && list.has(p, 52)) {
            const std::uint32_t plane = *list.u32(p + 32);
            const std::uint32_t degree = *list.u32(p + 48);
            if (plane < 3 && degree <= kMapPolynomialMaxDegree) {
                std::vector<double> coefficients;
                for (std::uint32_t k = 0; k <= degree; ++k) {
                    const auto bits = list.u64(p + 52 + 8 * std::uint64_t{k});
                    if (!bits) return maps;  // cut inside the coefficients: keep what was read
                    coefficients.push_back(std::bit_cast<double>(*bits));
                }
                maps.planes[plane] = std::move(coefficients);
            }
        }
        // Steps over opcodes of any id by their declared size, in 64 bits so that a size near 2^32
        // cannot wrap.
        p += 16 + std::uint64_t{size};
    }
    return maps;
}

MapPolynomials read_map_polynomials(const base::TiffBytes& tiff, const TiffIfd& main) {
    const DirEntry* entry = find_entry(main, kTagOpcodeList2);
    if (!entry || !tiff.has(entry->value_position, entry->count)) return {};
    return parse_map_polynomials(tiff.slice(entry->value_position, entry->count));
}

// Each column is divided by its channel's neutral, which balances white before the forward matrix
// applies: a neutral of 0.5 doubles that column. No neutral may be zero.
LinearMatrix camera_to_rec709_matrix(const std::array<double, 3>& neutral,
                                     const std::array<double, 9>& forward) {
    LinearMatrix m{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (std::size_t k = 0; k < 3; ++k)
                sum += kXyzD50ToRec709[3 * r + k] * (forward[3 * k + c] / neutral[c]);
            m[3 * r + c] = sum;
        }
    }
    return m;
}

std::expected<LinearMatrix, std::string> read_camera_matrix(const base::TiffBytes& tiff,
                                                            const TiffIfd& ifd0) {
    std::array<double, 3> neutral{1.0, 1.0, 1.0};
    const auto shot = all_numbers(tiff, ifd0, kTagAsShotNeutral);
    // One missing, tiny or NaN component discards all three, which keeps the later division
    // finite.
    if (shot.size() == 3 && shot[0] > kNeutralMin && shot[1] > kNeutralMin && shot[2] > kNeutralMin)
        neutral = {shot[0], shot[1], shot[2]};
    const auto illuminant = tag_number(tiff, ifd0, kTagCalibrationIlluminant2);
    std::uint16_t tag = illuminant && saturating_u32(*illuminant) == kIlluminantD65
                            ? kTagForwardMatrix2
                            : kTagForwardMatrix1;
    // Only an absent second matrix falls back to the first; one that is present without nine
    // values ends in the error below.
    if (!find_entry(ifd0, tag)) tag = kTagForwardMatrix1;
    const auto values = all_numbers(tiff, ifd0, tag);
    if (!find_entry(ifd0, tag) || values.size() != 9)
        return std::unexpected("no ForwardMatrix, and the ColorMatrix path is not built");
    std::array<double, 9> forward{};
    std::copy(values.begin(), values.end(), forward.begin());
    return camera_to_rec709_matrix(neutral, forward);
}

}  // namespace tervix::io
