#include "engine/strip_smooth.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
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

RingRows cursor_ring_rows(const strip_stages::Layout& L, std::uint64_t step_rows) {
    const std::uint64_t h = L.h;
    return {std::min(h, 4 * step_rows + 3 * L.lag + 4), std::min(h, 2 * step_rows + 3 * L.lag + 4),
            std::min(h, 2 * (step_rows + L.lag + 1))};
}

// Floats of the rings of a layout whose radii are set.
std::uint64_t ring_floats(const strip_stages::Layout& L, const RingRows& rows) {
    const std::uint64_t w = L.w;
    const std::uint64_t sum_values = L.compensated ? 8 * w : 4 * w;
    const std::uint64_t per_radius = 4 * rows.pass * w + 2 * rows.coefficient * w + sum_values;
    return rows.plane * w + w + per_radius * L.radii;
}

// Leases the rings of a layout whose radii are set: plane_rows of the plane, pass_rows of each
// horizontal pass and coefficient_rows of each coefficient ring.
ScratchLease lease_rings(strip_stages::Layout& L, std::uint64_t plane_rows, std::uint64_t pass_rows,
                         std::uint64_t coefficient_rows) {
    using namespace strip_stages;
    const std::uint64_t w = L.w;
    L.pass_rows = pass_rows;
    L.coefficient_rows = coefficient_rows;
    ScratchLease lease(ring_floats(L, {plane_rows, pass_rows, coefficient_rows}));
    float* next = lease.data();
    const auto take = [&](std::uint64_t count) {
        float* p = next;
        next += count;
        return p;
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
    for (int q = 0; q < st.planes; ++q) {
        strip_stages::Layout& L = st.layouts[q];
        set_radii(s, L);
        const RingRows rows = cursor_ring_rows(L, st.step_rows);
        st.leases[q] = lease_rings(L, rows.plane, rows.pass, rows.coefficient);
        st.counted.add(ring_floats(L, rows) * sizeof(float));
    }
}

std::uint64_t strip_cursor_bytes(const StripSmooth& settings, int planes, std::uint64_t step_rows) {
    if (settings.width == 0 || settings.height == 0) return 0;
    strip_stages::Layout L{};
    set_radii(settings, L);
    const std::uint64_t floats =
        ring_floats(L, cursor_ring_rows(L, std::max<std::uint64_t>(step_rows, 1)));
    return floats * sizeof(float) *
           static_cast<std::uint64_t>(std::clamp(planes, 1, kMaxStripPlanes));
}

std::uint64_t StripCursor::input_rows() const {
    return state_ ? state_->in : 0;
}

std::uint64_t StripCursor::output_rows() const {
    return state_ ? state_->v2 : 0;
}

bool StripCursor::step(const StripPlaneRows& rows, std::uint64_t in_end, std::uint64_t out_end) {
    using namespace strip_stages;
    State& st = *state_;
    const strip_stages::Layout& L = st.layouts[0];
    const StripSmooth& s = st.settings;
    const std::uint64_t w = L.w;
    const std::uint64_t h = L.h;
    // A column pass can give row i once the rows to i + lag are there (every row at the frame's
    // end).
    const auto ready = [&](std::uint64_t have) { return have >= h ? h : sub_floor0(have, L.lag); };
    const vmath::LaneSet lanes = stage_lanes(s);
    std::uint64_t &in = st.in, &v1 = st.v1, &h2 = st.h2, &v2 = st.v2;
    // Each stage takes the rows the stage before it finished in earlier steps, so the four run in
    // one pool loop. A column pass reads from lag + 1 rows above its first row; the rings hold
    // what is still to be read however far ahead the caller lets the input run.
    const std::uint64_t in_to = std::max(in, std::min({in_end, in + st.step_rows, v2 + L.plane.rows,
                                                       sub_floor0(v1, L.lag + 1) + L.pass_rows}));
    const std::uint64_t v1_to = std::max(v1, std::min(ready(in), h2 + L.coefficient_rows));
    const std::uint64_t h2_to = std::max(h2, std::min(v1, sub_floor0(v2, L.lag + 1) + L.pass_rows));
    const std::uint64_t v2_to = std::max(v2, std::min(out_end, ready(h2)));
    if (in_to == in && v1_to == v1 && h2_to == h2 && v2_to == v2) return false;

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
    in = in_to;
    v1 = v1_to;
    h2 = h2_to;
    v2 = v2_to;
    return true;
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
    while (state_->v2 < out_end)
        if (!step(rows, in_end, out_end)) return false;
    return true;
}

void StripCursor::read_ahead(const StripRows& rows, std::uint64_t in_end) {
    if (!state_) return;
    const std::uint64_t h = state_->layouts[0].h;
    in_end = std::min(in_end, h);
    const StripPlaneRows planes = one_plane(rows);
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
