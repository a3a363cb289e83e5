// The members of an unaligned median read together, once each: every member's rows are read from
// the top on a thread of its own into its slot of an open band; a band is finished once every
// member has given its rows, while they read the next one (two bands' accumulators take turns).
// The merge then holds two bands, its output and each member's file and a few rows, and decodes
// each member once, where reading by passes decodes the rows above each band again on every pass.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/memory.h"
#include "engine/stack.h"

namespace tervix::app {

// A member's rows [first, end) handed to `take` in pieces, top to bottom, without the frame being
// decoded whole (with to_end the file is read to its end); the picture's size, none for a file
// only decoded whole, or the decoder's text.
using FrameRowsRead = std::function<
    std::expected<std::optional<std::pair<std::uint64_t, std::uint64_t>>, std::string>(
        const std::filesystem::path& path, std::uint64_t first, std::uint64_t end, bool to_end,
        const engine::StackRowSink& take)>;

// How a read in lockstep ended: done (with the picture when it was held), stopped by
// `after_band`'s text, or a member that failed (its reader's text, or none when it gave another
// size or too few rows).
struct LockstepEnd {
    bool done = false;
    engine::RgbaImage picture;
    std::optional<std::string> stopped;
    std::optional<std::size_t> failed_member;
    std::string failure;
};

// Reads the members marked in `taken` (all of width x height) into median slots (slot = member
// index) of bands of band_rows rows; each band, once complete, is finished into the held picture
// (made while the members read the first band, its pages faulted in on the pool) or, without one,
// handed to `output`, and `after_band`(bands done) is asked on the calling thread, whose text
// stops the read. Member threads enter `share`. A failed
// member or a stop stops the others' use of their rows (their reads run to their end). The band
// buffers are charged as the accumulator's ("stack median band"; MemoryError on a refusal).
LockstepEnd read_members_in_lockstep(
    const std::vector<std::filesystem::path>& paths, const std::vector<bool>& taken,
    const FrameRowsRead& read_rows, std::uint64_t width, std::uint64_t height,
    std::uint64_t band_rows, bool hold_picture, const engine::StackRowSink& output,
    const engine::MemoryShare& share,
    const std::function<std::optional<std::string>(std::uint64_t bands_done)>& after_band);

}  // namespace tervix::app
