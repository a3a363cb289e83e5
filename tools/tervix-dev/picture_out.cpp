// Writing pictures from tervix-dev (picture_out.h).
#include "picture_out.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "io/encode/jpeg_encode.h"
#include "io/encode/png_encode.h"

namespace tervix::dev {

namespace {

// Portable float map: RGB floats, little-endian (scale -1), rows bottom to top.
std::string pfm_bytes(const engine::RgbaImage& image) {
    std::string out = fmt::format("PF\n{} {}\n-1.0\n", image.width, image.height);
    // Each pixel takes three 4-byte floats, so a 2x2 picture adds 48 bytes after the header.
    out.reserve(out.size() + image.width * image.height * 12);
    // The test comes before the decrement, so `y` runs from height - 1 down to 0 and a height of 0
    // makes no pass, although `y` is unsigned.
    for (std::uint64_t y = image.height; y-- > 0;) {
        // A row holds four floats per pixel: the step is 4, but three are copied, which leaves
        // alpha out.
        const float* row = image.row(y);
        for (std::uint64_t x = 0; x < image.width; ++x)
            out.append(reinterpret_cast<const char*>(row + 4 * x), 3 * sizeof(float));
    }
    return out;
}

}  // namespace

// The picture in the format the name's extension asks for; an error text on failure.
std::optional<std::string> write_picture(const engine::RgbaImage& image,
                                         const std::filesystem::path& out) {
    // The extension keeps its dot and is compared exactly, so "a.PNG" gets the error text at the
    // end.
    const std::string extension = out.extension().string();
    if (extension == ".pfm") {
        const std::string bytes = pfm_bytes(image);
        return write_picture_bytes(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, out);
    }
    if (extension == ".png" || names_jpeg(out)) {
        const auto encoded = extension == ".png" ? io::encode_png8(image)
                                                 : io::encode_jpeg(image, kPictureJpegQuality);
        if (!encoded) return encoded.error().fmt();
        return write_picture_bytes(*encoded, out);
    }
    return fmt::format("unknown output kind '{}' (use .pfm, .png or .jpg)", extension);
}

bool names_jpeg(const std::filesystem::path& out) {
    const std::string extension = out.extension().string();
    return extension == ".jpg" || extension == ".jpeg";
}

std::optional<std::string> write_picture_bytes(std::span<const std::uint8_t> bytes,
                                               const std::filesystem::path& out) {
    // The sink's answer can be dropped here, as the stream remembers a failed write and
    // write_picture_pieces checks it after closing.
    return write_picture_pieces(out, [bytes](const PicturePieceSink& put) {
        (void)put(bytes);
        return std::optional<std::string>();
    });
}

std::optional<std::string> write_picture_pieces(
    const std::filesystem::path& out,
    const std::function<std::optional<std::string>(const PicturePieceSink& put)>& write) {
    // A developer tool's output, written as the reference tools write theirs: a plain write
    // without flushing it to disk (a failed write removes the partial file).
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    std::optional<std::string> failed;
    // When the file did not open, `write` is never called and the stream's state alone leads to
    // the error below.
    if (file) {
        failed = write([&file](std::span<const std::uint8_t> piece) {
            file.write(reinterpret_cast<const char*>(piece.data()),
                       static_cast<std::streamsize>(piece.size()));
            // A failed stream stays failed, so after one refused piece each later call answers
            // false too.
            return static_cast<bool>(file);
        });
        // Closing flushes what the stream still buffers, so a full disk may show only here; the
        // check must come after it.
        file.close();
    }
    if (failed || !file) {
        std::error_code ignored;
        std::filesystem::remove(out, ignored);
        // The text from `write` goes before the general one.
        return failed ? *failed : fmt::format("cannot write {}", out.string());
    }
    return std::nullopt;
}

namespace {

// The one piece handed to the writing thread and not yet written, under `lock`.
struct PieceHandOver {
    std::mutex lock;
    std::condition_variable changed;
    // A view, not a copy: the bytes belong to the caller and must live until `pending` is false
    // again.
    std::span<const std::uint8_t> piece;
    bool pending = false;
    bool closing = false;
    // Once set it stays set.
    bool failed = false;
};

}  // namespace

std::optional<std::string> write_picture_pieces_behind(
    const std::filesystem::path& out,
    const std::function<std::optional<std::string>(const PicturePieceSink& put)>& write) {
    return write_picture_pieces(out, [&write](const PicturePieceSink& put) {
        // Declared before the thread and the closer, so it is destroyed after the join and the
        // thread never sees a dead lock.
        PieceHandOver h;
        std::thread writer;
        try {
            writer = std::thread([&h, &put] {
                std::unique_lock held(h.lock);
                for (;;) {
                    h.changed.wait(held, [&h] { return h.pending || h.closing; });
                    // `pending` decides, not `closing`, so a piece already handed over is written
                    // before the thread ends.
                    if (!h.pending) return;
                    const std::span<const std::uint8_t> piece = h.piece;
                    // The lock is free during the slow write; `pending` stays true meanwhile,
                    // which keeps the sink from replacing the piece.
                    held.unlock();
                    const bool written = put(piece);
                    held.lock();
                    // Set under the same lock as `pending`, so whoever sees the piece done also
                    // sees its outcome.
                    h.failed = h.failed || !written;
                    h.pending = false;
                    h.changed.notify_all();
                }
            });
        } catch (const std::system_error&) {
            return write(put);
        }
        // Waits for the piece handed last to be written, then stops the thread (also when
        // `write` throws).
        struct Close {
            PieceHandOver& h;
            std::thread& writer;
            ~Close() {
                {
                    std::unique_lock held(h.lock);
                    h.changed.wait(held, [this] { return !h.pending; });
                    h.closing = true;
                }
                h.changed.notify_all();
                writer.join();
            }
        };
        const Close close{h, writer};
        // With pieces A and B, the call for A returns at once and the call for B waits for A. A
        // failure of B, the last, reaches no sink answer; the stream's state reports it once the
        // thread is joined.
        return write([&h](std::span<const std::uint8_t> piece) {
            std::unique_lock held(h.lock);
            h.changed.wait(held, [&h] { return !h.pending; });
            if (h.failed) return false;
            h.piece = piece;
            h.pending = true;
            h.changed.notify_all();
            return true;
        });
    });
}

}  // namespace tervix::dev
