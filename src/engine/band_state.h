// Per-thread render state: the band frame an evaluation computes, the running sums carried from
// band to band by the banded box filters, the band scratch of the fast Gaussian's reduction step,
// the render notes, the registered band sources and the band progress callback.
//
// Every slot is private to its thread. A oneTBB worker has its own (empty) slots, so read them on
// the evaluating thread before a parallel loop, never inside a pool task. Wrappers that set a slot
// for one evaluation put the previous value back afterwards, also on failure and unwinding: use the
// guards below.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/buffers.h"
#include "engine/errors.h"
#include "engine/node_value.h"
#include "engine/row_source.h"
#include "engine/strip_smooth.h"

namespace tervix::engine {

// ---------------------------------------------------------------------------------------------
// Band frame
// ---------------------------------------------------------------------------------------------

// The horizontal band that the current evaluation computes. Absent in full-frame renders.
struct BandFrame {
    std::uint64_t width = 0;       // width of the whole frame (the node's full-frame size)
    std::uint64_t height = 0;      // height of the whole frame
    std::uint64_t row_offset = 0;  // frame row of the first row of the buffers in and out
    std::uint64_t rows = 0;        // rows of those buffers
    // Whole-frame layers (a placed blend's layer, mask and clip) are placed relative to the band:
    // the placement uses the frame's width, height and row_offset instead of the base input's
    // own size and row 0.
    bool place_in_frame = false;
    // Single-channel side planes (depth) arrive whole-frame and are read at the band's rows.
    bool whole_side_planes = false;
    // The rows of the buffers that the caller keeps, from the buffers' first row; kept_rows 0:
    // all of them. The other rows are context the operation reads. An operation may compute the
    // kept rows alone and answer an image of just those rows.
    std::uint64_t kept_first = 0;
    std::uint64_t kept_rows = 0;

    bool operator==(const BandFrame&) const = default;
};

// A copy of the thread's band frame, or none.
std::optional<BandFrame> band_frame_copy();
// Puts a frame (or none) into the thread's slot and returns what it held.
std::optional<BandFrame> exchange_band_frame(std::optional<BandFrame> frame);

// Rows [first, first + rows) of a buffer.
struct BufferRows {
    std::uint64_t first = 0;
    std::uint64_t rows = 0;

    bool operator==(const BufferRows&) const = default;
};
// The rows of a buffer of `buffer_rows` rows that the caller of this evaluation keeps: the band
// frame's kept rows when the frame names some inside a buffer of its height, else all of them.
// Read it on the evaluating thread.
BufferRows band_kept_rows(std::uint64_t buffer_rows);

// Publishes a band frame for its lifetime and puts the previous one back when destroyed.
class [[nodiscard]] BandFrameGuard {
public:
    explicit BandFrameGuard(std::optional<BandFrame> frame) : saved_(exchange_band_frame(frame)) {}
    BandFrameGuard(const BandFrameGuard&) = delete;
    BandFrameGuard& operator=(const BandFrameGuard&) = delete;
    ~BandFrameGuard() { exchange_band_frame(saved_); }

private:
    std::optional<BandFrame> saved_;
};

// ---------------------------------------------------------------------------------------------
// Running sums of the banded box filters
// ---------------------------------------------------------------------------------------------

// `count` floats charged to the thread's memory cap under "working buffers", their values unset:
// for arrays written before they are read, with no pass of zeros over memory taken again band
// after band.
std::expected<OwnedArray<float>, MemoryError> unset_working_floats(std::uint64_t count);

// One running-sum call's state, carried from band to band; its arrays are charged to the budget.
struct RunningSumSlot {
    OwnedArray<float> column_sums;     // running window sum per column
    OwnedArray<float> column_carries;  // what each compensated sum lost to rounding
    OwnedArray<float> carried_rows;    // finished rows handed to the next band, row-major
    std::uint64_t next_row = 0;        // first frame row not produced yet; 0 when fresh
    std::uint64_t carried_from = 0;    // frame row of the first carried row
    // The input rows the next band's column pass reads again, frame rows [ring_from, ring_to),
    // kept when the call asks for it: frame row k at row k mod ring_rows. The column pass reads
    // them in place, so the next band need not make them again.
    OwnedArray<float> ring;
    std::uint64_t ring_rows = 0;
    std::uint64_t ring_from = 0;
    std::uint64_t ring_to = 0;
};

// One banded node's running sums, lent to the thread for each band evaluation: the per-row state
// a carried node keeps from band to band.
struct RunningSumState {
    std::optional<bool> more_bands;          // true: bands follow; false: the frame's last band
    std::uint64_t next_band_row = 0;         // frame row where the next band's data begins
    std::vector<RunningSumSlot> slots;       // one per running-sum call, in call order
    std::optional<std::string> first_error;  // first refusal of this evaluation
    std::uint64_t calls = 0;                 // calls made in this evaluation
    // A strip smoothing of the whole frame resumed band by band (its rings and column sums go on
    // from the band before), for an operation that smooths its planes that way instead of
    // through the slots; empty until its first band.
    StripCursor strips;
};

// Puts a state (or none) into the thread's slot and returns what it held.
std::optional<RunningSumState> install_running_sums(std::optional<RunningSumState> state);
// The state lent to this thread, or null. Valid until the slot changes; read it on the
// evaluating thread.
RunningSumState* installed_running_sums();
// Puts a state back, dropping what the slot held.
void restore_running_sums(std::optional<RunningSumState> state);

// How the column kernel treats the frame's edges.
enum class ColumnKernel : std::uint8_t {
    EdgeClamp,  // rows outside the frame read the nearest edge row; weight 1 / (2r + 1)
    Counted,    // sum of the rows inside the frame divided by their number
};

struct RunningSumRequest {
    std::uint64_t first_row = 0;   // the band's row_offset
    std::uint64_t next_start = 0;  // frame row where this band's finished rows end
    std::uint64_t radius = 0;      // already limited by the caller (edge clamp: height - 1)
    std::uint64_t width = 0;       // plane width
    std::span<float> plane;        // the band's data (width x rows); receives the output
    std::span<float> scratch;      // same size; holds the horizontally filtered band
    ColumnKernel kernel = ColumnKernel::EdgeClamp;
    std::uint64_t frame_height = 0;
    bool compensated = false;  // edge clamp: the sums carry their rounding losses (line_pass.h)
    // The first row of the band's buffer at which the caller reads the output: the finished rows
    // carried from the previous band go in from there (the rows above keep what they held), and
    // the rows handed to the next band start there at the earliest. Such a call refuses when the
    // next band's caller reads from a row above them.
    std::uint64_t read_from = 0;
    // False when the caller reads none of the rows below those the call finishes: they keep what
    // they held instead of zeros.
    bool zero_unfinished = true;
    // Keep the input rows the next band's pass reads again in the slot's ring. The next band's
    // caller then need not fill scratch above the ring's end (running_sum_unread_rows counts those
    // rows as unread), and the call refuses a next band whose input rows differ in width.
    bool keep_input_rows = false;
    // The first row of the band's buffer from which the next band reads the rows this call
    // finishes: its reader keeps the input rows above in its own ring, or the caller has made
    // the rows above already. Rows above it are not handed on, unless the call finishes the frame.
    std::uint64_t hand_on_from = 0;
};

// The vertical pass of a banded box filter, continuing each column's running sum from the
// previous band. True when it produced the rows; false when no state is installed (planes
// untouched) or when it refused (message kept as the state's first error).
bool running_sum_rows(const RunningSumRequest& request);

// The frame row from which the installed running sums' call `ahead` calls after the next one
// goes on (the rows above it are finished already); none when no state is installed or that
// call starts fresh at the frame's top.
std::optional<std::uint64_t> running_sum_resume_row(std::uint64_t ahead = 0);
// The rows at the top of a band buffer whose samples the vertical pass of that call never reads:
// those above its resume row less the radius and one, or above the end of the input rows its
// ring holds. 0 when it starts fresh or no state is installed; at most `rows`.
std::uint64_t running_sum_unread_rows(std::uint64_t first_row, std::uint64_t rows,
                                      std::uint64_t radius, std::uint64_t ahead = 0);

// ---------------------------------------------------------------------------------------------
// Band scratch of the banded fast Gaussian
// ---------------------------------------------------------------------------------------------

// One scratch slot: a reduced-resolution blur plane of a wide blur. Its content belongs to the
// operation (or the band-aware reduction step) that fills it; the operation sets `filled` once the
// plane is complete, and a filled slot is never changed again.
struct BandScratchSlot {
    std::vector<float> values;
    std::vector<std::uint64_t> sizes;
    bool filled = false;
    // The reduced Gaussian's slot (engine/gaussian_blur.h): one done flag per reduced row of the
    // whole frame and the reduced image while rows are collected, then the blurred reduced image,
    // shared read-only once made; `factor` is the reduction (0 until the first collected band).
    std::vector<std::uint8_t> done_rows;
    std::shared_ptr<RgbaImage> reduced;
    std::uint64_t factor = 0;
    std::shared_ptr<const RgbaImage> blurred;
};

// A wide blur's blur-slot entry. The banded render creates one per wide-blur node, runs prepass
// passes over the frame with `active` true until every slot is filled, then renders the bands
// with `active` false; between evaluations the entry lives in the banded render's tables.
struct BandScratchState {
    std::optional<bool> active;     // true while a prepass pass runs; none when nothing installed
    std::uint64_t marked_call = 0;  // chosen by the operations; created 0 and never changed
    std::vector<BandScratchSlot> slots;
    std::uint64_t calls = 0;
    std::uint64_t filled = 0;  // leading filled slots when the current pass started
};

// The number of filled slots before the first slot that is not filled.
std::uint64_t leading_filled_slots(const BandScratchState& state);

// The reduction step's three-valued flag.
enum class BandScratchFlag : std::uint8_t { Unmarked = 0, Marked = 1, NotInMarkedMode = 2 };

std::optional<BandScratchState> install_band_scratch(std::optional<BandScratchState> state);
void restore_band_scratch(std::optional<BandScratchState> state);
// The state installed on this thread, or null. Valid until the slot changes; for the wide-blur
// operations, which read the prepass flag, the filled count and their slots through it.
BandScratchState* installed_band_scratch();

// The next scratch slot of the installed state and its flag (counting the call), or none when
// nothing is installed. The pointer stays valid until the next call on this thread.
std::optional<std::pair<BandScratchSlot*, BandScratchFlag>> next_band_scratch_slot();

// Runs step(slot, flag) on the next scratch slot; none when no scratch state is installed.
template <class Step>
auto band_scratch_call(Step&& step)
    -> std::optional<std::invoke_result_t<Step, BandScratchSlot&, BandScratchFlag>> {
    auto next = next_band_scratch_slot();
    if (!next) return std::nullopt;
    return std::forward<Step>(step)(*next->first, next->second);
}

// ---------------------------------------------------------------------------------------------
// Render notes
// ---------------------------------------------------------------------------------------------

inline constexpr std::size_t kMaxRenderNotes = 64;

// Appends a note to the thread's list unless the same text is there or 64 notes are held.
void add_render_note(std::string text);
// The thread's notes in the order added; the list is left empty.
std::vector<std::string> take_render_notes();

// ---------------------------------------------------------------------------------------------
// Band sources
// ---------------------------------------------------------------------------------------------

// The streamed sources of a render by source node id (the interface is engine/row_source.h).
using BandSources = TextMap<SharedRowSource>;

// Replaces the thread's band sources (the previous map is dropped).
void install_band_sources(BandSources sources);
// Replaces the thread's band sources and hands back the map they displaced.
BandSources exchange_band_sources(BandSources sources);
// The source registered under a source node's id, or none.
std::shared_ptr<const RowSource> registered_source_lookup(std::string_view node_id);

// Puts a value into a thread slot for its lifetime and the displaced value back when destroyed.
template <class T, T (*Exchange)(T)>
class [[nodiscard]] SlotGuard {
public:
    explicit SlotGuard(T value) : saved_(Exchange(std::move(value))) {}
    SlotGuard(const SlotGuard&) = delete;
    SlotGuard& operator=(const SlotGuard&) = delete;
    ~SlotGuard() { Exchange(std::move(saved_)); }

private:
    T saved_;
};

// Installs band sources for its lifetime.
using BandSourcesGuard = SlotGuard<BandSources, exchange_band_sources>;

// ---------------------------------------------------------------------------------------------
// Band progress
// ---------------------------------------------------------------------------------------------

// Called with (rows done, rows in all); a false answer cancels the banded render.
using BandProgress = std::function<bool(std::uint64_t, std::uint64_t)>;
void set_band_progress(BandProgress callback);
// Replaces the thread's callback and hands back the one it displaced.
BandProgress exchange_band_progress(BandProgress callback);
// Calls the thread's callback; true when none is set. The callback is taken out of the slot while
// it runs: a report from inside it finds none, and a callback it installs stays.
bool report_band_progress(std::uint64_t done, std::uint64_t total);

// Installs a progress callback for its lifetime.
using BandProgressGuard = SlotGuard<BandProgress, exchange_band_progress>;

}  // namespace tervix::engine
