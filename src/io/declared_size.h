#pragma once
// Pictures a file declares but cannot hold. A header states the picture's size in a few bytes, and
// a decoder that trusts it allocates and fills that many pixels whatever follows: 735 bytes that
// declare 65,500 x 65,500 pixels keep a JPEG decoder busy for seconds filling gigabytes with grey.
// Each format's best compression puts a ceiling on the pixels one byte can carry; a file whose
// declared picture is far beyond that ceiling for its length is refused before anything decodes.
// Complete files never pass the ceiling, and real photographs stay far below it: a flat grey
// 20,000 x 20,000 JPEG with optimised Huffman tables still spends a byte on every 256 pixels.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "io/io_error.h"

namespace tervix::io {

// How far beyond the ceiling a file may be and still be opened. A file cut short keeps its top
// rows readable (the decoders fill the rest), so a photograph truncated to a small part of its
// length still opens; below a sixty-fourth of the least its format could store the declared
// picture in, nothing of a real picture is left to show.
inline constexpr double kCutShortAllowance = 64;

// The most pixels a byte carries at each format's best compression, with where it comes from.
// JPEG (Huffman-coded DCT): at least one bit for every 8 x 8 block (the shortest Huffman code of
// its DC difference).
inline constexpr double kJpegDctPixelsPerByte = 512;
// Lossless JPEG: at least one bit per sample.
inline constexpr double kJpegLosslessPixelsPerByte = 8;
// Deflate (PNG, TIFF): at most 258 bytes out of a two-bit match, 1032 to one.
inline constexpr double kDeflateBytesPerByte = 1032;
// LZW with 12-bit codes (GIF, TIFF): a code emits at most 4096 bytes.
inline constexpr double kLzwBytesPerByte = 4096.0 / 12.0 * 8.0;
// PackBits (TIFF): 128 bytes out of two.
inline constexpr double kPackBitsBytesPerByte = 64;
// Lossy WebP: at least one bit for the modes of every 16 x 16 macroblock.
inline constexpr double kWebpLossyPixelsPerByte = 2048;
// CCITT fax codings (TIFF), per row of the picture: a one-dimensional row of w pixels costs at least
// 12 bits for every 2560 pixels of its runs and 4 more (byte-aligned for Modified Huffman rows), a
// two-dimensional row (T.4 two-dimensional, T.6) at least 1 bit.

// What a file's first bytes declare. pixels_per_byte is 0 where the format sets no ceiling:
// arithmetic-coded and hierarchical JPEG, lossless and animated WebP, TIFF compressions other
// than none, PackBits, LZW, deflate, JPEG and the CCITT fax codings (classic TIFF and BigTIFF),
// and HEIF.
struct DeclaredPicture {
    std::string_view format;  // "JPEG", "PNG", "GIF", "WebP", "TIFF" or "HEIF"
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double pixels_per_byte = 0;
};

// The picture JPEG, PNG, GIF, WebP and TIFF headers at the start of `head` declare (for HEIF, the
// primary item's extent in its meta box); none for any other content or a header that cannot be
// read from these bytes.
std::optional<DeclaredPicture> declared_picture(std::span<const std::uint8_t> head);

// ImageIoError::UnsupportedDetail "the {format} file claims a {w} x {h} picture in only {n} bytes,
// far too few to hold it; it is damaged or not a real photograph" when the declared picture holds
// more than kCutShortAllowance times the pixels `file_size` bytes carry at the format's best
// compression; none otherwise (also for every format without a ceiling).
std::optional<ImageIoError> impossible_size_refusal(std::span<const std::uint8_t> head,
                                                    std::uint64_t file_size);

}  // namespace tervix::io
