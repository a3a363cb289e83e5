// Lossless JPEG decoded in parallel by restart intervals: each interval starts with an empty bit
// buffer and a fresh prediction, so the intervals are independent pieces of the sequential decode.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/parallel.h"
#include "rawdec/first_error.h"
#include "rawdec/ljpeg.h"
#include "rawdec/ljpeg_lines.h"

namespace tervix::rawdec {

namespace {

// Pieces of the marker search: enough for every pool thread, none below this many bytes.
constexpr std::uint64_t kIntervalSearchPieceBytes = std::uint64_t{1} << 18;

// The byte after each RSTn marker whose 0xFF lies in [begin, end) of data, in order, at most
// `limit` of them. A marker's second byte may lie past `end`.
void find_restarts(std::span<const std::uint8_t> data, std::uint64_t begin, std::uint64_t end,
                   std::uint64_t limit, std::vector<std::uint64_t>& out) {
    std::uint64_t p = begin;
    while (p < end && out.size() < limit) {
        const void* hit = std::memchr(data.data() + p, 0xFF, end - p);
        if (hit == nullptr) return;
        p = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - data.data());
        if (p + 1 < data.size() && (data[p + 1] & 0xF8) == 0xD0) {
            out.push_back(p + 2);
            p += 2;
        } else {
            ++p;
        }
    }
}

// The byte after each of the first n - 1 RSTn markers following data_offset, after data_offset
// itself; fewer when the data holds fewer markers. The data is searched in pieces in parallel; a
// marker found by a piece is the same one a search from the start meets, because a search never
// steps over a 0xFF: the byte after a 0xFF that is not an RSTn is looked at again, so a piece
// boundary cannot split what the search sees.
std::vector<std::uint64_t> find_interval_starts(std::span<const std::uint8_t> data,
                                                std::uint64_t data_offset, std::uint64_t n) {
    const std::uint64_t length = data.size() > data_offset ? data.size() - data_offset : 0;
    const std::uint64_t pieces = std::max<std::uint64_t>(1, length / kIntervalSearchPieceBytes);
    std::vector<std::vector<std::uint64_t>> found(pieces);
    engine::parallel_for_each_row(pieces, [&](std::uint64_t k) {
        find_restarts(data, data_offset + k * length / pieces,
                      data_offset + (k + 1) * length / pieces, n, found[k]);
    });
    std::vector<std::uint64_t> starts;
    starts.reserve(n);
    starts.push_back(data_offset);
    for (const auto& piece : found) {
        for (const std::uint64_t s : piece) {
            if (starts.size() == n) return starts;
            starts.push_back(s);
        }
    }
    return starts;
}

}  // namespace

LjpegParallelResult decode_ljpeg_intervals(std::span<const std::uint8_t> data,
                                           std::span<std::uint16_t> output, CancelFlag cancel) {
    auto stream = parse_ljpeg(data, false);
    if (!stream) return std::unexpected(stream.error());
    const LjpegHeader& h = stream->header;
    if (h.point_transform != 0 || h.restart_interval == 0 || h.restart_interval % h.width != 0) {
        return LjpegNotApplicable{};
    }
    const std::uint64_t line_length = h.width * h.components;
    if (output.size() / line_length < h.height) {
        return std::unexpected(RawdecError::damaged("a scan larger than its buffer"));
    }
    const std::uint64_t per_interval = h.restart_interval / h.width;
    const std::uint64_t n = (h.height + per_interval - 1) / per_interval;
    const std::vector<std::uint64_t> starts = find_interval_starts(data, h.data_offset, n);
    if (starts.size() < n) return LjpegNotApplicable{};
    auto done = try_each_item(n, [&](std::uint64_t i) {
        const std::uint64_t first = i * per_interval;
        const std::uint64_t end = std::min(first + per_interval, h.height);
        LjpegIntervalSink sink{output.subspan(first * line_length, (end - first) * line_length)};
        return decode_ljpeg_lines(*stream, data, starts[i], first, end, 0, cancel, sink);
    });
    if (!done) return std::unexpected(done.error());
    return std::move(stream->header);
}

}  // namespace tervix::rawdec
