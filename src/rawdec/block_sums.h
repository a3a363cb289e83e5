#pragma once
// Grey-world white balance of a three-sample image: the image is cut into 8 x 8 blocks; a block
// counts only when none of its samples lies above a threshold, and the counted pixels' channel
// sums give the multipliers. Bands of 8 rows are measured in parallel.

#include <array>
#include <cstdint>
#include <span>

namespace tervix::rawdec {

// The pixel count and the three channel sums of one band's counted blocks.
struct BlockSums {
    std::uint64_t count = 0;
    std::uint64_t sum1 = 0;
    std::uint64_t sum2 = 0;
    std::uint64_t sum3 = 0;
    bool operator==(const BlockSums&) const = default;
};

// Band k (rows 8k to min(8k + 8, height) - 1) of an image of height rows of width x 3 samples:
// blocks of 8 columns from column 0 (the last one narrower); a block with any sample above the
// threshold adds nothing, any other adds its pixels and their samples.
BlockSums awb_block_sums(std::span<const std::uint16_t> samples, std::uint64_t height,
                         std::uint64_t width, std::uint32_t threshold, std::uint64_t band);

// Threshold white - 25 (0 below 25); over all bands N / red sum, N / green sum, N / blue sum,
// N / green sum, each 1 when its sum is 0.
std::array<float, 4> measure_grey_world_balance(std::span<const std::uint16_t> samples,
                                                std::uint64_t width, std::uint64_t height,
                                                std::uint32_t white);

}  // namespace tervix::rawdec
