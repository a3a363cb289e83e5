#pragma once
// The Samsung sample codings of SRW frames: 32770 (rows at offsets from a table, blocks of 16
// samples with adaptive lengths, predicted from the left or from the rows above, then a swap in
// every 2 x 2 cell), 32772 (a prefix code of difference lengths, predicted two columns back) and
// 32773 (rows at 16-byte steps, kinds K and E, the latter quantised and clamped). Each decoder
// runs on the calling thread over the whole frame, reads the cancel flag before each row and
// fails with a text of its own, which the develop replaces by its fixed refusal.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "rawdec/develop_options.h"
#include "rawdec/frame.h"

namespace tervix::rawdec {

using SamsungResult = std::expected<void, std::string>;

// The frame's samples, width x height row-major, into `out` (zero-filled, at least that size) by
// the payload's scheme (its first and second fields the 32770 row-offset table's position and
// length, word1 the scheme, word2 the bits per sample).
SamsungResult decode_samsung_coding(std::span<const std::uint8_t> file,
                                    std::span<const std::uint8_t> strip,
                                    const coding::SamsungCoded& payload, std::uint64_t width,
                                    std::uint64_t height, CancelFlag cancel,
                                    std::span<std::uint16_t> out);

SamsungResult decode_samsung_32770(std::span<const std::uint8_t> strip,
                                   std::span<const std::uint8_t> table, std::uint64_t width,
                                   std::uint64_t height, CancelFlag cancel,
                                   std::span<std::uint16_t> out);
SamsungResult decode_samsung_32772(std::span<const std::uint8_t> strip, std::uint64_t width,
                                   std::uint64_t height, CancelFlag cancel,
                                   std::span<std::uint16_t> out);
SamsungResult decode_samsung_32773(std::span<const std::uint8_t> strip, std::uint64_t width,
                                   std::uint64_t height, std::uint32_t depth, CancelFlag cancel,
                                   std::span<std::uint16_t> out);

}  // namespace tervix::rawdec
