// The strip-at-a-time smoothing of whole planes against a straightforward self-guided filter
// written here (every box mean a line pass along each row, then down each column copied out;
// every coefficient and output element by element over whole planes), bit for bit, over a table
// of sizes: one pixel, single rows and columns, odd widths, radii past the plane, and sizes either
// side of the strip's step rows and column pieces. The same smoothing inside a band (the band
// state's running sums) gives the same floats, and a double-precision window sum stays close.
#include "engine/strip_smooth.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/band_state.h"
#include "engine/band_wrappers.h"
#include "engine/detail_helpers.h"
#include "engine/line_pass.h"
#include "engine/plane_filters.h"
#include "engine/strip_smooth_stages.h"

namespace tervix::engine::test {
namespace {

using Plane = std::vector<float>;

Plane stepped_texture(std::uint64_t w, std::uint64_t h, std::uint32_t seed) {
    Plane p(w * h);
    for (std::uint64_t i = 0; i < p.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(seed >> 8) / 16777216.0f;
        const float edge = (i % w) * 3 > w ? 0.3f : 0.0f;
        p[i] = 0.2f + edge + 0.2f * std::sin(0.9f * static_cast<float>(i % w)) + 0.3f * noise;
    }
    return p;
}

// ---- the straightforward filter ----

// The replicate-edge line pass over one line (a copy when the line has one value), with plain
// or compensated running sums.
void line(const float* in, float* out, std::uint64_t n, std::uint64_t r, bool compensated) {
    if (n < 2) {
        out[0] = in[0];
        return;
    }
    if (compensated)
        detail::edge_clamp_lines<1, true>(in, out, n, std::min(r, n - 1));
    else
        detail::edge_clamp_lines<1>(in, out, n, std::min(r, n - 1));
}

// The box mean along every row, then down every column.
Plane box(const Plane& p, std::uint64_t w, std::uint64_t h, std::uint64_t r, bool compensated) {
    Plane rows(p.size()), out(p.size()), column(h), done(h);
    for (std::uint64_t y = 0; y < h; ++y) line(&p[y * w], &rows[y * w], w, r, compensated);
    for (std::uint64_t x = 0; x < w; ++x) {
        for (std::uint64_t y = 0; y < h; ++y) column[y] = rows[y * w + x];
        line(column.data(), done.data(), h, r, compensated);
        for (std::uint64_t y = 0; y < h; ++y) out[y * w + x] = done[y];
    }
    return out;
}

Plane self_guided(const Plane& p, std::uint64_t w, std::uint64_t h, std::uint64_t r, float eps,
                  bool nan_zero, bool compensated) {
    Plane squares(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) squares[i] = p[i] * p[i];
    const Plane mean = box(p, w, h, r, compensated);
    const Plane mean_sq = box(squares, w, h, r, compensated);
    Plane a(p.size()), b(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        const float d = mean_sq[i] - mean[i] * mean[i];
        const float var = nan_zero ? (d > 0.0f ? d : 0.0f) : std::max(d, 0.0f);
        a[i] = var / (eps + var);
        b[i] = (1.0f - a[i]) * mean[i];
    }
    const Plane ma = box(a, w, h, r, compensated);
    const Plane mb = box(b, w, h, r, compensated);
    Plane out(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) out[i] = ma[i] * p[i] + mb[i];
    return out;
}

Plane reference(const Plane& p, const StripSmooth& s) {
    const std::uint64_t w = s.width, h = s.height;
    if (s.combine == StripCombine::Plane) return p;
    const Plane f0 = self_guided(p, w, h, s.radius[0], s.eps, s.nan_variance_zero, s.compensated);
    if (s.combine == StripCombine::Single) return f0;
    Plane out(p.size());
    if (s.combine == StripCombine::BlendPlane) {
        for (std::size_t i = 0; i < p.size(); ++i) out[i] = p[i] + (f0[i] - p[i]) * s.fraction;
        return out;
    }
    const Plane f1 = self_guided(p, w, h, s.radius[1], s.eps, s.nan_variance_zero, s.compensated);
    for (std::size_t i = 0; i < p.size(); ++i) out[i] = f0[i] + (f1[i] - f0[i]) * s.fraction;
    return out;
}

// Rows in and out of the strip form, checked on the way: every input once, every output after its
// input, each column piece aligned and never before the rows above it. The outputs collect in
// `out`.
struct CheckedRows {
    const Plane& p;
    std::uint64_t w, h;
    Plane out;
    std::vector<int> inputs;
    std::vector<std::uint64_t> next_row;
    std::atomic<bool> order_ok = true;

    CheckedRows(const Plane& plane, std::uint64_t width, std::uint64_t height)
        : p(plane),
          w(width),
          h(height),
          out(plane.size(), -9.0f),
          inputs(height, 0),
          next_row(width, 0) {}

    void input(std::uint64_t y, float* row) {
        inputs[y] += 1;
        std::memcpy(row, &p[y * w], w * sizeof(float));
    }
    void output(std::uint64_t y, std::uint64_t c0, std::uint64_t c1, const float* plane_row,
                const float* smooth_row) {
        if (c0 % kStripColumnAlign != 0 || inputs[y] != 1 || c1 > w) order_ok = false;
        for (std::uint64_t c = c0; c < c1; ++c) {
            if (next_row[c] != y || std::memcmp(&plane_row[c], &p[y * w + c], sizeof(float)) != 0)
                order_ok = false;
            next_row[c] = y + 1;
            out[y * w + c] = smooth_row[c];
        }
    }
    StripRows rows() {
        StripRows r;
        r.context = this;
        r.input = [](void* c, std::uint64_t y, float* row) {
            static_cast<CheckedRows*>(c)->input(y, row);
        };
        r.output = [](void* c, std::uint64_t y, std::uint64_t c0, std::uint64_t c1,
                      const float* plane_row, const float* smooth_row) {
            static_cast<CheckedRows*>(c)->output(y, c0, c1, plane_row, smooth_row);
        };
        return r;
    }
    // Every row read once and given once, in order.
    void expect_complete() const {
        EXPECT_TRUE(order_ok.load());
        for (std::uint64_t y = 0; y < h; ++y) ASSERT_EQ(inputs[y], 1) << "row " << y;
        for (std::uint64_t c = 0; c < w; ++c) EXPECT_EQ(next_row[c], h) << "column " << c;
    }
};

// The strip form over the whole plane.
Plane by_strips(const Plane& p, const StripSmooth& s) {
    CheckedRows check(p, s.width, s.height);
    strip_smooth(s, check.rows());
    check.expect_complete();
    return std::move(check.out);
}

void expect_same_floats(const Plane& got, const Plane& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(float)), 0)
            << what << " at " << i << ": " << got[i] << " vs " << want[i];
}

// The same, except that any NaN stands for any other: which NaN an operation on two NaNs gives
// follows the order of its operands, which the compiler may swap.
void expect_same_floats_or_nans(const Plane& got, const Plane& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(got[i]) && std::isnan(want[i])) continue;
        ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(float)), 0)
            << what << " at " << i << ": " << got[i] << " vs " << want[i];
    }
}

struct SizeCase {
    std::uint64_t w, h;
};
// One pixel, single rows and columns, odd widths, sizes either side of the 64 step rows and of
// the 128-column pieces, of the whole plane's 16-row blocks and 256-column pieces (several pieces
// side by side down rings that wrap), and planes tall enough that every ring of rows wraps
// several times.
const SizeCase kSizes[] = {{1, 1},    {1, 9},    {9, 1},    {2, 2},    {3, 5},    {17, 9},
                           {5, 31},   {7, 32},   {6, 33},   {11, 65},  {127, 40}, {129, 3},
                           {300, 97}, {257, 70}, {40, 260}, {4, 63},   {4, 64},   {3, 129},
                           {9, 200},  {37, 700}, {5, 1100}, {530, 150}};

struct CombineCase {
    const char* name;
    StripCombine combine;
    std::uint64_t r0, r1;
    float fraction;
    bool nan_zero;
    bool compensated = false;
};
// Radii up to 40: past every side of the smaller planes of the table; 300, past the pieces in
// which the horizontal passes turn their lines side by side.
const CombineCase kCombines[] = {
    {"single r1", StripCombine::Single, 1, 0, 0.0f, false},
    {"single r3 NaN variance 0", StripCombine::Single, 3, 0, 0.0f, true},
    {"blend r1 r2", StripCombine::BlendFloor, 1, 2, 0.3856406f, false},
    {"blend r2 r3 compensated", StripCombine::BlendFloor, 2, 3, 0.5f, false, true},
    {"blend r13 r14", StripCombine::BlendFloor, 13, 14, 0.8564f, false},
    {"blend with the plane r1", StripCombine::BlendPlane, 1, 0, 0.8660254f, false},
    {"single r40", StripCombine::Single, 40, 0, 0.0f, false},
    {"single r300", StripCombine::Single, 300, 0, 0.0f, false},
    {"plane", StripCombine::Plane, 0, 0, 0.0f, false},
};

// Every lane set, and how a trace names it.
const vmath::LaneSet kLaneSets[] = {vmath::LaneSet::Portable, vmath::LaneSet::Avx2,
                                    vmath::LaneSet::Avx512};
const char* lane_name(vmath::LaneSet lanes) {
    switch (lanes) {
        case vmath::LaneSet::Avx512:
            return " AVX-512";
        case vmath::LaneSet::Avx2:
            return " AVX2";
        case vmath::LaneSet::Portable:
            break;
    }
    return "";
}

StripSmooth settings_of(const CombineCase& c, SizeCase size, vmath::LaneSet lanes) {
    StripSmooth s;
    s.lanes = lanes;
    s.width = size.w;
    s.height = size.h;
    s.radius[0] = c.r0;
    s.radius[1] = c.r1;
    s.combine = c.combine;
    s.fraction = c.fraction;
    s.eps = kGuidedSmoothEps;
    s.nan_variance_zero = c.nan_zero;
    s.compensated = c.compensated;
    return s;
}

TEST(StripSmoothing, EqualsTheStraightforwardFilterBitForBit) {
    std::uint32_t seed = 7;
    for (const vmath::LaneSet lanes : kLaneSets) {
        if (!vmath::lane_set_available(lanes)) continue;
        for (const SizeCase& size : kSizes)
            for (const CombineCase& c : kCombines) {
                const StripSmooth s = settings_of(c, size, lanes);
                const Plane p = stepped_texture(size.w, size.h, ++seed);
                SCOPED_TRACE(testing::Message()
                             << c.name << " on " << size.w << " x " << size.h << lane_name(lanes));
                expect_same_floats(by_strips(p, s), reference(p, s), c.name);
            }
    }
}

// Planes smoothed side by side: each plane gets the floats it gets alone, its rows read once and
// given once in order down each column, on the table's sizes and combinations (whole-plane
// wavefronts and, past their reach, the stepped form), two planes and three, with several
// threads.
TEST(StripSmoothing, PlanesSideBySideGiveEachPlanesOwnFloats) {
    std::uint32_t seed = 41;
    for (const int planes : {2, 3})
        for (const SizeCase& size : kSizes)
            for (const CombineCase& c : kCombines) {
                const StripSmooth s = settings_of(c, size, vmath::LaneSet::Avx2);
                std::vector<Plane> in;
                for (int q = 0; q < planes; ++q)
                    in.push_back(stepped_texture(size.w, size.h, ++seed));
                std::vector<std::unique_ptr<CheckedRows>> checks;
                for (const Plane& p : in)
                    checks.push_back(std::make_unique<CheckedRows>(p, size.w, size.h));
                StripPlaneRows rows;
                rows.context = &checks;
                rows.planes = planes;
                rows.input = [](void* ctx, std::uint64_t y, float* const* row) {
                    auto& all = *static_cast<std::vector<std::unique_ptr<CheckedRows>>*>(ctx);
                    for (std::size_t q = 0; q < all.size(); ++q) all[q]->input(y, row[q]);
                };
                rows.output = [](void* ctx, std::uint64_t y, std::uint64_t c0, std::uint64_t c1,
                                 const float* const* plane_row, const float* const* smooth_row) {
                    auto& all = *static_cast<std::vector<std::unique_ptr<CheckedRows>>*>(ctx);
                    for (std::size_t q = 0; q < all.size(); ++q)
                        all[q]->output(y, c0, c1, plane_row[q], smooth_row[q]);
                };
                SCOPED_TRACE(testing::Message() << planes << " planes, " << c.name << " on "
                                                << size.w << " x " << size.h);
                tbb::task_arena(4).execute([&] { strip_smooth_planes(s, rows); });
                for (int q = 0; q < planes; ++q) {
                    checks[q]->expect_complete();
                    expect_same_floats(checks[q]->out, reference(in[q], s), c.name);
                }
            }
}

// A cursor fed in pieces gives the whole plane's floats whatever the pieces: bands with a halo of
// input past their output, input read far ahead of small outputs, input just enough for each
// output in odd steps, and calls whose input falls short (false, what could be done is done),
// with steps of the default rows and of fewer (smaller rings). Every input row is read once and
// every output row comes once, in order down each column.
TEST(StripSmoothing, ACursorFedInPiecesGivesTheWholePlanesFloats) {
    struct Pattern {
        const char* name;
        std::uint64_t out_step;  // output rows asked for by each call
        std::uint64_t ahead;     // input rows allowed past the output asked for
    };
    const Pattern patterns[] = {
        {"64-row bands with 6 rows of halo", 64, 6},
        {"small outputs, input read to the end", 10, ~std::uint64_t{0} / 2},
        {"odd steps, just enough input", 7, 2 * 14},
        {"steps whose input falls short", 33, 1},
    };
    const SizeCase sizes[] = {{1, 9}, {17, 9}, {300, 97}, {40, 260}, {9, 200}, {3, 129}, {21, 700}};
    std::uint32_t seed = 91;
    for (const std::uint64_t step : {kStripStepRows, std::uint64_t{16}, std::uint64_t{5}})
        for (const SizeCase& size : sizes)
            for (const CombineCase& c : kCombines)
                for (const Pattern& pattern : patterns) {
                    // The patterns take the two wide sets in turn (a set the processor lacks
                    // runs the widest below it).
                    const vmath::LaneSet lanes =
                        seed % 2 == 0 ? vmath::LaneSet::Avx2 : vmath::LaneSet::Avx512;
                    const StripSmooth s = settings_of(c, size, lanes);
                    const std::uint64_t w = size.w, h = size.h;
                    const Plane p = stepped_texture(w, h, ++seed);
                    SCOPED_TRACE(testing::Message()
                                 << c.name << " on " << w << " x " << h << ", " << pattern.name
                                 << ", steps of " << step << lane_name(lanes));
                    CheckedRows check(p, w, h);
                    const StripRows rows = check.rows();
                    tbb::task_arena(4).execute([&] {
                        StripCursor cursor(s, 1, step);
                        // Each call that falls short lets the next read a step further.
                        std::uint64_t short_calls = 0;
                        for (int calls = 0; cursor.output_rows() < h && calls < 1000; ++calls) {
                            const std::uint64_t want =
                                std::min(h, cursor.output_rows() + pattern.out_step);
                            const std::uint64_t in_end =
                                calls % 2 == 1 && pattern.ahead == 1
                                    ? cursor.input_rows()
                                    : want + pattern.ahead + short_calls * pattern.out_step;
                            const std::uint64_t before = cursor.output_rows();
                            const bool done = cursor.advance(rows, in_end, want);
                            EXPECT_EQ(done, cursor.output_rows() >= want);
                            EXPECT_GE(cursor.output_rows(), before);
                            EXPECT_LE(cursor.output_rows(), want);
                            if (!done) short_calls += 1;
                        }
                    });
                    check.expect_complete();
                    expect_same_floats(check.out, reference(p, s), c.name);
                }
}

// A cursor in column strips (each strip its own columns' rings, its horizontal running sums going
// on from the strip to its left) gives the whole plane's floats: two, three and five strips, on
// four threads and on one (which then runs the strips one after the other), fed in 64-row bands
// with the input their output needs and by reading ahead, on every lane set, for each combination
// whose radii a strip takes (the others go without strips). Every output comes once, in order down
// each column; the input comes only by columns, each column of a row at least once.
TEST(StripSmoothing, ACursorInColumnStripsGivesTheWholePlanesFloats) {
    struct Sizes {
        std::uint64_t w, h;
    };
    const Sizes sizes[] = {{2600, 41}, {1537, 97}, {1100, 70}};
    std::uint32_t seed = 613;
    for (const std::uint32_t strips : {2u, 3u, 5u})
        for (const Sizes& size : sizes) {
            if (size.w < strips * kStripMinColumns) continue;
            for (const CombineCase& c : kCombines)
                for (const vmath::LaneSet lanes : kLaneSets) {
                    if (!vmath::lane_set_available(lanes)) continue;
                    StripSmooth s = settings_of(c, {size.w, size.h}, lanes);
                    s.column_strips = true;
                    s.strip_count = strips;
                    const std::uint64_t w = size.w, h = size.h;
                    const Plane p = stepped_texture(w, h, ++seed);
                    const int threads = seed % 3 == 0 ? 1 : 4;
                    const bool reading = seed % 2 == 0;
                    SCOPED_TRACE(testing::Message()
                                 << c.name << " on " << w << " x " << h << " in " << strips
                                 << " strips on " << threads << " threads"
                                 << (reading ? ", reading ahead" : "") << lane_name(lanes));
                    struct Columns {
                        CheckedRows check;
                        std::unique_ptr<std::atomic<std::uint64_t>[]> read;
                        std::atomic<bool> inside = true, whole = false;
                        Columns(const Plane& plane, std::uint64_t w, std::uint64_t h)
                            : check(plane, w, h),
                              read(std::make_unique<std::atomic<std::uint64_t>[]>(w * h)) {}
                    } columns(p, w, h);
                    StripRows rows = columns.check.rows();
                    rows.context = &columns;
                    rows.input = [](void* c, std::uint64_t y, float* row) {
                        static_cast<Columns*>(c)->whole = true;
                        static_cast<Columns*>(c)->check.input(y, row);
                    };
                    rows.input_columns = [](void* c, std::uint64_t y, std::uint64_t c0,
                                            std::uint64_t c1, float* row) {
                        auto& in = *static_cast<Columns*>(c);
                        if (c0 >= c1 || c1 > in.check.w) in.inside = false;
                        for (std::uint64_t x = c0; x < c1 && x < in.check.w; ++x) {
                            in.read[y * in.check.w + x] += 1;
                            row[x] = in.check.p[y * in.check.w + x];
                        }
                    };
                    rows.output = [](void* c, std::uint64_t y, std::uint64_t c0, std::uint64_t c1,
                                     const float* plane_row, const float* smooth_row) {
                        static_cast<Columns*>(c)->check.output(y, c0, c1, plane_row, smooth_row);
                    };
                    // Strips take every combination but the plane and the radius past their
                    // reach. Their rows come by columns, from several strips (their ends
                    // twice): each row counts as read from the start.
                    const bool striped = c.combine != StripCombine::Plane && c.r0 < 60;
                    if (striped)
                        std::fill(columns.check.inputs.begin(), columns.check.inputs.end(), 1);
                    tbb::task_arena(threads).execute([&] {
                        // Each band with the input its output needs below it.
                        const std::uint64_t halo = 2 * std::max(c.r0, c.r1) + 4;
                        StripCursor cursor(s, 1, 32);
                        for (std::uint64_t y0 = 0; y0 < h; y0 += 64) {
                            const std::uint64_t y1 = std::min(h, y0 + 64);
                            if (reading) cursor.read_ahead(rows, std::min(h, y1 + halo));
                            EXPECT_TRUE(cursor.advance(rows, std::min(h, y1 + halo), y1));
                        }
                    });
                    EXPECT_EQ(columns.whole.load(), !striped);
                    EXPECT_TRUE(columns.inside.load());
                    for (std::uint64_t i = 0; striped && i < w * h; ++i)
                        ASSERT_GE(columns.read[i].load(), 1u) << "pixel " << i;
                    columns.check.expect_complete();
                    expect_same_floats(columns.check.out, reference(p, s), c.name);
                }
        }
}

// A row that throws in one strip reaches the caller, on four threads and on one, and the other
// strips stop instead of waiting for the states it would have handed on.
TEST(StripSmoothing, AThrowingRowInColumnStripsReachesTheCaller) {
    const std::uint64_t w = 1600, h = 97;
    const Plane p = stepped_texture(w, h, 5);
    for (const int threads : {4, 1})
        for (const std::uint64_t column : {std::uint64_t{0}, std::uint64_t{900}, w - 1}) {
            SCOPED_TRACE(testing::Message()
                         << threads << " threads, throwing at column " << column);
            StripSmooth s = settings_of(kCombines[2], {w, h}, vmath::LaneSet::Avx2);
            s.column_strips = true;
            s.strip_count = 3;
            struct Throwing {
                const Plane* p;
                std::uint64_t w, column;
            } ctx{&p, w, column};
            StripRows rows;
            rows.context = &ctx;
            rows.input = [](void*, std::uint64_t, float*) {};
            rows.input_columns = [](void* c, std::uint64_t y, std::uint64_t c0, std::uint64_t c1,
                                    float* row) {
                const auto& t = *static_cast<Throwing*>(c);
                if (y == 40 && c0 <= t.column && t.column < c1) throw std::runtime_error("row 40");
                std::memcpy(row + c0, t.p->data() + y * t.w + c0, (c1 - c0) * sizeof(float));
            };
            rows.output = [](void*, std::uint64_t, std::uint64_t, std::uint64_t, const float*,
                             const float*) {};
            tbb::task_arena(threads).execute([&] {
                StripCursor cursor(s, 1, 32);
                EXPECT_TRUE(cursor.advance(rows, 38, 30));
                EXPECT_THROW(cursor.advance(rows, h, h), std::runtime_error);
            });
        }
}

// Reading ahead without draining the passes reads exactly the input asked for and lets the output
// lag; an advance afterwards gives the rest, and the plane has the whole-plane floats, every row
// once and in order down each column.
TEST(StripSmoothing, ReadingAheadLetsTheOutputLagAndKeepsTheFloats) {
    const SizeCase sizes[] = {{17, 9}, {300, 97}, {40, 260}, {9, 200}, {3, 129}, {21, 700}};
    const std::uint64_t reads[] = {70, 64, 6, 1, 33};  // input rows added by each call, in turn
    std::uint32_t seed = 301;
    for (const SizeCase& size : sizes)
        for (const CombineCase& c : kCombines) {
            const StripSmooth s = settings_of(c, size, vmath::LaneSet::Avx2);
            const std::uint64_t w = size.w, h = size.h;
            const Plane p = stepped_texture(w, h, ++seed);
            SCOPED_TRACE(testing::Message() << c.name << " on " << w << " x " << h);
            CheckedRows check(p, w, h);
            const StripRows rows = check.rows();
            tbb::task_arena(4).execute([&] {
                StripCursor cursor(s);
                for (std::size_t k = 0; cursor.input_rows() < h; ++k) {
                    const std::uint64_t in_end =
                        std::min(h, cursor.input_rows() + reads[k % std::size(reads)]);
                    cursor.read_ahead(rows, in_end);
                    EXPECT_EQ(cursor.input_rows(), in_end);
                    EXPECT_LE(cursor.output_rows(), cursor.input_rows());
                }
                EXPECT_TRUE(cursor.advance(rows, h, h));
            });
            check.expect_complete();
            expect_same_floats(check.out, reference(p, s), c.name);
        }
}

// The rows of a step are read while rows above them are written: a plane smoothed into its own
// storage keeps the floats, on planes whose rings wrap and with rows read while others come out.
TEST(StripSmoothing, APlaneSmoothedIntoItselfKeepsTheFloats) {
    const SizeCase sizes[] = {{300, 97}, {37, 700}, {5, 1100}};
    std::uint32_t seed = 211;
    for (const SizeCase& size : sizes)
        for (const CombineCase& c : kCombines) {
            const StripSmooth s = settings_of(c, size, vmath::LaneSet::Avx2);
            const Plane p = stepped_texture(size.w, size.h, ++seed);
            SCOPED_TRACE(testing::Message() << c.name << " on " << size.w << " x " << size.h);
            Plane same = p;
            tbb::task_arena(8).execute([&] { strip_smooth_plane(s, same.data(), same.data()); });
            expect_same_floats(same, reference(p, s), c.name);
        }
}

TEST(StripSmoothing, NonFiniteValuesGiveTheStraightforwardFiltersFloats) {
    // NaN, infinities and huge values in a few places: the variance rule (NaN kept or made 0) and
    // every lane give what the one-value filter gives.
    const float specials[] = {std::nanf(""), INFINITY, -INFINITY, 3e38f, -2.0f};
    for (const vmath::LaneSet lanes : kLaneSets) {
        if (!vmath::lane_set_available(lanes)) continue;
        for (const CombineCase& c : kCombines) {
            const StripSmooth s = settings_of(c, {70, 90}, lanes);
            Plane p = stepped_texture(s.width, s.height, 5);
            for (std::size_t k = 0; k < std::size(specials); ++k)
                p[(k * 1237 + 101) % p.size()] = specials[k];
            SCOPED_TRACE(testing::Message() << c.name << lane_name(lanes));
            expect_same_floats_or_nans(by_strips(p, s), reference(p, s), c.name);
        }
    }
}

// The replicate-edge pass of whole lines in vector lanes, four and eight lanes wide.
void lanes4(const float* in, float* out, std::uint64_t lines, std::uint64_t n, std::uint64_t r,
            float* groups) {
    detail::edge_clamp_lines_lanes<vmath::F4>(in, out, lines, n, r, groups);
}
__attribute__((target("avx2"))) void lanes8(const float* in, float* out, std::uint64_t lines,
                                            std::uint64_t n, std::uint64_t r, float* groups) {
    detail::edge_clamp_lines_lanes<vmath::F8>(in, out, lines, n, r, groups);
}

TEST(StripSmoothing, LinePassesInLanesEqualOneLineAtATime) {
    // Line counts around whole lane groups and four chains of them, lengths around a lane block,
    // radii from 1 to the line's end.
    for (const bool wide : {false, true}) {
        if (wide && !vmath::lane_set_available(vmath::LaneSet::Avx2)) continue;
        for (const std::uint64_t lines : {1u, 3u, 4u, 7u, 8u, 9u, 16u, 17u, 33u})
            for (const std::uint64_t n : {2u, 3u, 9u, 40u})
                for (const std::uint64_t r : {std::uint64_t{1}, std::uint64_t{5}, n - 1}) {
                    const std::uint64_t rr = std::min(r, n - 1);
                    const Plane in =
                        stepped_texture(n, lines, static_cast<std::uint32_t>(lines * n + r));
                    Plane want(in.size()), got(in.size(), -7.0f), groups(32 * n);
                    for (std::uint64_t k = 0; k < lines; ++k)
                        detail::edge_clamp_lines<1>(&in[k * n], &want[k * n], n, rr);
                    (wide ? lanes8 : lanes4)(in.data(), got.data(), lines, n, rr, groups.data());
                    SCOPED_TRACE(testing::Message() << lines << " lines of " << n << " radius "
                                                    << rr << (wide ? " AVX2" : ""));
                    expect_same_floats(got, want, "line passes");
                }
    }
}

TEST(StripSmoothing, ReusedBuffersDoNotLeakIntoTheNextPlane) {
    // A large plane leaves its values in the pooled buffers; smaller and other planes follow.
    StripSmooth s;
    s.combine = StripCombine::BlendFloor;
    s.radius[0] = 4;
    s.radius[1] = 5;
    s.fraction = 0.25f;
    s.eps = kGuidedSmoothEps;
    for (const SizeCase size : {SizeCase{400, 90}, SizeCase{33, 21}, SizeCase{400, 90}}) {
        s.width = size.w;
        s.height = size.h;
        const Plane p = stepped_texture(size.w, size.h, 99);
        expect_same_floats(by_strips(p, s), reference(p, s), "after reuse");
    }
}

// An input or output that throws partway down a plane stops the smoothing and reaches the
// caller with its type (no task waits for rows that will never come); the pooled rings serve the
// next plane, which gives its floats.
TEST(StripSmoothing, AThrowingRowReachesTheCallerAndTheNextPlaneIsWhole) {
    const StripSmooth s = single_radius_strips(530, 300, 2, kGuidedSmoothEps, false);
    const Plane p = stepped_texture(s.width, s.height, 5);
    for (const bool on_output : {false, true}) {
        SCOPED_TRACE(on_output ? "output" : "input");
        const auto input = [&](std::uint64_t y, float* row) {
            if (!on_output && y == 170) throw std::out_of_range("input row");
            std::memcpy(row, &p[y * s.width], s.width * sizeof(float));
        };
        const auto output = [&](std::uint64_t y, std::uint64_t, std::uint64_t, const float*,
                                const float*) {
            if (on_output && y == 90) throw std::out_of_range("output row");
        };
        EXPECT_THROW(strip_smooth(s, input, output), std::out_of_range);
    }
    expect_same_floats(by_strips(p, s), reference(p, s), "after a throw");
}

TEST(StripSmoothing, WholePlanesEqualTheBandedFilterInOneBand) {
    // guided_smooth_sigma of a whole plane goes by strips; inside a band frame it runs its box
    // means through the band state's running sums. One band over the whole frame gives the
    // floats of the whole plane.
    for (const SizeCase size :
         {SizeCase{1, 1}, SizeCase{13, 1}, SizeCase{1, 13}, SizeCase{45, 38}, SizeCase{260, 71}})
        for (float sigma : {0.3f, 0.8f, 2.0f, 8.0f, 30.0f}) {
            const Plane p = stepped_texture(size.w, size.h, 3);
            const Plane whole = guided_smooth_sigma(p, size.w, size.h, sigma, kBandBlurTolerance);
            RunningSumState record;
            record.more_bands = false;
            const BandFrame frame{size.w, size.h, 0, size.h, false, false};
            auto [banded, after] = box_blur_sigma_in_band(frame, std::move(record), p, size.w,
                                                          size.h, sigma, guided_smooth_sigma);
            EXPECT_FALSE(after.first_error) << *after.first_error;
            SCOPED_TRACE(testing::Message()
                         << "sigma " << sigma << " on " << size.w << " x " << size.h);
            expect_same_floats(whole, banded, "one band");
        }
}

TEST(StripSmoothing, StaysCloseToADoublePrecisionWindowSum) {
    // The self-guided filter with replicate edges summed directly in doubles over each window.
    constexpr std::uint64_t kW = 70, kH = 45, kR = 6;
    const Plane p = stepped_texture(kW, kH, 5);
    const auto clamp = [](std::int64_t v, std::uint64_t n) {
        return static_cast<std::uint64_t>(std::clamp<std::int64_t>(v, 0, std::int64_t(n) - 1));
    };
    const auto direct_box = [&](const std::vector<double>& v) {
        std::vector<double> out(v.size());
        const auto r = static_cast<std::int64_t>(kR);
        for (std::uint64_t y = 0; y < kH; ++y)
            for (std::uint64_t x = 0; x < kW; ++x) {
                double sum = 0.0;
                for (std::int64_t dy = -r; dy <= r; ++dy)
                    for (std::int64_t dx = -r; dx <= r; ++dx)
                        sum += v[clamp(std::int64_t(y) + dy, kH) * kW +
                                 clamp(std::int64_t(x) + dx, kW)];
                out[y * kW + x] = sum / double((2 * kR + 1) * (2 * kR + 1));
            }
        return out;
    };
    std::vector<double> d(p.begin(), p.end()), sq(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) sq[i] = d[i] * d[i];
    const auto mean = direct_box(d), mean_sq = direct_box(sq);
    std::vector<double> a(p.size()), b(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        const double var = std::max(mean_sq[i] - mean[i] * mean[i], 0.0);
        a[i] = var / (double(kGuidedSmoothEps) + var);
        b[i] = (1.0 - a[i]) * mean[i];
    }
    const auto ma = direct_box(a), mb = direct_box(b);
    const Plane got = by_strips(p, single_radius_strips(kW, kH, kR, kGuidedSmoothEps, false));
    for (std::size_t i = 0; i < p.size(); ++i) ASSERT_NEAR(got[i], ma[i] * d[i] + mb[i], 1e-4) << i;
}

// A ring's slot of row y is y mod its rows, for slot counts and rows on both sides of 2^32 (the
// multiplication stands in for the division below it).
TEST(StripRing, RowsGoToTheirRemainderModuloTheSlots) {
    constexpr std::uint64_t kTwo32 = std::uint64_t{1} << 32;
    const std::uint64_t slot_counts[] = {1,       2,         3,         7,         38,
                                         70,      74,        138,       4099,      65537,
                                         1000003, kTwo32 - 1, kTwo32,    kTwo32 + 3};
    std::vector<std::uint64_t> ys;
    for (std::uint64_t y = 0; y < 600; ++y) ys.push_back(y);
    for (const std::uint64_t y : {std::uint64_t{65535}, std::uint64_t{1} << 31, kTwo32 - 2,
                                  kTwo32 - 1, kTwo32, kTwo32 + 1, std::uint64_t{1} << 40,
                                  ~std::uint64_t{0}})
        ys.push_back(y);
    for (std::uint32_t seed = 1, k = 0; k < 2000; ++k) {
        seed = seed * 1664525u + 1013904223u;
        ys.push_back(seed);
    }
    float base = 0.0f;
    for (const std::uint64_t rows : slot_counts) {
        const strip_stages::Ring ring = strip_stages::Ring::of(&base, rows, 0);
        for (const std::uint64_t y : ys) ASSERT_EQ(ring.slot(y), y % rows) << y << " of " << rows;
    }
}

}  // namespace
}  // namespace tervix::engine::test
