#pragma once
// A marker segment of a hand-made lossless JPEG stream: 0xFF, the marker, the big-endian length
// (the payload and the two length bytes) and the payload.

#include <cstdint>
#include <vector>

namespace tervix::rawdec::ljpeg_test {

inline void segment(std::vector<std::uint8_t>& out, std::uint8_t marker,
                    const std::vector<std::uint8_t>& payload) {
    out.push_back(0xFF);
    out.push_back(marker);
    out.push_back(static_cast<std::uint8_t>((payload.size() + 2) >> 8));
    out.push_back(static_cast<std::uint8_t>(payload.size() + 2));
    out.insert(out.end(), payload.begin(), payload.end());
}

}  // namespace tervix::rawdec::ljpeg_test
