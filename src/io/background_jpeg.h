#pragma once
// A JPEG's samples decoded by a thread of their own, for row sources that read the top rows while
// the rest still decode. An upright picture (orientations 1 and 2) keeps a window of its rows
// only: the rows below every reader's are dropped as the decoder goes down.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "engine/buffers.h"
#include "io/color/cmyk_color.h"
#include "io/decode.h"

namespace tervix::io {

// Bytes of samples an upright JPEG keeps at most (at least kJpegWindowMinRows rows of them).
inline constexpr std::uint64_t kJpegWindowBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kJpegWindowMinRows = 128;

// The samples of a JPEG decoded by a thread of its own, top to bottom, while the caller already
// uses the rows that are in: the record (as decode_with_image_codecs gives it, with input colour)
// exists at once and its rows fill as they are decoded. Dropping it stops the thread.
//
// An upright picture taller than its window holds the samples of window_rows() rows, from the
// lowest row a reader may still ask for: the decoder moves them up and goes on below while every
// reader has moved past them. A read above the rows still held starts the decode again from the
// top (the rows above it only entropy-decoded), so any order of reads gives the same rows, reads
// from the top down holding the window alone. A turned picture holds all its rows.
class BackgroundJpegSamples {
public:
    // Reads the header and the profile and allocates the samples (the window's rows, at most
    // `window_bytes` of them but at least kJpegWindowMinRows, for an upright picture) on the
    // calling thread, then starts the decode; the bytes are kept. It reserves, and holds, the
    // samples, the bytes and the decoder's own working memory (its limit), not the whole
    // picture's samples or their conversion to floats, which each read makes of its rows. Memory
    // refusals and header errors as decode_with_image_codecs gives them; unsupported when the
    // bytes are not a JPEG.
    static std::expected<std::unique_ptr<BackgroundJpegSamples>, ImageIoError> start(
        IoBuffer<std::uint8_t> bytes, std::uint16_t orientation, float scale,
        std::uint64_t window_bytes = kJpegWindowBytes);
    BackgroundJpegSamples(const BackgroundJpegSamples&) = delete;
    BackgroundJpegSamples& operator=(const BackgroundJpegSamples&) = delete;
    ~BackgroundJpegSamples();

    // The picture's record; its samples hold window_rows() stored rows.
    const DecodedSamples& record() const { return record_; }
    // Stored rows the samples hold: the picture's height unless it keeps a window.
    std::uint64_t window_rows() const { return window_rows_; }
    // What it keeps while it lives, all reserved when it started: the samples, the file and the
    // decoder's own working memory.
    std::uint64_t held_bytes() const { return held_bytes_; }
    // Waits until the first `rows` stored rows hold their samples; the decoder's error when it
    // failed before them. Only for a picture without a window.
    std::expected<void, ImageIoError> wait_rows(std::uint64_t rows) const;
    // Oriented rows [first, end) as floats (samples_rows_to_rgba of the whole picture's samples),
    // waiting for the decoder as needed. The range is the caller's to check.
    std::expected<engine::RgbaImage, ImageIoError> read_rows(std::uint64_t first,
                                                             std::uint64_t end) const;

private:
    BackgroundJpegSamples() = default;
    void run(std::uint64_t limit);
    // Decodes stored rows from the top into the window until the last one or a stop; false when
    // a read above the window asks the decode to start again.
    bool decode_pass(std::uint64_t limit);
    // Stored rows [first, end) of the window, all held, as floats; called while converting.
    std::expected<engine::RgbaImage, ImageIoError> convert_held(std::uint64_t first,
                                                                std::uint64_t end) const;

    IoBuffer<std::uint8_t> bytes_;
    DecodedSamples record_;
    std::shared_ptr<const CmykTransform> inks_;  // a CMYK file's conversion through its profile
    std::uint64_t window_rows_ = 0;
    std::uint64_t held_bytes_ = 0;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    // Under the lock: the stored row the samples start at and the rows decoded (both rows of the
    // picture), the readers' first rows (none dropped while they read) and how many convert, the
    // lowest row the readers gone may ask again, and a read's call for a new pass from the top.
    std::uint64_t base_ = 0;
    std::uint64_t rows_done_ = 0;
    mutable std::multiset<std::uint64_t> readers_;
    mutable std::uint64_t converting_ = 0;
    mutable std::uint64_t floor_ = 0;
    mutable bool restart_ = false;
    std::optional<std::string> failure_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tervix::io
