#include "engine/strip_smooth.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "engine/buffers.h"
#include "engine/frame_pool.h"
#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/parallel.h"
#include "engine/strip_smooth_stages.h"
#include "engine/vmath.h"

namespace tervix::engine {

namespace {

// Columns handed to one pool task at least in the column stage (a multiple of the alignment).
constexpr std::uint64_t kStripColumnGrain = 128;
static_assert(kStripColumnGrain % kStripColumnAlign == 0);
// The pool keeps buffers of at most this many floats (64 MiB) between calls, and at most
// kPoolMaxValues floats in all (192 MiB): the rings of the three planes of a colour picture 6000
// pixels wide side by side.
constexpr std::uint64_t kPoolMaxBufferValues = std::uint64_t{16} << 20;
constexpr std::uint64_t kPoolMaxValues = std::uint64_t{48} << 20;

// ---- buffer pool ----

// Buffers kept between calls, so that repeated smoothings reuse pages already touched instead of
// asking the kernel for fresh zeroed ones: at most kPoolBuffers of them and kPoolMaxValues floats
// in all.
constexpr std::size_t kPoolBuffers = 8;
// A fresh buffer of at least this many floats is faulted in on the pool (fault_in_zeroed).
constexpr std::uint64_t kFaultedLeaseValues = std::uint64_t{1} << 18;
struct Pool {
    std::mutex lock;
    std::vector<OwnedArray<float>> kept;
    std::uint64_t values = 0;
    // Bytes of the rings of the cursors alive, and their most since the last reset.
    std::uint64_t cursors = 0;
    std::uint64_t cursors_high_water = 0;
};
Pool& pool() {
    static Pool p;
    return p;
}

}  // namespace

ScratchLease::ScratchLease(std::uint64_t count) {
    if (count == 0) return;
    {
        Pool& p = pool();
        const std::lock_guard<std::mutex> held(p.lock);
        // The smallest kept buffer that is large enough.
        auto best = p.kept.end();
        for (auto it = p.kept.begin(); it != p.kept.end(); ++it)
            if (it->size() >= count && (best == p.kept.end() || it->size() < best->size()))
                best = it;
        if (best != p.kept.end()) {
            buffer_ = std::move(*best);
            p.kept.erase(best);
            p.values -= buffer_.size();
        }
    }
    if (buffer_.size() < count) {
        auto fresh = alloc_unbudgeted<float>(count, 0.0f);
        if (!fresh) throw std::bad_alloc();
        // The stages fill the rings from the pool's threads: the pages are mapped across the pool
        // first, instead of each thread faulting in (and waiting for) fresh ones.
        if (count >= kFaultedLeaseValues) fault_in_zeroed(fresh->data(), count * sizeof(float));
        buffer_ = std::move(*fresh);
    }
}

ScratchLease::~ScratchLease() {
    if (buffer_.size() == 0 || buffer_.size() > kPoolMaxBufferValues) return;
    Pool& p = pool();
    const std::lock_guard<std::mutex> held(p.lock);
    p.values += buffer_.size();
    p.kept.push_back(std::move(buffer_));
    // The oldest buffers go first.
    while (p.kept.size() > kPoolBuffers || p.values > kPoolMaxValues) {
        p.values -= p.kept.front().size();
        p.kept.erase(p.kept.begin());
    }
}

std::uint64_t strip_cursor_high_water_bytes() {
    Pool& p = pool();
    const std::lock_guard<std::mutex> held(p.lock);
    return p.cursors_high_water;
}

void reset_strip_cursor_high_water() {
    Pool& p = pool();
    const std::lock_guard<std::mutex> held(p.lock);
    p.cursors_high_water = p.cursors;
}

// Counts a cursor's ring bytes among those alive while it lives.
struct StripCursorCount {
    std::uint64_t bytes = 0;
    StripCursorCount() = default;
    StripCursorCount(const StripCursorCount&) = delete;
    StripCursorCount& operator=(const StripCursorCount&) = delete;
    void add(std::uint64_t more) {
        Pool& p = pool();
        const std::lock_guard<std::mutex> held(p.lock);
        bytes += more;
        p.cursors += more;
        p.cursors_high_water = std::max(p.cursors_high_water, p.cursors);
    }
    ~StripCursorCount() {
        if (bytes == 0) return;
        Pool& p = pool();
        const std::lock_guard<std::mutex> held(p.lock);
        p.cursors -= bytes;
    }
};

// The cursor's rings and buffers (one layout and lease a plane) and stage counters.
struct StripCursor::State {
    StripSmooth settings;
    int planes = 1;
    std::uint64_t step_rows = kStripStepRows;
    strip_stages::Layout layouts[kMaxStripPlanes];
    ScratchLease leases[kMaxStripPlanes];
    StripCursorCount counted;  // the rings' bytes
    // Rows done so far by each stage: input and first horizontal passes [0, in), first column
    // passes [0, v1), second horizontal passes [0, h2), output [0, v2).
    std::uint64_t in = 0, v1 = 0, h2 = 0, v2 = 0;
    // Column strips (none: the layouts above hold every column): each strip's columns, layouts
    // (one a plane) and rings, and the passes' states each strip's items of a step hand to the
    // next strip, each marked with the serial of the step that handed it over.
    std::vector<strip_stages::StripSpan> spans;
    std::vector<strip_stages::Layout> strip_layouts;       // [strip * kMaxStripPlanes + plane]
    std::vector<ScratchLease> strip_leases;                // the same
    std::vector<strip_stages::PassHandoff> handoffs;       // [(slot of the item) * planes + plane]
    std::unique_ptr<std::atomic<std::uint64_t>[]> handed;  // [slot]: the run's serial once there
    std::uint64_t handoff_slots = 0;
    std::uint64_t serial = 0;  // of the last run
};

StripCursor::StripCursor() = default;
StripCursor::StripCursor(StripCursor&&) noexcept = default;
StripCursor& StripCursor::operator=(StripCursor&&) noexcept = default;
StripCursor::~StripCursor() = default;

namespace {

// The radii of the settings and the largest vertical one.
void set_radii(const StripSmooth& s, strip_stages::Layout& L) {
    L.w = s.width;
    L.h = s.height;
    L.compensated = s.compensated;
    L.radii =
        s.combine == StripCombine::Plane ? 0 : (s.combine == StripCombine::BlendFloor ? 2 : 1);
    for (int k = 0; k < L.radii; ++k) {
        L.r[k].rh = std::min(s.radius[k], s.width - 1);
        L.r[k].rv = std::min(s.radius[k], s.height - 1);
        L.lag = std::max(L.lag, L.r[k].rv);
    }
}

// A cursor's ring rows for a layout whose radii are set. The four stages of a step work on
// different rows (engine/strip_smooth_stages.h): the input rows run up to two steps and the
// passes' reach ahead of the rows the second column passes still read, the plane's rows stay
// until their output (two more steps), and the coefficient rows of one step wait in their ring
// while those of the step before go through their horizontal passes.
struct RingRows {
    std::uint64_t plane = 0, pass = 0, coefficient = 0;
};
}  // namespace

namespace strip_stages {

RowScratch& row_scratch() {
    thread_local RowScratch scratch;
    return scratch;
}

}  // namespace strip_stages

namespace {

// The lane set the stages run with: the settings' own where the processor has it, else the
// widest below it that it has (every set gives the same floats).
vmath::LaneSet stage_lanes(const StripSmooth& s) {
    using vmath::LaneSet;
    if (s.lanes == LaneSet::Avx512 && vmath::widest_lane_set() == LaneSet::Avx512)
        return LaneSet::Avx512;
    if (s.lanes != LaneSet::Portable && vmath::best_lane_set() == LaneSet::Avx2)
        return LaneSet::Avx2;
    return LaneSet::Portable;
}

// Row items of `rows` rows.
std::uint64_t row_items_of(std::uint64_t rows) {
    return (rows + strip_stages::kItemRows - 1) / strip_stages::kItemRows;
}

void run_row_item(vmath::LaneSet lanes, const strip_stages::RowWork& work, std::uint64_t p) {
    switch (lanes) {
        case vmath::LaneSet::Avx512:
        case vmath::LaneSet::Avx2:
            return strip_stages::row_item_avx2(work, p);
        case vmath::LaneSet::Portable:
            return strip_stages::row_item_portable(work, p);
    }
}
void run_strip_item(vmath::LaneSet lanes, const strip_stages::StripRowWork& work, std::uint64_t p,
                    const strip_stages::PassHandoff* from, strip_stages::PassHandoff* to) {
    switch (lanes) {
        case vmath::LaneSet::Avx512:
        case vmath::LaneSet::Avx2:
            return strip_stages::strip_item_avx2(work, p, from, to);
        case vmath::LaneSet::Portable:
            return strip_stages::strip_item_portable(work, p, from, to);
    }
}
void run_column_stage(vmath::LaneSet lanes, const strip_stages::ColumnWork& work, std::uint64_t c0,
                      std::uint64_t c1) {
    switch (lanes) {
        case vmath::LaneSet::Avx512:
            return strip_stages::column_stage_avx512(work, c0, c1);
        case vmath::LaneSet::Avx2:
            return strip_stages::column_stage_avx2(work, c0, c1);
        case vmath::LaneSet::Portable:
            return strip_stages::column_stage_portable(work, c0, c1);
    }
}

// At most this many strips, each at least kStripMinColumns wide and reaching at most this far
// past its columns (a radius below it).
constexpr std::uint64_t kMaxColumnStrips = 64;
constexpr std::uint64_t kMaxStripReach = 64;
// Input rows a step of a cursor in strips reads at most: its steps have no barrier between them,
// so short ones cost nothing but keep a strip's rows of a step in its thread's second-level cache
// (on four threads of 6000 columns, steps of 8 rows took 0.73 of the time of steps of 32).
constexpr std::uint64_t kStripsStepRows = 8;
// Waits (wait_a_little's: spins, then yields) after which a strip whose left neighbour no task
// has taken takes it over: a millisecond or more, for the pool's threads are often busy for a
// while with other work (an export's encoding beside its render); taken over after a tenth of
// that, a 24 MP export on four threads took a twentieth longer.
constexpr unsigned kStripTakeOverWaits = 2000;

// The column strips of a layout whose radii are set, for settings that ask for them; none where
// the plane is too narrow for two, the pool has one thread, or a radius reaches too far. Strips
// begin at multiples of 16 columns; each makes its first passes and coefficients `reach` columns
// (the largest horizontal radius + 1, rounded up to 16) into its neighbours, so that its second
// passes read only its own coefficients, and reads its input rows twice as far.
std::vector<strip_stages::StripSpan> column_strip_spans(const StripSmooth& s,
                                                        const strip_stages::Layout& L) {
    if (!s.column_strips || L.radii == 0 || L.w < 2 || L.h < 2) return {};
    std::uint64_t radius = 0;
    for (int k = 0; k < L.radii; ++k) radius = std::max(radius, L.r[k].rh);
    const std::uint64_t reach = (radius + 1 + 15) / 16 * 16;
    if (reach > kMaxStripReach) return {};
    const std::uint64_t w = L.w;
    const std::uint64_t count =
        std::min<std::uint64_t>({s.strip_count != 0 ? s.strip_count : pool_concurrency(),
                                 w / std::max(kStripMinColumns, 2 * reach), kMaxColumnStrips});
    if (count < 2) return {};
    std::vector<strip_stages::StripSpan> spans(count);
    for (std::uint64_t k = 0; k < count; ++k) {
        strip_stages::StripSpan& sp = spans[k];
        sp.x0 = k * w / count / 16 * 16;
        sp.x1 = k + 1 == count ? w : (k + 1) * w / count / 16 * 16;
        sp.first = sub_floor0(sp.x0, reach);
        sp.last = std::min(w, sp.x1 + reach);
        sp.in0 = sub_floor0(sp.x0, 2 * reach);
        sp.in1 = std::min(w, sp.x1 + 2 * reach);
    }
    for (std::uint64_t k = 0; k + 1 < count; ++k) spans[k].next_first = spans[k + 1].first;
    return spans;
}

RingRows cursor_ring_rows(const strip_stages::Layout& L, std::uint64_t step_rows) {
    const std::uint64_t h = L.h;
    return {std::min(h, 4 * step_rows + 3 * L.lag + 4), std::min(h, 2 * step_rows + 3 * L.lag + 4),
            std::min(h, 2 * (step_rows + L.lag + 1))};
}

// Floats of the rings of a layout whose radii are set, `w` columns wide.
std::uint64_t ring_floats(const strip_stages::Layout& L, const RingRows& rows, std::uint64_t w) {
    const std::uint64_t sum_values = L.compensated ? 8 * w : 4 * w;
    const std::uint64_t per_radius = 4 * rows.pass * w + 2 * rows.coefficient * w + sum_values;
    return rows.plane * w + w + per_radius * L.radii;
}

// Leases the rings of a layout whose radii are set: plane_rows of the plane, pass_rows of each
// horizontal pass and coefficient_rows of each coefficient ring, each row holding the columns
// [origin, origin + w) (a strip's; all of them by default) and indexed by column.
ScratchLease lease_rings(strip_stages::Layout& L, std::uint64_t plane_rows, std::uint64_t pass_rows,
                         std::uint64_t coefficient_rows, std::uint64_t w = 0,
                         std::uint64_t origin = 0) {
    using namespace strip_stages;
    if (w == 0) w = L.w;
    L.pass_rows = pass_rows;
    L.coefficient_rows = coefficient_rows;
    ScratchLease lease(ring_floats(L, {plane_rows, pass_rows, coefficient_rows}, w));
    float* next = lease.data();
    // Each row's storage begins at column `origin`: its pointer is taken back to column 0.
    const auto take = [&](std::uint64_t count) {
        float* p = next;
        next += count;
        return p - origin;
    };
    const auto take_ring = [&](std::uint64_t rows) { return Ring::of(take(rows * w), rows, w); };
    L.plane = take_ring(plane_rows);
    L.smooth = take(w);
    for (int k = 0; k < L.radii; ++k) {
        RadiusRows& R = L.r[k];
        R.h_mean = take_ring(pass_rows);
        R.h_square = take_ring(pass_rows);
        R.h_a = take_ring(pass_rows);
        R.h_b = take_ring(pass_rows);
        R.a = take_ring(coefficient_rows);
        R.b = take_ring(coefficient_rows);
        for (float*& sums : R.sums) sums = take(w);
        if (L.compensated)
            for (float*& carries : R.carries) carries = take(w);
    }
    return lease;
}

// The rows of one plane as the rows of a set of planes (of one).
StripPlaneRows one_plane(const StripRows& rows) {
    StripPlaneRows p;
    p.context = const_cast<StripRows*>(&rows);
    p.planes = 1;
    p.input = [](void* c, std::uint64_t y, float* const* row) {
        const auto* one = static_cast<const StripRows*>(c);
        one->input(one->context, y, row[0]);
    };
    if (rows.input_columns)
        p.input_columns = [](void* c, std::uint64_t y, std::uint64_t c0, std::uint64_t c1,
                             float* const* row) {
            const auto* one = static_cast<const StripRows*>(c);
            one->input_columns(one->context, y, c0, c1, row[0]);
        };
    p.output = [](void* c, std::uint64_t y, std::uint64_t c0, std::uint64_t c1,
                  const float* const* plane_row, const float* const* smooth_row) {
        const auto* one = static_cast<const StripRows*>(c);
        one->output(one->context, y, c0, c1, plane_row[0], smooth_row[0]);
    };
    return p;
}

}  // namespace

StripCursor::StripCursor(const StripSmooth& s, int planes, std::uint64_t step_rows)
    : state_(std::make_unique<State>()) {
    State& st = *state_;
    st.settings = s;
    st.planes = std::clamp(planes, 1, kMaxStripPlanes);
    st.step_rows = std::max<std::uint64_t>(step_rows, 1);
    for (strip_stages::Layout& L : st.layouts) {
        L.w = s.width;
        L.h = s.height;
        L.compensated = s.compensated;
    }
    if (s.width == 0 || s.height == 0) return;
    for (int q = 0; q < st.planes; ++q) set_radii(s, st.layouts[q]);
    st.spans = column_strip_spans(s, st.layouts[0]);
    if (!st.spans.empty()) st.step_rows = std::min(st.step_rows, kStripsStepRows);
    const RingRows rows = cursor_ring_rows(st.layouts[0], st.step_rows);
    if (st.spans.empty()) {
        for (int q = 0; q < st.planes; ++q) {
            strip_stages::Layout& L = st.layouts[q];
            st.leases[q] = lease_rings(L, rows.plane, rows.pass, rows.coefficient);
            st.counted.add(ring_floats(L, rows, L.w) * sizeof(float));
        }
        return;
    }
    // Each strip's rings hold its columns only; the whole plane's layouts keep the ring sizes.
    st.strip_layouts.resize(st.spans.size() * kMaxStripPlanes);
    st.strip_leases.resize(st.spans.size() * kMaxStripPlanes);
    for (std::size_t k = 0; k < st.spans.size(); ++k) {
        const strip_stages::StripSpan& sp = st.spans[k];
        for (int q = 0; q < st.planes; ++q) {
            const std::size_t i = k * kMaxStripPlanes + static_cast<std::size_t>(q);
            strip_stages::Layout& L = st.strip_layouts[i];
            L = st.layouts[q];
            st.strip_leases[i] =
                lease_rings(L, rows.plane, rows.pass, rows.coefficient, sp.in1 - sp.in0, sp.in0);
            st.counted.add(ring_floats(L, rows, sp.in1 - sp.in0) * sizeof(float));
        }
    }
    for (int q = 0; q < st.planes; ++q) {
        st.layouts[q].plane.rows = rows.plane;
        st.layouts[q].pass_rows = rows.pass;
        st.layouts[q].coefficient_rows = rows.coefficient;
    }
}

std::uint64_t strip_cursor_bytes(const StripSmooth& settings, int planes, std::uint64_t step_rows) {
    if (settings.width == 0 || settings.height == 0) return 0;
    strip_stages::Layout L{};
    set_radii(settings, L);
    const std::vector<strip_stages::StripSpan> spans = column_strip_spans(settings, L);
    step_rows = std::max<std::uint64_t>(step_rows, 1);
    if (!spans.empty()) step_rows = std::min(step_rows, kStripsStepRows);
    const RingRows rows = cursor_ring_rows(L, step_rows);
    std::uint64_t floats = 0;
    if (spans.empty()) floats = ring_floats(L, rows, L.w);
    for (const strip_stages::StripSpan& sp : spans) floats += ring_floats(L, rows, sp.in1 - sp.in0);
    return floats * sizeof(float) *
           static_cast<std::uint64_t>(std::clamp(planes, 1, kMaxStripPlanes));
}

std::uint64_t StripCursor::input_rows() const {
    return state_ ? state_->in : 0;
}

std::uint64_t StripCursor::output_rows() const {
    return state_ ? state_->v2 : 0;
}

StripCursor::StepRows StripCursor::next_step(std::uint64_t in_end, std::uint64_t out_end) const {
    const State& st = *state_;
    const strip_stages::Layout& L = st.layouts[0];
    const std::uint64_t h = L.h;
    // A column pass can give row i once the rows to i + lag are there (every row at the frame's
    // end).
    const auto ready = [&](std::uint64_t have) { return have >= h ? h : sub_floor0(have, L.lag); };
    const std::uint64_t in = st.in, v1 = st.v1, h2 = st.h2, v2 = st.v2;
    // Each stage takes the rows the stage before it finished in earlier steps, so the four run in
    // one pool loop. A column pass reads from lag + 1 rows above its first row; the rings hold
    // what is still to be read however far ahead the caller lets the input run.
    StepRows r{in, in, v1, v1, h2, h2, v2, v2};
    r.in_to = std::max(in, std::min({in_end, in + st.step_rows, v2 + L.plane.rows,
                                     sub_floor0(v1, L.lag + 1) + L.pass_rows}));
    r.v1_to = std::max(v1, std::min(ready(in), h2 + L.coefficient_rows));
    r.h2_to = std::max(h2, std::min(v1, sub_floor0(v2, L.lag + 1) + L.pass_rows));
    r.v2_to = std::max(v2, std::min(out_end, ready(h2)));
    return r;
}

void StripCursor::take(const StepRows& r) {
    State& st = *state_;
    st.in = r.in_to;
    st.v1 = r.v1_to;
    st.h2 = r.h2_to;
    st.v2 = r.v2_to;
}

bool StripCursor::step(const StripPlaneRows& rows, std::uint64_t in_end, std::uint64_t out_end) {
    using namespace strip_stages;
    State& st = *state_;
    const strip_stages::Layout& L = st.layouts[0];
    const StripSmooth& s = st.settings;
    const std::uint64_t w = L.w;
    const vmath::LaneSet lanes = stage_lanes(s);
    const StepRows r = next_step(in_end, out_end);
    if (r.empty()) return false;
    const std::uint64_t in = r.in, in_to = r.in_to, v1 = r.v1, v1_to = r.v1_to, h2 = r.h2,
                        h2_to = r.h2_to, v2 = r.v2, v2_to = r.v2_to;
    const RowWork row_work{st.layouts, &rows, in, in_to, h2, h2_to};
    const std::uint64_t row_items = row_items_of(in_to - in) + row_items_of(h2_to - h2);
    const ColumnWork column_work{st.layouts, &s, &rows, v1, v1_to, v2, v2_to};
    const std::uint64_t column_items =
        v1_to != v1 || v2_to != v2 ? (w + kStripColumnGrain - 1) / kStripColumnGrain : 0;
    parallel_rows(row_items + column_items, 1, [&](std::uint64_t p0, std::uint64_t p1) {
        for (std::uint64_t p = p0; p < p1; ++p) {
            if (p < row_items) {
                run_row_item(lanes, row_work, p);
                continue;
            }
            const std::uint64_t c0 = (p - row_items) * kStripColumnGrain;
            const std::uint64_t c1 = std::min(w, c0 + kStripColumnGrain);
            run_column_stage(lanes, column_work, c0, c1);
        }
    });
    take(r);
    return true;
}

namespace {

// Waits a little: spins a while, then lets other threads run.
void wait_a_little(unsigned& idle) {
    if (++idle < 64) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        return;
    }
    std::this_thread::yield();
}

}  // namespace

// The steps' four stages strip by strip, one pool task a strip that runs every step for its
// strip: its row items as soon as the strip to its left has handed over their passes' states (the
// first strip's at once), its column pieces while it waits for them. Every item hands its states
// on to the strip to its right. A strip's rows, rings and column sums are its own, so a strip goes
// from step to step without waiting for the others, and its data stays with one thread for them.
void StripCursor::run_strip_steps(const StripPlaneRows& rows, const std::vector<StepRows>& steps) {
    using namespace strip_stages;
    State& st = *state_;
    const StripSmooth& s = st.settings;
    const vmath::LaneSet lanes = stage_lanes(s);
    const std::uint64_t strips = st.spans.size();
    const auto planes = static_cast<std::uint64_t>(st.planes);
    std::uint64_t most = 0;  // items of a stage in a step
    for (const StepRows& r : steps)
        most = std::max({most, row_items_of(r.in_to - r.in), row_items_of(r.h2_to - r.h2)});
    // Slots of (step, strip, stage, item); a handed state is marked with the serial of its run.
    const std::uint64_t slots = steps.size() * strips * 2 * most;
    if (slots > st.handoff_slots) {
        st.handoff_slots = slots;
        st.handoffs.assign(slots * planes, PassHandoff{});
        st.handed = std::make_unique<std::atomic<std::uint64_t>[]>(slots);
        for (std::uint64_t i = 0; i < slots; ++i) st.handed[i].store(0);
    }
    const std::uint64_t serial = ++st.serial;
    const auto slot = [&](std::uint64_t step, std::uint64_t strip, int stage, std::uint64_t i) {
        return ((step * strips + strip) * 2 + static_cast<std::uint64_t>(stage)) * most + i;
    };
    // One task a strip, all of them at once where the pool has the threads. A task takes the
    // strip of its thread's place in the pool (so that each strip's rows stay with one thread
    // from advance to advance), or, where another took that one, the first strip no task has
    // taken. A strip only ever waits on a strip that a running task has taken: one whose left
    // neighbour no task has taken yet after a while takes and runs that one first (whatever
    // order the pool runs the tasks in, and on however few threads).
    std::vector<std::atomic<std::uint8_t>> taken(strips);
    // Set when a strip throws: the others stop instead of waiting for what it will not hand on.
    std::atomic<bool> failed{false};
    const auto take_strip = [&](std::uint64_t k) {
        std::uint8_t free = 0;
        return taken[k].compare_exchange_strong(free, 1, std::memory_order_acq_rel);
    };
    const auto run_strip = [&](const auto& self, std::uint64_t k) -> void {
        const StripSpan& sp = st.spans[k];
        const Layout* layouts = st.strip_layouts.data() + k * kMaxStripPlanes;
        unsigned idle = 0;
        for (std::uint64_t n = 0; n < steps.size(); ++n) {
            const StepRows& r = steps[n];
            const std::uint64_t n1 = row_items_of(r.in_to - r.in);
            const std::uint64_t items = n1 + row_items_of(r.h2_to - r.h2);
            const StripRowWork row_work{layouts, &rows, sp, r.in, r.in_to, r.h2, r.h2_to};
            const ColumnWork both{layouts, &s, &rows, r.v1, r.v1_to, r.v2, r.v2_to};
            const ColumnWork first_only{layouts, &s, &rows, r.v1, r.v1_to, r.v2, r.v2};
            const bool columns = r.v1_to != r.v1 || r.v2_to != r.v2;
            std::uint64_t item = 0;
            std::uint64_t c = sp.first;
            while (item < items || (columns && c < sp.last)) {
                if (item < items) {
                    const int stage = item < n1 ? 0 : 1;
                    const std::uint64_t i = item < n1 ? item : item - n1;
                    if (k == 0 || st.handed[slot(n, k - 1, stage, i)].load(
                                      std::memory_order_acquire) == serial) {
                        const PassHandoff* from =
                            k == 0 ? nullptr : &st.handoffs[slot(n, k - 1, stage, i) * planes];
                        PassHandoff* to =
                            k + 1 < strips ? &st.handoffs[slot(n, k, stage, i) * planes] : nullptr;
                        run_strip_item(lanes, row_work, item, from, to);
                        if (to)
                            st.handed[slot(n, k, stage, i)].store(serial,
                                                                  std::memory_order_release);
                        ++item;
                        idle = 0;
                        continue;
                    }
                }
                if (columns && c < sp.last) {
                    // Pieces of kStripColumnGrain columns that do not cross the strip's own
                    // columns' ends; beyond them only the first passes and the coefficients.
                    const std::uint64_t bound = c < sp.x0 ? sp.x0 : (c < sp.x1 ? sp.x1 : sp.last);
                    const std::uint64_t end = std::min(bound, c + kStripColumnGrain);
                    run_column_stage(lanes, c >= sp.x0 && c < sp.x1 ? both : first_only, c, end);
                    c = end;
                    idle = 0;
                    continue;
                }
                if (failed.load(std::memory_order_relaxed)) return;
                if (k > 0 && idle >= kStripTakeOverWaits &&
                    taken[k - 1].load(std::memory_order_relaxed) == 0 && take_strip(k - 1)) {
                    self(self, k - 1);
                    idle = 0;
                    continue;
                }
                wait_a_little(idle);
            }
        }
    };
    parallel_tasks(
        [&](const TaskSpawner& spawn) {
            for (std::uint64_t t = 0; t < strips; ++t) spawn(t);
        },
        [&](std::uint64_t, const TaskSpawner&) {
            const int place = pool_thread_slot();
            std::uint64_t k = strips;
            if (place >= 0 && static_cast<std::uint64_t>(place) < strips &&
                take_strip(static_cast<std::uint64_t>(place)))
                k = static_cast<std::uint64_t>(place);
            for (std::uint64_t j = 0; j < strips && k == strips; ++j)
                if (take_strip(j)) k = j;
            if (k == strips) return;
            try {
                run_strip(run_strip, k);
            } catch (...) {
                failed.store(true, std::memory_order_relaxed);
                throw;
            }
        });
}

bool StripCursor::advance(const StripRows& rows, std::uint64_t in_end, std::uint64_t out_end) {
    return advance(one_plane(rows), in_end, out_end);
}

bool StripCursor::advance(const StripPlaneRows& rows, std::uint64_t in_end, std::uint64_t out_end) {
    if (!state_) return out_end == 0;
    if (rows.planes != state_->planes) return false;
    const std::uint64_t h = state_->layouts[0].h;
    in_end = std::min(in_end, h);
    out_end = std::min(out_end, h);
    if (!state_->spans.empty()) return strip_steps(rows, in_end, out_end, false);
    while (state_->v2 < out_end)
        if (!step(rows, in_end, out_end)) return false;
    return true;
}

bool StripCursor::strip_steps(const StripPlaneRows& rows, std::uint64_t in_end,
                              std::uint64_t out_end, bool reading) {
    if (rows.input_columns == nullptr) return false;
    // The steps the loop of advance or read_ahead would take, planned first and run together.
    State& st = *state_;
    const std::uint64_t in = st.in, v1 = st.v1, h2 = st.h2, v2 = st.v2;
    std::vector<StepRows> steps;
    bool reached = true;
    while (reading ? st.in < in_end : st.v2 < out_end) {
        const StepRows r = next_step(in_end, out_end);
        if (r.empty()) {
            reached = false;
            break;
        }
        steps.push_back(r);
        take(r);
    }
    st.in = in;
    st.v1 = v1;
    st.h2 = h2;
    st.v2 = v2;
    if (!steps.empty()) {
        run_strip_steps(rows, steps);
        take(steps.back());
    }
    return reached;
}

void StripCursor::read_ahead(const StripRows& rows, std::uint64_t in_end) {
    if (!state_) return;
    const std::uint64_t h = state_->layouts[0].h;
    in_end = std::min(in_end, h);
    const StripPlaneRows planes = one_plane(rows);
    if (!state_->spans.empty()) {
        strip_steps(planes, in_end, h, true);
        return;
    }
    while (state_->in < in_end)
        if (!step(planes, in_end, h)) return;
}

namespace {

// ---- the wavefront of a whole plane ----

// A whole plane needs no steps that all threads finish together: its rows go in blocks of
// kWaveRows, each stage of a block in tasks of their own (the row items of the horizontal passes,
// a task for each column piece of the column passes), and a task starts as soon as the tasks it
// reads are done, so no thread waits for the slowest task of a stage. A column piece runs its
// blocks in order (its running sums go down the column); a block's second horizontal passes wait
// for every piece of its first column passes, and a block's column passes for the horizontal
// passes of the rows their vertical reach needs. Every ring holds a window of blocks: a block's
// rows go in once the rows they replace have been read. The same operations on the same rows as
// the cursor's steps, in another order: the same floats. Planes side by side go through the same
// tasks, each task doing its rows or columns of every plane, each plane in rings of its own; a
// block of them takes longer, so their window is longer, for as much time for a task held up on
// a busy machine before the rows behind it wait (on a loaded machine, three planes in a window
// of twelve blocks took about a tenth less time than in eight).
constexpr std::uint64_t kWaveRows = 16;
constexpr std::uint64_t kWaveWindow = 8;
constexpr std::uint64_t kWavePlanesWindow = 12;
constexpr std::uint64_t kWavePiece = 256;
static_assert(kWavePiece % kStripColumnAlign == 0);

class Wavefront {
public:
    Wavefront(const StripSmooth& s, const StripPlaneRows& rows)
        : s_(s), rows_(rows), window_(rows.planes > 1 ? kWavePlanesWindow : kWaveWindow) {
        const std::uint64_t ring = std::min(s.height, window_ * kWaveRows);
        for (int q = 0; q < rows.planes; ++q) {
            set_radii(s, layouts_[q]);
            leases_[q] = lease_rings(layouts_[q], ring, ring, ring);
        }
        blocks_ = (s.height + kWaveRows - 1) / kWaveRows;
        pieces_ = (s.width + kWavePiece - 1) / kWavePiece;
        lanes_ = stage_lanes(s);
        h1_left_.resize(blocks_);
        h2_left_.resize(blocks_);
        for (std::uint64_t b = 0; b < blocks_; ++b) h1_left_[b] = h2_left_[b] = items(b);
        for (ColumnStage* c : {&first_, &second_}) {
            c->left.assign(blocks_, pieces_);
            c->next.assign(pieces_, 0);
            c->busy.assign(pieces_, 0);
        }
    }

    // Whether a plane of these settings goes as a wavefront: a column pass's reach must stay
    // inside the next block.
    static bool fits(const StripSmooth& s) {
        if (s.combine == StripCombine::Plane || s.height < 2) return false;
        strip_stages::Layout L;
        set_radii(s, L);
        return L.lag + 1 <= kWaveRows;
    }

    void run() {
        parallel_tasks(
            [&](const TaskSpawner& spawn) {
                std::vector<std::uint64_t> ready;
                {
                    const std::lock_guard<std::mutex> held(lock_);
                    launch_rows(ready);
                }
                for (const std::uint64_t t : ready) spawn(t);
            },
            [&](std::uint64_t task, const TaskSpawner& spawn) { execute(task, spawn); });
    }

private:
    enum Stage : std::uint64_t { kH1, kV1, kH2, kV2, kStages };

    // A column stage: the pieces each block still has to finish, the leading blocks finished,
    // and each piece's next block and whether a task of it runs.
    struct ColumnStage {
        std::vector<std::uint64_t> left, next;
        std::vector<std::uint8_t> busy;
        std::uint64_t done = 0;
    };

    std::uint64_t items(std::uint64_t b) const {
        const std::uint64_t rows = std::min(s_.height, (b + 1) * kWaveRows) - b * kWaveRows;
        return row_items_of(rows);
    }
    std::uint64_t slots() const { return std::max(pieces_, row_items_of(kWaveRows)); }
    std::uint64_t task(Stage stage, std::uint64_t b, std::uint64_t k) const {
        return (b * slots() + k) * kStages + stage;
    }
    // The last block whose rows a column pass of block b reads (its rows and the reach below).
    std::uint64_t reach(std::uint64_t b) const {
        return std::min(blocks_ - 1, ((b + 1) * kWaveRows - 1 + layouts_[0].lag) / kWaveRows);
    }
    // The last block whose column pass reads rows of block b (the rows a running sum drops).
    std::uint64_t last_reader(std::uint64_t b) const {
        return std::min(blocks_ - 1, ((b + 1) * kWaveRows + layouts_[0].lag) / kWaveRows);
    }

    // One more task of block b done: whether that finished the stage's leading blocks further
    // (the blocks [0, done) are finished).
    static bool count_done(std::uint64_t b, std::uint64_t& done, std::vector<std::uint64_t>& left) {
        --left[b];
        const std::uint64_t before = done;
        while (done < left.size() && left[done] == 0) ++done;
        return done != before;
    }

    // The launches collect the tasks that may start, each marked as started (under the lock).
    // The next blocks of both horizontal stages whose rows are read and whose ring rows are free.
    void launch_rows(std::vector<std::uint64_t>& ready) {
        while (h1_next_ < blocks_ &&
               (h1_next_ < window_ || (second_.done > h1_next_ - window_ &&
                                       first_.done > last_reader(h1_next_ - window_)))) {
            for (std::uint64_t k = 0; k < items(h1_next_); ++k)
                ready.push_back(task(kH1, h1_next_, k));
            ++h1_next_;
        }
        while (h2_next_ < blocks_ && first_.done > h2_next_ &&
               (h2_next_ < window_ || second_.done > last_reader(h2_next_ - window_))) {
            for (std::uint64_t k = 0; k < items(h2_next_); ++k)
                ready.push_back(task(kH2, h2_next_, k));
            ++h2_next_;
        }
    }
    // Piece j's next block of the first column passes: the passes of the rows it reads are done
    // and the coefficient rows it replaces have had their horizontal passes.
    void launch_first(std::uint64_t j, std::vector<std::uint64_t>& ready) {
        const std::uint64_t b = first_.next[j];
        if (first_.busy[j] || b >= blocks_ || h1_done_ <= reach(b)) return;
        if (b >= window_ && h2_done_ <= b - window_) return;
        first_.busy[j] = 1;
        ready.push_back(task(kV1, b, j));
    }
    // Piece j's next block of the second column passes and the output.
    void launch_second(std::uint64_t j, std::vector<std::uint64_t>& ready) {
        const std::uint64_t b = second_.next[j];
        if (second_.busy[j] || b >= blocks_ || h2_done_ <= reach(b)) return;
        second_.busy[j] = 1;
        ready.push_back(task(kV2, b, j));
    }

    // Marks a task done and collects the tasks it lets start.
    void finish(Stage stage, std::uint64_t b, std::uint64_t k, std::vector<std::uint64_t>& ready) {
        const std::lock_guard<std::mutex> held(lock_);
        switch (stage) {
            case kH1:
                if (count_done(b, h1_done_, h1_left_))
                    for (std::uint64_t j = 0; j < pieces_; ++j) launch_first(j, ready);
                break;
            case kH2:
                if (count_done(b, h2_done_, h2_left_))
                    for (std::uint64_t j = 0; j < pieces_; ++j) {
                        launch_second(j, ready);
                        launch_first(j, ready);
                    }
                break;
            case kV1:
            case kV2: {
                ColumnStage& c = stage == kV1 ? first_ : second_;
                c.busy[k] = 0;
                c.next[k] = b + 1;
                stage == kV1 ? launch_first(k, ready) : launch_second(k, ready);
                if (count_done(b, c.done, c.left)) launch_rows(ready);
                break;
            }
            case kStages:
                break;
        }
    }

    void work(Stage stage, std::uint64_t b, std::uint64_t k) {
        using namespace strip_stages;
        const std::uint64_t y0 = b * kWaveRows;
        const std::uint64_t y1 = std::min(s_.height, y0 + kWaveRows);
        if (stage == kH1 || stage == kH2) {
            const RowWork rows = stage == kH1 ? RowWork{layouts_, &rows_, y0, y1, 0, 0}
                                              : RowWork{layouts_, &rows_, 0, 0, y0, y1};
            run_row_item(lanes_, rows, k);
            return;
        }
        const ColumnWork columns = stage == kV1 ? ColumnWork{layouts_, &s_, &rows_, y0, y1, 0, 0}
                                                : ColumnWork{layouts_, &s_, &rows_, 0, 0, y0, y1};
        const std::uint64_t c0 = k * kWavePiece;
        const std::uint64_t c1 = std::min(s_.width, c0 + kWavePiece);
        run_column_stage(lanes_, columns, c0, c1);
    }

    // Runs a task, then on the same thread the first task it let start (a column piece's next
    // block first: its sums are still in the cache), spawning the others.
    void execute(std::uint64_t t, const TaskSpawner& spawn) {
        thread_local std::vector<std::uint64_t> ready;
        for (;;) {
            const auto stage = static_cast<Stage>(t % kStages);
            const std::uint64_t b = t / kStages / slots();
            const std::uint64_t k = t / kStages % slots();
            work(stage, b, k);
            ready.clear();
            finish(stage, b, k, ready);
            if (ready.empty()) return;
            t = ready.front();
            for (std::size_t i = 1; i < ready.size(); ++i) spawn(ready[i]);
        }
    }

    StripSmooth s_;
    StripPlaneRows rows_;
    std::uint64_t window_;  // blocks in each ring
    strip_stages::Layout layouts_[kMaxStripPlanes];
    ScratchLease leases_[kMaxStripPlanes];
    std::uint64_t blocks_ = 0, pieces_ = 0;
    vmath::LaneSet lanes_ = vmath::LaneSet::Portable;
    std::mutex lock_;
    // Tasks each block still has to finish and the leading blocks finished, by stage; the next
    // block of each horizontal stage to start.
    std::vector<std::uint64_t> h1_left_, h2_left_;
    std::uint64_t h1_done_ = 0, h2_done_ = 0;
    std::uint64_t h1_next_ = 0, h2_next_ = 0;
    ColumnStage first_, second_;
};

}  // namespace

void strip_smooth(const StripSmooth& s, const StripRows& rows) {
    strip_smooth_planes(s, one_plane(rows));
}

void strip_smooth_planes(const StripSmooth& s, const StripPlaneRows& rows) {
    if (s.width == 0 || s.height == 0 || rows.planes < 1 || rows.planes > kMaxStripPlanes) return;
    if (Wavefront::fits(s)) {
        Wavefront(s, rows).run();
        return;
    }
    StripCursor cursor(s, rows.planes);
    cursor.advance(rows, s.height, s.height);
}

StripSmooth single_radius_strips(std::uint64_t width, std::uint64_t height, std::uint64_t radius,
                                 float eps, bool nan_variance_zero) {
    StripSmooth s;
    s.width = width;
    s.height = height;
    s.radius[0] = radius;
    s.combine = StripCombine::Single;
    s.eps = eps;
    s.nan_variance_zero = nan_variance_zero;
    return s;
}

void strip_smooth_plane(const StripSmooth& settings, const float* in, float* out) {
    const std::uint64_t w = settings.width;
    const auto input = [&](std::uint64_t y, float* row) {
        std::memcpy(row, in + y * w, w * sizeof(float));
    };
    const auto output = [&](std::uint64_t y, std::uint64_t c0, std::uint64_t c1, const float*,
                            const float* smooth) {
        std::memcpy(out + y * w + c0, smooth + c0, (c1 - c0) * sizeof(float));
    };
    strip_smooth(settings, input, output);
}

}  // namespace tervix::engine
