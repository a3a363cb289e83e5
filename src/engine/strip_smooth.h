// The self-guided smoothing of a whole plane (engine/detail_helpers.h, engine/plane_filters.h)
// computed a strip of rows at a time: each strip goes through the horizontal passes, the column
// running sums, the coefficient step and the second pair of passes while it is in the cache, with
// small ring buffers of rows instead of whole working planes. Every horizontal line and every
// column sees the operations of the plane-at-a-time filters in their order (the column sums run
// from the frame's first row to its last), so the results are the same floats.
//
// Four stages make the smoothing: the input rows with their horizontal passes, the first column
// passes with the coefficients, the coefficients' horizontal passes, the second column passes with
// the output. A whole plane runs them as a wavefront of pool tasks on blocks of rows and column
// pieces, each task starting once the rows it reads are done; a StripCursor runs them in steps,
// each stage on rows the stage before finished in earlier steps, all four in one pool loop, or
// (StripSmooth::column_strips) in column strips, one a pool thread, each running the steps of an
// advance on its own columns and handing its horizontal running sums on to the next strip. Either
// way the input callback may run while other rows are output, never on a row that is still to
// come out.
//
// Rows come in and go out through callbacks, so a caller can make its input rows on the fly and
// use the smoothing at once; a StripCursor does the same in pieces for a plane that arrives in
// bands. Planes of one size (the channels of a picture) can go side by side through the same
// tasks, so that a caller reads each row of its picture once for all of them and writes each
// piece of its output once. Inside a banded render the box means carry their sums through the band
// state instead (the callers check the band frame).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/buffers.h"
#include "engine/vmath.h"

namespace tervix::engine {

// A scratch buffer of at least `count` floats (values unspecified) from a small pool kept between
// calls (outside the memory budget), handed back when the lease ends; throws std::bad_alloc
// when a new one cannot be had. Repeated filters reuse pages already touched instead of fresh
// zeroed ones. Any thread may lease.
class ScratchLease {
public:
    ScratchLease() = default;
    explicit ScratchLease(std::uint64_t count);
    ScratchLease(ScratchLease&&) = default;
    ScratchLease& operator=(ScratchLease&& other) noexcept {
        ScratchLease gone(std::move(*this));
        buffer_ = std::move(other.buffer_);
        return *this;
    }
    ~ScratchLease();
    float* data() { return buffer_.data(); }
    const float* data() const { return buffer_.data(); }
    float operator[](std::uint64_t i) const { return buffer_.data()[i]; }

private:
    OwnedArray<float> buffer_;
};

// How the filters at the listed radii make the result, with x the plane's value and
// f_k = mean(a_k) x + mean(b_k) the filter at radius[k].
enum class StripCombine : std::uint8_t {
    Plane,       // x: no radius is used
    Single,      // f_0
    BlendFloor,  // f_0 + (f_1 - f_0) t
    BlendPlane,  // x + (f_0 - x) t
};

struct StripSmooth {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t radius[2] = {0, 0};  // the radii the combination uses, each at least 1
    StripCombine combine = StripCombine::Plane;
    float fraction = 0.0f;  // t of the blends
    float eps = 0.0f;
    // The variance max(mean_sq - mean^2, 0) with NaN giving 0 (else NaN stays NaN).
    bool nan_variance_zero = false;
    // The running sums carry what they lose to rounding (engine/line_pass.h): for planes of
    // values far from 0, whose plain float sums drift.
    bool compensated = false;
    // The widest vector lanes the passes may use: this set where the processor has it, else the
    // widest below it that it has; every set gives the same floats.
    vmath::LaneSet lanes = vmath::LaneSet::Avx512;
    // A StripCursor gives each pool thread a strip of the columns, whose rows, column sums and
    // rings stay with that thread for every step of an advance, where the plane is wide enough
    // for two strips of kStripMinColumns: its rows must then come with input_columns. Rows
    // handed between threads every step cost each thread about as much time as the passes.
    bool column_strips = false;
    // The strips a cursor makes at most (tests): 0 takes one a pool thread.
    std::uint32_t strip_count = 0;
};

// The narrowest strip of columns a cursor gives a thread.
inline constexpr std::uint64_t kStripMinColumns = 512;

// input(context, y, row) writes the width values of plane row y (each row once, in no particular
// order between rows); output(context, y, c0, c1, plane_row, smooth_row) receives the columns
// [c0, c1) of row y: the plane row as given and its smoothing, both indexed from column 0. Every
// row is output once, after its input; c0 is a multiple of kStripColumnAlign and the columns of a
// row come in pieces, each piece of a column after the rows above it. Both run on pool threads.
// input_columns, where given, writes only columns [c0, c1) of row y (row indexed from column 0):
// a cursor made for column strips reads its rows so, each strip the columns it holds.
struct StripRows {
    void* context = nullptr;
    void (*input)(void* context, std::uint64_t y, float* row) = nullptr;
    void (*input_columns)(void* context, std::uint64_t y, std::uint64_t c0, std::uint64_t c1,
                          float* row) = nullptr;
    void (*output)(void* context, std::uint64_t y, std::uint64_t c0, std::uint64_t c1,
                   const float* plane_row, const float* smooth_row) = nullptr;
};

inline constexpr std::uint64_t kStripColumnAlign = 16;

// Planes of one size smoothed side by side with the same settings, each a row at a time as
// StripRows does it: input(context, y, rows) writes row y of every plane (rows[q] of plane q),
// output(context, y, c0, c1, plane_rows, smooth_rows) receives the columns [c0, c1) of row y of
// every plane at once. The same order as StripRows: every row output once, after its input, each
// piece of a column after the rows above it.
inline constexpr int kMaxStripPlanes = 3;
struct StripPlaneRows {
    void* context = nullptr;
    int planes = 1;  // 1 to kMaxStripPlanes
    void (*input)(void* context, std::uint64_t y, float* const* rows) = nullptr;
    void (*input_columns)(void* context, std::uint64_t y, std::uint64_t c0, std::uint64_t c1,
                          float* const* rows) = nullptr;
    void (*output)(void* context, std::uint64_t y, std::uint64_t c0, std::uint64_t c1,
                   const float* const* plane_rows, const float* const* smooth_rows) = nullptr;
};

// Runs the smoothing over the whole plane. Its ring buffers are a ScratchLease.
void strip_smooth(const StripSmooth& settings, const StripRows& rows);
// The same over the planes of `rows`, each into the floats strip_smooth gives it alone; each row
// of the input is asked for once for all planes, and each piece of an output row comes once with
// all planes, while the rows are still in the cache.
void strip_smooth_planes(const StripSmooth& settings, const StripPlaneRows& rows);

// The same smoothing run in pieces: each advance reads more input rows and outputs more rows,
// and the rings and column running sums carry over to the next advance, so a plane that arrives
// in bands is smoothed once, row by row, into the same floats as strip_smooth. A default cursor
// is empty (it outputs nothing); moving leaves the source empty.
// Input rows a cursor's step reads at most by default: small enough that a step's rows of every
// ring stay in the cache, large enough that the two pool loops of a step carry real work. The
// rings hold a few steps of rows at the full width, so a caller whose advances bring fewer rows
// (the bands of a wide picture) names fewer.
inline constexpr std::uint64_t kStripStepRows = 64;

class StripCursor {
public:
    StripCursor();
    // Leases the rings of `planes` planes (1 to kMaxStripPlanes) smoothed side by side, as
    // strip_smooth_planes does (throws std::bad_alloc when they cannot be had), for steps of at
    // most `step_rows` input rows (at least 1). The step rows change no float of the output.
    explicit StripCursor(const StripSmooth& settings, int planes = 1,
                         std::uint64_t step_rows = kStripStepRows);
    StripCursor(StripCursor&&) noexcept;
    StripCursor& operator=(StripCursor&&) noexcept;
    ~StripCursor();

    bool empty() const { return state_ == nullptr; }
    std::uint64_t input_rows() const;   // rows [0, input_rows) have been read
    std::uint64_t output_rows() const;  // rows [0, output_rows) have been output
    // Reads input rows below in_end (in order, from input_rows) and outputs rows below out_end
    // (both cut to the height). Output row y needs the input rows to y + twice the largest
    // radius (all rows near the end): false when in_end falls short of that (what could be done
    // is done), else true.
    bool advance(const StripRows& rows, std::uint64_t in_end, std::uint64_t out_end);
    // The same for a cursor of several planes (rows.planes is the cursor's).
    bool advance(const StripPlaneRows& rows, std::uint64_t in_end, std::uint64_t out_end);
    // Reads the input rows below in_end (in order, from input_rows) and outputs the rows that
    // become ready on the way, without the steps that would only drain the passes: fewer pool
    // loops than advance for a caller whose output may lag its input (the rows held back come
    // out with a later call).
    void read_ahead(const StripRows& rows, std::uint64_t in_end);

private:
    // One step of the passes: input to at most in_end, output to at most out_end (both cut to
    // the height); false when it could do nothing.
    bool step(const StripPlaneRows& rows, std::uint64_t in_end, std::uint64_t out_end);
    // The rows a step takes each stage from and to ([in, in_to) the input rows, and so on).
    struct StepRows {
        std::uint64_t in, in_to, v1, v1_to, h2, h2_to, v2, v2_to;
        bool empty() const { return in_to == in && v1_to == v1 && h2_to == h2 && v2_to == v2; }
    };
    // The next step to at most in_end and out_end (both cut to the height), and the counters it
    // leaves.
    StepRows next_step(std::uint64_t in_end, std::uint64_t out_end) const;
    void take(const StepRows& r);
    // A cursor in column strips: plans the steps advance (reading false) or read_ahead would
    // take and runs them strip by strip; false when the steps stop short.
    bool strip_steps(const StripPlaneRows& rows, std::uint64_t in_end, std::uint64_t out_end,
                     bool reading);
    void run_strip_steps(const StripPlaneRows& rows, const std::vector<StepRows>& steps);

    struct State;
    std::unique_ptr<State> state_;
};

// Bytes of the rings a StripCursor of these settings, planes and step rows leases.
// strip_cursor_high_water_bytes: the most the rings of the cursors alive at once took since the
// last reset (which starts from the cursors alive then).
std::uint64_t strip_cursor_bytes(const StripSmooth& settings, int planes,
                                 std::uint64_t step_rows = kStripStepRows);
std::uint64_t strip_cursor_high_water_bytes();
void reset_strip_cursor_high_water();

// The smoothing of a width x height plane from `in` into `out` (they may be the same storage: a
// row is read before its output is written).
void strip_smooth_plane(const StripSmooth& settings, const float* in, float* out);

// The settings of the filter at one radius.
StripSmooth single_radius_strips(std::uint64_t width, std::uint64_t height, std::uint64_t radius,
                                 float eps, bool nan_variance_zero);

// The same with two callables: input(y, row) and output(y, c0, c1, plane_row, smooth_row).
template <class Input, class Output>
void strip_smooth(const StripSmooth& settings, Input& input, Output& output) {
    struct Pair {
        Input* in;
        Output* out;
    } pair{&input, &output};
    StripRows rows;
    rows.context = &pair;
    rows.input = [](void* c, std::uint64_t y, float* row) { (*static_cast<Pair*>(c)->in)(y, row); };
    rows.output = [](void* c, std::uint64_t y, std::uint64_t c0, std::uint64_t c1,
                     const float* plane_row, const float* smooth_row) {
        (*static_cast<Pair*>(c)->out)(y, c0, c1, plane_row, smooth_row);
    };
    strip_smooth(settings, rows);
}

}  // namespace tervix::engine
