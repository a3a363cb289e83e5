#pragma once
// The first generation of ARW coding: one stream of variable-length differences down the
// columns, rightmost column first, even rows before odd rows in each column, every sample the
// running 16-bit sum of all differences so far. One dependent chain, decoded on the calling
// thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace tervix::rawdec {

inline constexpr std::string_view kArw1EmptyFrame = "an empty frame";
inline constexpr std::string_view kArw1LongDifference = "a difference longer than 16 bits";
inline constexpr std::string_view kArw1StreamEnds = "a stream that ends before its frame";

// Decodes width x height samples, row-major, into `out` (the caller's zero-filled buffer of at
// least width x height samples; a smaller one is refused as an empty frame); rows at or past
// keep_rows are decoded but not stored. Fails with the decoder's own message. Bytes past the end
// read as 0, up to 8 of them.
std::expected<void, std::string_view> decode_arw1(std::span<const std::uint8_t> coded,
                                                  std::uint64_t width, std::uint64_t height,
                                                  std::uint64_t keep_rows,
                                                  std::span<std::uint16_t> out);

}  // namespace tervix::rawdec
