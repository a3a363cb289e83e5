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

// Most significant bit first over the range read as 32-bit little-endian words; a word not wholly
// inside the range, and every word after it, reads as 0.
struct WordBitReader {
    std::span<const std::uint8_t> data;
    std::uint64_t next = 0;  // byte offset of the next word
    std::uint64_t bits = 0;  // held bits at the top
    std::uint32_t held = 0;
    bool ended = false;
    std::uint64_t consumed = 0;  // bits read so far

    // The next n bits (0 to 16), first bit highest.
    std::uint32_t read(std::uint32_t n);
    // The next n bits as a two's-complement number (n = 0 gives 0).
    std::int32_t read_signed(std::uint32_t n);
};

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
