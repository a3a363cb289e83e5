// Grey-world block sums.
#include "rawdec/block_sums.h"

#include <algorithm>
#include <vector>

#include "engine/parallel.h"

namespace tervix::rawdec {
namespace {

// Edge length of a block in rows and columns; it is also the height of one band.
constexpr std::uint64_t kSumBlock = 8;
constexpr std::uint32_t kWhiteMargin = 25;

}  // namespace

BlockSums awb_block_sums(std::span<const std::uint16_t> samples, std::uint64_t height,
                         std::uint64_t width, std::uint32_t threshold, std::uint64_t band) {
    BlockSums out;
    // The band count rounds up, so 20 rows make bands 0 to 2 and the last has 4 rows. A zero width
    // must leave here, because the stride divides below.
    if (width == 0 || band >= height / kSumBlock + (height % kSumBlock != 0)) return out;
    const std::uint64_t top = band * kSumBlock;
    const std::uint64_t bottom = std::min(top + kSumBlock, height);
    const std::uint64_t stride = width * 3;
    // Dividing the sample count, rather than multiplying bottom by the stride, keeps a huge size
    // from wrapping past this check.
    if (samples.size() / stride < bottom) return out;
    for (std::uint64_t left = 0; left < width; left += kSumBlock) {
        const std::uint64_t right = std::min(left + kSumBlock, width);
        BlockSums block;
        bool bright = false;
        for (std::uint64_t y = top; y < bottom && !bright; ++y) {
            const std::uint16_t* row = samples.data() + y * stride;
            for (std::uint64_t x = left; x < right; ++x) {
                const std::uint16_t* p = row + 3 * x;
                if (p[0] > threshold || p[1] > threshold || p[2] > threshold) {
                    bright = true;
                    break;
                }
                block.sum1 += p[0];
                block.sum2 += p[1];
                block.sum3 += p[2];
            }
        }
        // One bright sample drops the whole block, including the partial sums gathered before it
        // was met.
        if (bright) continue;
        out.count += (right - left) * (bottom - top);
        out.sum1 += block.sum1;
        out.sum2 += block.sum2;
        out.sum3 += block.sum3;
    }
    return out;
}

std::array<float, 4> measure_grey_world_balance(std::span<const std::uint16_t> samples,
                                                std::uint64_t width, std::uint64_t height,
                                                std::uint32_t white) {
    // The clamp keeps the unsigned subtraction from wrapping to a huge threshold. A sample equal
    // to the threshold still counts.
    const std::uint32_t threshold = white < kWhiteMargin ? 0 : white - kWhiteMargin;
    const std::uint64_t bands = height / kSumBlock + (height % kSumBlock != 0);
    // Each band writes its own slot, so the parallel calls need no lock, and integer totals do not
    // depend on their order.
    std::vector<BlockSums> sums(bands);
    engine::parallel_for_each_row(bands, [&](std::uint64_t k) {
        sums[k] = awb_block_sums(samples, height, width, threshold, k);
    });
    BlockSums all;
    for (const BlockSums& s : sums) {
        all.count += s.count;
        all.sum1 += s.sum1;
        all.sum2 += s.sum2;
        all.sum3 += s.sum3;
    }
    // The inverse of a channel's mean: 64 pixels summing to 6400 give 0.01. A zero sum also covers
    // the case where no block counted.
    const auto ratio = [&](std::uint64_t sum) {
        return sum == 0
                   ? 1.0f
                   : static_cast<float>(static_cast<double>(all.count) / static_cast<double>(sum));
    };
    return {ratio(all.sum1), ratio(all.sum2), ratio(all.sum3), ratio(all.sum2)};
}

}  // namespace tervix::rawdec
