// Lossless JPEG decoded in parallel by restart intervals: each interval starts with an empty bit
// buffer and a fresh prediction, so the intervals are independent pieces of the sequential decode.
#include <vector>

#include "rawdec/first_error.h"
#include "rawdec/ljpeg.h"
#include "rawdec/ljpeg_lines.h"

namespace tervix::rawdec {

namespace {

// The byte after each of the first n - 1 RSTn markers following data_offset, after data_offset
// itself; fewer when the data holds fewer markers.
std::vector<std::uint64_t> find_interval_starts(std::span<const std::uint8_t> data,
                                                std::uint64_t data_offset, std::uint64_t n) {
    std::vector<std::uint64_t> starts;
    starts.reserve(n);
    starts.push_back(data_offset);
    std::uint64_t p = data_offset;
    while (starts.size() < n && p + 1 < data.size()) {
        if (data[p] == 0xFF && (data[p + 1] & 0xF8) == 0xD0) {
            starts.push_back(p + 2);
            p += 2;
        } else {
            ++p;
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
