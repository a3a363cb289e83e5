#include "engine/strip_smooth.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "engine/buffers.h"
#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/parallel.h"
#include "engine/strip_smooth_stages.h"
#include "engine/vmath.h"

namespace tervix::engine {

namespace {

// Input rows a step reads: small enough that a step's rows of every ring stay in the cache,
// large enough that the two pool loops of a step carry real work.
constexpr std::uint64_t kStepRows = 64;
// Columns handed to one pool task at least in the column stage (a multiple of the alignment).
constexpr std::uint64_t kColumnGrain = 128;
static_assert(kColumnGrain % kStripColumnAlign == 0);
// The pool keeps buffers of at most this many floats (64 MiB) between calls, and at most
// kPoolMaxValues floats in all (160 MiB): the three strips of a colour picture 6000 pixels wide
// side by side.
constexpr std::uint64_t kPoolMaxBufferValues = std::uint64_t{16} << 20;
constexpr std::uint64_t kPoolMaxValues = std::uint64_t{40} << 20;

// ---- buffer pool ----

// Buffers kept between calls, so that repeated smoothings reuse pages already touched instead of
// asking the kernel for fresh zeroed ones: at most kPoolBuffers of them and kPoolMaxValues floats
// in all.
constexpr std::size_t kPoolBuffers = 8;
struct Pool {
    std::mutex lock;
    std::vector<OwnedArray<float>> kept;
    std::uint64_t values = 0;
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

// The layout and the stages (engine/strip_smooth_stages.h).
using namespace strip_stages;

// The cursor's rings, buffers and stage counters.
struct StripCursor::State {
    StripSmooth settings;
    Layout layout;
    ScratchLease lease;
    // Rows done so far by each stage: input and first horizontal passes [0, in), first column
    // passes [0, v1), second horizontal passes [0, h2), output [0, v2).
    std::uint64_t in = 0, v1 = 0, h2 = 0, v2 = 0;
};

StripCursor::StripCursor() = default;
StripCursor::StripCursor(StripCursor&&) noexcept = default;
StripCursor& StripCursor::operator=(StripCursor&&) noexcept = default;
StripCursor::~StripCursor() = default;

StripCursor::StripCursor(const StripSmooth& s) : state_(std::make_unique<State>()) {
    State& st = *state_;
    st.settings = s;
    const std::uint64_t w = s.width;
    const std::uint64_t h = s.height;
    Layout& L = st.layout;
    L.w = w;
    L.h = h;
    L.compensated = s.compensated;
    if (w == 0 || h == 0) return;
    L.radii =
        s.combine == StripCombine::Plane ? 0 : (s.combine == StripCombine::BlendFloor ? 2 : 1);
    for (int k = 0; k < L.radii; ++k) {
        L.r[k].rh = std::min(s.radius[k], w - 1);
        L.r[k].rv = std::min(s.radius[k], h - 1);
        L.lag = std::max(L.lag, L.r[k].rv);
    }

    // Ring rows. The four stages of a step work on different rows (engine/strip_smooth_stages.h):
    // the input rows run up to two steps and the passes' reach ahead of the rows the second
    // column passes still read, the plane's rows stay until their output (two more steps), and
    // the coefficient rows of one step wait in their ring while those of the step before go
    // through their horizontal passes.
    const std::uint64_t pass_rows = std::min(h, 2 * kStepRows + 3 * L.lag + 4);
    const std::uint64_t plane_rows = std::min(h, 4 * kStepRows + 3 * L.lag + 4);
    const std::uint64_t coefficient_rows = std::min(h, 2 * (kStepRows + L.lag + 1));
    L.pass_rows = pass_rows;
    L.coefficient_rows = coefficient_rows;
    const std::uint64_t ring = pass_rows * w;
    const std::uint64_t sum_values = s.compensated ? 8 * w : 4 * w;
    const std::uint64_t per_radius = 4 * ring + 2 * coefficient_rows * w + sum_values;
    const std::uint64_t total = plane_rows * w + kStepRows * w + w + per_radius * L.radii;
    st.lease = ScratchLease(total);
    float* next = st.lease.data();
    const auto take = [&](std::uint64_t count) {
        float* p = next;
        next += count;
        return p;
    };
    const auto take_ring = [&](std::uint64_t rows) { return Ring{take(rows * w), rows, w}; };
    L.plane = take_ring(plane_rows);
    L.squares = take(kStepRows * w);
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
        if (s.compensated)
            for (float*& carries : R.carries) carries = take(w);
    }
}

std::uint64_t StripCursor::input_rows() const {
    return state_ ? state_->in : 0;
}

std::uint64_t StripCursor::output_rows() const {
    return state_ ? state_->v2 : 0;
}

bool StripCursor::step(const StripRows& rows, std::uint64_t in_end, std::uint64_t out_end) {
    State& st = *state_;
    const Layout& L = st.layout;
    const StripSmooth& s = st.settings;
    const std::uint64_t w = L.w;
    const std::uint64_t h = L.h;
    // A column pass can give row i once the rows to i + lag are there (every row at the frame's
    // end).
    const auto ready = [&](std::uint64_t have) { return have >= h ? h : sub_floor0(have, L.lag); };
    const bool avx2 =
        s.lanes == vmath::LaneSet::Avx2 && vmath::best_lane_set() == vmath::LaneSet::Avx2;
    std::uint64_t &in = st.in, &v1 = st.v1, &h2 = st.h2, &v2 = st.v2;
    // Each stage takes the rows the stage before it finished in earlier steps, so the four run in
    // one pool loop. A column pass reads from lag + 1 rows above its first row; the rings hold
    // what is still to be read however far ahead the caller lets the input run.
    const std::uint64_t in_to = std::max(in, std::min({in_end, in + kStepRows, v2 + L.plane.rows,
                                                       sub_floor0(v1, L.lag + 1) + L.pass_rows}));
    const std::uint64_t v1_to = std::max(v1, std::min(ready(in), h2 + L.coefficient_rows));
    const std::uint64_t h2_to = std::max(h2, std::min(v1, sub_floor0(v2, L.lag + 1) + L.pass_rows));
    const std::uint64_t v2_to = std::max(v2, std::min(out_end, ready(h2)));
    if (in_to == in && v1_to == v1 && h2_to == h2 && v2_to == v2) return false;

    const RowWork row_work{&L, &rows, in, in_to, h2, h2_to};
    const std::uint64_t row_items =
        (in_to - in + kItemRows - 1) / kItemRows + (h2_to - h2 + kItemRows - 1) / kItemRows;
    const ColumnWork column_work{&L, &s, &rows, v1, v1_to, v2, v2_to};
    const std::uint64_t column_items =
        v1_to != v1 || v2_to != v2 ? (w + kColumnGrain - 1) / kColumnGrain : 0;
    parallel_rows(row_items + column_items, 1, [&](std::uint64_t p0, std::uint64_t p1) {
        for (std::uint64_t p = p0; p < p1; ++p) {
            if (p < row_items) {
                avx2 ? row_item_avx2(row_work, p) : row_item_portable(row_work, p);
                continue;
            }
            const std::uint64_t c0 = (p - row_items) * kColumnGrain;
            const std::uint64_t c1 = std::min(w, c0 + kColumnGrain);
            avx2 ? column_stage_avx2(column_work, c0, c1)
                 : column_stage_portable(column_work, c0, c1);
        }
    });
    in = in_to;
    v1 = v1_to;
    h2 = h2_to;
    v2 = v2_to;
    return true;
}

bool StripCursor::advance(const StripRows& rows, std::uint64_t in_end, std::uint64_t out_end) {
    if (!state_) return out_end == 0;
    const std::uint64_t h = state_->layout.h;
    in_end = std::min(in_end, h);
    out_end = std::min(out_end, h);
    while (state_->v2 < out_end)
        if (!step(rows, in_end, out_end)) return false;
    return true;
}

void StripCursor::read_ahead(const StripRows& rows, std::uint64_t in_end) {
    if (!state_) return;
    const std::uint64_t h = state_->layout.h;
    in_end = std::min(in_end, h);
    while (state_->in < in_end)
        if (!step(rows, in_end, h)) return;
}

void strip_smooth(const StripSmooth& s, const StripRows& rows) {
    if (s.width == 0 || s.height == 0) return;
    StripCursor cursor(s);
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
