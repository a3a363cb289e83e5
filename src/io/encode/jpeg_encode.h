#pragma once
// JPEG output through libjpeg-turbo: baseline quantisation tables at the given quality, 4:4:4
// sampling, the accurate integer DCT, a JFIF APP0 segment and the program's sRGB profile in one
// APP2 segment.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "engine/buffers.h"
#include "io/encode/output_memory.h"

namespace tervix::io {

// Largest side libjpeg accepts (the JPEG format itself stops at 65,535).
inline constexpr std::uint32_t kMaxJpegSide = 65500;

// Quality byte clamped to 1..100 (0 becomes 1).
std::uint8_t clamp_quality(std::uint8_t quality);

// Compresses packed RGB rows (width x height x 3 bytes, at least). Library errors ("libjpeg
// error {code}"), a refused output growth and a stalled writer are codec errors.
EncodeResult libjpeg_encode_rgb8(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                 std::uint32_t height, std::uint8_t quality);
// Packed RGB to JPEG through the strip encoder (pictures of two strips or more are converted to
// planes on the pool while libjpeg compresses; the bytes equal libjpeg_encode_rgb8's); sides
// outside 1..65,500 are refused (no valid JPEG can be written for them).
EncodeResult encode_jpeg_rgb8(std::span<const std::uint8_t> rgb, std::uint64_t width,
                              std::uint64_t height, std::uint8_t quality);
// Working bytes of encode_jpeg_rgb8_bounded: its two strip buffers and the largest output it can
// write (6 bytes a pixel of the frame padded to whole 8 x 8 blocks, plus the markers); the size
// error when they overflow.
std::expected<std::uint64_t, engine::MemoryError> jpeg_rgb8_working_bytes(std::uint64_t width,
                                                                          std::uint64_t height);
// encode_jpeg_rgb8 (the same bytes) with the output's capacity taken at that bound up front and
// charged to the caller's budget while it is written, so what it holds stays within
// jpeg_rgb8_working_bytes; a refused capacity is "encoded image".
EncodeResult encode_jpeg_rgb8_bounded(std::span<const std::uint8_t> rgb, std::uint64_t width,
                                      std::uint64_t height, std::uint8_t quality);
// The whole-image JPEG encoder of exports and bakes (reserves w x h x 13 + 64 KiB). The floats are
// converted a strip at a time on the pool while libjpeg compresses the previous strip; the bytes
// equal libjpeg_encode_rgb8 of rgba_to_rgb8_parallel(image) on any number of threads.
EncodeResult encode_jpeg(const engine::RgbaImage& image, std::uint8_t quality);
// The preview path (reserves w x h x 48 + 64 KiB); sides outside 1..65,500 give the size error
// "JPEG dimensions".
EncodeResult encode_jpeg_fast(const engine::RgbaImage& image, std::uint8_t quality);

// Compression as rows arrive, for streamed exports: the picture's rows are handed top to bottom,
// a band at a time, and the file is ready when the last row is in. Each band is converted on the
// pool into Y, Cb and Cr strips, which a compressor thread of the encoder's own hands to libjpeg
// while the caller renders the next band (a picture lower than two strips keeps packed RGB rows
// and is compressed at finish). The bytes equal encode_jpeg's of the whole picture. Its buffers
// (a fixed set of strips and the output at the size a detailed photograph takes at its quality)
// are taken at start and charged to the caller's open reservation, which must cover
// jpeg_band_encoder_bytes. The output's growth past that is reserved from the same budget as it
// grows (under "encoded image", held until finish hands the bytes over); a growth it has no room
// for fails the compression with "not enough memory for the encoded image".
class JpegBandEncoder {
public:
    // Sides outside 1..65,500 are refused as encode_jpeg_rgb8 refuses them; a refused buffer is
    // the memory error.
    static std::expected<std::unique_ptr<JpegBandEncoder>, ImageIoError> start(
        std::uint64_t width, std::uint64_t height, std::uint8_t quality);
    JpegBandEncoder(const JpegBandEncoder&) = delete;
    JpegBandEncoder& operator=(const JpegBandEncoder&) = delete;
    // Stops the compressor thread; an unfinished file is dropped.
    ~JpegBandEncoder();

    // The quality it compresses at (clamped to 1..100).
    std::uint8_t quality() const;
    // The next band of rows, as wide as the picture and not past its bottom. Waits while every
    // strip buffer is queued; a compressor failure is its codec error.
    std::expected<void, ImageIoError> write_rows(const engine::RgbaImage& band);
    // After the last row: the file's bytes ("the encoder has {} of the picture's {} rows" before).
    EncodeResult finish();

private:
    JpegBandEncoder();
    struct State;
    std::unique_ptr<State> state_;
};
// What a JpegBandEncoder of this size and quality holds at start: the queued strips, the output
// it expects of a detailed photograph at that quality (a more detailed picture reserves its
// growth as it compresses) and the markers (the packed rows for a low picture); the size error on
// overflow.
std::expected<std::uint64_t, engine::MemoryError> jpeg_band_encoder_bytes(std::uint64_t width,
                                                                          std::uint64_t height,
                                                                          std::uint8_t quality);

}  // namespace tervix::io
