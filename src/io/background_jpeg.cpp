#include "io/background_jpeg.h"

#include <algorithm>
#include <cstring>

#include "io/codecs/codec_failures.h"
#include "io/codecs/codec_jpeg.h"
#include "io/codecs/jpeg_common.h"
#include "io/image_work.h"

namespace tervix::io {

namespace {
// Rows the decoder hands over at a time, each piece published to the waiting readers.
constexpr std::uint32_t kPieceRows = 64;
}  // namespace

BackgroundJpegSamples::~BackgroundJpegSamples() {
    {
        const std::lock_guard held(lock_);
        stop_.store(true);
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void BackgroundJpegSamples::run(std::uint64_t limit) {
    while (!decode_pass(limit)) {
    }
}

bool BackgroundJpegSamples::decode_pass(std::uint64_t limit) {
    const std::uint64_t stride = std::uint64_t{record_.width} * record_.channels;
    const std::uint64_t h = record_.height;
    // After the last row, or a failure: the thread waits for a stop, or for a read above the
    // window, which starts a pass from the lowest row a reader waits for.
    const auto idle = [&] {
        std::unique_lock held(lock_);
        changed_.wait(held, [&] { return stop_.load() || restart_; });
        if (stop_.load()) return true;
        changed_.wait(held, [&] { return converting_ == 0; });
        base_ = rows_done_ = readers_.empty() ? 0 : *readers_.begin();
        floor_ = base_;
        failure_.reset();
        restart_ = false;
        return false;
    };
    const auto fail = [&](std::string message) {
        {
            const std::lock_guard held(lock_);
            failure_ = std::move(message);
        }
        changed_.notify_all();
        return idle();
    };
    JpegSession session;
    if (!start_jpeg_session(session, {bytes_.data(), bytes_.size()})) return fail(session.message);
    const J_COLOR_SPACE space = jpeg_decode_space(session.cinfo);
    auto cmyk = jpeg_cmyk_rows(space, record_.width, inks_);
    if (!start_jpeg_rows(session, space, limit)) return fail(session.message);
    std::uint64_t r = 0;
    {
        const std::lock_guard held(lock_);
        r = base_;
    }
    if (r > 0 && !skip_jpeg_rows(session, static_cast<std::uint32_t>(r)))
        return fail(session.message);
    std::uint8_t* const samples = record_.samples.data();
    while (r < h) {
        std::uint32_t n = 0;
        {
            std::unique_lock held(lock_);
            for (;;) {
                if (stop_.load()) return true;
                if (restart_) {
                    held.unlock();
                    return idle();
                }
                // A piece, or the rows left in the window.
                n = static_cast<std::uint32_t>(
                    std::min({std::uint64_t{kPieceRows}, h - r, base_ + window_rows_ - r}));
                if (n > 0) break;
                // The rows above the lowest one a reader may still ask for move out, half a
                // window at least at a time: a reader's piece is at most half a window, so the
                // window holds it without a move until its first row is that far down.
                const std::uint64_t keep =
                    std::min(r, readers_.empty() ? floor_ : *readers_.begin());
                if (converting_ == 0 && keep >= base_ + window_rows_ / 2) {
                    std::memmove(samples, samples + (keep - base_) * stride, (r - keep) * stride);
                    base_ = keep;
                    continue;
                }
                changed_.wait(held);
            }
        }
        // Rows below the decoded ones are read by no reader and moved only by this thread.
        if (!read_jpeg_rows(session, samples + (r - base_) * stride, stride, n,
                            cmyk ? &*cmyk : nullptr))
            return fail(session.message);
        {
            const std::lock_guard held(lock_);
            rows_done_ = r + n;
        }
        changed_.notify_all();
        r += n;
    }
    if (!finish_jpeg_rows(session)) return fail(session.message);
    return idle();
}

std::expected<void, ImageIoError> BackgroundJpegSamples::wait_rows(std::uint64_t rows) const {
    std::unique_lock held(lock_);
    changed_.wait(held, [&] { return failure_ || rows_done_ >= rows; });
    if (rows_done_ >= rows) return {};
    return std::unexpected(codec_failure(kJpegFormat, *failure_));
}

std::expected<engine::RgbaImage, ImageIoError> BackgroundJpegSamples::convert_held(
    std::uint64_t first, std::uint64_t end) const {
    const DecodedSamples& r = record_;
    const std::uint64_t stride = std::uint64_t{r.width} * r.channels * r.bytes_per_channel;
    const std::uint64_t from = r.height == window_rows_ ? 0 : first - base_;
    const std::uint64_t rows = r.height == window_rows_ ? r.height : end - first;
    const SampleView view{{r.samples.data() + from * stride, rows * stride},
                          r.transform ? &*r.transform : nullptr,
                          r.width,
                          static_cast<std::uint32_t>(rows),
                          r.channels,
                          r.bytes_per_channel,
                          r.scale,
                          r.orientation};
    return catch_memory_refusal([&] {
        return r.height == window_rows_ ? samples_rows_to_rgba(view, first, end)
                                        : samples_rows_to_rgba(view, 0, end - first);
    });
}

std::expected<engine::RgbaImage, ImageIoError> BackgroundJpegSamples::read_rows(
    std::uint64_t first, std::uint64_t end) const {
    if (window_rows_ == record_.height) {
        // Orientations 1 and 2 keep the stored row order; the others need every row.
        const std::uint64_t needed = record_.orientation <= 2 ? end : record_.height;
        if (auto ready = wait_rows(needed); !ready) return std::unexpected(ready.error());
        return convert_held(first, end);
    }
    const auto piece = [&](std::uint64_t a, std::uint64_t b)
        -> std::expected<engine::RgbaImage, ImageIoError> {
        std::unique_lock held(lock_);
        const auto mine = readers_.insert(a);
        changed_.notify_all();  // the decoder may drop the rows above it now
        for (;;) {
            if (a < base_) {
                restart_ = true;
                changed_.notify_all();
            } else if (rows_done_ >= b) {
                break;
            } else if (failure_ && !restart_) {
                readers_.erase(mine);
                changed_.notify_all();
                return std::unexpected(codec_failure(kJpegFormat, *failure_));
            }
            changed_.wait(held);
        }
        ++converting_;
        held.unlock();
        auto rows = convert_held(a, b);
        held.lock();
        --converting_;
        readers_.erase(mine);
        floor_ = std::max(floor_, a);
        held.unlock();
        changed_.notify_all();
        return rows;
    };
    const std::uint64_t most = std::max<std::uint64_t>(window_rows_ / 2, 1);
    if (end - first <= most) return piece(first, end);
    auto out = catch_memory_refusal([&]() -> std::expected<engine::RgbaImage, ImageIoError> {
        return engine::RgbaImage::create_uninit(record_.width, end - first);
    });
    if (!out) return out;
    for (std::uint64_t a = first; a < end; a += most) {
        const std::uint64_t b = std::min(end, a + most);
        auto rows = piece(a, b);
        if (!rows) return std::unexpected(std::move(rows.error()));
        std::memcpy(out->row(a - first), rows->data.data(), rows->data.size() * sizeof(float));
    }
    return out;
}

}  // namespace tervix::io
