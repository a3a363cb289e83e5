/*
 * Turns one compressed piece into rows of single-precision floats. The expected byte count is
 * worked out from the piece's shape first, and zlib must then fill a buffer of exactly that size.
 * Each row is then handled on its own: the byte differencing is undone across the whole row before
 * any sample is assembled, because the running sum crosses from one byte plane into the next.
 */
#include "rawdec/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include "engine/numeric.h"
#include "rawdec/float_samples.h"

namespace tervix::rawdec {

namespace {

std::unexpected<RawdecError> damaged_piece() {
    return std::unexpected(RawdecError::damaged("a Deflate piece"));
}

// Distance in bytes from a byte to the earlier one in its row that it was differenced against; it
// does not depend on the sample depth.
std::optional<std::uint32_t> predictor_stride(std::uint32_t predictor) {
    switch (predictor) {
        case 3:
            return 1;
        case 34894:
            return 2;
        case 34895:
            return 4;
        default:
            return std::nullopt;
    }
}

// Owns the zlib state for one stream. inflateEnd runs only after a successful inflateInit, and
// copying is deleted because two copies would release the same internal state.
class Inflater {
public:
    Inflater() { ok_ = inflateInit(&z_) == Z_OK; }
    ~Inflater() {
        if (ok_) inflateEnd(&z_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool ok() const { return ok_; }
    z_stream& z() { return z_; }

private:
    z_stream z_{};
    bool ok_ = false;
};

}  // namespace

std::expected<engine::OwnedArray<std::uint8_t>, RawdecError> inflate_piece(
    std::span<const std::uint8_t> data, std::uint64_t size) {
    auto out = engine::alloc_filled<std::uint8_t>(size, 0, kRawSamplesLabel);
    if (!out) return std::unexpected(RawdecError::from_memory(std::move(out.error())));
    Inflater inflater;
    if (!inflater.ok()) return damaged_piece();
    z_stream& z = inflater.z();
    // zlib counts available bytes in uInt, so larger buffers are handed over in slices; next_in is
    // set once and inflate advances it, so a refill only raises avail_in.
    constexpr std::uint64_t kChunk = std::numeric_limits<uInt>::max();
    std::uint64_t in_left = data.size();
    std::uint64_t out_done = 0;
    z.next_in = const_cast<Bytef*>(data.data());
    std::uint8_t spare = 0;  // takes one byte past the limit, which fails the piece
    for (;;) {
        if (z.avail_in == 0 && in_left > 0) {
            z.avail_in = static_cast<uInt>(std::min(in_left, kChunk));
            in_left -= z.avail_in;
        }
        // A full buffer does not end the loop: zlib may still have to read the end of the stream
        // and its checksum. It gets one spare byte of room meanwhile, and output landing there
        // proves the stream too long. A size of 0 starts in this state.
        const bool past_limit = out_done == size;
        const std::uint64_t room = past_limit ? 1 : std::min(size - out_done, kChunk);
        z.next_out = past_limit ? &spare : out->data() + out_done;
        z.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::uint64_t produced = room - z.avail_out;
        if (past_limit && produced > 0) return damaged_piece();
        out_done += past_limit ? 0 : produced;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK) return damaged_piece();  // data error, or no progress: cut short
        // A call without output is normal while header or trailer bytes are consumed; it is fatal
        // only once no input remains.
        if (produced == 0 && z.avail_in == 0 && in_left == 0) return damaged_piece();
    }
    if (out_done < size) {
        return std::unexpected(RawdecError::damaged("a Deflate piece shorter than its rows"));
    }
    return std::move(*out);
}

std::expected<engine::OwnedArray<float>, RawdecError> decode_deflate_piece(
    std::span<const std::uint8_t> data, std::uint64_t width, std::uint64_t rows,
    std::uint32_t bits_per_sample, std::uint32_t predictor) {
    if (bits_per_sample != 16 && bits_per_sample != 24 && bits_per_sample != 32) {
        return std::unexpected(
            RawdecError::not_here("a floating-point depth other than 16, 24 or 32 bits"));
    }
    const auto stride = predictor_stride(predictor);
    if (!stride) {
        return std::unexpected(
            RawdecError::not_here("a floating-point predictor other than 3, 34894 or 34895"));
    }
    const std::uint64_t b = bits_per_sample / 8;
    const auto row_bytes = engine::checked_mul(width, b);
    const auto total = row_bytes ? engine::checked_mul(*row_bytes, rows) : std::nullopt;
    const auto floats = engine::checked_mul(width, rows);
    if (!total || !floats) {
        return std::unexpected(
            RawdecError::from_memory(engine::MemoryError::too_large(kRawSamplesLabel)));
    }
    // The inflated bytes stay allocated beside the floats until return, so a 16-bit piece needs 6
    // bytes per sample at its peak.
    auto inflated = inflate_piece(data, *total);
    if (!inflated) return std::unexpected(inflated.error());
    auto out = engine::alloc_filled<float>(*floats, 0.0f, kRawSamplesLabel);
    if (!out) return std::unexpected(RawdecError::from_memory(std::move(out.error())));
    const std::uint64_t h = *row_bytes;
    std::vector<std::uint8_t> row(h);
    for (std::uint64_t r = 0; r < rows; ++r) {
        std::memcpy(row.data(), inflated->data() + r * h, h);
        // Runs upward in place so that row[i - stride] is already restored; the first stride bytes
        // are stored as they are. Sums wrap at 256: with stride 1, 250, 10, 1 becomes 250, 4, 5.
        for (std::uint64_t i = *stride; i < h; ++i) {
            row[i] = static_cast<std::uint8_t>(row[i] + row[i - *stride]);
        }
        float* dst = out->data() + r * width;
        // Each plane holds one byte of every sample, most significant first. With width 3 and 16
        // bits, sample 1 is row[1] << 8 | row[4].
        const std::uint8_t* p0 = row.data();
        const std::uint8_t* p1 = p0 + width;
        const std::uint8_t* p2 = p1 + width;
        const std::uint8_t* p3 = p2 + width;
        if (b == 4) {
            for (std::uint64_t x = 0; x < width; ++x) {
                // Shifts make the result independent of the host's byte order: 0x3F, 0x80, 0, 0
                // gives 0x3F800000, which is 1.0.
                dst[x] =
                    std::bit_cast<float>(std::uint32_t{p0[x]} << 24 | std::uint32_t{p1[x]} << 16 |
                                         std::uint32_t{p2[x]} << 8 | p3[x]);
            }
        } else if (b == 3) {
            for (std::uint64_t x = 0; x < width; ++x) {
                dst[x] = float24_to_float(std::uint32_t{p0[x]} << 16 | std::uint32_t{p1[x]} << 8 |
                                          p2[x]);
            }
        } else {
            for (std::uint64_t x = 0; x < width; ++x) {
                dst[x] = half_to_float(std::uint32_t{p0[x]} << 8 | p1[x]);
            }
        }
    }
    return std::move(*out);
}

}  // namespace tervix::rawdec
