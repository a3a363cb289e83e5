#pragma once
// A JPEG's samples decoded by a thread of their own, for row sources that read the top rows while
// the rest still decode.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "io/color/cmyk_color.h"
#include "io/decode.h"

namespace tervix::io {

// The samples of a JPEG decoded by a thread of its own, top to bottom, while the caller already
// uses the rows that are in: the record (as decode_with_image_codecs gives it, with input colour)
// exists at once and its rows fill as they are decoded. Dropping it stops the thread.
class BackgroundJpegSamples {
public:
    // Reads the header and the profile and allocates the samples on the calling thread, then
    // starts the decode; the bytes are kept. Memory refusals and header errors as
    // decode_with_image_codecs gives them; unsupported when the bytes are not a JPEG.
    static std::expected<std::unique_ptr<BackgroundJpegSamples>, ImageIoError> start(
        IoBuffer<std::uint8_t> bytes, std::uint16_t orientation, float scale);
    BackgroundJpegSamples(const BackgroundJpegSamples&) = delete;
    BackgroundJpegSamples& operator=(const BackgroundJpegSamples&) = delete;
    ~BackgroundJpegSamples();

    const DecodedSamples& record() const { return record_; }
    // Waits until the first `rows` stored rows hold their samples; the decoder's error when it
    // failed before them.
    std::expected<void, ImageIoError> wait_rows(std::uint64_t rows) const;

private:
    BackgroundJpegSamples() = default;
    void run(std::uint64_t limit);

    IoBuffer<std::uint8_t> bytes_;
    DecodedSamples record_;
    std::shared_ptr<const CmykTransform> inks_;  // a CMYK file's conversion through its profile
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::uint64_t rows_done_ = 0;
    std::optional<std::string> failure_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tervix::io
