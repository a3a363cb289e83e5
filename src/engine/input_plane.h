// Single-channel side inputs (a depth map, or any raster standing in for one) resampled to the
// size of the picture an operation makes, aligned with the frame that picture belongs to: inside
// a banded render a whole-frame plane is read at the band's rows, and a caller that knows where
// its output lies in the plane's frame hands that placement in.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/node_value.h"

namespace tervix::engine {

// Where the output lies in the frame the input plane spans. Output pixel (x, y) sits at frame
// position (x - offset_x, y - offset_y) of a frame_width x frame_height frame, in output pixels.
struct PlaneFrame {
    bool given = false;  // the caller fixes the placement; never set by read_input_plane
    std::int64_t offset_x = 0;
    std::int64_t offset_y = 0;
    std::uint64_t frame_width = 0;
    std::uint64_t frame_height = 0;
};

// A side plane made ready to be read one output row at a time, so that an operation can sample
// the rows it works on into a small buffer of its own instead of holding a whole plane. It
// points into the gathered input it was made from: keep the inputs alive while reading.
struct InputPlaneRows {
    // One output column: offsets of its two source pixels in a source row (in floats) and the
    // weight of the second.
    struct Column {
        std::uint64_t at0 = 0, at1 = 0;
        float weight = 0.0f;
    };
    const float* data = nullptr;  // the source's first value
    std::uint64_t stride = 1;     // floats per source pixel
    std::uint64_t src_width = 0, src_height = 0;
    std::uint64_t out_width = 0, out_height = 0;
    PlaneFrame at;                // the placement used
    std::vector<Column> columns;  // out_width entries
    std::uint64_t straight = 0;   // leading columns that read values x and x + 1 of a mask row
    std::vector<float> weights;   // the weights of those columns, contiguous
};

// read_input_plane's plane prepared for row reads (same input, placement and values); none in
// the same cases. Reads the band frame: call it on the evaluating thread.
std::optional<InputPlaneRows> input_plane_rows(const GatheredInputs& inputs, std::string_view name,
                                               std::uint64_t out_width, std::uint64_t out_height,
                                               PlaneFrame& frame);

// Output row y (below out_height) into out (out_width values): the bits read_input_plane gives
// for that row. Safe to call from pool tasks.
void read_input_plane_row(const InputPlaneRows& rows, std::uint64_t y, float* out);

// Every row of the plane, rows in parallel (an ordinary allocation, outside the memory budget).
std::vector<float> input_plane_values(const InputPlaneRows& rows);

// The first gathered input named `name` (an image's red channel or a mask's values), sampled
// bilinearly at the out_width x out_height output's pixel centres and clamped to [0, 1] (NaN: 0).
// None without such an input or when it holds no pixels. Placement: the caller's record when
// given; else, inside a band whose side planes arrive whole-frame and whose size the output has,
// the band's rows of the frame (written into the record, its flag left unset); else the plane
// stretched over the output. An ordinary allocation, outside the memory budget. Reads the band
// frame: call it on the evaluating thread.
std::optional<std::vector<float>> read_input_plane(const GatheredInputs& inputs,
                                                   std::string_view name, std::uint64_t out_width,
                                                   std::uint64_t out_height, PlaneFrame& frame);

}  // namespace tervix::engine
