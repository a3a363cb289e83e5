// The byte source of the local API's fuzz targets: the input's bytes handed out in pieces of a
// fixed size, then the end of the stream.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "app/api/transport.h"

namespace tervix::app::fuzzing {

// A source over `bytes` (which must outlive it) reading at most `piece` bytes at a time.
inline ApiByteSource piecewise_source(const std::string& bytes, std::size_t piece) {
    auto pos = std::make_shared<std::size_t>(0);
    return [&bytes, piece, pos](std::span<char> into) -> std::expected<std::size_t, ApiIoError> {
        const std::size_t n = std::min({piece, into.size(), bytes.size() - *pos});
        std::copy_n(bytes.data() + *pos, n, into.data());
        *pos += n;
        return n;
    };
}

// A fuzz input split as both targets read it: the first byte sets the piece size of the reads
// (1..256), the rest is the stream. Precondition: size > 0.
struct PiecewiseInput {
    PiecewiseInput(const std::uint8_t* data, std::size_t size)
        : bytes(reinterpret_cast<const char*>(data + 1), size - 1),
          source(piecewise_source(bytes, static_cast<std::size_t>(data[0]) + 1)) {}
    PiecewiseInput(const PiecewiseInput&) = delete;
    PiecewiseInput& operator=(const PiecewiseInput&) = delete;

    const std::string bytes;
    const ApiByteSource source;
};

}  // namespace tervix::app::fuzzing
