// The simulated body's side of one connection: bytes queued for the bulk-in pipe, events for
// the interrupt pipe, and the command waiting for its data phase. Shared by the USB front and
// the PTP/IP front of the simulator.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "sim_camera.h"

namespace tervix::ptpsim {

// One bulk-in transfer's worth of queued bytes.
struct Chunk {
    std::vector<std::uint8_t> bytes;  // the container, or its header when `body` follows
    std::shared_ptr<const std::vector<std::uint8_t>> body;
    std::size_t sent = 0;
    bool zero_length = false;  // a zero-length packet of its own
    bool unplug_after_first = false;
};

inline Chunk make_chunk(std::vector<std::uint8_t> bytes) {
    Chunk chunk;
    chunk.bytes = std::move(bytes);
    return chunk;
}

struct SimCamera::Connection {
    int fd = -1;
    std::vector<std::uint8_t> gathering;               // bulk-out bytes of an unfinished container
    std::optional<std::vector<std::uint8_t>> command;  // waiting for its data phase
    std::deque<Chunk> bulk;
    std::vector<std::pair<std::chrono::steady_clock::time_point, Chunk>> delayed;
    std::deque<std::vector<std::uint8_t>> events;
    std::optional<std::pair<std::uint8_t, std::uint32_t>> pending_read;  // endpoint, wanted
    bool stalled = false;
    bool closed = false;
};

}  // namespace tervix::ptpsim
