#include "engine/band_state.h"

#include <algorithm>
#include <fmt/format.h>

#include "engine/line_pass.h"
#include "engine/numeric.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

struct RenderSlots {
    std::optional<BandFrame> band_frame;
    std::optional<RunningSumState> running_sums;
    std::optional<BandScratchState> band_scratch;
    std::vector<std::string> notes;
    BandSources band_sources;
    BandProgress band_progress;
};

RenderSlots& slots() {
    thread_local RenderSlots s;
    return s;
}

// Stores the first refusal of this evaluation; later ones are dropped.
bool refuse_running_sum(RunningSumState& state, std::string message) {
    if (!state.first_error) state.first_error = std::move(message);
    return false;
}

}  // namespace

// ---- band frame ----

std::optional<BandFrame> band_frame_copy() {
    return slots().band_frame;
}

BufferRows band_kept_rows(std::uint64_t buffer_rows) {
    const std::optional<BandFrame>& frame = slots().band_frame;
    const BufferRows all{0, buffer_rows};
    if (!frame || frame->kept_rows == 0 || frame->rows != buffer_rows) return all;
    if (frame->kept_first > buffer_rows || frame->kept_rows > buffer_rows - frame->kept_first)
        return all;
    return {frame->kept_first, frame->kept_rows};
}

std::optional<BandFrame> exchange_band_frame(std::optional<BandFrame> frame) {
    return std::exchange(slots().band_frame, frame);
}

// ---- running sums ----

std::expected<OwnedArray<float>, MemoryError> unset_working_floats(std::uint64_t count) {
    auto raw = detail::budgeted_raw_alloc(count, sizeof(float), false, kWorkingBuffersLabel);
    if (!raw) return std::unexpected(std::move(raw.error()));
    return OwnedArray<float>::adopt_charged(static_cast<float*>(raw->ptr),
                                            static_cast<std::size_t>(count),
                                            std::move(raw->account));
}

std::optional<RunningSumState> install_running_sums(std::optional<RunningSumState> state) {
    return std::exchange(slots().running_sums, std::move(state));
}

void restore_running_sums(std::optional<RunningSumState> state) {
    slots().running_sums = std::move(state);
}

RunningSumState* installed_running_sums() {
    auto& installed = slots().running_sums;
    return installed ? &*installed : nullptr;
}

namespace {

// The slot of the installed running sums' call `ahead` calls after the next one, when it goes on
// from an earlier band; else null.
const RunningSumSlot* resumed_slot(std::uint64_t ahead) {
    const auto& installed = slots().running_sums;
    if (!installed) return nullptr;
    const std::uint64_t index = sat_add(installed->calls, ahead);
    if (index >= installed->slots.size() || installed->slots[index].next_row == 0) return nullptr;
    return &installed->slots[index];
}

// True when the slot's ring holds frame row k.
bool ring_holds(const RunningSumSlot& slot, std::uint64_t k) {
    return slot.ring_rows != 0 && slot.ring_from <= k && k < slot.ring_to;
}

}  // namespace

std::optional<std::uint64_t> running_sum_resume_row(std::uint64_t ahead) {
    const RunningSumSlot* slot = resumed_slot(ahead);
    if (!slot) return std::nullopt;
    return slot->next_row;
}

std::uint64_t running_sum_unread_rows(std::uint64_t first_row, std::uint64_t rows,
                                      std::uint64_t radius, std::uint64_t ahead) {
    const RunningSumSlot* slot = resumed_slot(ahead);
    if (!slot) return 0;
    // The pass subtracts row (resume - radius - 1) first: the rows above it are not read, and
    // those from there that the ring holds are read in the ring.
    const std::uint64_t lowest = sub_floor0(slot->next_row, sat_add(radius, 1));
    const std::uint64_t read_from = ring_holds(*slot, lowest) ? slot->ring_to : lowest;
    return std::min(sub_floor0(read_from, first_row), rows);
}

bool running_sum_rows(const RunningSumRequest& req) {
    auto& installed = slots().running_sums;
    if (!installed) return false;
    RunningSumState& state = *installed;

    const std::uint64_t index = state.calls;
    if (state.slots.size() <= index) state.slots.resize(index + 1);
    state.calls += 1;
    RunningSumSlot& slot = state.slots[index];

    const std::uint64_t first = req.first_row;
    const std::uint64_t read_row = sat_add(first, req.read_from);  // frame row read first
    const std::uint64_t stop = req.next_start;
    const std::uint64_t r = req.radius;
    const std::uint64_t w = req.width;
    const std::uint64_t n = req.frame_height;
    const bool fresh = slot.next_row == 0;

    if (fresh && first != 0)
        return refuse_running_sum(
            state, fmt::format("a running sum starts at frame row {}, not the frame's "
                               "first",
                               first));
    // The ring is read only when it holds the first row the pass subtracts and reaches the band.
    const std::uint64_t low = slot.next_row > r + 1 ? slot.next_row - r - 1 : 0;
    const bool from_ring = !fresh && ring_holds(slot, low) && slot.ring_to >= first &&
                           slot.ring.size() == slot.ring_rows * w;
    if (!fresh) {
        if ((slot.next_row < stop && low < first && !from_ring) ||
            (slot.carried_from > read_row && slot.next_row > read_row))
            return refuse_running_sum(
                state, fmt::format("a running sum goes on from row {} with its buffer "
                                   "from row {} (rows carried from {})",
                                   slot.next_row, first, slot.carried_from));
        if (slot.next_row > stop)
            return refuse_running_sum(
                state,
                fmt::format("a running sum at row {} cannot reach row {}", slot.next_row, stop));
    }

    // Shape checks that keep every read inside the band: rows the pass needs must be held.
    const std::uint64_t rows = w == 0 ? 0 : req.plane.size() / w;
    const std::uint64_t band_end = first + rows;
    const bool shaped = w != 0 && req.plane.size() == w * rows &&
                        req.scratch.size() == req.plane.size() && n != 0 && stop <= n &&
                        stop <= band_end;
    const bool produces = slot.next_row < stop;
    std::uint64_t needed_end = stop;  // one past the last row read
    if (produces) needed_end = std::max(needed_end, std::min(n - 1, stop - 1 + r) + 1);
    if (produces && fresh) needed_end = std::max(needed_end, std::min(n, r));
    const std::uint64_t carried_rows_needed = slot.next_row > first ? slot.next_row - first : 0;
    const bool carried_ok =
        fresh || slot.carried_rows.size() >= (slot.next_row - slot.carried_from) * w;
    if (!shaped || needed_end > band_end || !carried_ok)
        return refuse_running_sum(
            state, fmt::format("a running sum at row {} cannot reach row {}", slot.next_row, stop));

    if (slot.column_sums.size() != w) {
        auto sums = alloc_filled(w, 0.0f, kWorkingBuffersLabel);
        if (!sums) return refuse_running_sum(state, sums.error().message());
        slot.column_sums = std::move(*sums);
    }
    if (req.compensated && slot.column_carries.size() != w) {
        auto carries = alloc_filled(w, 0.0f, kWorkingBuffersLabel);
        if (!carries) return refuse_running_sum(state, carries.error().message());
        slot.column_carries = std::move(*carries);
    }

    // The input rows the next band reads again, [stop - r - 1, stop + r) within the frame, go to
    // the ring after the column pass: those it does not hold yet, all of them from S.
    const bool more = state.more_bands.value_or(false);
    const bool keep_ring = req.keep_input_rows && more && stop < n && w != 0;
    const std::uint64_t ring_rows = keep_ring ? std::min(sat_add(sat_mul(2, r), 1), n) : 0;
    const std::uint64_t keep_from = sub_floor0(stop, sat_add(r, 1));
    const std::uint64_t keep_to = std::min(sat_add(stop, r), n);
    const std::uint64_t copy_from = from_ring ? std::max(keep_from, slot.ring_to) : keep_from;
    if (keep_ring && (copy_from < first || keep_to > band_end))
        return refuse_running_sum(
            state, fmt::format("a running sum at row {} cannot reach row {}", slot.next_row, stop));
    if (keep_ring && slot.ring.size() != ring_rows * w) {
        if (from_ring)
            return refuse_running_sum(
                state, fmt::format("a running sum at row {} changed its ring", slot.next_row));
        slot.ring = {};
        slot.ring_rows = 0;
        auto ring = unset_working_floats(ring_rows * w);
        if (!ring) return refuse_running_sum(state, ring.error().message());
        slot.ring = std::move(*ring);
    }
    if (keep_ring && !from_ring) slot.ring_from = slot.ring_to = 0;

    float* P = req.plane.data();
    const float* S = req.scratch.data();
    // Input row k of the column pass: in the ring when it holds it, else in S.
    const RunningSumSlot& held = slot;
    const float* ring_data = slot.ring.data();
    const auto input_row = [&](std::uint64_t k) -> const float* {
        if (from_ring && ring_holds(held, k)) return ring_data + (k % held.ring_rows) * w;
        return S + (k - first) * w;
    };
    float* ring_out = slot.ring.data();
    // The column kernel down the input rows into P, strips of columns in parallel, one row of
    // running sums at a time; then the new rows of the ring, the carried rows at the band's top
    // and zeros below the rows produced.
    float* sums = slot.column_sums.data();
    float* carries = req.compensated ? slot.column_carries.data() : nullptr;
    const float* carried = slot.carried_rows.data();
    const std::uint64_t next_row = slot.next_row;
    const std::uint64_t carried_from = slot.carried_from;
    const ColumnKernel kernel = req.kernel;
    const bool zero_unfinished = req.zero_unfinished;
    parallel_rows(w, 64, [&](std::uint64_t c0, std::uint64_t c1) {
        if (next_row < stop) {
            if (kernel == ColumnKernel::EdgeClamp) {
                if (fresh) detail::edge_clamp_start_columns(S, w, n, r, c0, c1, sums, carries);
                detail::edge_clamp_run_rows(input_row, P, w, first, n, r, next_row, stop, c0, c1,
                                            sums, carries);
            } else {
                if (fresh) detail::counted_start_columns(S, w, n, r, c0, c1, sums);
                detail::counted_run_rows(input_row, P, w, first, n, r, next_row, stop, c0, c1,
                                         sums);
            }
        }
        // Row k - ring_rows, which row k replaces, lies above the rows the next band reads.
        for (std::uint64_t k = copy_from; keep_ring && k < keep_to; ++k) {
            const float* from = S + (k - first) * w;
            std::copy(from + c0, from + c1, ring_out + (k % ring_rows) * w + c0);
        }
        for (std::uint64_t k = req.read_from; k < carried_rows_needed; ++k) {
            const float* from = carried + (first + k - carried_from) * w;
            std::copy(from + c0, from + c1, P + k * w + c0);
        }
        const std::uint64_t produced_end = std::max(stop, first + carried_rows_needed) - first;
        for (std::uint64_t k = produced_end; zero_unfinished && k < rows; ++k)
            std::fill(P + k * w + c0, P + k * w + c1, 0.0f);
    });

    if (keep_ring) {
        slot.ring_rows = ring_rows;
        slot.ring_from = keep_from;
        slot.ring_to = keep_to;
    } else {
        slot.ring = {};
        slot.ring_rows = slot.ring_from = slot.ring_to = 0;
    }
    // Rows handed to the next band.
    if (more) {
        const std::uint64_t nb = state.next_band_row;
        if (nb < first || nb > stop)
            return refuse_running_sum(
                state, fmt::format("the next band starts at row {}, outside rows {} to {}", nb,
                                   first, stop));
        // Rows above the caller's first read row hold nothing finished. A call that finished the
        // frame hands its rows on whatever its reader keeps: the reader finishes too and keeps no
        // ring.
        const std::uint64_t next_read =
            stop < n ? std::max(read_row, sat_add(first, req.hand_on_from)) : read_row;
        const std::uint64_t from = std::clamp(next_read, nb, stop);
        const std::uint64_t count = (stop - from) * w;
        // The old rows are not read again: an array of the same size takes the new ones (no
        // fresh pages band after band); else they go before the new array is allocated.
        if (slot.carried_rows.size() != count) {
            slot.carried_rows = {};
            auto rows_kept = unset_working_floats(count);
            if (!rows_kept) return refuse_running_sum(state, rows_kept.error().message());
            slot.carried_rows = std::move(*rows_kept);
        }
        const float* kept_from = P + (from - first) * w;
        float* kept_to = slot.carried_rows.data();
        parallel_rows(count, 1 << 14, [&](std::uint64_t i0, std::uint64_t i1) {
            std::copy(kept_from + i0, kept_from + i1, kept_to + i0);
        });
        slot.carried_from = from;
    } else {
        slot.carried_rows = {};
        slot.carried_from = stop;
    }
    slot.next_row = stop;
    return true;
}

// ---- band scratch ----

std::optional<BandScratchState> install_band_scratch(std::optional<BandScratchState> state) {
    return std::exchange(slots().band_scratch, std::move(state));
}

void restore_band_scratch(std::optional<BandScratchState> state) {
    slots().band_scratch = std::move(state);
}

BandScratchState* installed_band_scratch() {
    auto& installed = slots().band_scratch;
    return installed ? &*installed : nullptr;
}

std::uint64_t leading_filled_slots(const BandScratchState& state) {
    std::uint64_t k = 0;
    while (k < state.slots.size() && state.slots[k].filled) ++k;
    return k;
}

std::optional<std::pair<BandScratchSlot*, BandScratchFlag>> next_band_scratch_slot() {
    auto& installed = slots().band_scratch;
    if (!installed) return std::nullopt;
    BandScratchState& state = *installed;
    const std::uint64_t index = state.calls;
    if (state.slots.size() <= index) state.slots.resize(index + 1);
    state.calls += 1;
    BandScratchFlag flag = BandScratchFlag::NotInMarkedMode;
    if (state.active.value_or(false))
        flag = index == state.marked_call ? BandScratchFlag::Marked : BandScratchFlag::Unmarked;
    return std::pair{&state.slots[index], flag};
}

// ---- render notes ----

void add_render_note(std::string text) {
    auto& notes = slots().notes;
    if (std::find(notes.begin(), notes.end(), text) != notes.end()) return;
    if (notes.size() >= kMaxRenderNotes) return;
    notes.push_back(std::move(text));
}

std::vector<std::string> take_render_notes() {
    return std::exchange(slots().notes, {});
}

// ---- band sources ----

void install_band_sources(BandSources sources) {
    slots().band_sources = std::move(sources);
}

BandSources exchange_band_sources(BandSources sources) {
    return std::exchange(slots().band_sources, std::move(sources));
}

std::shared_ptr<const RowSource> registered_source_lookup(std::string_view node_id) {
    const auto& map = slots().band_sources;
    if (map.empty()) return nullptr;
    auto it = map.find(node_id);
    return it == map.end() ? nullptr : it->second;
}

// ---- band progress ----

void set_band_progress(BandProgress callback) {
    slots().band_progress = std::move(callback);
}

BandProgress exchange_band_progress(BandProgress callback) {
    return std::exchange(slots().band_progress, std::move(callback));
}

bool report_band_progress(std::uint64_t done, std::uint64_t total) {
    // The callback is borrowed out of the slot while it runs, so a callback that reports or
    // replaces the callback from inside itself never destroys the function that is running.
    BandProgress cb = std::exchange(slots().band_progress, nullptr);
    if (!cb) return true;
    const bool go_on = cb(done, total);
    if (!slots().band_progress) slots().band_progress = std::move(cb);
    return go_on;
}

}  // namespace tervix::engine
