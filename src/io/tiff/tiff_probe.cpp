/*
 * Finds the largest pixel size that the directories of a classic TIFF declare, without touching
 * pixel data. Both entry points check the header through `tiff_header`, which also hands back the
 * first directory's offset, then let `largest` walk that directory and its SubIFDs with an
 * explicit stack. The second one first reads IFD0 alone and goes on only if its reduced-resolution
 * bit is set.
 */
#include "io/tiff/tiff_probe.h"

#include <algorithm>
#include <vector>

#include "io/tiff/tiff_dir.h"
#include "io/tiff/tiff_tags.h"

namespace tervix::io {

namespace {

// IFD0 is depth 0, so directories at depth 2 are still measured but their own SubIFDs are not
// followed.
constexpr std::uint32_t kMaxDepth = 2;

std::optional<base::TiffBytes> tiff_header(std::span<const std::uint8_t> bytes,
                                           std::uint64_t& ifd0) {
    const auto little = base::tiff_byte_order(bytes);
    if (bytes.size() < 8 || !little) return std::nullopt;
    const base::TiffBytes tiff{bytes, *little};
    if (*tiff.u16(2) != 42) return std::nullopt;
    ifd0 = *tiff.u32(4);
    return tiff;
}

std::optional<ImageSize> largest(const base::TiffBytes& tiff, std::uint64_t ifd0,
                                 bool full_resolution_only) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> stack{{ifd0, 0}};
    std::vector<std::uint64_t> visited;
    std::optional<ImageSize> best;
    std::uint64_t best_area = 0;
    while (!stack.empty()) {
        const auto [offset, depth] = stack.back();
        stack.pop_back();
        const bool seen = std::find(visited.begin(), visited.end(), offset) != visited.end();
        // Recorded before the directory is read, so a SubIFD pointing back to an ancestor cannot
        // loop. Unreadable directories use up the limit too: the 65th distinct offset is dropped,
        // and so are those after it.
        if (!seen) visited.push_back(offset);
        if (seen || visited.size() > kSizeProbeMaxDirectories) continue;
        const auto ifd = read_tiff_ifd(tiff, offset);
        if (!ifd) continue;
        const std::uint32_t w = saturating_u32(tag_number(tiff, *ifd, kTagImageWidth).value_or(0));
        const std::uint32_t h = saturating_u32(tag_number(tiff, *ifd, kTagImageLength).value_or(0));
        bool candidate = true;
        if (full_resolution_only) {
            const auto subfile = tag_number(tiff, *ifd, kTagNewSubfileType);
            candidate = !subfile || *subfile == 0.0;
        }
        if (candidate && w >= 1 && w < kSizeProbeMaxSide && h >= 1 && h < kSizeProbeMaxSide) {
            // Both sides are below 1,000,000, so the area can come near 10^12 and needs 64 bits.
            // On equal areas the first one visited stays.
            const std::uint64_t area = std::uint64_t{w} * h;
            if (!best || area > best_area) {
                best = ImageSize{w, h};
                best_area = area;
            }
        }
        if (depth < kMaxDepth) {
            for (std::uint64_t sub : ifd->sub_ifds) stack.emplace_back(sub, depth + 1);
        }
    }
    return best;
}

}  // namespace

std::optional<ImageSize> declared_image_size(std::span<const std::uint8_t> bytes) {
    std::uint64_t ifd0 = 0;
    const auto tiff = tiff_header(bytes, ifd0);
    if (!tiff) return std::nullopt;
    return largest(*tiff, ifd0, false);
}

std::optional<ImageSize> full_size_behind_reduced_ifd0(std::span<const std::uint8_t> bytes) {
    std::uint64_t ifd0 = 0;
    const auto tiff = tiff_header(bytes, ifd0);
    if (!tiff) return std::nullopt;
    const auto first = read_tiff_ifd(*tiff, ifd0);
    if (!first) return std::nullopt;
    const auto subfile = tag_number(*tiff, *first, kTagNewSubfileType);
    if (!subfile) return std::nullopt;
    // Saturating conversion: NaN and negatives are 0, values past the range the largest u32.
    if ((saturating_u32(*subfile) & 1u) == 0) return std::nullopt;
    // IFD0 fails the full-resolution test here, since its value is not 0, but its SubIFDs are
    // still walked.
    return largest(*tiff, ifd0, true);
}

}  // namespace tervix::io
