#pragma once
// Inside the lossless JPEG decoders: the line loop of the sequential decoder over a parsed stream,
// shared by decode_ljpeg_rows and the restart-interval decoder, and the sink of one interval.

#include <cstdint>
#include <expected>
#include <span>

#include "rawdec/ljpeg.h"

namespace tervix::rawdec {

// Writes line u of an interval at u x line length into the interval's slice of the output.
struct LjpegIntervalSink {
    std::span<std::uint16_t> slice;
    std::uint64_t offset = 0;
    std::uint16_t* line_storage(std::uint64_t n);
    void commit_line(std::uint64_t n);
    void put_line(std::span<const std::uint16_t> line);
};

// Whether the line loops run their BMI2 build on a processor that has the instructions (the
// default) or their plain build; both give the same samples. Tests compare the two on the same
// bytes. Not for use while a decode runs.
void use_ljpeg_bmi2_lines(bool on);

// Decodes lines [first_line, end_line) from the byte start_byte; the first line is predicted as
// the first after a restart. A restart marker is expected every lines_per_interval lines (never
// when 0). The stream's point transform and interval were checked by the caller.
template <class Sink>
std::expected<void, RawdecError> decode_ljpeg_lines(
    const LjpegStream& stream, std::span<const std::uint8_t> data, std::uint64_t start_byte,
    std::uint64_t first_line, std::uint64_t end_line, std::uint64_t lines_per_interval,
    CancelFlag cancel, Sink& sink);

extern template std::expected<void, RawdecError> decode_ljpeg_lines(const LjpegStream&,
                                                                    std::span<const std::uint8_t>,
                                                                    std::uint64_t, std::uint64_t,
                                                                    std::uint64_t, std::uint64_t,
                                                                    CancelFlag, LjpegIntervalSink&);

}  // namespace tervix::rawdec
